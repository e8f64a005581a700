#pragma once
// The caller's side of a line in the end-to-end tests: a TCP connection to
// the door, and the screen a terminal would show for what arrives (libvterm).

#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace e2e {

// An 80-column ANSI terminal that shows code page 437 (as a BBS caller's
// terminal does), or UTF-8 when asked.
class Terminal {
 public:
  explicit Terminal(int rows = 25, int cols = 80, bool utf8 = false);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  void Feed(const std::string& bytes);
  // Each row as UTF-8, trailing blanks removed.
  std::vector<std::string> Rows() const;
  // 1-based, as "COL ROW".
  std::string Cursor() const;
  // The palette index of a cell's foreground (0-15, bold counted in) and
  // background, 1-based position.
  int Foreground(int row, int col) const;
  int Background(int row, int col) const;

 private:
  struct Impl;
  Impl* impl_;
  bool utf8_;
};

class TcpCaller {
 public:
  // Connects to 127.0.0.1:port, trying for up to seconds.
  static std::optional<TcpCaller> Dial(int port, double seconds = 10);
  TcpCaller(TcpCaller&& o) noexcept : fd_(o.fd_), received_(std::move(o.received_)), eof_(o.eof_) { o.fd_ = -1; }
  TcpCaller& operator=(TcpCaller&& o) noexcept {
    std::swap(fd_, o.fd_);
    received_ = std::move(o.received_);
    eof_ = o.eof_;
    return *this;
  }
  ~TcpCaller();
  // Reads until done(received) holds, the door closes or the time runs out.
  template <typename F>
  bool ReadUntil(F done, double seconds = 10) {
    while (!done(received_)) {
      if (!ReadSome(seconds)) return done(received_);
    }
    return true;
  }
  // Reads until the door closes the connection; false on time-out.
  bool ReadToEnd(double seconds = 10);
  bool Send(const std::string& bytes);
  void Close();
  const std::string& received() const { return received_; }
  bool closed_by_door() const { return eof_; }
  int fd() const { return fd_; }

 private:
  explicit TcpCaller(int fd) : fd_(fd) {}
  bool ReadSome(double seconds);
  int fd_ = -1;
  std::string received_;
  bool eof_ = false;
};

// Waits for a line of the log file that contains "waiting for a caller on
// HOST:PORT" and returns the port.
std::optional<int> ListeningPort(const std::string& log_path, double seconds = 10);

}  // namespace e2e
