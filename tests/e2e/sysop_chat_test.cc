// The sysop's side of a session: the status bar as the door draws it, F10
// both ways, and a chat from F1 to EXIT with what it leaves in the capture
// file and the door record.  First through the control socket in a local
// session; then as a sysop lives it in a remote one: the caller on loopback
// TCP, the caller's screen rendered by libvterm from the bytes the door sent,
// the sysop watching through pelorind-console in a tmux pane, detaching and
// attaching again on the way.  The caller's screen, the pane, the capture
// file and the door record must all tell the same story.

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/caller.h"
#include "e2e/harness.h"
#include "support/tmux_pane.h"
#include "records/door_record.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "tools/bbs_builder.h"

namespace {

using records::DoorRecord;
using testing_support::Now;
using testing_support::Pane;
using testing_support::ReadFile;
using testing_support::TempDir;

class SysopSideTest : public testing::Test {
 protected:
  void SetUp() override {
    // A long redraw pause: the table stays still while the test looks.
    bbs::WriteDemo(root.path(), 8, 20000);
    EditDoor([](DoorRecord& d) {
      d.SetFlag(DoorRecord::kCaptureOn, true);
      d.SetFlag(DoorRecord::kPageAlert, true);
    });
  }
  std::string Nodes() const { return root / "BBS/NODES"; }
  std::string Capture() const { return ReadFile(root / "BBS/CAPTURE/VHCAP1.CAP"); }
  template <typename F>
  void EditDoor(F f) {
    bbs::EditImage<DoorRecord>(Nodes() + "/VHDOOR.1", f);
  }
  DoorRecord WrittenDoor() { return bbs::ReadImage<DoorRecord>(Nodes() + "/VHDOOR.1"); }
  e2e::RunOptions Options() const {
    e2e::RunOptions o;
    o.args = {"1"};
    o.env = {{"DOORPC_DRIVE_C", root.path()}, {"SYSTEM", "C:\\BBS"}};
    o.cwd = root / "BBS/DOORS/PELORIND";
    return o;
  }
  // Polls the screen until the row reads as expected (trailing spaces cut).
  static bool WaitForRow(e2e::Door& door, std::size_t row, const std::string& text, double seconds = 10) {
    for (int i = 0; i < seconds * 100; ++i) {
      auto screen = door.Screen();
      if (screen.size() > row && e2e::Trim(screen[row]).rfind(text, 0) == 0 &&
          (!text.empty() || e2e::Trim(screen[row]).empty()))
        return true;
      usleep(10000);
    }
    return false;
  }
  static bool AnyRowHas(const std::vector<std::string>& rows, const std::string& text) {
    for (auto& r : rows)
      if (r.find(text) != std::string::npos) return true;
    return false;
  }

