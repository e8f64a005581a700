// pelorind-console on a real terminal: the program under test runs in the
// background with its control socket, the viewer runs in a tmux pane, keys
// go in with send-keys and the pane is read back with capture-pane.  The
// pane must show what the program's screen holds and every key must reach
// the program as the door's own terminal passes it.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "host/unix_socket.h"
#include "e2e/probe_keys.h"
#include "support/tmux_pane.h"
#include "records/door_record.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "tools/bbs_builder.h"

namespace {

using testing_support::Now;
using testing_support::Pane;
using testing_support::ReadFile;

#define REQUIRE_TMUX()                                                         \
  do {                                                                         \
    if (!testing_support::HaveTmux()) GTEST_SKIP() << "tmux is not installed"; \
  } while (0)

void Attach(Pane& pane, const std::string& socket) { pane.Run(std::string(CONSOLE_BIN) + " '" + socket + "'"); }

bool SocketAppears(const e2e::Door& door, double seconds = 10) {
  double until = Now() + seconds;
  while (!door.SocketExists()) {
    if (Now() > until) return false;
    ::usleep(5000);
  }
  return true;
}

// The index of the first row that contains text, -1 if none.
int RowWith(const std::vector<std::string>& rows, const std::string& text) {
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].find(text) != std::string::npos) return static_cast<int>(i);
  return -1;
}

