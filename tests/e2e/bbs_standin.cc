/*
 * Plays the BBS for the end-to-end tests: it lays out the folders, starts the door as a child
 * process and talks to it over the caller's line. DropFileBbs snapshots the BBS folder when a drop
 * file is written, so a later comparison shows whether anything there was touched. RunningDoor
 * forks the door onto a socket or a pseudo-terminal; its reading methods append to one growing
 * buffer, which the text searches and the screen replay then work from. For a socket, the line
 * must be handed over with SetLine after construction, while a pseudo-terminal's master becomes
 * the line by itself. The free functions build drop files, connect loopback pairs and query the
 * door's control socket.
 */
#include "e2e/bbs_standin.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "support/loopback.h"
#include "support/run_program.h"
#include "tools/bbs_builder.h"

namespace e2e {

using testing_support::Now;
using testing_support::ReadFile;

namespace {

// Every descriptor of the child from 3 on, except keep, closed.
void CloseAllBut(int keep) {
  // A keep of -1 matches no descriptor, so everything from 3 up to 1023 is closed.
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != keep) ::close(fd);
}

// Inside single quotes the shell takes everything literally except the quote itself, so each one
// closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

DropFileBbs::DropFileBbs() {
  // The door's list files, with a short redraw pause so that the tests see
  // a redraw soon.
  bbs::WriteHostFile(DoorDir() + "/pelorind.cnf", bbs::DemoCnf(300));
  bbs::WriteHostFile(DoorDir() + "/Pelorind.Nde", bbs::DemoNde());
  // A node store of the BBS's own, which the door must never touch.
  bbs::WriteHostFile(BbsDir() + "/ctrl/node.dab", std::string(15 * 4, '\x07'));
}

std::string DropFileBbs::Log() const { return testing_support::Exists(LogPath()) ? ReadFile(LogPath()) : ""; }

std::string DropFileBbs::WriteDropFile(const std::string& name, const std::string& bytes) {
  std::string path = BbsDir() + "/node3/" + name;
  bbs::WriteHostFile(path, bytes);
  // The snapshot is taken after the write, so the drop file belongs to the baseline. Anything put
  // in the BBS folder after this call counts as a change.
  noted_.clear();
  for (const auto& e : std::filesystem::recursive_directory_iterator(BbsDir()))
    if (e.is_regular_file()) noted_[e.path().string()] = ReadFile(e.path().string());
  return path;
}

bool DropFileBbs::BbsFilesUnchanged(std::string* which) const {
  std::map<std::string, std::string> now;
  for (const auto& e : std::filesystem::recursive_directory_iterator(BbsDir()))
    if (e.is_regular_file()) now[e.path().string()] = ReadFile(e.path().string());
  if (now == noted_) return true;
  // With several differing files, the last in path order is the one named. A missing file is
  // reported only if no present file differs and the caller passed in an empty string.
  if (which)
    for (auto& [path, bytes] : now)
      if (!noted_.count(path) || noted_.at(path) != bytes) *which = path;
  if (which && which->empty()) *which = "a file went missing";
  return false;
}

void DropFileBbs::WriteSettings(const std::string& text) const { bbs::WriteHostFile(DoorDir() + "/pelorind.ini", text); }

RunningDoor::RunningDoor(const DoorLaunch& how) {
  std::vector<std::string> args{PELORIND_BIN};
  args.insert(args.end(), how.args.begin(), how.args.end());
  if (how.through_shell) {
    std::string command;
    for (const std::string& a : args) command += (command.empty() ? "" : " ") + Quote(a);
    args = {"/bin/sh", "-c", command};
  }
  std::vector<std::string> env;
  for (auto& [k, v] : how.env) env.push_back(k + "=" + v);
  if (!how.env.count("PATH")) env.push_back("PATH=/usr/bin:/bin");
  // These arrays point into the strings of args and env, so both vectors must be final here and
  // stay untouched until execve.
  std::vector<char*> av, ev;
  for (auto& a : args) av.push_back(a.data());
  av.push_back(nullptr);
  for (auto& e : env) ev.push_back(e.data());
  ev.push_back(nullptr);
  std::string slave;
  if (how.pty) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // On failure pid_ is still -1, so the destructor and Signal have no process to act on.
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    slave = ::ptsname(master_);
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(how.rows);
    ws.ws_col = static_cast<unsigned short>(how.cols);
    ::ioctl(master_, TIOCSWINSZ, &ws);
    line_ = master_;
    // Read before the fork, so the door cannot have altered the modes yet.
    modes_at_start_ = PtyModes();
  }
  // What the door leaves behind comes back here, not to an init that may
  // reap it late.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  pid_ = ::fork();
  // The parent is done here. The child's setsid below makes its pid the id of a new process group,
  // which is why the other methods can signal -pid_ and reach the door together with a shell that
  // runs it.
  if (pid_ != 0) return;
  // The child: what the BBS sets up before it runs the door.
  ::setsid();
  if (how.pty) {
    // Opened only after setsid, because TIOCSCTTY needs a session leader that has no controlling
    // terminal yet.
    int s = ::open(slave.c_str(), O_RDWR);
    ::ioctl(s, TIOCSCTTY, 0);
    ::dup2(s, 0);
    ::dup2(s, 1);
    ::dup2(s, 2);
    CloseAllBut(-1);
  } else {
    if (how.socket_fd >= 0) {
      // dup2 onto the same number does nothing and would leave close-on-exec set, losing the
      // socket at execve, so that case clears the flag by hand. A real dup2 yields a copy without
      // the flag.
      if (how.socket_fd == how.as_fd) ::fcntl(how.as_fd, F_SETFD, 0);
      else ::dup2(how.socket_fd, how.as_fd);
    }
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    CloseAllBut(how.as_fd);
  }
  // Code 120 tells a bad working directory from 127, a program that could not be executed.
  if (::chdir(how.cwd.c_str()) != 0) ::_exit(120);
  ::execve(av[0], av.data(), ev.data());
  ::_exit(127);
}