  TempDir root;
};

TEST_F(SysopSideTest, TheBarIsDrawnAndF10HidesAndShowsItWithTheCursorInPlace) {
  e2e::Door door(Options());
  ASSERT_TRUE(door.WaitForText("velkamor/tind"));
  auto screen = door.Screen();
  ASSERT_GE(screen.size(), 3u);
  EXPECT_EQ(screen[0].substr(0, 42), "The Sysop                    SecLvl:[255] ");
  EXPECT_EQ(screen[0].substr(60, 14), "Flags:[AscQf-]");  // capture is on
  EXPECT_EQ(screen[1].substr(0, 42), "Local console                CnfAxs:[ABC] ");
  // The handle blinks in the alert colour: 9Ch over its 28 cells.
  auto attrs = door.Attrs();
  ASSERT_GE(attrs.size(), 2u);
  std::string alert;
  for (int i = 0; i < 28; ++i) alert += "9C";
  EXPECT_EQ(attrs[0].substr(0, 56), alert);
  EXPECT_EQ(attrs[0].substr(56, 2), "1E");
  const std::string cursor = door.Cursor();

  ASSERT_TRUE(door.Key("F10"));
  ASSERT_TRUE(WaitForRow(door, 0, ""));
  EXPECT_EQ(e2e::Trim(door.Screen()[1]), "");
  EXPECT_EQ(door.Cursor(), cursor);

  ASSERT_TRUE(door.Key("F10"));
  ASSERT_TRUE(WaitForRow(door, 0, "The Sysop                    SecLvl"));
  EXPECT_EQ(door.Cursor(), cursor);
  ASSERT_TRUE(door.Key("Alt-X"));
  EXPECT_EQ(door.WaitEnd(), 0);
  EXPECT_TRUE(WrittenDoor().StatusBarOn());
}

TEST_F(SysopSideTest, AChatFromF1ToExitReachesTheCaptureFileAndTheDoorRecord) {
  e2e::Door door(Options());
  ASSERT_TRUE(door.WaitForText("velkamor/tind"));
  ASSERT_TRUE(door.Key("F1"));
  ASSERT_TRUE(door.WaitForText("This is Sysop, How can I help you?"));
  // The handle no longer blinks once the chat has begun.
  EXPECT_EQ(door.Attrs()[0].substr(0, 2), "1E");
  ASSERT_TRUE(door.Type("Hello there, how are you today?"));
  ASSERT_TRUE(door.Key("Enter"));
  ASSERT_TRUE(door.Type("exit"));
  ASSERT_TRUE(door.Key("Enter"));
  ASSERT_TRUE(door.WaitForText("Ending Chat."));
  EXPECT_TRUE(AnyRowHas(door.Screen(), "Hello there, how are you today?"));
  ASSERT_TRUE(door.Key("Alt-X"));
  EXPECT_EQ(door.WaitEnd(), 0);

  DoorRecord written = WrittenDoor();
  EXPECT_EQ(written.Flag(DoorRecord::kSysopChatted), 1);
  EXPECT_EQ(written.Flag(DoorRecord::kPageAlert), 0);
  // The capture file holds the chat as the caller would have received it:
  // the greeting, the sysop's colour, the typing, the closing text in @X07.
  const std::string cap = Capture();
  std::size_t at = 0;
  for (const std::string piece : {"\r\n\nThis is Sysop, How can I help you?\r\n", "\x1b[32m",
                                  "Hello there, how are you today?\r\nexit\r\n\r\n\n\x1b[37mEnding Chat.\r\n"}) {
    at = cap.find(piece, at);
    ASSERT_NE(at, std::string::npos) << "missing after the earlier pieces: " << piece;
    at += piece.size();
  }
}

// ANSI colour numbers of the chat's two sides: @X02 green, @X05 magenta.
constexpr int kGreen = 2;
constexpr int kMagenta = 5;

int RowWith(const std::vector<std::string>& rows, const std::string& text) {
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].find(text) != std::string::npos) return static_cast<int>(i);
  return -1;
}

// The caller: a TCP connection to the door's line, and the terminal screen
// that shows what has arrived on it.
struct Caller {
  explicit Caller(e2e::TcpCaller l) : line(std::move(l)) {}
  e2e::TcpCaller line;
  e2e::Terminal screen;
  std::size_t fed = 0;

  void Feed() {
    screen.Feed(line.received().substr(fed));
    fed = line.received().size();
  }
  // Reads what arrives until the line has been quiet for the time.
  void Pump(double seconds = 0.02) {
    line.ReadUntil([](const std::string&) { return false; }, seconds);
    Feed();
  }
  bool WaitFor(const std::string& text, double seconds = 10) {
    bool ok = line.ReadUntil([&](const std::string& r) { return r.find(text) != std::string::npos; }, seconds);
    Feed();
    return ok;
  }
};

