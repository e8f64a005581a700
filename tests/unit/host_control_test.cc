// The control socket console: the answers to each request, and the socket's
// life (mode, requests answered at safe points, the final screen at the end).

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/control_console.h"
#include "pc/machine.h"
#include "support/temp_dir.h"

namespace {

using host::ControlConsole;

class ControlAnswerTest : public testing::Test {
 protected:
  void SetUp() override { pc::PowerOnForTest(); }
  std::string Ask(const std::string& request) { return ControlConsole::Answer(pc::M(), request); }
  std::vector<std::string> Lines(const std::string& reply) {
    std::vector<std::string> v;
    std::size_t from = 0;
    for (std::size_t nl; (nl = reply.find('\n', from)) != std::string::npos; from = nl + 1)
      v.push_back(reply.substr(from, nl - from));
    EXPECT_EQ(from, reply.size()) << "reply ends in a line end";
    return v;
  }
  std::vector<std::pair<int, int>> TakeKeys() {
    std::vector<std::pair<int, int>> keys;
    while (pc::M().keyboard.Waiting()) {
      int ch = *pc::M().keyboard.Take();
      int scan = ch == 0 ? *pc::M().keyboard.Take() : -1;
      keys.emplace_back(ch, scan);
    }
    return keys;
  }
};

TEST_F(ControlAnswerTest, KeyPushesTheNamedKey) {
  EXPECT_EQ(Ask("key Enter"), "ok\n");
  EXPECT_EQ(Ask("key Alt-X"), "ok\n");
  EXPECT_EQ(Ask("key F10"), "ok\n");
  EXPECT_EQ(Ask("key PgDn"), "ok\n");
  EXPECT_EQ(TakeKeys(), (std::vector<std::pair<int, int>>{{13, -1}, {0, 45}, {0, 68}, {0, 81}}));
  std::string bad = Ask("key Hyper-Q");
  EXPECT_EQ(bad.rfind("error ", 0), 0u) << bad;
  EXPECT_EQ(bad.back(), '\n');
  EXPECT_EQ(Ask("key").rfind("error ", 0), 0u);
  EXPECT_FALSE(pc::M().keyboard.Waiting());
}

TEST_F(ControlAnswerTest, TypeMapsUtf8ToCodePage437Keys) {
  EXPECT_EQ(Ask("type Hi \xC3\xA9\xE2\x96\xA0"), "ok\n");  // "Hi é■"
  EXPECT_EQ(TakeKeys(), (std::vector<std::pair<int, int>>{{'H', -1}, {'i', -1}, {' ', -1}, {0x82, -1}, {0xFE, -1}}));
  EXPECT_EQ(Ask("type "), "ok\n");
  EXPECT_FALSE(pc::M().keyboard.Waiting());
}

TEST_F(ControlAnswerTest, ScreenIsOneLineOfEightyGlyphsPerRow) {
  pc::M().video.SetCell(1, 1, 'A', 0x1F);
  pc::M().video.SetCell(1, 80, 0xFE, 0x07);
  pc::M().video.SetCell(25, 2, 0xC4, 0x4E);
  pc::M().video.SetCell(3, 3, 0x00, 0x07);  // a NUL cell shows as a space
  auto lines = Lines(Ask("screen"));
  ASSERT_EQ(lines.size(), 26u);
  EXPECT_EQ(lines[25], ".");
  EXPECT_EQ(lines[0], "A" + std::string(78, ' ') + "\xE2\x96\xA0");
  EXPECT_EQ(lines[24], " \xE2\x94\x80" + std::string(78, ' '));
  EXPECT_EQ(lines[2], std::string(80, ' '));
}

TEST_F(ControlAnswerTest, AttrsAreTwoHexDigitsPerCell) {
  pc::M().video.SetCell(1, 1, 'A', 0x1F);
  pc::M().video.SetCell(25, 80, 'Z', 0xCE);
  auto lines = Lines(Ask("attrs"));
  ASSERT_EQ(lines.size(), 26u);
  EXPECT_EQ(lines[25], ".");
  ASSERT_EQ(lines[0].size(), 160u);
  EXPECT_EQ(lines[0].substr(0, 4), "1F07");
  EXPECT_EQ(lines[24].substr(156), "07CE");
}

TEST_F(ControlAnswerTest, CursorIsOneBasedWithVisibility) {
  EXPECT_EQ(Ask("cursor"), "1 1 1\n");
  pc::M().crt.GotoXY(12, 7);
  pc::Regs r;
  r.ax = 0x0100;
  r.cx = 0x2000;
  pc::M().video.Int10(r);
  EXPECT_EQ(Ask("cursor"), "12 7 0\n");
}

TEST_F(ControlAnswerTest, UnknownRequests) {
  for (const char* req : {"", "screens", "help", "KEY Enter"}) EXPECT_EQ(Ask(req).rfind("error ", 0), 0u) << req;
}

TEST(ControlScreenRowsTest, ScreenFollowsTheConfiguredRows) {
  pc::MachineConfig config;
  config.rows = 43;
  pc::PowerOnForTest(config);
  std::string reply = ControlConsole::Answer(pc::M(), "screen");
  int lines = 0;
  for (char c : reply) lines += c == '\n';
  EXPECT_EQ(lines, 44);
}

// ---- Over the socket

class ControlSocketTest : public testing::Test {
 protected:
  void SetUp() override {
    pc::PowerOnForTest();
    path = dir / "control.sock";
    ASSERT_EQ(console.Listen(path), "");
  }
  void TearDown() override {
    if (fd >= 0) ::close(fd);
  }
  void Connect() {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  void Send(const std::string& s) { ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), (ssize_t)s.size()); }
  // Whatever the console has sent so far (waits briefly for the first byte).
  std::string Received(int wait_ms = 500) {
    std::string got;
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, got.empty() ? wait_ms : 50) > 0) {
      char buf[8192];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

  testing_support::TempDir dir;
  std::string path;
  ControlConsole console;
  int fd = -1;
};

