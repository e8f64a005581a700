// bbs-standin: a stand-in for a BBS of today, for running the door by hand
// (and the manual's examples) as that BBS runs it.  It answers one telnet
// caller, writes the drop file that BBS writes, starts the door the way that
// BBS does, carries the caller's bytes both ways, and hangs up the way that
// BBS does when the caller goes.
//
//   bbs-standin KIND [--port P] [--node N] [--dir DIR] [--utf8] -- COMMAND...
//
// KIND, and the specifiers each fills in COMMAND, as the BBS does:
//   synchronet-socket  DOOR32.SYS 2/5, the door's end of a loopback TCP pair
//                      as descriptor 5, stdio on /dev/null; the hang-up closes
//                      it.  %N node folder (with its slash), %# node, %H socket
//   synchronet-stdio   DOOR32.SYS 0/-1, stdio on a pseudo-terminal 80x24;
//                      SIGHUP, SIGTERM 5 s later, SIGKILL 5 s after that.
//                      %N, %#
//   mystic             DOOR32.SYS 2/0 with LF ends, through sh on a
//                      pseudo-terminal 80x25; SIGHUP.  %P node folder, %3 node
//   enigma             DOOR32.SYS as ENiGMA writes it (CR LF, 546 minutes), on
//                      a pseudo-terminal 80x25; one SIGHUP 3 ms after the
//                      caller goes.  {dropFilePath}, {dropFile}, {node}
//   enigma-socket      the same, and the caller is piped to the first
//                      connection on a loopback port of its own.  {srvPort}
//   wwiv               DOOR32.SYS 0/5 (60 x the minutes on line 9), the socket
//                      as descriptor 5; the hang-up closes it.  {dropfile}
// The drop file goes to DIR/node<N>/ (DIR: /tmp/bbs-standin).  --utf8 shows
// the door's code page 437 to a caller whose terminal speaks UTF-8.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/line_codec.h"
#include "host/usage.h"

namespace {

enum class Kind { kSynchronetSocket, kSynchronetStdio, kMystic, kEnigma, kEnigmaSocket, kWwiv };

struct Options {
  Kind kind = Kind::kSynchronetSocket;
  int port = 2323;
  int node = 1;
  std::string dir = "/tmp/bbs-standin";
  bool utf8 = false;
  std::vector<std::string> command;
};

constexpr int kDoorFd = 5;

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

constexpr char kUsage[] =
    "Usage: bbs-standin synchronet-socket|synchronet-stdio|mystic|enigma|enigma-socket|wwiv\n"
    "                   [--port P] [--node N] [--dir DIR] [--utf8] -- COMMAND...\n"
    "       bbs-standin --help | -h | --version\n"
    "Stands in for that BBS: answers one telnet caller on 127.0.0.1 (port 2323\n"
    "unless --port), writes its drop file for node N (1) under DIR\n"
    "(/tmp/bbs-standin), starts COMMAND with the BBS's specifiers filled in as that\n"
    "BBS starts a door, and hangs up as it does when the caller goes.  --utf8 shows\n"
    "the door's code page 437 to the caller as UTF-8.\n"
    "Exit codes: the door's, 64 for a wrong command line.\n";

[[noreturn]] void Usage(const char* why) {
  std::exit(host::RefuseUsage("bbs-standin", why));
}

Options Parse(int argc, char** argv) {
  Options o;
  if (argc < 2) Usage("no kind");
  std::string kind = argv[1];
  if (kind == "--help" || kind == "-h") {
    std::fputs(kUsage, stdout);
    std::exit(0);
  }
  if (kind == "--version") {
    std::fputs(host::VersionLine("bbs-standin").c_str(), stdout);
    std::exit(0);
  }
  if (kind == "synchronet-socket") o.kind = Kind::kSynchronetSocket;
  else if (kind == "synchronet-stdio") o.kind = Kind::kSynchronetStdio;
  else if (kind == "mystic") o.kind = Kind::kMystic;
  else if (kind == "enigma") o.kind = Kind::kEnigma;
  else if (kind == "enigma-socket") o.kind = Kind::kEnigmaSocket;
  else if (kind == "wwiv") o.kind = Kind::kWwiv;
  else Usage(("unknown kind '" + kind + "'").c_str());
  int i = 2;
  for (; i < argc && std::string(argv[i]) != "--"; ++i) {
    std::string a = argv[i];
    if (a == "--utf8") o.utf8 = true;
    else if (i + 1 < argc && a == "--port") o.port = std::atoi(argv[++i]);
    else if (i + 1 < argc && a == "--node") o.node = std::atoi(argv[++i]);
    else if (i + 1 < argc && a == "--dir") o.dir = argv[++i];
    else Usage(("unknown option '" + a + "'").c_str());
  }
  for (++i; i < argc; ++i) o.command.push_back(argv[i]);
  if (o.command.empty()) Usage("no command after --");
  return o;
}

int Listen(int port, int& bound) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::perror("bbs-standin: listen");
    std::exit(69);
  }
  bound = ntohs(a.sin_port);
  return fd;
}

