// Descriptors a careless BBS names but never opened: the door is started
// with every descriptor from 3 up closed, told the caller is on one of them,
// and must refuse it (69, saying which) under every kind of console, rather
// than find one of its own descriptors there and run a session on it.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/remote_bbs.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

using testing_support::Now;

struct Ended {
  int code = -1;     // exit code; -1 when it had to be killed
  std::string text;  // what it wrote on stderr (and, on a terminal, the screen)
};

enum class Standard { kNullAndFile, kTerminal, kClosed };

// Starts the door with every descriptor from 3 up closed but `handed` (when
// not -1, as the descriptor handed_as); stdin and stdout on /dev/null and
// stderr to err_path, all three on a pseudo-terminal (its master in
// *master), or all three closed.
pid_t StartWithLowDescriptorsClosed(const e2e::RunOptions& o, Standard standard, const std::string& err_path,
                                    int* master, int handed = -1, int handed_as = -1) {
  std::vector<std::string> args{PELORIND_BIN}, vars{"PATH=/usr/bin:/bin", "TERM=xterm", "LANG=C.UTF-8"};
  for (const auto& a : o.args) args.push_back(a);
  for (const auto& [k, v] : o.env) vars.push_back(k + "=" + v);
  std::vector<char*> av, ev;
  for (auto& a : args) av.push_back(a.data());
  av.push_back(nullptr);
  for (auto& e : vars) ev.push_back(e.data());
  ev.push_back(nullptr);

  *master = -1;
  pid_t pid = standard == Standard::kTerminal ? ::forkpty(master, nullptr, nullptr, nullptr) : ::fork();
  if (pid == 0) {
    if (standard == Standard::kNullAndFile) {
      int null = ::open("/dev/null", O_RDWR);
      int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(err, 2);
    }
    if (handed >= 0) {
      // dup2 onto itself would leave close-on-exec set.
      if (handed == handed_as) ::fcntl(handed, F_SETFD, 0);
      else ::dup2(handed, handed_as);
      for (int fd = 3; fd < handed_as; ++fd) ::close(fd);
      ::close_range(handed_as + 1, ~0U, 0);
    } else {
      ::close_range(3, ~0U, 0);
    }
    if (standard == Standard::kClosed) ::close_range(0, 2, 0);
    if (::chdir(o.cwd.c_str()) != 0) ::_exit(120);
    ::execve(av[0], av.data(), ev.data());
    ::_exit(127);
  }
  return pid;
}

// Runs the door as StartWithLowDescriptorsClosed starts it, to its end.
Ended RunWithLowDescriptorsClosed(const e2e::RunOptions& o, bool on_terminal) {
  testing_support::TempDir tmp;
  const std::string err_path = tmp / "stderr";
  int master = -1;
  pid_t pid = StartWithLowDescriptorsClosed(o, on_terminal ? Standard::kTerminal : Standard::kNullAndFile, err_path,
                                            &master);
  Ended e;
  if (pid < 0) return e;
  int status = 0;
  bool done = false;
  for (double until = Now() + 20; !done && Now() < until;) {
    if (master >= 0) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        char buf[4096];
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) e.text.append(buf, static_cast<std::size_t>(n));
      }
    } else {
      ::usleep(5000);
    }
    done = ::waitpid(pid, &status, WNOHANG) == pid;
  }
  if (!done) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  } else if (WIFEXITED(status)) {
    e.code = WEXITSTATUS(status);
  }
  if (master >= 0) {
    char buf[4096];
    for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) e.text.append(buf, static_cast<std::size_t>(n));
    ::close(master);
  } else {
    e.text = testing_support::ReadFile(err_path);
  }
  return e;
}

TEST(HandedOverDescriptors, EveryClosedNumberIsRefusedWhateverTheConsole) {
  e2e::RemoteBbs bbs;
  testing_support::TempDir sockets;
  const std::map<std::string, std::string> consoles = {
      {"headless", "headless"}, {"control", "control " + (sockets / "node.sock")}, {"tty", "tty"}};
  for (const auto& [kind, console] : consoles) {
    for (int fd = 3; fd <= 9; ++fd) {
      SCOPED_TRACE(kind + ", fd " + std::to_string(fd));
      e2e::RunOptions o = bbs.Options("fd " + std::to_string(fd));
      o.env["DOORPC_CONSOLE"] = console;
      o.env.erase("DOORPC_LOG");
      Ended e = RunWithLowDescriptorsClosed(o, kind == "tty");
      EXPECT_EQ(e.code, 69) << e.text;
      EXPECT_NE(e.text.find("DOORPC_COM1: descriptor " + std::to_string(fd) + " is not open"), std::string::npos)
          << e.text;
    }
  }
  // Nothing ran a session: the door record is as the BBS wrote it.
  EXPECT_EQ(bbs.DoorFile(), bbs.OriginalDoorFile());
}

TEST(HandedOverDescriptors, ARefusalIsLoggedOnceWhereTheBbsReadsIt) {
  e2e::RemoteBbs bbs;
  e2e::RunOptions o = bbs.Options("fd 5");
  o.env["DOORPC_CONSOLE"] = "headless";
  Ended e = RunWithLowDescriptorsClosed(o, false);
  EXPECT_EQ(e.code, 69);
  const std::string log = bbs.Log(), said = "descriptor 5 is not open";
  ASSERT_NE(log.find(said), std::string::npos) << log;
  EXPECT_EQ(log.find(said, log.find(said) + 1), std::string::npos) << log;
  EXPECT_NE(e.text.find(said), std::string::npos) << e.text;
}

// Where each open descriptor of a process leads.
std::map<int, std::string> OpenDescriptors(pid_t pid) {
  std::map<int, std::string> fds;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::error_code ec;
    fds[std::stoi(e.path().filename().string())] = std::filesystem::read_symlink(e.path(), ec).string();
  }
  return fds;
}

TEST(HandedOverDescriptors, TheDoorKeepsItsOwnAboveTheNumbersABbsUses) {
  e2e::RemoteBbs bbs;
  testing_support::TempDir tmp;
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  e2e::RunOptions o = bbs.Options("fd 5");
  const std::string sock = tmp / "node.sock";
  o.env["DOORPC_CONSOLE"] = "control " + sock;
  // A BBS that runs its doors with stdin, stdout and stderr closed, too.
  int master = -1;
  pid_t pid = StartWithLowDescriptorsClosed(o, Standard::kClosed, "", &master, pair[1], 5);
  ASSERT_GT(pid, 0);
  ::close(pair[1]);
  // The table reaching the caller: the door has opened all it keeps.
  std::string got;
  for (double until = Now() + 20; got.find("velkamor/tind") == std::string::npos && Now() < until;) {
    pollfd p{pair[0], POLLIN, 0};
    char buf[4096];
    ssize_t n = ::poll(&p, 1, 50) > 0 ? ::read(pair[0], buf, sizeof buf) : 0;
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_NE(got.find("velkamor/tind"), std::string::npos) << bbs.Log();
  std::map<int, std::string> fds = OpenDescriptors(pid);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(pair[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (int fd = 0; fd <= 2; ++fd) EXPECT_EQ(fds[fd], "/dev/null") << fd;
  for (int fd = 3; fd < 10; ++fd) {
    if (fd == 5) continue;
    EXPECT_EQ(fds.count(fd), 0u) << fd << " is " << fds[fd];
  }
  EXPECT_NE(fds[5].find("socket:"), std::string::npos) << fds[5];
  EXPECT_GT(fds.size(), 4u) << "the door's own descriptors, above 9";
}

}  // namespace