// A PC colour (0..15) as the terminal's colour number.
int TerminalColour(int pc) {
  static constexpr int kRgb[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kRgb[pc & 7] + (pc & 8);
}

TEST(ConsoleViewer, KeysGlyphsColoursAndCursorAsOnTheDoorsOwnTerminal) {
  REQUIRE_TMUX();
  e2e::RunOptions opts;
  opts.program = TTY_PROBE_BIN;
  opts.wait = false;
  opts.connect = false;
  e2e::Door probe(opts);
  ASSERT_TRUE(SocketAppears(probe)) << probe.Stderr();
  // A row more than the PC's screen: the viewer says there how to detach.
  Pane pane(80, 26, "tmux-256color");
  ASSERT_TRUE(pane.started());
  Attach(pane, probe.socket_path());
  ASSERT_TRUE(pane.WaitForText("tty probe")) << ::testing::PrintToString(pane.Screen());
  auto screen = pane.Screen();
  ASSERT_EQ(screen.size(), 26u);
  EXPECT_NE(screen[25].find("Ctrl-] detaches"), std::string::npos) << screen[25];
  pane.Key("C-]");
  ASSERT_EQ(pane.WaitExit(), 0);
  // Through a path far longer than a socket's address holds, or the 80
  // columns: attached all the same, the hint on the last row whole.
  const std::string deep = pane.dir() / (std::string(120, 'd') + "/" + std::string(40, 'e'));
  std::filesystem::create_directories(deep);
  std::filesystem::create_symlink(probe.socket_path(), deep + "/node7.sock");
  pane.Line("clear");
  Attach(pane, deep + "/node7.sock");
  ASSERT_TRUE(pane.WaitForText("tty probe")) << ::testing::PrintToString(pane.Lines());
  screen = pane.Screen();
  ASSERT_EQ(screen.size(), 26u);
  EXPECT_EQ(screen[25],
            "pelorind-console ..." + std::string(13, 'e') + "/node7.sock   Ctrl-] detaches, the door goes on");
  EXPECT_EQ(screen[25].size(), 80u);
  EXPECT_EQ(screen[1], "■─│⌐┌─┐");
  EXPECT_EQ(screen[2], "keys 0:");
  EXPECT_EQ(pane.Format("#{alternate_on}"), "1");
  EXPECT_TRUE(pane.WaitFor([&](const std::vector<std::string>&) {
    return pane.Format("#{cursor_x} #{cursor_y} #{cursor_flag}") == "9 2 1";
  }, 5)) << pane.Format("#{cursor_x} #{cursor_y} #{cursor_flag}");

  // 1Eh is bright yellow on blue; 9Ch blinks light red on blue; then grey on black.
  auto cells = testing_support::ParseCodes(pane.ScreenWithCodes());
  ASSERT_GE(cells.size(), 2u);
  ASSERT_GT(cells[0].size(), 12u);
  ASSERT_FALSE(cells[1].empty());
  EXPECT_EQ(cells[0][0].fg, 11);
  EXPECT_EQ(cells[0][0].bg, 4);
  EXPECT_EQ(cells[1][0].glyph, "■");
  EXPECT_EQ(cells[1][0].fg, 9);
  EXPECT_EQ(cells[1][0].bg, 4);
  EXPECT_TRUE(cells[1][0].blink);
  EXPECT_EQ(cells[0][12].fg, 7);
  EXPECT_EQ(cells[0][12].bg, 0);

  int count = 0;
  if (!e2e::SendProbeKeys(pane, count)) return;
  // The cursor follows the program's: hidden, then shown again.
  pane.Literal("H");
  EXPECT_TRUE(pane.WaitFor([&](const std::vector<std::string>&) { return pane.Format("#{cursor_flag}") == "0"; }, 5));
  pane.Literal("V");
  EXPECT_TRUE(pane.WaitFor([&](const std::vector<std::string>&) { return pane.Format("#{cursor_flag}") == "1"; }, 5));

  // The program's end: the final screen and its exit code stay in the
  // terminal, which is given back as it was.
  pane.Key("M-x");
  EXPECT_EQ(pane.WaitExit(), 0);
  EXPECT_TRUE(pane.ModesRestored());
  EXPECT_EQ(pane.Format("#{alternate_on}"), "0");
  auto after = pane.Lines();
  int title = RowWith(after, "tty probe"), ended = RowWith(after, "ended with exit code 0");
  ASSERT_GE(title, 0) << ::testing::PrintToString(after);
  EXPECT_EQ(after[title + 2], "bye");
  EXPECT_GT(ended, title + 2);
  EXPECT_EQ(probe.process_exit_code(), 0);
}

// The door on the demo BBS, watched by the sysop from another terminal.
class ConsoleViewerDoorTest : public testing::Test {
 protected:
  void SetUp() override {
    // 20000 ms between redraws: the table stands still during the test.
    bbs::WriteDemo(root.path(), 8, 20000);
    // The bar shows whole minutes left and redraws them every second.  Handed
    // a whole hour, it would turn from 60 to 59 one second in, between the
    // screen read through the socket and the one the viewer shows; a second
    // short of 61 minutes keeps the field still for the first 59 seconds.
    handed = Record();
    handed.SetTimeLeftSecs(61 * 60 - 1);
    bbs::WriteImage(Nodes() + "/VHDOOR.1", handed);
  }
  std::string Nodes() const { return root / "BBS/NODES"; }
  records::DoorRecord Record() { return bbs::ReadImage<records::DoorRecord>(Nodes() + "/VHDOOR.1"); }
  e2e::RunOptions Options() {
    e2e::RunOptions o;
    o.args = {"1"};
    o.env = {{"DOORPC_DRIVE_C", root.path()}, {"SYSTEM", "C:\\BBS"}, {"DOORPC_LOG", tmp / "log"}};
    o.cwd = root / "BBS/DOORS/PELORIND";
    o.wait = false;  // the door starts with no viewer attached
    o.connect = false;
    return o;
  }
  testing_support::TempDir root, tmp;
  records::DoorRecord handed;
};

TEST_F(ConsoleViewerDoorTest, WatchDetachAttachAgainAndEndTheDoor) {
  REQUIRE_TMUX();
  const double started = Now();
  e2e::Door door(Options());
  ASSERT_TRUE(door.Connect()) << door.Stderr();
  ASSERT_TRUE(door.WaitForText("Pelorind v1.2")) << door.Stderr();
  // What the door's screen holds, read through the socket before the viewer attaches.
  auto text = door.Screen();
  auto attrs = door.Attrs();
  std::string cursor = door.Cursor();
  door.Disconnect();
  ASSERT_EQ(text.size(), 25u);
  ASSERT_EQ(attrs.size(), 25u);

  Pane pane(80, 25, "tmux-256color");
  ASSERT_TRUE(pane.started());
  Attach(pane, door.socket_path());
  ASSERT_TRUE(pane.WaitForText("Pelorind v1.2")) << ::testing::PrintToString(pane.Screen());
  auto shown = pane.Screen();
  ASSERT_GE(shown.size(), 25u);
  for (int r = 0; r < 25; ++r) EXPECT_EQ(shown[r], testing_support::TrimRight(text[r])) << "row " << r + 1;
  // Every cell that shows something has the door's colours.
  auto cells = testing_support::ParseCodes(pane.ScreenWithCodes());
  int coloured = 0;
  for (int r = 0; r < 25 && r < static_cast<int>(cells.size()); ++r)
    for (int c = 0; c < static_cast<int>(cells[r].size()) && c < 80; ++c) {
      if (cells[r][c].glyph == " ") continue;
      int attr = std::stoi(attrs[r].substr(2 * c, 2), nullptr, 16);
      EXPECT_EQ(cells[r][c].fg, TerminalColour(attr & 15)) << "row " << r + 1 << " col " << c + 1;
      EXPECT_EQ(cells[r][c].bg, TerminalColour((attr >> 4) & 7)) << "row " << r + 1 << " col " << c + 1;
      coloured += attr != 0x07;
    }
  EXPECT_GT(coloured, 100) << "the table is drawn in colour";
  int col = 0, row = 0;
  ASSERT_EQ(std::sscanf(cursor.c_str(), "%d %d", &col, &row), 2);
  EXPECT_EQ(pane.Format("#{cursor_x} #{cursor_y}"), std::to_string(col - 1) + " " + std::to_string(row - 1));

  // PgUp twice: ten minutes more.  Then the sysop detaches; the door goes on.
  pane.Key("PPage");
  pane.Key("PPage");
  pane.Key("C-]");
  EXPECT_EQ(pane.WaitExit(), 0);
  EXPECT_GE(RowWith(pane.History(), "detached from"), 0) << ::testing::PrintToString(pane.History());
  EXPECT_TRUE(door.SocketExists());
  EXPECT_FALSE(door.ended());

  // Attached again: the same screen, and the keys still reach the door.
  pane.Tmux({"clear-history", "-t", "t"});
  pane.Line("clear");
  Attach(pane, door.socket_path());
  ASSERT_TRUE(pane.WaitFor([&](const std::vector<std::string>& s) {
    return pane.Format("#{alternate_on}") == "1" && RowWith(s, "Pelorind v1.2") >= 0;
  }, 10)) << ::testing::PrintToString(pane.Screen());
  const double alt_x_at = Now();
  pane.Key("M-x");
  EXPECT_EQ(pane.WaitExit(), 0);
  const double ended = Now();
  EXPECT_TRUE(pane.ModesRestored());
  auto after = pane.Lines();
  int footer = RowWith(after, "Pelorind v1.2"), code_line = RowWith(after, "ended with exit code 0");
  EXPECT_GE(footer, 0) << ::testing::PrintToString(after);
  EXPECT_GT(code_line, footer) << ::testing::PrintToString(after);
  EXPECT_EQ(door.process_exit_code(), 0);
  EXPECT_FALSE(door.SocketExists());

  // Both PgUps were taken: the time left is what the BBS handed over, ten
  // minutes more, less the whole seconds the door ran.
  records::DoorRecord back = Record();
  const int most = handed.TimeLeftSecs() + 600;
  const int least = handed.TimeLeftSecs() + 600 - static_cast<int>(std::ceil(ended - started)) - 1;
  EXPECT_LE(back.TimeLeftSecs(), most);
  EXPECT_GE(back.TimeLeftSecs(), least);
  EXPECT_LT(ended - alt_x_at, 10.0);
}

// A second door started on the socket of a door that runs (a BBS that gave
// two nodes one path): refused with 69 and why, and the first goes on with
// its socket.
TEST_F(ConsoleViewerDoorTest, ASecondDoorOnASocketInUseEndsWith69AndTheFirstGoesOn) {
  e2e::RunOptions o = Options();
  o.wait = true;  // the first door waits for its viewer: it holds the socket meanwhile
  ::unlink((Nodes() + "/NODE.1").c_str());  // written when the door starts
  e2e::Door first(o);
  ASSERT_TRUE(SocketAppears(first)) << first.Stderr();
  auto second = testing_support::RunProgram(
      {"sh", "-c", "cd \"$0\" && exec \"$1\" 2", o.cwd, PELORIND_BIN},
      {"DOORPC_CONSOLE=control " + first.socket_path(), "DOORPC_DRIVE_C=" + root.path(), "SYSTEM=C:\\BBS"});
  EXPECT_EQ(second.status, 69) << second.err;
  EXPECT_NE(second.err.find("another door is answering on the control socket " + first.socket_path()),
            std::string::npos)
      << second.err;
  EXPECT_TRUE(first.SocketExists());
  // The second door's look did not count as the viewer the first waits for.
  ::usleep(200000);
  EXPECT_FALSE(testing_support::Exists(Nodes() + "/NODE.1")) << "the first door started";
  ASSERT_TRUE(first.Connect(5));
  ASSERT_TRUE(first.WaitForText("Pelorind v1.2")) << first.Stderr();
  EXPECT_TRUE(first.Key("Alt-X"));
  EXPECT_EQ(first.WaitEnd(), 0);
  EXPECT_FALSE(first.SocketExists());
}

// `pelorind ... &` and the viewer on the next line: the viewer is there
// before the door's socket, says it waits, and attaches once it appears.
TEST_F(ConsoleViewerDoorTest, AViewerStartedBeforeTheDoorsSocketWaitsForIt) {
  REQUIRE_TMUX();
  Pane pane(80, 25, "tmux-256color");
  ASSERT_TRUE(pane.started());
  e2e::RunOptions o = Options();
  o.program = "/bin/sh";
  o.args = {"-c", "sleep 1; exec \"$0\" 1", PELORIND_BIN};
  e2e::Door door(o);
  Attach(pane, door.socket_path());
  ASSERT_TRUE(pane.WaitForText("Pelorind v1.2", 20)) << ::testing::PrintToString(pane.Lines());
  pane.Key("M-x");
  EXPECT_EQ(pane.WaitExit(), 0);
  EXPECT_EQ(door.process_exit_code(), 0);
  auto lines = pane.Lines();
  EXPECT_GE(RowWith(lines, "pelorind-console: waiting for a door on " + door.socket_path()), 0)
      << ::testing::PrintToString(lines);
  EXPECT_GT(RowWith(lines, "ended with exit code 0"), RowWith(lines, "waiting for a door on"));
}

TEST(ConsoleViewer, NoDoorRunningExits69) {
  REQUIRE_TMUX();
  Pane pane(80, 25, "tmux-256color");
  ASSERT_TRUE(pane.started());
  // Nothing at the path, and a socket file left behind with nobody listening.
  std::string stale = pane.dir() / "stale.sock";
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(host::BindUnix(s, stale), 0);
  ::close(s);
  for (const std::string& path : {pane.dir() / "none.sock", stale}) {
    pane.Line("clear");
    Attach(pane, path);
    EXPECT_EQ(pane.WaitExit(30), 69) << path << testing::PrintToString(pane.Lines());  // after the viewer waited for a door to start
    EXPECT_GE(RowWith(pane.Lines(), "no door is running on " + path), 0) << ::testing::PrintToString(pane.Screen());
    EXPECT_TRUE(pane.ModesRestored());
  }
}

TEST(ConsoleViewer, CommandLine) {
  for (const char* word : {"--help", "-h"}) {
    auto help = testing_support::RunProgram({CONSOLE_BIN, word});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("Usage: pelorind-console PATH\n", 0), 0u) << help.out;
  }
  auto version = testing_support::RunProgram({CONSOLE_BIN, "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "pelorind-console (pelorind) 1.2\n");
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  for (const Case& c : std::vector<Case>{{{}, "no socket path given"},
                                         {{"a", "b"}, "one socket path, not two ('a' and 'b')"},
                                         {{"-x"}, "unknown option '-x'"},
                                         {{"a", "--watch"}, "unknown option '--watch'"}}) {
    std::vector<std::string> args{CONSOLE_BIN};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = testing_support::RunProgram(args);
    EXPECT_EQ(r.status, 64) << c.said;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("pelorind-console: " + c.said, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Try 'pelorind-console --help' for more information.\n"), std::string::npos) << r.err;
  }
  // Without a terminal it says why, after it found the door is not there.
  auto none = testing_support::RunProgram({CONSOLE_BIN, "/nonexistent/pelorind.sock"});
  EXPECT_EQ(none.status, 69);
  EXPECT_NE(none.err.find("no door is running on /nonexistent/pelorind.sock"), std::string::npos) << none.err;
}

}  // namespace