RunningDoor::~RunningDoor() {
  if (pid_ > 0) ::kill(-pid_, SIGKILL);
  // Once WaitExit has stored an exit code the process is already reaped, so it is not waited for
  // again.
  if (pid_ > 0 && !exit_code_) ::waitpid(pid_, nullptr, 0);
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  if (line_ >= 0 && line_ != master_) ::close(line_);
  if (master_ >= 0) ::close(master_);
}

bool RunningDoor::ReadUntil(const std::string& text, double seconds) {
  double until = Now() + seconds;
  // The search covers everything received since the start, so text that came earlier succeeds at
  // once without reading. Asking for text that never comes therefore just collects output for the
  // given time.
  while (received_.find(text) == std::string::npos) {
    if (line_ < 0) return false;
    double left = until - Now();
    if (left <= 0) return false;
    pollfd p{line_, POLLIN, 0};
    // The added millisecond rounds up: with 0.4 ms left the cast gives 0, and poll would spin
    // instead of waiting.
    if (::poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
    char buf[8192];
    ssize_t n = ::read(line_, buf, sizeof buf);
    if (n <= 0) return received_.find(text) != std::string::npos;
    received_.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

std::vector<std::string> RunningDoor::Screen(int rows) const {
  // Replays the whole session into a fresh terminal, 80 columns wide whatever width the
  // pseudo-terminal was given.
  Terminal t(rows, 80);
  t.Feed(received_);
  return t.Rows();
}

bool RunningDoor::Send(const std::string& bytes) {
  // A partial write counts as failure.
  return line_ >= 0 && ::write(line_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

void RunningDoor::CloseLine() {
  // A pseudo-terminal's master stays open until the destructor, so PtyModes still works after this
  // call.
  if (line_ >= 0 && line_ != master_) ::close(line_);
  line_ = -1;
}

void RunningDoor::Signal(int sig) {
  if (pid_ > 0) ::kill(-pid_, sig);
}

std::optional<int> RunningDoor::WaitExit(double seconds) {
  double until = Now() + seconds;
  for (;;) {
    int status = 0;
    // The door's own children too, once a shell that ran it has gone: this
    // process is their reaper (a zombie would still count in the group).
    for (pid_t p; (p = ::waitpid(-1, &status, WNOHANG)) > 0;)
      if (p == pid_) exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Signal 0 delivers nothing and only tests whether the group still has a member; the wait ends
    // when the started process is reaped and its group is empty.
    if (exit_code_ && ::kill(-pid_, 0) != 0) break;
    if (Now() > until) return std::nullopt;
    // Keep the line read, as the BBS does while its door runs.
    if (line_ >= 0) {
      pollfd p{line_, POLLIN, 0};
      // A hang-up without data sets no POLLIN; the short sleep then keeps the loop from spinning.
      if (::poll(&p, 1, 2) > 0 && (p.revents & POLLIN)) {
        char buf[8192];
        ssize_t n = ::read(line_, buf, sizeof buf);
        if (n > 0) received_.append(buf, static_cast<std::size_t>(n));
        else ::usleep(2000);
      }
    } else {
      ::usleep(2000);
    }
  }
  return exit_code_;
}

std::string RunningDoor::PtyModes() const {
  termios t{};
  if (master_ < 0 || ::tcgetattr(master_, &t) != 0) return "?";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%x:%x:%x:%x", t.c_iflag, t.c_oflag, t.c_cflag, t.c_lflag);
  std::string s = buf;
  for (int i = 0; i < NCCS; ++i) s.append(":").append(std::to_string(t.c_cc[i]));
  return s;
}

std::string Door32Sys(const std::string& comm, const std::string& handle, const std::string& end,
                      const std::string& minutes, int node) {
  std::vector<std::string> l = {comm,    handle, "115200", "Stand-in BBS 1.0", "17", "Rosalind Quay", "Night Owl",
                                "50",    minutes, "1",     std::to_string(node)};
  std::string s;
  for (auto& x : l) s += x + end;
  return s;
}

namespace {
std::vector<std::string> DoorSysLines(int node) {
  return {"COM1:",    "57600",    "8",        std::to_string(node), "115200",   "Y",      "N",
          "Y",        "Y",        "Rosalind Quay", "Harbour Town", "555-0100", "555-0101", "",
          "50",       "12",       "01/02/26", "15360",    "256",      "GR",     "25",     "N",
          "1",        "1",        "12/31/99", "17",       "Z",        "3",      "4",      "0",
          "9999",     "01/01/80", "",         "",         "The Sysop", "Night Owl", "00:00", "Y",
          "N",        "Y",        "7",        "255",      "01/02/26", "10:11",  "10:12",  "99",
          "0",        "100",      "200",      "",         "0",        "0"};
}
}  // namespace

std::string SynchronetDoorSys(int node) {
  std::vector<std::string> l = DoorSysLines(node);
  l[1] = "115200";  // the DTE rate where the caller's rate belongs
  // Keeps the lines up to "9999"; with the 21 empty ones below the file still has 52 lines.
  l.resize(31);
  std::string s;
  for (auto& x : l) s += x + "\n";
  for (int i = 0; i < 21; ++i) s += "\n";
  return s;
}

std::string EnigmaDoorSys(int node) {
  std::string s;
  for (auto& x : DoorSysLines(node)) s += x + "\r\n";
  return s;
}

bool LoopbackPair(int& bbs_end, int& door_end) {
  int port = 0;
  int server = testing_support::ListenLoopback(port);
  if (server < 0) return false;
  // Dialling before accepting works in one thread because the kernel completes the connection in
  // the listen queue.
  door_end = testing_support::DialLoopback(port);
  bbs_end = door_end < 0 ? -1 : ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(server);
  return bbs_end >= 0 && door_end >= 0;
}

namespace {

int DialControl(const std::string& path, double until) {
  // The door may not have created its socket yet, so each failed attempt is repeated with a new
  // descriptor after 10 ms.
  while (Now() < until) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    ::close(fd);
    ::usleep(10000);
  }
  return -1;
}

// Reads lines until `done` says so, the door closes or the time runs out.
template <class Done>
void ReadLines(int fd, double until, std::vector<std::string>& lines, Done done) {
  // Holds an unfinished line between reads; a last piece without a newline is dropped.
  std::string buf;
  while (Now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char tmp[4096];
    ssize_t n = ::read(fd, tmp, sizeof tmp);
    if (n <= 0) return;
    buf.append(tmp, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = buf.find('\n')) != std::string::npos; buf.erase(0, nl + 1)) {
      lines.push_back(buf.substr(0, nl));
      if (done(lines.back())) return;
    }
  }
}

}  // namespace

std::vector<std::string> SysopScreen(const std::string& path, double seconds) {
  double until = Now() + seconds;
  int fd = DialControl(path, until);
  std::vector<std::string> rows;
  if (fd < 0) return rows;
  bool done = false;
  if (::write(fd, "screen\n", 7) == 7) ReadLines(fd, until, rows, [&](const std::string& l) { return done = l == "."; });
  ::close(fd);
  // Without the closing "." the reply is incomplete, so no partial screen is returned.
  if (!done) return {};
  rows.pop_back();
  return rows;
}

std::vector<std::string> SysopFinalScreen(const std::string& path, double seconds) {
  double until = Now() + seconds;
  int fd = DialControl(path, until);
  std::vector<std::string> lines;
  if (fd < 0) return lines;
  ReadLines(fd, until, lines, [](const std::string& l) { return l == "."; });
  ::close(fd);
  // Lines ahead of the one starting with "end " are discarded: from "a", "end 0", "b", "." only
  // "b" remains.
  auto end = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("end ", 0) == 0; });
  if (end == lines.end()) return {};
  std::vector<std::string> screen(end + 1, lines.end());
  if (!screen.empty() && screen.back() == ".") screen.pop_back();
  return screen;
}

}  // namespace e2e
