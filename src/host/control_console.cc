#include "host/control_console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/screen_text.h"
#include "pc/cp437.h"

namespace host {

ControlConsole::~ControlConsole() {
  Drop();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(path_.c_str());
  }
}

std::string ControlConsole::Listen(const std::string& path) {
  path_ = path;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return "control socket path too long: " + path;
  std::strcpy(addr.sun_path, path.c_str());
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0) return std::string("cannot create control socket: ") + std::strerror(errno);
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
  mode_t old = ::umask(0177);
  int r = ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (r != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(listen_fd_, 4) != 0) {
    std::string err = std::string("cannot listen on control socket ") + path + ": " + std::strerror(errno);
    ::close(listen_fd_);
    listen_fd_ = -1;
    return err;
  }
  return {};
}

void ControlConsole::WaitForClient(pc::Machine&) {
  while (client_fd_ < 0) {
    pollfd p{listen_fd_, POLLIN, 0};
    ::poll(&p, 1, -1);
    Accept();
  }
}

void ControlConsole::Accept() {
  if (client_fd_ >= 0 || listen_fd_ < 0) return;
  int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd >= 0) {
    client_fd_ = fd;
    inbuf_.clear();
  }
}

void ControlConsole::Drop() {
  if (client_fd_ >= 0) ::close(client_fd_);
  client_fd_ = -1;
  inbuf_.clear();
}

void ControlConsole::Send(const std::string& text) {
  std::size_t off = 0;
  while (client_fd_ >= 0 && off < text.size()) {
    ssize_t w = ::send(client_fd_, text.data() + off, text.size() - off, MSG_NOSIGNAL);
    if (w > 0) {
      off += static_cast<std::size_t>(w);
    } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{client_fd_, POLLOUT, 0};
      if (::poll(&p, 1, 2000) <= 0) Drop();
    } else {
      Drop();
    }
  }
}

namespace {
// Feeds waiting keys into the BIOS buffer as far as it has room.
void Feed(pc::Machine& m, std::deque<pc::Key>& pending) {
  while (!pending.empty() && m.keyboard.Push(pending.front())) pending.pop_front();
}
}  // namespace

std::string ControlConsole::Answer(pc::Machine& m, const std::string& request, std::deque<pc::Key>* pending) {
  auto push = [&](pc::Key k) {
    if (!pending) return m.keyboard.Push(k);
    pending->push_back(k);
    Feed(m, *pending);
    return true;
  };
  auto join = [](const std::vector<std::string>& lines) {
    std::string out;
    for (auto& l : lines) out += l + "\n";
    return out + ".\n";
  };
  if (request == "screen") return join(ScreenLines(m));
  if (request == "attrs") return join(AttrLines(m));
  if (request == "cursor") return CursorText(m) + "\n";
  if (request.rfind("key ", 0) == 0) {
    auto k = pc::KeyByName(request.substr(4));
    if (!k) return "error unknown key " + request.substr(4) + "\n";
    if (!push(*k)) return "error keyboard buffer full\n";
    return "ok\n";
  }
  if (request.rfind("type ", 0) == 0 || request == "type") {
    std::string text = pc::Utf8ToCp437(request.size() > 5 ? request.substr(5) : std::string());
    for (char c : text)
      if (!push(pc::KeyForChar(static_cast<std::uint8_t>(c)))) return "error keyboard buffer full\n";
    return "ok\n";
  }
  return "error unknown request\n";
}

void ControlConsole::Pump(pc::Machine& m) {
  Feed(m, pending_);
  Accept();
  if (client_fd_ < 0) return;
  char buf[4096];
  bool gone = false;
  for (;;) {
    ssize_t r = ::recv(client_fd_, buf, sizeof buf, 0);
    if (r > 0) {
      inbuf_.append(buf, static_cast<std::size_t>(r));
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    gone = r == 0 || errno != EAGAIN;
    break;
  }
  // Requests that came before the client went away still count (its keys
  // reach the door); a client that only shut its sending side gets the
  // answers too.
  std::vector<std::string> requests;
  for (std::size_t nl; (nl = inbuf_.find('\n')) != std::string::npos; inbuf_.erase(0, nl + 1)) {
    requests.push_back(inbuf_.substr(0, nl));
    if (requests.back().ends_with('\r')) requests.back().pop_back();
  }
  for (const std::string& line : requests) Send(Answer(m, line, &pending_));
  if (gone) Drop();
}

void ControlConsole::WakeFds(std::vector<int>& fds) const {
  if (client_fd_ >= 0) fds.push_back(client_fd_);
  else if (listen_fd_ >= 0) fds.push_back(listen_fd_);
}

void ControlConsole::ProgramEnded(pc::Machine& m, int code) {
  Pump(m);
  if (client_fd_ < 0) return;
  std::string out = "end " + std::to_string(code) + "\n";
  for (auto& l : ScreenLines(m)) out += l + "\n";
  out += ".\n";
  Send(out);
  if (client_fd_ < 0) return;
  ::shutdown(client_fd_, SHUT_WR);
  // Read until the client closes (briefly), so that nothing unread makes the
  // close reset the connection before the client has the final screen.
  char buf[512];
  for (int i = 0; i < 50; ++i) {
    pollfd p{client_fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    ssize_t r = ::recv(client_fd_, buf, sizeof buf, 0);
    if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) break;
  }
  Drop();
}

}  // namespace host