int Accept(int listener) {
  int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// A loopback TCP pair, as Synchronet makes for a Socket I/O door.
void Pair(int& mine, int& doors) {
  int port = 0;
  int l = Listen(0, port);
  doors = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(doors, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("bbs-standin: loopback pair");
    std::exit(69);
  }
  mine = Accept(l);
  ::close(l);
}

std::string Door32(const Options& o, const std::string& comm, const std::string& handle, const std::string& minutes,
                   const char* end) {
  const std::string lines[] = {comm, handle, "115200", "Stand-in BBS", "1", "Rosalind Quay", "Night Owl", "50",
                               minutes, "1", std::to_string(o.node)};
  std::string s;
  for (const std::string& l : lines) s += l + end;
  return s;
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  return s;
}

bool Pty(Kind k) { return k != Kind::kSynchronetSocket && k != Kind::kWwiv; }

// Writes what is in `out` to fd as far as it goes now.
void Drain(int fd, std::string& out) {
  while (!out.empty()) {
    ssize_t w = ::write(fd, out.data(), out.size());
    if (w <= 0) return;
    out.erase(0, static_cast<std::size_t>(w));
  }
}

void Drain(int fd, host::WireBuffer& out) {
  while (!out.empty()) {
    ssize_t w = ::write(fd, out.data(), out.size());
    if (w <= 0) return;
    out.Consume(static_cast<std::size_t>(w));
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o = Parse(argc, argv);
  std::signal(SIGPIPE, SIG_IGN);
  int bound = 0;
  int listener = Listen(o.port, bound);
  std::printf("bbs-standin: waiting for a caller on 127.0.0.1:%d\n", bound);
  std::fflush(stdout);
  int caller = Accept(listener);
  ::close(listener);

  // The drop file, where each BBS puts it.
  const std::string node_dir = o.dir + "/node" + std::to_string(o.node) + "/";
  std::filesystem::create_directories(node_dir);
  std::string drop_name = "door32.sys", drop;
  switch (o.kind) {
    case Kind::kSynchronetSocket: drop = Door32(o, "2", std::to_string(kDoorFd), "30", "\n"); break;
    case Kind::kSynchronetStdio: drop = Door32(o, "0", "-1", "30", "\n"); break;
    case Kind::kMystic: drop = Door32(o, "2", "0", "30", "\n"); break;
    case Kind::kEnigma:
    case Kind::kEnigmaSocket:
      drop_name = "DOOR32.SYS";
      drop = Door32(o, "2", "-1", "546", "\r\n");
      break;
    case Kind::kWwiv: drop = Door32(o, "0", std::to_string(kDoorFd), "1800", "\r\n"); break;
  }
  const std::string drop_path = node_dir + drop_name;
  std::ofstream(drop_path, std::ios::binary) << drop;

  int server_port = 0, server = -1;
  if (o.kind == Kind::kEnigmaSocket) server = Listen(0, server_port);
  std::vector<std::string> args;
  for (std::string a : o.command) {
    a = Replace(Replace(Replace(a, "%N", node_dir), "%#", std::to_string(o.node)), "%H", std::to_string(kDoorFd));
    a = Replace(Replace(a, "%P", node_dir), "%3", std::to_string(o.node));
    a = Replace(Replace(Replace(a, "{dropFilePath}", drop_path), "{dropFile}", drop_name), "{node}",
                std::to_string(o.node));
    a = Replace(Replace(a, "{srvPort}", std::to_string(server_port)), "{dropfile}", drop_path);
    args.push_back(a);
  }
  if (o.kind == Kind::kMystic) {
    std::string line;
    for (const std::string& a : args) line += (line.empty() ? "" : " ") + a;
    args = {"/bin/sh", "-c", line};
  }

  int line = -1, door_end = -1, master = -1;
  std::string slave;
  if (Pty(o.kind)) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ::grantpt(master);
    ::unlockpt(master);
    slave = ::ptsname(master);
    winsize ws{};
    ws.ws_row = o.kind == Kind::kSynchronetStdio ? 24 : 25;
    ws.ws_col = 80;
    ::ioctl(master, TIOCSWINSZ, &ws);
    line = master;
  } else {
    Pair(line, door_end);
  }
  std::vector<char*> av;
  for (auto& a : args) av.push_back(a.data());
  av.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    if (master >= 0) {
      int s = ::open(slave.c_str(), O_RDWR);
      ::ioctl(s, TIOCSCTTY, 0);
      for (int fd = 0; fd <= 2; ++fd) ::dup2(s, fd);
    } else {
      if (door_end == kDoorFd) ::fcntl(kDoorFd, F_SETFD, 0);
      else ::dup2(door_end, kDoorFd);
      int null = ::open("/dev/null", O_RDWR);
      for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    }
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != kDoorFd || master >= 0) ::close(fd);
    ::execvp(av[0], av.data());
    std::perror("bbs-standin: exec");
    ::_exit(127);
  }
  if (door_end >= 0) ::close(door_end);
  if (server >= 0) {
    // ENiGMA's socket mode: the door's connection carries the caller; its
    // terminal is read and put aside.
    pollfd p{server, POLLIN, 0};
    if (::poll(&p, 1, 15000) > 0) line = Accept(server);
    ::close(server);
  }

  host::WireBuffer to_caller;
  std::string to_door, decoded;
  host::TelnetCodec telnet(to_caller, decoded);
  host::Utf8Codec utf8;
  telnet.Start();
  bool caller_gone = false;
  double hung_up_at = 0;
  int status = 0;
  bool ended = false;
  int signals_sent = 0;
  while (!ended) {
    std::vector<pollfd> p = {{caller, POLLIN, 0}, {line, POLLIN, 0}};
    if (master >= 0 && line != master) p.push_back({master, POLLIN, 0});
    ::poll(p.data(), p.size(), 20);
    char buf[8192];
    if (!caller_gone && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t n = ::read(caller, buf, sizeof buf);
      if (n > 0) {
        telnet.Decode(buf, static_cast<std::size_t>(n));
        to_door += decoded;
        decoded.clear();
      } else {
        caller_gone = true;
        hung_up_at = Now();
        std::printf("bbs-standin: the caller hung up\n");
        if (!Pty(o.kind) || o.kind == Kind::kEnigmaSocket) {
          ::shutdown(line, SHUT_RDWR);
          ::close(line);
          line = -1;
        }
        if (o.kind == Kind::kEnigmaSocket) ::usleep(3000);
        if (Pty(o.kind)) {
          ::kill(-pid, SIGHUP);
          signals_sent = 1;
        }
      }
    }
    if (line >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t n = ::read(line, buf, sizeof buf);
      if (n > 0 && !caller_gone) {
        std::string chip(buf, static_cast<std::size_t>(n)), wire;
        if (o.utf8) {
          for (char c : chip) utf8.Encode(static_cast<std::uint8_t>(c), wire);
        } else {
          wire = chip;
        }
        telnet.Encode(wire.data(), wire.size());
      } else if (n <= 0 && line != master) {
        ::close(line);
        line = -1;
      }
    }
    if (p.size() > 2 && (p[2].revents & POLLIN)) (void)!::read(master, buf, sizeof buf);
    if (!caller_gone) {
      Drain(caller, to_caller);
      if (line >= 0) Drain(line, to_door);
    }
    // Synchronet's Standard I/O goes on to SIGTERM, then SIGKILL.
    if (caller_gone && o.kind == Kind::kSynchronetStdio && signals_sent < 3 && Now() - hung_up_at > 5.0 * signals_sent) {
      ::kill(-pid, signals_sent == 1 ? SIGTERM : SIGKILL);
      ++signals_sent;
    }
    if (::waitpid(pid, &status, WNOHANG) == pid) ended = true;
  }
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (caller_gone) {
    std::printf("bbs-standin: the door ended with exit code %d, %.3f s after the hang-up\n", code, Now() - hung_up_at);
  } else {
    const std::string back = "\r\nBack at the stand-in BBS: the door ended with exit code " + std::to_string(code) + ".\r\n";
    telnet.Encode(back.data(), back.size());
    Drain(caller, to_caller);
    std::printf("bbs-standin: the door ended with exit code %d\n", code);
  }
  ::close(caller);
  return 0;
}