// The same BBS with the caller on a line: the door listens on COM1 and the
// test dials it; the sysop's viewer is pelorind-console in a tmux pane.
class RemoteChatTest : public SysopSideTest {
 protected:
  void SetUp() override {
    if (!testing_support::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    SysopSideTest::SetUp();
    EditDoor([](DoorRecord& d) {
      d.SetFlag(DoorRecord::kLocalSession, false);
      d.SetFlag(DoorRecord::kStatusBarOn, true);
      d.SetEmulation("ANS");
      d.SetBaud(38400);
    });
  }
  std::string LogPath() const { return root / "door.log"; }
  e2e::RunOptions RemoteOptions() const {
    e2e::RunOptions o = Options();
    o.env["DOORPC_COM1"] = "listen 127.0.0.1:0";
    o.env["DOORPC_LOG"] = LogPath();
    o.wait = false;
    o.connect = false;
    return o;
  }
  // Runs the viewer in the pane once the door's socket is there.
  static void Attach(Pane& pane, const e2e::Door& door) {
    for (double until = Now() + 10; !door.SocketExists() && Now() < until;) ::usleep(5000);
    pane.Run(std::string(CONSOLE_BIN) + " '" + door.socket_path() + "'");
  }
  // While waiting for the pane the caller's line is read, so that the door is
  // never held up by a caller who does not read.
  static bool PaneShows(Pane& pane, Caller& caller, const std::string& text, double seconds = 10) {
    double until = Now() + seconds;
    for (;;) {
      caller.Pump();
      if (RowWith(pane.Screen(), text) >= 0) return true;
      if (Now() > until) return false;
    }
  }
  static bool PaneRowIs(Pane& pane, Caller& caller, std::size_t row, const std::string& prefix, double seconds = 10) {
    double until = Now() + seconds;
    for (;;) {
      caller.Pump();
      auto s = pane.Screen();
      if (s.size() > row && (prefix.empty() ? s[row].empty() : s[row].rfind(prefix, 0) == 0)) return true;
      if (Now() > until) return false;
    }
  }
  static std::string PaneCursor(Pane& pane) { return pane.Format("#{cursor_x} #{cursor_y}"); }
};

TEST_F(RemoteChatTest, TheSysopChatsFromPelorindConsoleWhileTheCallerIsOnTcp) {
  e2e::Door door(RemoteOptions());
  auto port = e2e::ListeningPort(LogPath());
  ASSERT_TRUE(port) << door.Stderr();
  auto line = e2e::TcpCaller::Dial(*port);
  ASSERT_TRUE(line);
  Caller caller(std::move(*line));
  ASSERT_TRUE(caller.WaitFor("velkamor/tind")) << door.Stderr();

  Pane pane(80, 25, "tmux-256color");
  ASSERT_TRUE(pane.started());
  Attach(pane, door);
  ASSERT_TRUE(PaneShows(pane, caller, "velkamor/tind")) << testing::PrintToString(pane.Screen());
  // The bar is the sysop's alone: on the pane's first two rows, never sent.
  ASSERT_TRUE(PaneRowIs(pane, caller, 0, "The Sysop                    SecLvl:[255] Left: "));
  EXPECT_EQ(pane.Screen()[1].rfind("Local console                CnfAxs:[ABC] UL:2048(12)        DL:8192(40)", 0),
            0u);
  EXPECT_EQ(caller.line.received().find("SecLvl"), std::string::npos);

  // Detach and attach again: the door goes on, the new viewer sees it all.
  pane.Key("C-]");
  EXPECT_EQ(pane.WaitExit(), 0);
  caller.Pump(0.2);
  Attach(pane, door);
  ASSERT_TRUE(PaneRowIs(pane, caller, 0, "The Sysop")) << testing::PrintToString(pane.Screen());
  ASSERT_TRUE(PaneShows(pane, caller, "velkamor/tind"));

  // F10 hides the bar and shows it again; the cursor keeps its cell.
  const std::string cursor = PaneCursor(pane);
  pane.Key("F10");
  ASSERT_TRUE(PaneRowIs(pane, caller, 0, "")) << testing::PrintToString(pane.Screen());
  EXPECT_EQ(pane.Screen()[1], "");
  EXPECT_EQ(PaneCursor(pane), cursor);
  pane.Key("F10");
  ASSERT_TRUE(PaneRowIs(pane, caller, 0, "The Sysop"));
  EXPECT_EQ(PaneCursor(pane), cursor);

  // F1: the chat.  The sysop types, then the caller, then the caller's EXIT.
  pane.Key("F1");
  ASSERT_TRUE(caller.WaitFor("This is Sysop, How can I help you?"));
  ASSERT_TRUE(PaneShows(pane, caller, "This is Sysop, How can I help you?"));
  pane.Literal("Hello from the sysop");
  pane.Key("Enter");
  ASSERT_TRUE(caller.WaitFor("Hello from the sysop\r\n"));
  caller.line.Send("Hi sysop, the caller here\r");
  ASSERT_TRUE(PaneShows(pane, caller, "Hi sysop, the caller here"));
  caller.line.Send("exit\r");
  ASSERT_TRUE(caller.WaitFor("Ending Chat.\r\n"));
  ASSERT_TRUE(PaneShows(pane, caller, "Ending Chat."));

  // The caller's screen: each side's line in its colour, in order.
  const e2e::Terminal& cs = caller.screen;
  auto rows = cs.Rows();
  int greeting = RowWith(rows, "This is Sysop, How can I help you?");
  int sysop = RowWith(rows, "Hello from the sysop");
  int user = RowWith(rows, "Hi sysop, the caller here");
  int exit_row = RowWith(rows, "exit");
  int ending = RowWith(rows, "Ending Chat.");
  ASSERT_GE(greeting, 0);
  EXPECT_EQ(sysop, greeting + 1);
  EXPECT_EQ(user, sysop + 1);
  EXPECT_EQ(exit_row, user + 1);
  EXPECT_EQ(ending, exit_row + 3);  // CR LF, then CR LF LF
  EXPECT_EQ(rows[static_cast<std::size_t>(sysop)], "Hello from the sysop");
  EXPECT_EQ(cs.Foreground(sysop + 1, 1), kGreen);
  EXPECT_EQ(cs.Foreground(user + 1, 1), kMagenta);
  EXPECT_EQ(cs.Foreground(ending + 1, 1), 7);  // @X07
  // The sysop's pane holds the same lines under the bar.
  auto pane_rows = pane.Screen();
  int pane_sysop = RowWith(pane_rows, "Hello from the sysop");
  ASSERT_GE(pane_sysop, 2);
  EXPECT_EQ(RowWith(pane_rows, "Hi sysop, the caller here"), pane_sysop + 1);
  EXPECT_EQ(RowWith(pane_rows, "exit"), pane_sysop + 2);
  EXPECT_EQ(pane_rows[0].rfind("The Sysop", 0), 0u);

  // Alt-X from the pane ends the door.
  pane.Key("M-x");
  EXPECT_TRUE(caller.line.ReadToEnd(20));
  EXPECT_EQ(door.process_exit_code(), 0) << door.Stderr();
  DoorRecord written = WrittenDoor();
  EXPECT_EQ(written.Flag(DoorRecord::kSysopChatted), 1);
  EXPECT_EQ(written.Flag(DoorRecord::kPageAlert), 0);
  EXPECT_EQ(written.Flag(DoorRecord::kCarrierLost), 0);
  // The capture file holds exactly what the caller received (nothing in
  // this session was a backspace, which the line would have expanded).
  const std::string captured = Capture();
  EXPECT_EQ(captured, caller.line.received());
  EXPECT_NE(captured.find("\r\n\nThis is Sysop, How can I help you?\r\n"), std::string::npos);
  EXPECT_NE(captured.find("\x1b[35mHi sysop, the caller here\r\nexit\r\n\r\n\n\x1b[37mEnding Chat.\r\n"),
            std::string::npos);
}

}  // namespace
