// The sysop's side of a session: the status bar as the door draws it, F10
// both ways, and a chat from F1 to EXIT with what it leaves in the capture
// file and the door record.  First through the control socket; then as the
// sysop lives it, watching through pelorind-console in a tmux pane and
// detaching and attaching again on the way.

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/tmux_pane.h"
#include "records/door_record.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "tools/bbs_builder.h"

namespace {

using e2e::Pane;
using records::DoorRecord;
using testing_support::Now;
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
    std::string bytes = ReadFile(Nodes() + "/VHDOOR.1");
    std::copy_n(bytes.begin(), door_record.bytes.size(), door_record.bytes.begin());
    f(door_record);
    bbs::WriteImage(Nodes() + "/VHDOOR.1", door_record);
  }
  DoorRecord WrittenDoor() {
    DoorRecord d;
    std::string bytes = ReadFile(Nodes() + "/VHDOOR.1");
    EXPECT_EQ(bytes.size(), d.bytes.size());
    std::copy_n(bytes.begin(), std::min(bytes.size(), d.bytes.size()), d.bytes.begin());
    return d;
  }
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
  DoorRecord door_record;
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

int RowWith(const std::vector<std::string>& rows, const std::string& text) {
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].find(text) != std::string::npos) return static_cast<int>(i);
  return -1;
}

// The same BBS, and the sysop's viewer is pelorind-console in a tmux pane.
class PaneTest : public SysopSideTest {
 protected:
  void SetUp() override {
    if (!e2e::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    SysopSideTest::SetUp();
  }
  e2e::RunOptions PaneOptions() const {
    e2e::RunOptions o = Options();
    o.wait = false;
    o.connect = false;
    return o;
  }
  // Runs the viewer in the pane once the door's socket is there.
  static void Attach(Pane& pane, const e2e::Door& door) {
    for (double until = Now() + 10; !door.SocketExists() && Now() < until;) ::usleep(5000);
    pane.Run(std::string(CONSOLE_BIN) + " '" + door.socket_path() + "'");
  }
  static bool PaneShows(Pane& pane, const std::string& text) { return pane.WaitForText(text); }
  static bool PaneRowIs(Pane& pane, std::size_t row, const std::string& prefix) {
    return pane.WaitFor(
        [&](const std::vector<std::string>& s) {
          return s.size() > row && (prefix.empty() ? s[row].empty() : s[row].rfind(prefix, 0) == 0);
        },
        10);
  }
  static std::string PaneCursor(Pane& pane) { return pane.Format("#{cursor_x} #{cursor_y}"); }
};

TEST_F(PaneTest, TheSysopDetachesAttachesTogglesTheBarAndChatsFromPelorindConsole) {
  e2e::Door door(PaneOptions());
  Pane pane(80, 25, "tmux-256color");
  ASSERT_TRUE(pane.started());
  Attach(pane, door);
  ASSERT_TRUE(PaneShows(pane, "velkamor/tind")) << testing::PrintToString(pane.Screen()) << door.Stderr();
  ASSERT_TRUE(PaneRowIs(pane, 0, "The Sysop                    SecLvl:[255] Left: "));
  EXPECT_EQ(pane.Screen()[1].rfind("Local console                CnfAxs:[ABC] UL:2048(12)        DL:8192(40)", 0),
            0u);

  // Detach and attach again: the door goes on, the new viewer sees it all.
  pane.Key("C-]");
  EXPECT_EQ(pane.WaitExit(), 0);
  Attach(pane, door);
  ASSERT_TRUE(PaneRowIs(pane, 0, "The Sysop")) << testing::PrintToString(pane.Screen());
  ASSERT_TRUE(PaneShows(pane, "velkamor/tind"));

  // F10 hides the bar and shows it again; the cursor keeps its cell.
  const std::string cursor = PaneCursor(pane);
  pane.Key("F10");
  ASSERT_TRUE(PaneRowIs(pane, 0, "")) << testing::PrintToString(pane.Screen());
  EXPECT_EQ(pane.Screen()[1], "");
  EXPECT_EQ(PaneCursor(pane), cursor);
  pane.Key("F10");
  ASSERT_TRUE(PaneRowIs(pane, 0, "The Sysop"));
  EXPECT_EQ(PaneCursor(pane), cursor);

  // F1: the chat, typed in the pane, ended by the sysop's EXIT.
  pane.Key("F1");
  ASSERT_TRUE(PaneShows(pane, "This is Sysop, How can I help you?"));
  pane.Literal("Hello from the sysop");
  pane.Key("Enter");
  pane.Literal("EXIT");
  pane.Key("Enter");
  ASSERT_TRUE(PaneShows(pane, "Ending Chat."));
  auto rows = pane.Screen();
  int greeting = RowWith(rows, "This is Sysop, How can I help you?");
  ASSERT_GE(greeting, 2);
  EXPECT_EQ(RowWith(rows, "Hello from the sysop"), greeting + 1);
  EXPECT_EQ(RowWith(rows, "EXIT"), greeting + 2);
  EXPECT_EQ(rows[0].rfind("The Sysop", 0), 0u);

  pane.Key("M-x");
  EXPECT_EQ(door.process_exit_code(), 0) << door.Stderr();
  DoorRecord written = WrittenDoor();
  EXPECT_EQ(written.Flag(DoorRecord::kSysopChatted), 1);
  EXPECT_EQ(written.Flag(DoorRecord::kPageAlert), 0);
  const std::string captured = Capture();
  EXPECT_NE(captured.find("Hello from the sysop\r\nEXIT\r\n\r\n\n\x1b[37mEnding Chat.\r\n"), std::string::npos);
}

}  // namespace
