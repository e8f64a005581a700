#include "console/viewer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/curses_screen.h"
#include "host/descriptors.h"
#include "host/frame_stream.h"
#include "host/screen_text.h"
#include "host/unix_socket.h"
#include "host/wake_timer.h"
#include "pc/keyboard.h"

namespace viewer {
namespace {

// Keys typed ahead while the door does not read stay below this; beyond it
// they are dropped with a beep, as a full keyboard buffer does.
constexpr std::size_t kMaxUnsent = 64 * 1024;
// Keys per "press" line, well inside the door's limit on a line.
constexpr std::size_t kKeysPerLine = 256;

// The line under the door's screen: which door, and how to leave it.  A
// path too long for the 80 columns gives up its beginning, never the hint.
std::string Footer(const std::string& path) {
  const std::string head = "pelorind-console ", hint = "   Ctrl-] detaches, the door goes on";
  const std::size_t room = 80 - head.size() - hint.size();
  if (path.size() <= room) return head + path + hint;
  std::size_t from = path.size() - (room - 3);
  while (from < path.size() && (static_cast<unsigned char>(path[from]) & 0xC0) == 0x80) ++from;  // a whole character
  return head + "..." + path.substr(from) + hint;
}

void Say(int fd, const std::string& text) {
  std::string line = "pelorind-console: " + text + "\n";
  for (std::size_t off = 0; off < line.size();) {
    ssize_t w = ::write(fd, line.data() + off, line.size() - off);
    if (w > 0) off += static_cast<std::size_t>(w);
    else if (w < 0 && errno == EINTR) continue;
    else break;
  }
}

// Connects to the door's socket; -1 with errno set when it cannot.
int Dial(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (host::ConnectUnix(fd, path) != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

class Session {
 public:
  Session(int sock, const std::string& path, int err_fd) : sock_(sock), path_(path), err_fd_(err_fd) {}
  ~Session() {
    if (sock_ >= 0) ::close(sock_);
  }
  int Run(int in_fd, int out_fd);

 private:
  enum class State { kRunning, kEnded, kDetached, kLost };
  void ReadSocket();
  void Line(const std::string& line);
  void SendKeys(const std::vector<pc::Key>& keys);
  void Flush();

  int sock_;
  std::string path_;
  int err_fd_;
  host::CursesScreen screen_;
  host::FrameReader reader_;
  host::ScreenFrame frame_;
  bool have_frame_ = false;
  bool dirty_ = false;
  State state_ = State::kRunning;
  bool in_end_ = false;  // reading the final screen after "end CODE"
  int end_code_ = -1;
  std::string last_error_;
  std::string in_, out_;
};

void Session::Line(const std::string& line) {
  if (in_end_) {
    // The final screen as text follows; the frame before it already holds
    // it with its colours.
    if (line == ".") {
      in_end_ = false;
      state_ = State::kEnded;
    }
    return;
  }
  if (reader_.inside() || line.rfind("frame ", 0) == 0) {
    auto r = reader_.Line(line, frame_);
    if (r == host::FrameReader::Result::kDone) {
      have_frame_ = true;
      dirty_ = true;
    } else if (r == host::FrameReader::Result::kBad) {
      last_error_ = "the door sent a screen update this viewer does not understand";
      state_ = State::kLost;
    }
    return;
  }
  if (line == "beep") {
    screen_.Beep();
  } else if (line.rfind("end ", 0) == 0) {
    end_code_ = std::atoi(line.c_str() + 4);
    in_end_ = true;
  } else if (line.rfind("error ", 0) == 0) {
    // Keys the door had no room for are lost, as on the PC; anything else
    // comes before the door lets this viewer go.
    if (line == "error keyboard buffer full") screen_.Beep();
    else last_error_ = line.substr(6);
  }
}

void Session::ReadSocket() {
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(sock_, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && host::WouldBlock(errno)) break;
    if (n <= 0) {
      if (state_ == State::kRunning) state_ = State::kLost;
      break;
    }
    in_.append(buf, static_cast<std::size_t>(n));
    std::size_t from = 0;
    for (std::size_t nl; (nl = in_.find('\n', from)) != std::string::npos; from = nl + 1)
      Line(in_.substr(from, nl - from));
    in_.erase(0, from);
    if (static_cast<std::size_t>(n) < sizeof buf) break;
  }
}

void Session::SendKeys(const std::vector<pc::Key>& keys) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < keys.size(); i += kKeysPerLine) {
    std::string line = "press";
    for (std::size_t k = i; k < keys.size() && k < i + kKeysPerLine; ++k) {
      line += ' ';
      for (std::uint8_t b : {keys[k].ch, keys[k].scan}) {
        line += kHex[b >> 4];
        line += kHex[b & 15];
      }
    }
    if (out_.size() + line.size() + 1 > kMaxUnsent) {
      screen_.Beep();
      return;
    }
    out_ += line + "\n";
  }
}

void Session::Flush() {
  while (!out_.empty()) {
    ssize_t w = ::send(sock_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w > 0) {
      out_.erase(0, static_cast<std::size_t>(w));
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else {
      if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && state_ == State::kRunning) state_ = State::kLost;
      return;
    }
  }
}

int Session::Run(int in_fd, int out_fd) {
  if (std::string err = screen_.Open(in_fd, out_fd); !err.empty()) {
    Say(err_fd_, err);
    return kExitUnavailable;
  }
  screen_.SetFooter(Footer(path_));
  out_ = "watch\n";
  std::vector<pc::Key> keys;
  std::vector<int> fds;
  std::vector<pollfd> polls;
  while (state_ == State::kRunning) {
    Flush();
    polls.clear();
    polls.push_back({sock_, static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0});
    fds.clear();
    screen_.WakeFds(fds);
    for (int fd : fds) polls.push_back({fd, POLLIN, 0});
    int timeout = -1;
    std::uint64_t now_ms = host::MonotonicNanos() / 1000000;
    if (auto due = screen_.KeyDeadlineMs()) timeout = *due > now_ms ? static_cast<int>(*due - now_ms) : 0;
    if (::poll(polls.data(), polls.size(), timeout) < 0 && errno != EINTR) break;

    ReadSocket();
    keys.clear();
    screen_.ReadKeys(host::MonotonicNanos() / 1000000, keys);
    std::vector<pc::Key> for_door;
    for (const pc::Key& k : keys) {
      if (k.ch == kDetachChar) {
        state_ = State::kDetached;
        break;
      }
      for_door.push_back(k);
    }
    SendKeys(for_door);
    if (screen_.input_closed() && state_ == State::kRunning) state_ = State::kDetached;  // the terminal hung up
    if (have_frame_ && (dirty_ || screen_.needs_repaint())) {
      screen_.Draw(frame_);
      dirty_ = false;
    }
  }

  switch (state_) {
    case State::kEnded:
      screen_.End(frame_, "The door on " + path_ + " ended with exit code " + std::to_string(end_code_) + ".\n");
      return kExitOk;
    case State::kDetached:
      Flush();  // the keys typed before the detach still go
      ::shutdown(sock_, SHUT_WR);
      screen_.GiveBack();
      Say(err_fd_, "detached from " + path_ + "; the door goes on");
      return kExitOk;
    default:
      if (have_frame_) screen_.End(frame_);
      else screen_.GiveBack();
      Say(err_fd_, "lost the door on " + path_ + (last_error_.empty() ? std::string() : ": " + last_error_));
      return kExitUnavailable;
  }
}

}  // namespace

int Attach(const std::string& socket_path, int in_fd, int out_fd, int err_fd) {
  int sock = Dial(socket_path);
  // A door started a moment ago (`pelorind ... &` and the viewer on the next
  // line) has its socket a few milliseconds later: worth a short wait.
  if (sock < 0 && (errno == ENOENT || errno == ECONNREFUSED)) {
    Say(err_fd, "waiting for a door on " + socket_path + " ...");
    const std::uint64_t until = host::MonotonicNanos() + kAppearWaitMs * 1000000ULL;
    while (sock < 0 && (errno == ENOENT || errno == ECONNREFUSED) && host::MonotonicNanos() < until) {
      ::usleep(10000);
      sock = Dial(socket_path);
    }
  }
  if (sock < 0) {
    if (errno == ENOENT || errno == ECONNREFUSED)
      Say(err_fd, "no door is running on " + socket_path + " (waited " + std::to_string(kAppearWaitMs / 1000) +
                      " seconds for one to start)");
    else
      Say(err_fd, "cannot attach to " + socket_path + ": " + std::strerror(errno));
    return kExitUnavailable;
  }
  Session session(sock, socket_path, err_fd);
  return session.Run(in_fd, out_fd);
}

}  // namespace viewer
