// The control socket console: the answers to each request, and the socket's
// life (mode, requests answered at safe points, the final screen at the end).

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <vector>

#include "host/control_console.h"
#include "host/frame_stream.h"
#include "host/unix_socket.h"
#include "host/wake_timer.h"
#include "pc/machine.h"
#include "support/temp_dir.h"
#include "support/fresh_machine.h"

namespace {

using host::ControlConsole;

// A socket bound at path and left there, as by a program that died.
void LeaveSocketAt(const std::string& path) {
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(host::BindUnix(s, path), 0) << path;
  ::close(s);
}


class ControlAnswerTest : public testing::Test {
 protected:
  void SetUp() override { testing_support::FreshMachine(); }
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

TEST_F(ControlAnswerTest, PressTakesBiosKeyCodes) {
  EXPECT_EQ(Ask("press 002D"), "ok\n");
  EXPECT_EQ(Ask("press 0D1C 0085 611E"), "ok\n");  // Enter, F11, a
  EXPECT_EQ(TakeKeys(), (std::vector<std::pair<int, int>>{{0, 45}, {13, -1}, {0, 0x85}, {'a', -1}}));
  for (const char* bad : {"press", "press ", "press 2D", "press 002D ", "press 002D0D1C", "press 00XY", "press 002D  0D1C"})
    EXPECT_EQ(Ask(bad).rfind("error ", 0), 0u) << bad;
  EXPECT_FALSE(pc::M().keyboard.Waiting());
}

TEST_F(ControlAnswerTest, UnknownRequests) {
  for (const char* req : {"", "screens", "help", "KEY Enter"}) EXPECT_EQ(Ask(req).rfind("error ", 0), 0u) << req;
}

TEST(ControlScreenRowsTest, ScreenFollowsTheConfiguredRows) {
  pc::MachineConfig config;
  config.rows = 43;
  testing_support::FreshMachine(config);
  std::string reply = ControlConsole::Answer(pc::M(), "screen");
  int lines = 0;
  for (char c : reply) lines += c == '\n';
  EXPECT_EQ(lines, 44);
}

// ---- Over the socket

class ControlSocketTest : public testing::Test {
 protected:
  void SetUp() override {
    testing_support::FreshMachine();
    path = dir / "control.sock";
    ASSERT_EQ(console.Listen(path), "");
  }
  void TearDown() override {
    if (fd >= 0) ::close(fd);
  }
  void Connect() {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(host::ConnectUnix(fd, path), 0);
  }
  void Send(const std::string& s) {
    ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
  }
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

// ---- Viewers that watch, and viewers that misbehave.  The console is told
// the time, so the update rate and the stall limit need no waiting.

class ControlViewerTest : public ControlSocketTest {
 protected:
  void Pump() { console.PumpAt(pc::M(), now); }
  void Later(std::uint64_t ns) {
    now += ns;
    Pump();
  }
  int Dial() {
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(host::ConnectUnix(s, path), 0);
    return s;
  }
  // Everything the console sends to s until it closes the connection, the
  // console pumping meanwhile as the door would.
  std::string ReadToEnd(int s) {
    std::string got;
    char buf[65536];
    for (int i = 0; i < 400; ++i) {
      pollfd p{s, POLLIN, 0};
      if (::poll(&p, 1, 5) > 0) {
        ssize_t n = ::recv(s, buf, sizeof buf, 0);
        if (n <= 0) return got;
        got.append(buf, static_cast<std::size_t>(n));
      }
      Later(1000000);
    }
    ADD_FAILURE() << "the connection stayed open";
    return got;
  }
  // Applies every whole update in text to frame; returns how many there were.
  static int Apply(const std::string& text, host::ScreenFrame& frame) {
    host::FrameReader reader;
    int updates = 0;
    std::size_t from = 0;
    for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1) {
      std::string line = text.substr(from, nl - from);
      if (!reader.inside() && line.rfind("frame ", 0) != 0) continue;
      auto r = reader.Line(line, frame);
      EXPECT_NE(r, host::FrameReader::Result::kBad) << line;
      if (r == host::FrameReader::Result::kDone) ++updates;
    }
    return updates;
  }
  host::ScreenFrame DoorFrame() {
    host::ScreenFrame f;
    host::CaptureFrame(pc::M(), f);
    return f;
  }

