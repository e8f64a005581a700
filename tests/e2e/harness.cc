/*
 * Starts the door as a child process and drives it over a Unix socket with one-line text requests.
 * Request sends a line and takes the reply through ReadLine, which splits the shared buffer into
 * lines. An "end" line, met by Request or WaitEnd, goes to HandleEnd, which keeps the final screen
 * and closes the connection, so later requests come back empty. A child can be reaped only once,
 * so Connect and process_exit_code keep its status in exit_code_.
 */
#include "e2e/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "host/unix_socket.h"
#include "support/run_program.h"

namespace e2e {
using testing_support::Now;

std::string Trim(const std::string& s) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

Door::Door(const RunOptions& opts) {
  sock_ = tmp_ / "control.sock";
  stderr_path_ = tmp_ / "stderr.txt";
  // The child sees just these four variables, the console setting and opts.env, so other settings
  // in the tester's shell can't change a run.
  std::vector<std::string> env;
  for (const char* keep : {"PATH", "HOME", "TZ", "LANG"})
    if (const char* v = ::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
  env.push_back("DOORPC_CONSOLE=control " + sock_ + (opts.wait ? " wait" : ""));
  for (auto& [k, v] : opts.env) env.push_back(k + "=" + v);
  std::vector<std::string> argv{opts.program.empty() ? std::string(PELORIND_BIN) : opts.program};
  for (auto& a : opts.args) argv.push_back(a);
  std::string cwd = opts.cwd.empty() ? tmp_.path() : opts.cwd;

  pid_ = testing_support::StartProgram(argv, env, cwd, stderr_path_);
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (opts.connect) Connect();
}

// The socket file appears some time after the start, so this retries every 5 ms, and gives up
// early once the child has exited.
bool Door::Connect(double seconds) {
  if (fd_ >= 0) return true;
  double until = Now() + seconds;
  while (Now() < until) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (host::ConnectUnix(fd_, sock_) == 0) return true;
    ::close(fd_);
    fd_ = -1;
    int status;
    if (!exit_code_ && ::waitpid(pid_, &status, WNOHANG) == pid_) {
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return false;
    }
    if (exit_code_) return false;
    ::usleep(5000);
  }
  return false;
}

void Door::Disconnect() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buf_.clear();
}

bool Door::SocketExists() const { return ::access(sock_.c_str(), F_OK) == 0; }

// A child still running is killed and reaped, so a test that fails midway leaves no process
// behind.
Door::~Door() {
  if (fd_ >= 0) ::close(fd_);
  if (!exit_code_ && pid_ > 0) {
    int status;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
}

// Buffered lines are served before the socket is looked at, so lines already received can still be
// read after the connection closes. An unfinished last line is never returned.
bool Door::ReadLine(std::string& line, double seconds) {
  double until = Now() + seconds;
  for (;;) {
    auto nl = buf_.find('\n');
    if (nl != std::string::npos) {
      line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return true;
    }
    if (fd_ < 0) return false;
    double left = until - Now();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // The added millisecond keeps a short remainder from becoming a zero time-out: 0.0004 s left
    // polls for 1 ms instead of spinning.
    int r = ::poll(&p, 1, static_cast<int>(left * 1000) + 1);
    if (r <= 0) continue;
    char tmp[8192];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) {
      ::close(fd_);
      fd_ = -1;
      continue;
    }
    buf_.append(tmp, static_cast<std::size_t>(n));
  }
}

void Door::HandleEnd(const std::string& first) {
  ended_ = true;
  // Skips the four characters of "end ", so "end 106" gives 106.
  end_code_ = std::atoi(first.c_str() + 4);
  std::string line;
  while (ReadLine(line, 10) && line != ".") final_screen_.push_back(line);
  // The program waits for its viewer to close before it goes.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::vector<std::string> Door::Request(const std::string& req) {
  if (ended_ || fd_ < 0) return {};
  std::string out = req + "\n";
  if (::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) < 0) return {};
  bool multi = req == "screen" || req == "attrs";
  std::vector<std::string> reply;
  std::string line;
  while (ReadLine(line, 20)) {
    // Only the first line of a reply can announce the end; a later screen row starting with "end "
    // stays text.
    if (line.rfind("end ", 0) == 0 && reply.empty()) {
      HandleEnd(line);
      return {};
    }
    if (!multi) return {line};
    if (line == ".") return reply;
    reply.push_back(line);
  }
  return reply;
}

std::vector<std::string> Door::Screen() { return Request("screen"); }
std::vector<std::string> Door::Attrs() { return Request("attrs"); }
std::string Door::Cursor() {
  auto r = Request("cursor");
  return r.empty() ? std::string() : r[0];
}
bool Door::Key(const std::string& name) {
  auto r = Request("key " + name);
  return !r.empty() && r[0] == "ok";
}
bool Door::Type(const std::string& text) {
  auto r = Request("type " + text);
  return !r.empty() && r[0] == "ok";
}

// A closed connection or a time-out still leads to the wait for the process, which has its own 20
// seconds on top. If the end was announced but the process stays, the result is -1, not nullopt.
std::optional<int> Door::WaitEnd(double seconds) {
  std::string line;
  double until = Now() + seconds;
  while (!ended_ && Now() < until) {
    if (!ReadLine(line, until - Now())) break;
    if (line.rfind("end ", 0) == 0) HandleEnd(line);
  }
  int code = process_exit_code();
  if (!ended_ && code < 0) return std::nullopt;
  return code;
}

int Door::process_exit_code() {
  if (exit_code_) return *exit_code_;
  double until = Now() + 20;
  while (Now() < until) {
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // Death by a signal is told as the shell does it: SIGKILL, 9, gives 137.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return *exit_code_;
    }
    ::usleep(2000);
  }
  return -1;
}

std::string Door::Stderr() const { return testing_support::ReadFile(stderr_path_); }

// Asks for a fresh screen about every 20 ms; if the program ends meanwhile, Request sets ended_
// and the loop stops.
bool Door::WaitForText(const std::string& text, double seconds) {
  double until = Now() + seconds;
  while (Now() < until && !ended_) {
    for (auto& l : Screen())
      if (l.find(text) != std::string::npos) return true;
    ::usleep(20000);
  }
  return false;
}

}  // namespace e2e
