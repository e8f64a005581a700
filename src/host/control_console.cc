#include "host/control_console.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/descriptors.h"
#include "host/end_signals.h"
#include "host/frame_stream.h"
#include "host/unix_socket.h"
#include "pc/cp437.h"

namespace host {
namespace {

// How long a client that is let go may still take its last lines.
constexpr std::uint64_t kLeaveNs = 5ULL * 1000000000ULL;
// How soon output the socket did not take is tried again.
constexpr std::uint64_t kRetryNs = 20ULL * 1000000ULL;
// Clients still being told why they go; the oldest is cut off beyond this.
constexpr std::size_t kMaxLeaving = 4;
// How long the program's end offers the final screen to a client that is
// slow to take it.
constexpr std::uint64_t kEndOfferNs = 5ULL * 1000000;
// How long a client that the door waits for may take to show that it closed
// without a word.
constexpr int kQuietCloseMs = 50;
// How long a look at the sockets holds for the pumps that follow it.
constexpr std::uint64_t kLookNs = 250ULL * 1000;
// Bytes read from a client in one pump, so that a client that floods the
// socket cannot keep the door from its work.
constexpr std::size_t kReadPerPump = 64 * 1024;

// Feeds waiting keys into the BIOS buffer as far as it has room.
void Feed(pc::Machine& m, std::deque<pc::Key>& pending) {
  while (!pending.empty() && m.keyboard.Push(pending.front())) pending.pop_front();
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "press" takes keys as the BIOS holds them: four hex digits each, the
// character and then the scan code, separated by spaces.
bool PressCodes(const std::string& text, std::vector<pc::Key>& keys) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (i + 4 > text.size()) return false;
    int d[4];
    for (std::size_t k = 0; k < 4; ++k)
      if ((d[k] = HexDigit(text[i + k])) < 0) return false;
    keys.push_back({static_cast<std::uint8_t>(d[0] * 16 + d[1]), static_cast<std::uint8_t>(d[2] * 16 + d[3])});
    i += 4;
    if (i < text.size() && text[i++] != ' ') return false;
    if (i == text.size() && text.back() == ' ') return false;
  }
  return !keys.empty();
}

// What is at a control socket path: empty when nothing is, or only a
// socket that nobody answers on (left by a door that died); else why the
// path cannot be this door's.  Connecting to ask does not disturb the door
// that answers: a client that goes without a word never takes over.
std::string InUse(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (!S_ISSOCK(st.st_mode))
    return "cannot listen on control socket " + path + ": something else is there (not a socket); it is left alone";
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return {};
  int r = ConnectUnix(s, path), err = errno;
  ::close(s);
  if (r != 0 && (err == ECONNREFUSED || err == ENOENT)) return {};
  return "another door is answering on the control socket " + path +
         (r == 0 || err == EAGAIN ? std::string() : std::string(" (") + std::strerror(err) + ")") +
         ": give each node's door a socket of its own";
}

// Names PATH.PID.new that a door killed while it readied its socket left
// beside the path: removed when that process is gone.
void RemoveStaleReadyNames(const std::string& path) {
  auto slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.size() <= base.size() + 5 || name.rfind(base + ".", 0) != 0 || !name.ends_with(".new")) continue;
    std::string digits = name.substr(base.size() + 1, name.size() - base.size() - 5);
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = static_cast<pid_t>(std::stol(digits));
    if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    std::string full = dir + "/" + name;
    struct stat st;
    if (::lstat(full.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(full.c_str());
  }
  ::closedir(d);
}

// Puts the socket readied at `ready` at path, unless a door answers there
// meanwhile: a link fails where something is, so two doors started at once
// on one path cannot both take it.  Empty, or why not.
std::string PlaceAtPath(const std::string& ready, const std::string& path) {
  for (int tries = 0; tries < 3; ++tries) {
    if (::link(ready.c_str(), path.c_str()) == 0) {
      ::unlink(ready.c_str());
      return {};
    }
    if (errno != EEXIST) {
      // A file system without hard links for sockets: moved instead.
      if (::rename(ready.c_str(), path.c_str()) == 0) return {};
      return "cannot listen on control socket " + path + ": " + std::strerror(errno);
    }
    if (std::string why = InUse(path); !why.empty()) return why;
    ::unlink(path.c_str());  // stale: nobody answers there
  }
  return "cannot listen on control socket " + path + ": it keeps being replaced";
}

}  // namespace

