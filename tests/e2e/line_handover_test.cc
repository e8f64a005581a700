// Lines a BBS hands over: a connected socket as descriptor N, started by a
// parent that accepted the call, and stdio through socat; a caller on the
// telnet client and a serial terminal program on a pseudo-terminal pair,
// both under tmux.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "e2e/caller.h"
#include "e2e/harness.h"
#include "e2e/remote_bbs.h"
#include "support/tmux_pane.h"
#include "support/loopback.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

// Gives the door a line that something else set up, or a real terminal program as its caller, and
// follows one short session on it. Each test makes its own RemoteBbs, waits until the table's
// footer has reached the caller, sends a key and checks that the session ends in order. Socket
// callers are read through TcpCaller with HasFooter as the condition, terminal programs through
// the text of a tmux pane. The order of the set-up differs: a descriptor or a serial line must
// exist before the door starts, while a listening port is known only once a log names it. Tests
// that need outside programs ask Have first and skip without them.
bool Have(const std::string& program) {
  return testing_support::RunProgram({"sh", "-c", "command -v " + program}).status == 0;
}

using testing_support::ListenLoopback;

// A helper process that goes with the test, whatever ends it.
struct Child {
  // Above 0 only in the parent while a child is to be reaped. The destructor's test matters, as
  // kill with -1 would signal every process the user may signal, and with 0 the test's own process
  // group.
  pid_t pid = -1;
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  int Wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The child is reaped and its number may be given to another process, so the destructor must
    // not signal it any more.
    pid = -1;
    return status;
  }
};

// Quiet, so that a helper left behind cannot hold the test's output open.
void Quiet() {
  int devnull = ::open("/dev/null", O_RDWR);
  ::dup2(devnull, 0);
  ::dup2(devnull, 1);
  ::dup2(devnull, 2);
}

bool HasFooter(const std::string& r) { return r.find("velkamor/tind") != std::string::npos; }

TEST(HandoverTest, ADescriptorFromTheBbsCarriesTheCallerAndStaysTheBbss) {
  e2e::RemoteBbs bbs;
  int port = 0;
  int server = ListenLoopback(port);
  ASSERT_GE(server, 0);
  // Dialling before accept works in one thread: the kernel completes the connection in the
  // listening socket's queue, and accept4 then picks it up.
  auto caller = e2e::TcpCaller::Dial(port);
  ASSERT_TRUE(caller);
  // The BBS answers the call and hands it to the door as descriptor 7.
  int conn = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(conn, 0);
  // conn is close-on-exec, but dup2 does not carry that flag over, so 7 is the copy that stays
  // open when the door is started. The test closes its own 7 afterwards and keeps conn.
  ASSERT_EQ(::dup2(conn, 7), 7);
  e2e::Door door(bbs.Options("fd 7"));
  ::close(7);
  ASSERT_TRUE(caller->ReadUntil(HasFooter)) << bbs.Log();
  ASSERT_TRUE(caller->Send(" "));
  EXPECT_EQ(door.WaitEnd(), 0) << bbs.Log();
  // Back at the BBS: the connection is still the BBS's, the caller still on.
  const std::string menu = "\r\nBack at the main menu\r\n";
  ASSERT_EQ(::send(conn, menu.data(), menu.size(), MSG_NOSIGNAL), static_cast<ssize_t>(menu.size()));
  EXPECT_TRUE(caller->ReadUntil([&](const std::string& r) { return r.find(menu) != std::string::npos; }));
  // A shutdown by the door would end the connection for conn too, while closing its own descriptor
  // leaves it working. This tells the two apart.
  EXPECT_FALSE(caller->closed_by_door());
  ::close(conn);
  ::close(server);
}

