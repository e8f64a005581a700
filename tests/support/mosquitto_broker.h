#pragma once
// A real Mosquitto broker for a test: Debian's mosquitto, started on a free
// loopback port with a configuration of the test's own, stopped by its pid.
// And a plain client that publishes as a BBS would.

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

struct mosquitto;

namespace testing_support {

struct BrokerOptions {
  // Logins the broker accepts (user, password); none: anyone may connect.
  std::vector<std::pair<std::string, std::string>> logins;
};

class MosquittoBroker {
 public:
  explicit MosquittoBroker(BrokerOptions options = {});
  ~MosquittoBroker();
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;

  // Whether it runs and accepts connections (the constructor starts it).
  bool running() const { return pid_ > 0; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // "127.0.0.1:PORT".
  std::string address() const;
  // Killed outright (SIGKILL): the door sees its connection drop.
  void Kill();
  // Started again on the same port; false when it did not come up.
  bool Restart();
  // What it wrote to its log.
  std::string Log() const;

 private:
  bool Launch();
  void Stop(int signal);
  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// A client that connects at once (blocking) and publishes; Flush waits until
// what it has published has gone out.
class Publisher {
 public:
  Publisher(int port, const std::string& user = "", const std::string& password = "");
  ~Publisher();
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;
  bool connected() const { return connected_; }
  bool Publish(const std::string& topic, const std::string& payload, bool retain = true);
  // Waits until every message is written to the broker (at most `seconds`).
  bool Flush(double seconds = 10);

 private:
  mosquitto* mosq_ = nullptr;
  bool connected_ = false;
};

// A node.dab record as its status payload.
std::string StatusPayload(unsigned status, unsigned action, unsigned useron, unsigned connection = 0xFFFF,
                          unsigned misc = 0, unsigned aux = 0, unsigned long extaux = 0, unsigned errors = 0);

}  // namespace testing_support