ControlConsole::~ControlConsole() {
  Close(client_);
  for (Client& c : leaving_) Close(c);
  for (Newcomer& n : newcomers_) ::close(n.fd);
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    // Only our own socket: a door started on the path since (after ours was
    // removed by hand, say) keeps its own.
    struct stat st;
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == placed_dev_ && st.st_ino == placed_ino_)
      ::unlink(path_.c_str());
  }
}

std::string ControlConsole::Listen(const std::string& path) {
  path_ = path;
  // The socket is made ready under a name of its own and then linked onto
  // the path, so that whoever finds the path can connect at once: a viewer
  // started as soon as the file is there is never told that no door runs.
  // Where that name would not fit, the socket is bound at the path itself.
  const std::string ready = path + "." + std::to_string(::getpid()) + ".new";
  RemoveStaleReadyNames(path);
  if (std::string why = InUse(path); !why.empty()) return why;
  listen_fd_ = KeepHigh(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listen_fd_ < 0) return std::string("cannot create control socket: ") + std::strerror(errno);
  struct stat st;
  if (::lstat(ready.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(ready.c_str());
  mode_t old = ::umask(0177);
  std::string bound = ready;
  int r = BindUnix(listen_fd_, ready);
  if (r != 0 && errno == ENAMETOOLONG) {
    bound = path;
    ::unlink(path.c_str());  // a stale socket: InUse found nothing answering there
    r = BindUnix(listen_fd_, path);
  }
  ::umask(old);
  std::string err;
  if (r != 0 && errno == ENAMETOOLONG)
    err = "control socket path too long: " + path + " (its name, after the last /, must be shorter)";
  else if (r != 0 || ::chmod(bound.c_str(), 0600) != 0 || ::listen(listen_fd_, 4) != 0)
    err = std::string("cannot listen on control socket ") + path + ": " + std::strerror(errno);
  else if (bound != path)
    err = PlaceAtPath(ready, path);
  if (err.empty() && ::lstat(path.c_str(), &st) == 0) {
    placed_dev_ = st.st_dev;
    placed_ino_ = st.st_ino;
  }
  if (!err.empty()) {
    if (r == 0 && bound != path) ::unlink(ready.c_str());
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
  return err;
}

void ControlConsole::WaitForClient(pc::Machine&) {
  // A termination signal ends the wait; the door then ends in order.
  while (client_.fd < 0 && listen_fd_ >= 0 && !EndSignal()) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {EndSignalFd(), POLLIN, 0}};
    ::poll(p, EndSignalFd() >= 0 ? 2 : 1, -1);
    Accept(MonotonicNanos());
    // A connection that closes at once without a word (a door asking
    // whether this path is taken) is nobody to start for.
    pollfd c{client_.fd, POLLIN, 0};
    char byte;
    if (client_.fd >= 0 && ::poll(&c, 1, kQuietCloseMs) == 1 &&
        ::recv(client_.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0)
      Close(client_);
  }
}

void ControlConsole::Close(Client& c) {
  if (c.fd >= 0) ::close(c.fd);
  c = Client{};
}

void ControlConsole::Accept(std::uint64_t now_ns) {
  if (listen_fd_ < 0) return;
  for (;;) {
    int fd = KeepHigh(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (fd < 0) return;
    if (client_.fd < 0) {
      client_.fd = fd;
      continue;
    }
    // The newest viewer wins, once it asks for something: a sysop who
    // attaches from another terminal must not find the door held by one that
    // hung, but a connection that goes without a word (a door asking whether
    // this path is taken) leaves the viewer attached.
    if (newcomers_.size() >= kMaxNewcomers) {
      ::close(newcomers_.front().fd);
      newcomers_.erase(newcomers_.begin());
    }
    newcomers_.push_back({fd, now_ns});
  }
}

bool ControlConsole::Admit(std::uint64_t now_ns) {
  bool admitted = false;
  for (std::size_t i = 0; i < newcomers_.size();) {
    char c;
    ssize_t r = ::recv(newcomers_[i].fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    bool quiet = r < 0 && (WouldBlock(errno) || errno == EINTR);
    if (quiet && now_ns - newcomers_[i].since_ns < kStallNs) {
      ++i;
      continue;
    }
    if (r > 0) {
      if (client_.fd >= 0) Fail("another viewer attached", now_ns);
      client_.fd = newcomers_[i].fd;
      admitted = true;
    } else {
      ::close(newcomers_[i].fd);
    }
    newcomers_.erase(newcomers_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return admitted;
}

void ControlConsole::Queue(Client& c, std::string text) {
  if (text.empty()) return;
  c.unsent += text.size();
  c.out.push_back(std::move(text));
}

bool ControlConsole::Flush(Client& c, std::uint64_t now_ns) {
  bool moved = false;
  while (!c.out.empty()) {
    const std::string& front = c.out.front();
    ssize_t w = ::send(c.fd, front.data() + c.out_off, front.size() - c.out_off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w > 0) {
      moved = true;
      c.out_off += static_cast<std::size_t>(w);
      c.unsent -= static_cast<std::size_t>(w);
      if (c.out_off == front.size()) {
        c.out.pop_front();
        c.out_off = 0;
      }
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else if (w < 0 && WouldBlock(errno)) {
      break;
    } else {
      return false;
    }
  }
  if (c.out.empty()) c.stuck_since_ns = 0;
  else if (moved || c.stuck_since_ns == 0) c.stuck_since_ns = now_ns;
  return true;
}

void ControlConsole::Fail(const std::string& why, std::uint64_t now_ns) {
  Client c = std::move(client_);
  client_ = Client{};
  // A message the client is in the middle of receiving is finished, so that
  // the error stands on a line of its own.
  if (c.out_off > 0) {
    c.out.resize(1);
    c.unsent = c.out.front().size() - c.out_off;
  } else {
    c.out.clear();
    c.unsent = 0;
  }
  Queue(c, "error " + why + "\n");
  c.in.clear();
  c.in.shrink_to_fit();
  Release(now_ns, c);
}

void ControlConsole::Release(std::uint64_t now_ns, Client& c) {
  // Nothing more is read from it; what it sends from now on is refused.
  ::shutdown(c.fd, SHUT_RD);
  c.leave_by_ns = now_ns + kLeaveNs;
  if (Flush(c, now_ns) && !c.out.empty()) {
    if (leaving_.size() >= kMaxLeaving) {
      Close(leaving_.front());
      leaving_.erase(leaving_.begin());
    }
    leaving_.push_back(std::move(c));
    c = Client{};
  } else {
    Close(c);
  }
}

std::string ControlConsole::Answer(pc::Machine& m, const std::string& request, std::deque<pc::Key>* pending) {
  auto push = [&](const std::vector<pc::Key>& keys) {
    if (!pending) {
      for (const pc::Key& k : keys)
        if (!m.keyboard.Push(k)) return false;
      return true;
    }
    if (pending->size() + keys.size() > kMaxWaitingKeys) return false;
    pending->insert(pending->end(), keys.begin(), keys.end());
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
    if (!push({*k})) return "error keyboard buffer full\n";
    return "ok\n";
  }
  if (request.rfind("type ", 0) == 0 || request == "type") {
    std::string text = pc::Utf8ToCp437(request.size() > 5 ? request.substr(5) : std::string());
    std::vector<pc::Key> keys;
    for (char c : text) keys.push_back(pc::KeyForChar(static_cast<std::uint8_t>(c)));
    if (!push(keys)) return "error keyboard buffer full\n";
    return "ok\n";
  }
  if (request.rfind("press ", 0) == 0) {
    std::vector<pc::Key> keys;
    if (!PressCodes(request.substr(6), keys)) return "error press takes keys as four hex digits each\n";
    if (!push(keys)) return "error keyboard buffer full\n";
    return "ok\n";
  }
  return "error unknown request\n";
}

void ControlConsole::Handle(pc::Machine& m, const std::string& line) {
  if (line == "watch") {
    Queue(client_, "ok\n");
    client_.watching = true;
    client_.shown = ScreenFrame{};
    return;
  }
  Queue(client_, Answer(m, line, &pending_));
}

void ControlConsole::ReadRequests(pc::Machine& m, std::uint64_t now_ns) {
  char buf[4096];
  std::size_t taken = 0;
  while (client_.fd >= 0 && !client_.gone && taken < kReadPerPump) {
    ssize_t r = ::recv(client_.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      // Requests that came before the client went away still count (its
      // keys reach the door); a client that only shut its sending side gets
      // the answers too.
      if (r == 0 || !WouldBlock(errno)) client_.gone = true;
      break;
    }
    taken += static_cast<std::size_t>(r);
    client_.in.append(buf, static_cast<std::size_t>(r));
    std::size_t from = 0;
    for (std::size_t nl; (nl = client_.in.find('\n', from)) != std::string::npos; from = nl + 1) {
      if (nl - from > kMaxRequestBytes) {
        Fail("request line too long", now_ns);
        return;
      }
      std::string line = client_.in.substr(from, nl - from);
      if (line.ends_with('\r')) line.pop_back();
      Handle(m, line);
      // What the socket takes does not count against the client.
      if (client_.unsent > kMaxUnsentBytes && !Flush(client_, now_ns)) client_.gone = true;
      if (client_.unsent > kMaxUnsentBytes) {
        Fail("too far behind", now_ns);
        return;
      }
    }
    client_.in.erase(0, from);
    if (client_.in.size() > kMaxRequestBytes) {
      Fail("request line too long", now_ns);
      return;
    }
  }
}

void ControlConsole::PushFrame(pc::Machine& m, std::uint64_t now_ns, bool force) {
  if (!client_.watching) return;
  // A client that has not taken the last update gets the changes since
  // then in one, once it has: what it leaves unread stays one update.
  if (!force && client_.unsent > 0) return;
  CaptureFrame(m, frame_);
  if (frame_ == client_.shown) return;
  if (!force && client_.shown.rows != 0 && now_ns - last_frame_ns_ < kFrameNs) {
    timer_.Arm(last_frame_ns_ + kFrameNs);
    return;
  }
  last_frame_ns_ = now_ns;
  Queue(client_, FrameUpdate(client_.shown, frame_));
  client_.shown = frame_;
}

void ControlConsole::Pump(pc::Machine& m) { PumpAt(m, MonotonicNanos()); }

void ControlConsole::PumpAt(pc::Machine& m, std::uint64_t now_ns) {
  machine_ = &m;
  timer_.Expire(now_ns);
  Feed(m, pending_);
  // One look at both sockets: most pumps find nothing to do.  The machine
  // pumps at several safe points of one poll of the door; after the first
  // look, a look again within kLookNs is skipped unless the machine slept in
  // between (its sleep may have been ended by one of these sockets).
  pollfd p[2 + kMaxNewcomers];
  nfds_t n = 0;
  const bool look = slept_ || looked_ns_ == 0 || now_ns - looked_ns_ >= kLookNs || now_ns < looked_ns_;
  if (look) {
    slept_ = false;
    looked_ns_ = now_ns;
    if (listen_fd_ >= 0) p[n++] = {listen_fd_, POLLIN, 0};
    if (client_.fd >= 0 && !client_.gone) p[n++] = {client_.fd, POLLIN, 0};
    for (const Newcomer& c : newcomers_) p[n++] = {c.fd, POLLIN, 0};
    if (n > 0 && ::poll(p, n, 0) <= 0) n = 0;
  }
  bool new_client = false, requests = false, newcomer = false;
  for (nfds_t i = 0; i < n; ++i) {
    if (p[i].revents == 0) continue;
    if (p[i].fd == listen_fd_) new_client = true;
    else if (p[i].fd == client_.fd) requests = true;
    else newcomer = true;
  }
  if (new_client) {
    Accept(now_ns);
    requests = true;  // what a new client sent with its connection
  }
  // (A silent newcomer is looked at again only with the sockets, for its time-out.)
  if ((new_client || newcomer || (look && !newcomers_.empty())) && Admit(now_ns)) requests = true;
  for (std::size_t i = 0; i < leaving_.size();) {
    Client& c = leaving_[i];
    if (!Flush(c, now_ns) || c.out.empty() || now_ns >= c.leave_by_ns) {
      Close(c);
      leaving_.erase(leaving_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  if (client_.fd >= 0) {
    if (requests && !client_.gone) ReadRequests(m, now_ns);
    if (client_.fd >= 0 && !Flush(client_, now_ns)) Close(client_);
    if (client_.fd >= 0 && !client_.gone) PushFrame(m, now_ns, false);
    if (client_.fd >= 0 && !Flush(client_, now_ns)) Close(client_);
    if (client_.fd >= 0 && client_.gone) Release(now_ns, client_);
    if (client_.fd >= 0 && client_.stuck_since_ns != 0 && now_ns - client_.stuck_since_ns >= kStallNs)
      Fail("too far behind", now_ns);
  }
  bool unsent = client_.unsent > 0 || !leaving_.empty();
  if (unsent) timer_.Arm(now_ns + kRetryNs);
}

void ControlConsole::WakeFds(std::vector<int>& fds) const {
  slept_ = true;
  if (listen_fd_ >= 0) fds.push_back(listen_fd_);
  if (client_.fd >= 0 && !client_.gone) fds.push_back(client_.fd);
  for (const Newcomer& c : newcomers_) fds.push_back(c.fd);
  // The machine is about to sleep: what the door wrote since the last pump
  // must not wait for the sleep to end, so a change is due as soon as the
  // update rate allows.
  // (Only the machine that pumped it: a test may have powered on another.)
  bool same_machine = machine_ && pc::HasMachine() && machine_ == &pc::M();
  if (same_machine && client_.fd >= 0 && client_.watching && client_.unsent == 0 &&
      ScreenDiffers(*machine_, client_.shown))
    timer_.Arm(last_frame_ns_ + kFrameNs);
  timer_.WakeFds(fds);
}

void ControlConsole::Beep() {
  if (client_.fd >= 0 && client_.watching && client_.unsent < kMaxUnsentBytes) Queue(client_, "beep\n");
}

void ControlConsole::ProgramEnded(pc::Machine& m, int code) {
  std::uint64_t now = MonotonicNanos();
  slept_ = true;  // a last look at the sockets, whenever the one before was
  PumpAt(m, now);
  for (Client& c : leaving_) {
    Flush(c, now);
    Close(c);
  }
  leaving_.clear();
  if (client_.fd < 0) return;
  PushFrame(m, now, true);
  std::string out = "end " + std::to_string(code) + "\n";
  for (auto& l : ScreenLines(m)) out += l + "\n";
  out += ".\n";
  Queue(client_, std::move(out));
  // Offered, not waited for: the door's end (and the BBS's next caller) does
  // not wait on a viewer, only for what its socket takes within moments.
  const std::uint64_t until = now + kEndOfferNs;
  while (Flush(client_, now) && !client_.out.empty() && now < until) {
    pollfd p{client_.fd, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>((until - now + 999999) / 1000000));
    now = MonotonicNanos();
  }
  // A request left unread would turn the close into a reset that may cost
  // the client the final screen: refuse what it sends from now on, and read
  // away what it sent before.
  ::shutdown(client_.fd, SHUT_RD);
  char buf[512];
  while (::recv(client_.fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
  Close(client_);
}

}  // namespace host
