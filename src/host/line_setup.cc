/*
 * Turns one COM slot's setting into an open StreamLine. OpenLine picks the way in by the setting's
 * kind; for TCP, Listen and Connect resolve the host, try its addresses in turn on non-blocking
 * sockets and wait in WaitFor, which keeps the console running and watches for an end signal. A
 * line that cannot be opened comes back as nullptr with the reason in error, which the helpers
 * write and OpenLine puts the slot's name before.
 */
#include "host/line_setup.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/descriptors.h"
#include "host/diagnostics.h"
#include "host/end_signals.h"
#include "host/raw_terminal.h"
#include "host/tty_line.h"

namespace host {
namespace {

// Both tables are indexed by slot minus one, so entry 0 is COM1; keep them the same length and
// order.
constexpr std::uint16_t kBases[8] = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x4220, 0x4228, 0x5220, 0x5228};
constexpr std::uint8_t kIrqs[8] = {4, 3, 4, 3, 3, 3, 3, 3};
constexpr int kConnectTimeoutMs = 15000;

// An address with colons of its own gets brackets, so the port stays readable: "::1" and 23 give
// "[::1]:23".
std::string HostPortText(const std::string& host, int port) {
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// The numeric flags keep getnameinfo from asking a name server, so logging a caller cannot stall
// on DNS. A family other than IPv6 is measured as an IPv4 address.
std::string AddressText(const sockaddr* sa) {
  char host[NI_MAXHOST], serv[NI_MAXSERV];
  socklen_t len = sa->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (::getnameinfo(sa, len, host, sizeof host, serv, sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return "?";
  return HostPortText(host, std::atoi(serv));
}

void Tune(int fd) {
  int one = 1;
  // Screens go out in small writes; the caller should see each at once.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
}

// The caller owns the returned list and must give it to freeaddrinfo. An empty host or "*" is
// passed as a null node, which with AI_PASSIVE means every local address and without it the
// loopback address.
addrinfo* Resolve(const LineSetting& s, bool passive, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  addrinfo* res = nullptr;
  std::string port = std::to_string(s.port);
  int r = ::getaddrinfo(s.host.empty() || s.host == "*" ? nullptr : s.host.c_str(), port.c_str(), &hints, &res);
  if (r != 0) {
    error = "cannot find host '" + s.host + "': " + ::gai_strerror(r);
    return nullptr;
  }
  return res;
}

// Waits for fd to be ready (events), keeping the console answered; false
// when an end signal came first or the time ran out.
bool WaitFor(int fd, short events, const LineWait& wait, int timeout_ms) {
  int waited = 0;
  for (;;) {
    // Looked at first in every round: when the signal's descriptor ends the poll below, p[0] has
    // no events and the loop comes back here to return false.
    if (EndSignal()) return false;
    std::vector<int> extra;
    if (wait.wake_fds) wait.wake_fds(extra);
    // fd must stay the first entry, as the test after the poll reads p[0]. The others only cut the
    // poll short.
    std::vector<pollfd> p{{fd, events, 0}};
    if (EndSignalFd() >= 0) p.push_back({EndSignalFd(), POLLIN, 0});
    for (int e : extra) p.push_back({e, POLLIN, 0});
    // No poll lasts longer than 100 ms, so idle runs about ten times a second even when nothing
    // happens. A negative timeout_ms waits without limit.
    int slice = timeout_ms < 0 ? 100 : std::min(100, timeout_ms - waited);
    int r = ::poll(p.data(), p.size(), slice);
    if (wait.idle) wait.idle();
    // Any event counts, including POLLERR and POLLHUP, which poll reports unasked. A refused
    // connect therefore ends the wait too, and the caller must still ask the socket how it went.
    if (r > 0 && p[0].revents) return true;
    waited += slice;
    if (timeout_ms >= 0 && waited >= timeout_ms) return false;
  }
}

// Returns nullptr only when no listening socket could be made. Once listening, it stays until a
// caller is accepted or an end signal arrives.
std::unique_ptr<StreamLine> Listen(const std::string& name, const LineSetting& s, const StreamLine::Options& o,
                                   const LineWait& wait, std::string& error) {
  std::string where = HostPortText(s.host, s.port);
  addrinfo* res = Resolve(s, true, error);
  if (!res) return nullptr;
  int fd = -1;
  int err = 0;
  // The first address that can be both bound and listened on wins. After a failure fd goes back to
  // -1, which keeps the loop going, and err keeps the latest reason for the message.
  for (addrinfo* a = res; a && fd < 0; a = a->ai_next) {
    fd = KeepHigh(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
    if (fd < 0) {
      err = errno;
      continue;
    }
    // Without this, a restart soon after a session could fail with EADDRINUSE while the old
    // connection sits in TIME_WAIT.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 1) != 0) {
      err = errno;
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(res);
  if (fd < 0) {
    error = "cannot listen on " + where + ": " + std::strerror(err);
    if (err == EADDRINUSE) error += " (another program has that port: stop it or choose another port)";
    else if (err == EACCES) error += " (ports below 1024 need root or CAP_NET_BIND_SERVICE)";
    else if (err == EADDRNOTAVAIL) error += " (this machine has no such address)";
    return nullptr;
  }
  // The address is read back from the socket because port 0 lets the system choose one, and the
  // sysop needs the real number.
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  const std::string waiting = name + ": waiting for a caller on " + AddressText(reinterpret_cast<sockaddr*>(&bound));
  Diag().Line(waiting);
  if (wait.show) wait.show(waiting);
  int conn = -1;
  sockaddr_storage peer{};
  while (conn < 0) {
    // With no time limit, false here can only mean an end signal.
    if (!WaitFor(fd, POLLIN, wait, -1)) {
      Diag().Line(name + ": no caller came before the end signal");
      ::close(fd);
      // An end signal is not an error: the line has no descriptors, and error stays empty.
      return std::make_unique<StreamLine>(name, -1, -1, o);
    }
    len = sizeof peer;
    // A caller may hang up between the poll and the accept. The non-blocking accept then fails
    // instead of hanging, and the loop waits for the next one.
    conn = KeepHigh(::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK));
  }
  // One caller: the modem has answered, nobody else gets through.
  ::close(fd);
  Tune(conn);
  Diag().Line(name + ": caller connected from " + AddressText(reinterpret_cast<sockaddr*>(&peer)));
  return std::make_unique<StreamLine>(name, conn, conn, o);
}

// Each address gets its own kConnectTimeoutMs, so a host with two silent addresses can take 30
// seconds to fail.
std::unique_ptr<StreamLine> Connect(const std::string& name, const LineSetting& s, const StreamLine::Options& o,
                                    const LineWait& wait, std::string& error) {
  std::string where = HostPortText(s.host, s.port);
  addrinfo* res = Resolve(s, false, error);
  if (!res) return nullptr;
  int fd = -1;
  int err = ETIMEDOUT;
  for (addrinfo* a = res; a && fd < 0; a = a->ai_next) {
    fd = KeepHigh(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
    if (fd < 0) {
      err = errno;
      continue;
    }
    // On a non-blocking socket EINPROGRESS is the usual answer, and the outcome is known only once
    // the socket turns writable.
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      err = errno;
      if (err == EINPROGRESS) {
        // A time-out is assumed until something better is known: SO_ERROR overwrites it with 0 on
        // success or the real error, and an end signal turns it into EINTR.
        err = ETIMEDOUT;
        if (WaitFor(fd, POLLOUT, wait, kConnectTimeoutMs)) {
          socklen_t len = sizeof err;
          ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        } else if (EndSignal()) {
          err = EINTR;
        }
      }
      if (err != 0) {
        ::close(fd);
        fd = -1;
      }
    }
  }
  ::freeaddrinfo(res);
  if (fd < 0) {
    error = "cannot connect to " + where + ": " + std::strerror(err);
    if (err == ECONNREFUSED) error += " (nothing listens there: is the BBS's line server running?)";
    return nullptr;
  }
  Tune(fd);
  Diag().Line(name + ": connected to " + where);
  return std::make_unique<StreamLine>(name, fd, fd, o);
}

}  // namespace

// The mask keeps the index inside the table: slots 1 to 8 map to entries 0 to 7, and slot 9 would
// wrap round to COM1's.
std::uint16_t DefaultComBase(int slot) { return kBases[(slot - 1) & 7]; }
std::uint8_t DefaultComIrq(int slot) { return kIrqs[(slot - 1) & 7]; }

std::unique_ptr<StreamLine> OpenLine(int slot, const LineSetting& s, const LineWait& wait, std::string& error) {
  // The name equals the setting's variable, DOORPC_COM1 for slot 1, so log lines and errors lead
  // the sysop to what to change.
  std::string name = "DOORPC_COM" + std::to_string(slot);
  StreamLine::Options o;
  o.telnet = s.telnet;
  o.utf8 = s.utf8;
  std::unique_ptr<StreamLine> line;
  switch (s.kind) {
    case LineSetting::Kind::kListen: line = Listen(name, s, o, wait, error); break;
    case LineSetting::Kind::kConnect: line = Connect(name, s, o, wait, error); break;
    case LineSetting::Kind::kFd:
      // The descriptor is checked before a line is built on it. A refusal returns at once, so its
      // text does not get the name prefix added below.
      if (error = CheckHandedOver({{slot, s}}); !error.empty()) return nullptr;
      o.owner = StreamLine::Owner::kBbs;
      line = HandedOverLine(name, s.fd, s.fd, o);
      break;
    case LineSetting::Kind::kStdio:
      if (error = CheckHandedOver({{slot, s}}); !error.empty()) return nullptr;
      o.owner = StreamLine::Owner::kStdio;
      line = HandedOverLine(name, STDIN_FILENO, STDOUT_FILENO, o);
      break;
    case LineSetting::Kind::kTty: line = TtyLine::Open(name, s.path, o, error); break;
  }
  if (!line && !error.empty()) error = name + ": " + error;
  return line;
}

}  // namespace host