  std::uint64_t now = host::MonotonicNanos();
};

TEST_F(ControlViewerTest, AWatcherGetsTheScreenThenOnlyItsChanges) {
  pc::M().video.SetCell(1, 1, 'A', 0x1F);
  pc::M().video.SetCell(25, 80, 0xFE, 0x4E);
  pc::M().crt.GotoXY(5, 7);
  Connect();
  Send("watch\n");
  Pump();
  std::string first = Received();
  ASSERT_EQ(first.rfind("ok\nframe 25 3\n", 0), 0u) << first;
  host::ScreenFrame seen;
  EXPECT_EQ(Apply(first, seen), 1);
  EXPECT_EQ(seen, DoorFrame());

  // Within a frame's time nothing is pushed; after it, one cell's run.
  pc::M().video.SetCell(10, 40, 'z', 0x0A);
  Later(host::ControlConsole::kFrameNs / 2);
  EXPECT_EQ(Received(50), "");
  Later(host::ControlConsole::kFrameNs);
  std::string change = Received();
  EXPECT_EQ(change, "frame 25 3\ncells 10 40 7A0A\ncursor 5 7 1\n.\n");
  EXPECT_EQ(Apply(change, seen), 1);
  EXPECT_EQ(seen, DoorFrame());
  // Nothing changed: nothing is sent.  The cursor alone is a change.
  Later(host::ControlConsole::kFrameNs);
  EXPECT_EQ(Received(50), "");
  pc::M().crt.GotoXY(1, 2);
  Later(host::ControlConsole::kFrameNs);
  EXPECT_EQ(Received(), "frame 25 3\ncursor 1 2 1\n.\n");
  // Keys come in between updates and are answered as before.
  Send("press 002D\n");
  Later(host::ControlConsole::kFrameNs);
  EXPECT_EQ(Received(), "ok\n");
  EXPECT_TRUE(pc::M().keyboard.Waiting());
}

TEST_F(ControlViewerTest, AWatcherSeesTheFinalChangesBeforeTheEnd) {
  Connect();
  Send("watch\n");
  Pump();
  host::ScreenFrame seen;
  Apply(Received(), seen);
  pc::M().crt.Write("Goodbye");
  console.ProgramEnded(pc::M(), 3);  // at once, whatever the frame rate says
  std::string got = Received();
  auto end = got.find("end 3\nGoodbye");
  ASSERT_NE(end, std::string::npos) << got;
  EXPECT_EQ(Apply(got.substr(0, end), seen), 1);
  EXPECT_EQ(seen, DoorFrame());
}

TEST_F(ControlViewerTest, ANewViewerTakesOverFromTheOldOne) {
  int old_viewer = Dial();
  Pump();
  EXPECT_TRUE(console.attached());
  int new_viewer = Dial();
  ASSERT_EQ(::send(new_viewer, "cursor\n", 7, MSG_NOSIGNAL), 7);
  Pump();
  EXPECT_EQ(ReadToEnd(old_viewer), "error another viewer attached\n");
  pollfd p{new_viewer, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 1000), 1);
  char buf[64];
  ssize_t n = ::recv(new_viewer, buf, sizeof buf, 0);
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "1 1 1\n");
  ::close(old_viewer);
  ::close(new_viewer);
}