TEST_F(ControlSocketTest, SocketIsPrivateAndRemovedAtTheEnd) {
  struct stat st;
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A socket left behind by a program that died is taken over.
  std::string stale = dir / "stale.sock";
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, stale.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(s);
  ASSERT_TRUE(testing_support::Exists(stale));
  {
    ControlConsole other;
    EXPECT_EQ(other.Listen(stale), "");
  }
  EXPECT_FALSE(testing_support::Exists(stale));
}

TEST_F(ControlSocketTest, RequestsAreAnsweredAtSafePoints) {
  Connect();
  Send("key Esc\ncursor\r\n");
  console.Pump(pc::M());
  EXPECT_EQ(Received(), "ok\n1 1 1\n");
  EXPECT_TRUE(pc::M().keyboard.Waiting());
  // A request split over two writes is answered once it is whole.
  Send("cur");
  console.Pump(pc::M());
  EXPECT_EQ(Received(50), "");
  Send("sor\n");
  console.Pump(pc::M());
  EXPECT_EQ(Received(), "1 1 1\n");
}

TEST_F(ControlSocketTest, RequestsSentJustBeforeTheClientLeavesStillCount) {
  Connect();
  Send("type ab\n");
  ::shutdown(fd, SHUT_WR);
  console.Pump(pc::M());
  EXPECT_EQ(pc::M().keyboard.size(), 2u);
  EXPECT_EQ(Received(), "ok\n");
  // The console is free for the next client.
  ::close(fd);
  Connect();
  Send("cursor\n");
  console.Pump(pc::M());
  EXPECT_EQ(Received(), "1 1 1\n");
}

TEST_F(ControlSocketTest, ProgramEndSendsTheCodeAndTheFinalScreen) {
  Connect();
  pc::M().crt.Write("Goodbye");
  console.Pump(pc::M());
  console.ProgramEnded(pc::M(), 7);
  std::string got = Received();
  ASSERT_EQ(got.rfind("end 7\nGoodbye", 0), 0u) << got;
  int lines = 0;
  for (char c : got) lines += c == '\n';
  EXPECT_EQ(lines, 1 + 25 + 1);
  EXPECT_EQ(got.substr(got.size() - 2), ".\n");
  char c;
  EXPECT_EQ(::recv(fd, &c, 1, 0), 0) << "the console closed the connection";
}

}  // namespace
