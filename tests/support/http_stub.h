#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests and benchmarks that play a
// BBS's web server: it answers every request with what it is told to, holds
// requests unanswered while it stalls, and runs on a thread of its own.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace testing_support {

class HttpStub {
 public:
  HttpStub();
  ~HttpStub();
  HttpStub(const HttpStub&) = delete;
  HttpStub& operator=(const HttpStub&) = delete;

  int port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Requests from now on get this status and JSON body.
  void Serve(int status, std::string body);
  // Requests from now on get no answer until Serve is called again (those
  // held are then answered too).
  void Stall();
  // Requests answered so far, and the path of the last one.
  int answered() const { return answered_; }
  std::string last_path() const;

 private:
  void Run();
  int listen_fd_ = -1, port_ = 0;
  int wake_[2] = {-1, -1};
  mutable std::mutex mu_;
  bool stalled_ = false;
  int status_ = 200;
  std::string body_ = "{\"data\":[],\"meta\":{\"count\":0}}";
  std::string last_path_;
  std::atomic<int> answered_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace testing_support