// A client that asks and never reads: its replies pile up to the bound, then
// it is told and let go, and the next viewer is answered on the next pump.
// Not one pump waits for it.
TEST_F(ControlViewerTest, AClientThatNeverReadsIsCutOffAndTheNextOneIsAnswered) {
  Connect();
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  const std::uint64_t host_start = host::MonotonicNanos();
  std::size_t asked = 0;
  int pumps = 0;
  while (console.attached() || pumps == 0) {
    ASSERT_LT(pumps, 1000) << "still attached after " << asked << " requests";
    for (int i = 0; i < 16; ++i)
      if (::send(fd, "screen\n", 7, MSG_NOSIGNAL) == 7) ++asked;
    Later(1000000);
    ++pumps;
  }
  EXPECT_GT(asked * 26 * 81, host::ControlConsole::kMaxUnsentBytes);
  int next = Dial();
  ASSERT_EQ(::send(next, "cursor\n", 7, MSG_NOSIGNAL), 7);
  Later(1000000);
  pollfd p{next, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 0), 1) << "answered on the same pump";
  char buf[64];
  ssize_t n = ::recv(next, buf, sizeof buf, 0);
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "1 1 1\n");
  // Every pump returned at once (the old console waited two seconds on a
  // client that did not read, for each reply).
  EXPECT_LT(host::MonotonicNanos() - host_start, 1500000000ULL);
  // The client that did not read finds, after the replies that fitted, why
  // it was let go.
  std::string rest = ReadToEnd(fd);
  EXPECT_TRUE(rest.ends_with(".\nerror too far behind\n")) << rest.substr(rest.size() > 200 ? rest.size() - 200 : 0);
  ::close(next);
}

// One request line that never ends: the console stops at a few KiB, says
// why and closes, instead of keeping what it is sent.
TEST_F(ControlViewerTest, ALineWithoutAnEndIsCutOffAtAFewKib) {
  Connect();
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  std::string chunk = "type " + std::string(65536, 'a');
  std::size_t sent = 0;
  bool refused = false;
  for (int i = 0; i < 2000 && !refused; ++i) {
    ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n > 0) sent += static_cast<std::size_t>(n);
    else if (errno != EAGAIN) refused = true;
    Later(1000000);
  }
  EXPECT_TRUE(refused) << sent << " bytes taken";
  EXPECT_LT(sent, 8u * 1024 * 1024);
  EXPECT_FALSE(console.attached());
  EXPECT_FALSE(pc::M().keyboard.Waiting()) << "no key of the long line reached the door";
  EXPECT_EQ(ReadToEnd(fd), "error request line too long\n");
  int next = Dial();
  ASSERT_EQ(::send(next, "cursor\n", 7, MSG_NOSIGNAL), 7);
  Later(1000000);
  pollfd p{next, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 1);
  ::close(next);
}

// A watcher that stops reading holds at most one update; once nothing has
// moved for the stall limit it is let go.
TEST_F(ControlViewerTest, AWatcherThatStopsReadingIsBoundedThenLetGo) {
  Connect();
  Send("watch\n");
  Pump();
  std::uint8_t ch = 'a';
  for (int i = 0; i < 400; ++i) {
    for (int r = 1; r <= 25; ++r)
      for (int c = 1; c <= 80; ++c) pc::M().video.SetCell(r, c, ch, static_cast<std::uint8_t>(i));
    ch = ch == 'z' ? 'a' : ch + 1;
    Later(host::ControlConsole::kFrameNs);
  }
  EXPECT_TRUE(console.attached()) << "not yet: it may only be slow";
  Later(host::ControlConsole::kStallNs);
  EXPECT_FALSE(console.attached());
  std::string got = ReadToEnd(fd);
  // What it finds is whole updates, then the error.
  ASSERT_TRUE(got.ends_with(".\nerror too far behind\n")) << got.substr(got.size() > 200 ? got.size() - 200 : 0);
  EXPECT_LT(got.size(), 400u * 25 * 330) << "updates were merged while it did not read";
}

TEST_F(ControlSocketTest, SocketIsPrivateAndRemovedAtTheEnd) {
  struct stat st;
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A socket left behind by a program that died is taken over.
  std::string stale = dir / "stale.sock";
  LeaveSocketAt(stale);
  ASSERT_TRUE(testing_support::Exists(stale));
  {
    ControlConsole other;
    EXPECT_EQ(other.Listen(stale), "");
  }
  EXPECT_FALSE(testing_support::Exists(stale));
}

// The socket is readied under another name and moved onto the path: nothing
// of that is left beside it, and a file at the path that is not a socket is
// neither replaced nor removed.
TEST_F(ControlSocketTest, OnlyTheSocketIsLeftAndAFileInTheWayIsKept) {
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"control.sock"});
  std::string file = dir / "notes.txt";
  testing_support::WriteFile(file, "keep me");
  {
    ControlConsole other;
    EXPECT_NE(other.Listen(file), "");
  }
  EXPECT_EQ(testing_support::ReadFile(file), "keep me");
  names.clear();
  for (auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"control.sock", "notes.txt"}));
}