TEST(HandoverTest, StdioThroughSocat) {
  if (!Have("socat")) GTEST_SKIP() << "socat is not installed (scripts/deps.sh installs it)";
  e2e::RemoteBbs bbs;
  testing_support::TempDir dir;
  // socat takes a port of its own and says which: a port found free here
  // and handed to it could be taken in between by a test running beside.
  const std::string socat_log = dir / "socat.log";
  std::string script = dir / "door.sh";
  // exec puts the door in the shell's place, so no shell is left between socat and the door.
  testing_support::WriteFile(script, "cd '" + bbs.DoorDir() + "' && exec '" PELORIND_BIN "' 1\n");
  Child socat;
  socat.pid = ::fork();
  ASSERT_GE(socat.pid, 0);
  if (socat.pid == 0) {
    // From here to execlp only the child is changed: the variables go to socat and on to the door,
    // and the test's environment stays as it was. If exec fails, _exit leaves without running the
    // copied test's destructors or exit handlers.
    Quiet();
    ::setenv("DOORPC_DRIVE_C", bbs.root().c_str(), 1);
    ::setenv("SYSTEM", "C:\\BBS", 1);
    ::setenv("DOORPC_COM1", "stdio", 1);
    ::setenv("DOORPC_LOG", bbs.LogPath().c_str(), 1);
    ::setenv("DOORPC_CONSOLE", "headless", 1);
    std::string exec = "EXEC:sh " + script;
    ::execlp("socat", "socat", "-d", "-d", "-lf", socat_log.c_str(), "TCP-LISTEN:0,bind=127.0.0.1", exec.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int port = -1;
  const std::string listening = "listening on AF=2 127.0.0.1:";
  for (double until = testing_support::Now() + 10; port < 0 && testing_support::Now() < until;) {
    std::string log = testing_support::Exists(socat_log) ? testing_support::ReadFile(socat_log) : "";
    auto at = log.find(listening);
    // The port counts only once its line is complete. With 41873 half written as 418, atoi would
    // return 418; with the newline there it reads all five digits and stops. If the line never
    // comes, port stays -1 and the assertion below fails.
    if (at != std::string::npos && log.find('\n', at) != std::string::npos)
      port = std::atoi(log.c_str() + at + listening.size());
    else
      ::usleep(5000);
  }
  ASSERT_GT(port, 0) << "socat did not say where it listens";
  auto caller = e2e::TcpCaller::Dial(port);
  ASSERT_TRUE(caller);
  EXPECT_TRUE(caller->ReadUntil(HasFooter)) << bbs.Log();
  e2e::Terminal term;
  term.Feed(caller->received());
  EXPECT_EQ(term.Rows()[2], e2e::RemoteBbs::ShownTable()[2]);
  ASSERT_TRUE(caller->Send("\r"));
  EXPECT_TRUE(caller->ReadToEnd()) << "the door ended and socat hung up";
  // Without the fork option TCP-LISTEN serves one connection and exits, so this returns after the
  // caller's session. The check below asks that socat exited by itself and was not killed by a
  // signal; its exit code is left open.
  int status = socat.Wait();
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(bbs.Log().find("Runtime error"), std::string::npos) << bbs.Log();
}

TEST(HandoverTest, TheTelnetClientShowsTheTableAndAKeyEndsIt) {
  if (!testing_support::HaveTmux() || !Have("telnet")) GTEST_SKIP() << "tmux and telnet are needed (scripts/deps.sh)";
  e2e::RemoteBbs bbs;
  e2e::Door door(bbs.Options("listen 127.0.0.1:0 telnet utf8"));
  auto port = e2e::ListeningPort(bbs.LogPath());
  ASSERT_TRUE(port) << bbs.Log();
  testing_support::Pane pane(80, 25, "tmux-256color");
  ASSERT_TRUE(pane.started());
  pane.Line("telnet 127.0.0.1 " + std::to_string(*port));
  ASSERT_TRUE(pane.WaitForText("velkamor/tind")) << bbs.Log();
  std::vector<std::string> screen = pane.Screen();
  // The telnet command and its messages share the pane with the table, so the lines are looked for
  // in every row and not at fixed positions.
  bool header = false, footer = false, row = false;
  for (const std::string& l : screen) {
    header |= l.find(e2e::RemoteBbs::ShownTable()[0]) != std::string::npos;
    row |= l.find(e2e::RemoteBbs::ShownTable()[3]) != std::string::npos;
    footer |= l.find(e2e::RemoteBbs::ShownTable()[11]) != std::string::npos;
  }
  EXPECT_TRUE(header && row && footer);
  pane.Literal("x");
  EXPECT_EQ(door.WaitEnd(), 0) << bbs.Log();
  EXPECT_TRUE(pane.WaitForText("Connection closed by foreign host"));
}

TEST(HandoverTest, ASerialTerminalOnAPseudoTerminalPair) {
  if (!testing_support::HaveTmux() || !Have("socat") || !Have("picocom"))
    GTEST_SKIP() << "tmux, socat and picocom are needed";
  e2e::RemoteBbs bbs;
  testing_support::TempDir dir;
  std::string door_end = dir / "ttyDOOR", caller_end = dir / "ttyCALLER";
  Child cable;
  cable.pid = ::fork();
  ASSERT_GE(cable.pid, 0);
  if (cable.pid == 0) {
    Quiet();
    // raw and echo=0 keep the pseudo-terminals from changing bytes or sending them back, so the
    // pair behaves like a plain cable.
    std::string a = "PTY,link=" + door_end + ",raw,echo=0", b = "PTY,link=" + caller_end + ",raw,echo=0";
    ::execlp("socat", "socat", a.c_str(), b.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Waits at most 500 times 10 ms, about 5 seconds, for socat to make both links.
  for (int i = 0; i < 500 && !(testing_support::Exists(door_end) && testing_support::Exists(caller_end)); ++i)
    ::usleep(10000);
  ASSERT_TRUE(testing_support::Exists(door_end));
  testing_support::Pane pane(80, 25, "tmux-256color");
  ASSERT_TRUE(pane.started());
  pane.Line("picocom -q -b 38400 " + caller_end);
  // Until picocom runs, the pane's foreground command is still the shell. The door starts only
  // after this, so its table finds the terminal program in place.
  ASSERT_TRUE(pane.WaitFor([&](const std::vector<std::string>&) {
    return pane.Format("#{pane_current_command}") == "picocom";
  }, 10)) << testing::PrintToString(pane.Screen());
  {
    e2e::Door door(bbs.Options("tty " + door_end + " utf8"));
    ASSERT_TRUE(pane.WaitForText("velkamor/tind", 20)) << bbs.Log();
    bool row = false;
    for (const std::string& l : pane.Screen()) row |= l.find(e2e::RemoteBbs::ShownTable()[4]) != std::string::npos;
    EXPECT_TRUE(row);
    pane.Literal("k");
    EXPECT_EQ(door.WaitEnd(), 0) << bbs.Log();
  }
  // C-a C-x makes picocom quit. The door is gone by now, but socat still holds the pair, as cable
  // is destroyed only when the test returns.
  pane.Key("C-a");
  pane.Key("C-x");
}

}  // namespace