// A second door started on a path the first answers on: refused, and the
// first keeps its socket file and its viewer, before and after.
TEST_F(ControlViewerTest, APathAnotherDoorAnswersOnIsRefusedAndLeftToIt) {
  int viewer = Dial();
  Pump();
  ASSERT_TRUE(console.attached());
  {
    ControlConsole second;
    std::string err = second.Listen(path);
    EXPECT_NE(err.find("another door is answering on the control socket " + path), std::string::npos) << err;
  }
  EXPECT_TRUE(testing_support::Exists(path));
  Later(1000000);
  EXPECT_TRUE(console.attached()) << "the second door's look at the path let the viewer go";
  ASSERT_EQ(::send(viewer, "cursor\n", 7, MSG_NOSIGNAL), 7);
  Later(1000000);
  pollfd p{viewer, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 1000), 1);
  char buf[64];
  ssize_t n = ::recv(viewer, buf, sizeof buf, 0);
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "1 1 1\n");
  // A newcomer that never speaks is let go in time, and the viewer stays.
  int silent = Dial();
  Later(1000000);
  Later(ControlConsole::kStallNs);
  EXPECT_TRUE(console.attached());
  p = {silent, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 1000), 1);
  EXPECT_EQ(::recv(silent, buf, sizeof buf, 0), 0) << "closed without a word";
  ::close(silent);
  ::close(viewer);
}

// Names PATH.PID.new that a door killed at start-up left: those of a process
// that is gone are cleared by the next start on that path; another path's,
// or a live process's, stay.
TEST_F(ControlSocketTest, ReadyNamesOfADoorThatWasKilledAreClearedAtTheNextStart) {
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const std::string node = dir / "node.sock", dead = node + "." + std::to_string(gone) + ".new",
                    alive = node + "." + std::to_string(::getppid()) + ".new",
                    other = dir / "other.sock." + std::to_string(gone) + ".new";
  for (const std::string& p : {dead, alive, other}) LeaveSocketAt(p);
  {
    ControlConsole second;
    EXPECT_EQ(second.Listen(node), "");
    EXPECT_FALSE(testing_support::Exists(dead));
    EXPECT_TRUE(testing_support::Exists(alive));
    EXPECT_TRUE(testing_support::Exists(other));
  }
  EXPECT_FALSE(testing_support::Exists(node));
}

// At its end a door removes the socket file only while it is its own.
TEST_F(ControlSocketTest, TheEndLeavesASocketThatIsNoLongerItsOwn) {
  const std::string node = dir / "node.sock";
  {
    ControlConsole first;
    ASSERT_EQ(first.Listen(node), "");
    ASSERT_EQ(::unlink(node.c_str()), 0);
    LeaveSocketAt(node);
  }
  EXPECT_TRUE(testing_support::Exists(node));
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
  // The console is free for the next client (at its next look at the
  // socket: pumps within a quarter of a millisecond share one look).
  ::close(fd);
  Connect();
  Send("cursor\n");
  console.PumpAt(pc::M(), host::MonotonicNanos() + 1000000);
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

// More requests than one pump reads are still on the socket when the program
// ends: the client gets the final screen and a plain end, not a reset.
TEST_F(ControlSocketTest, RequestsLeftUnreadAtTheEndCostTheClientNothing) {
  Connect();
  // Long lines, so that the answers are few and the socket takes them all.
  const std::string request = std::string(4000, 'x') + "\n";
  std::string requests;
  while (requests.size() < 100 * 1024) requests += request;
  ASSERT_EQ(::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL | MSG_DONTWAIT),
            static_cast<ssize_t>(requests.size()));
  console.ProgramEnded(pc::M(), 7);
  std::string got;
  char buf[65536];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<std::size_t>(n));
  EXPECT_EQ(n, 0) << "the connection ended without a reset: " << std::strerror(errno);
  std::size_t end = got.find("end 7\n");
  ASSERT_NE(end, std::string::npos) << got;
  EXPECT_EQ(got.substr(got.size() - 2), ".\n");
  EXPECT_EQ(got.rfind("error ", 0), 0u) << "the requests read were answered first";
}

}  // namespace
