// The sysop's terminal console on a real terminal: a small program runs in a
// tmux pane with the tty console, keys go in with tmux send-keys, and the
// screen comes back with capture-pane.  Each test has its own tmux server.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/probe_keys.h"
#include "support/tmux_pane.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

using testing_support::Cell;
using testing_support::HaveTmux;
using testing_support::Now;
using testing_support::Pane;
using testing_support::ParseCodes;
using testing_support::Result;
using testing_support::RunProgram;

// Starts the probe from the pane's shell.  env: assignments put before it.
void StartProbe(Pane& pane, const std::string& env = "DOORPC_CONSOLE=tty") { pane.Run(env + " " + TTY_PROBE_BIN); }

#define REQUIRE_TMUX()                                         \
  do {                                                         \
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";  \
  } while (0)

TEST(TtyConsole, KeysGlyphsColoursAndCursor) {
  REQUIRE_TMUX();
  Pane pane(80, 25, "tmux-256color");
  ASSERT_TRUE(pane.started());
  StartProbe(pane);
  ASSERT_TRUE(pane.WaitForText("tty probe")) << ::testing::PrintToString(pane.Screen());
  auto screen = pane.Screen();
  ASSERT_GE(screen.size(), 25u);
  EXPECT_EQ(screen[1], "■─│⌐┌─┐");
  EXPECT_EQ(screen[2], "keys 0:");
  EXPECT_EQ(pane.Format("#{alternate_on}"), "1");
  EXPECT_EQ(pane.Format("#{cursor_x} #{cursor_y} #{cursor_flag}"), "9 2 1");

  // Colours: 1Eh is bright yellow on blue; 9Ch blinks light red on blue.
  auto cells = ParseCodes(pane.ScreenWithCodes());
  ASSERT_GE(cells.size(), 2u);
  ASSERT_FALSE(cells[0].empty());
  ASSERT_FALSE(cells[1].empty());
  EXPECT_EQ(cells[0][0].glyph, "t");
  EXPECT_EQ(cells[0][0].fg, 11);
  EXPECT_EQ(cells[0][0].bg, 4);
  EXPECT_FALSE(cells[0][0].blink);
  EXPECT_EQ(cells[1][0].glyph, "■");
  EXPECT_EQ(cells[1][0].fg, 9);
  EXPECT_EQ(cells[1][0].bg, 4);
  EXPECT_TRUE(cells[1][0].blink);
  // The plain cells after the title are grey on black again.
  ASSERT_GT(cells[0].size(), 12u);
  EXPECT_EQ(cells[0][12].fg, 7);
  EXPECT_EQ(cells[0][12].bg, 0);

  int count = 0;
  if (!e2e::SendProbeKeys(pane, count)) return;

  // The cursor's shape follows the BIOS: hidden, then shown again.
  pane.Literal("H");
  ++count;
  EXPECT_TRUE(pane.WaitFor([&](const std::vector<std::string>&) { return pane.Format("#{cursor_flag}") == "0"; }, 5));
  pane.Literal("V");
  ++count;
  EXPECT_TRUE(pane.WaitFor([&](const std::vector<std::string>&) { return pane.Format("#{cursor_flag}") == "1"; }, 5));

  // A diagnostic waits until the terminal is given back.
  pane.Literal("L");
  std::string logged = "keys " + std::to_string(++count) + ": 76";
  ASSERT_TRUE(pane.WaitFor([&](const std::vector<std::string>& s) { return s.size() > 2 && s[2] == logged; }, 5));
  EXPECT_FALSE(pane.WaitForText("probe diagnostic", 0.3));

  pane.Key("M-x");
  EXPECT_EQ(pane.WaitExit(), 0);
  EXPECT_TRUE(pane.ModesRestored());
  EXPECT_EQ(pane.Format("#{alternate_on}"), "0");
  EXPECT_EQ(pane.Format("#{cursor_flag}"), "1");
  // The shell's screen is back, with the final screen's text and then the
  // held diagnostic written below it.
  auto after = pane.History();
  int title = -1, diag = -1, exit_line = -1;
  for (int i = 0; i < static_cast<int>(after.size()); ++i) {
    if (after[i].rfind("tty probe", 0) == 0 && title < 0) title = i;
    if (after[i].find("probe diagnostic: held while the screen is up") != std::string::npos) diag = i;
    if (after[i] == "probe-exit=0") exit_line = i;
  }
  EXPECT_GE(title, 1) << ::testing::PrintToString(after);
  EXPECT_GT(diag, title);
  EXPECT_GT(exit_line, diag);
  EXPECT_EQ(after[title + 2], "bye");
  EXPECT_TRUE(pane.WaitForText("$", 2));
}

TEST(TtyConsole, EightColourTerminalShowsBrightAsBold) {
  REQUIRE_TMUX();
  Pane pane(80, 25, "screen");
  ASSERT_TRUE(pane.started());
  StartProbe(pane);
  ASSERT_TRUE(pane.WaitForText("tty probe"));
  auto cells = ParseCodes(pane.ScreenWithCodes());
  ASSERT_GE(cells.size(), 2u);
  ASSERT_FALSE(cells[0].empty());
  EXPECT_EQ(cells[0][0].fg, 3);
  EXPECT_EQ(cells[0][0].bg, 4);
  EXPECT_TRUE(cells[0][0].bold);
  EXPECT_EQ(cells[1][0].fg, 1);
  EXPECT_TRUE(cells[1][0].bold);
  EXPECT_TRUE(cells[1][0].blink);
  pane.Key("M-x");
  EXPECT_EQ(pane.WaitExit(), 0);
  EXPECT_TRUE(pane.ModesRestored());
}

TEST(TtyConsole, TerminalIsRestoredAtEveryEnd) {
  REQUIRE_TMUX();
  struct EndCase {
    const char* name;
    const char* key;  // typed into the probe, or empty to send signal
    int signal;
    int status;       // as the shell reports it
  } ends[] = {
      {"exit()", "E", 0, 3},
      {"abort", "A", 0, 128 + SIGABRT},
      {"segmentation fault", "S", 0, 128 + SIGSEGV},
      // The end signals end the program in order, as Alt-X does.
      {"SIGINT", "", SIGINT, 0},
      {"SIGQUIT", "", SIGQUIT, 128 + SIGQUIT},
      {"SIGTERM", "", SIGTERM, 0},
      {"SIGHUP", "", SIGHUP, 0},
  };
  for (const auto& e : ends) {
    SCOPED_TRACE(e.name);
    Pane pane(80, 25, "tmux-256color");
    ASSERT_TRUE(pane.started());
    StartProbe(pane);
    ASSERT_TRUE(pane.WaitForText("tty probe"));
    if (*e.key) {
      pane.Literal(e.key);
    } else {
      auto s = pane.Screen();
      auto at = s[0].find("pid ");
      ASSERT_NE(at, std::string::npos);
      ASSERT_EQ(::kill(std::atoi(s[0].c_str() + at + 4), e.signal), 0);
    }
    EXPECT_EQ(pane.WaitExit(), e.status);
    EXPECT_TRUE(pane.ModesRestored());
    EXPECT_EQ(pane.Format("#{alternate_on}"), "0");
    EXPECT_EQ(pane.Format("#{cursor_flag}"), "1");
    // The shell still reads lines as before.
    pane.Line("echo still-here");
    EXPECT_TRUE(pane.WaitForText("still-here", 5));
  }
}

TEST(TtyConsole, SmallTerminalShowsWhatFitsAndRedrawsOnResize) {
  REQUIRE_TMUX();
  Pane pane(60, 20, "tmux-256color");
  ASSERT_TRUE(pane.started());
  StartProbe(pane);
  ASSERT_TRUE(pane.WaitForText("tty probe"));
  auto s = pane.Screen();
  ASSERT_EQ(s.size(), 20u);
  EXPECT_EQ(s[1], "■─│⌐┌─┐");
  EXPECT_NE(s[19].find("smaller than the 80x25 screen"), std::string::npos) << s[19];
  // Keys still work, and their log reaches row 19 at the most.
  for (int i = 0; i < 3; ++i) pane.Literal("k");
  EXPECT_TRUE(pane.WaitForText("keys 3: 107"));

  pane.Tmux({"resize-window", "-t", "t", "-x", "80", "-y", "25"});
  ASSERT_TRUE(pane.WaitFor([](const std::vector<std::string>& r) { return r.size() == 25; }, 5));
  EXPECT_TRUE(pane.WaitFor(
      [](const std::vector<std::string>& r) {
        for (auto& l : r)
          if (l.find("smaller than") != std::string::npos) return false;
        return r.size() == 25 && r[2] == "keys 3: 107" && r[6] == "3=107";
      },
      5))
      << ::testing::PrintToString(pane.Screen());

  pane.Tmux({"resize-window", "-t", "t", "-x", "70", "-y", "25"});
  EXPECT_TRUE(pane.WaitForText("This 70x25 terminal is smaller than the 80x25 screen", 5))
      << ::testing::PrintToString(pane.Screen());
  pane.Key("M-x");
  EXPECT_EQ(pane.WaitExit(), 0);
  EXPECT_TRUE(pane.ModesRestored());
}

TEST(TtyConsole, RingsTheBellAndDrawsDuringALongPause) {
  REQUIRE_TMUX();
  Pane pane(80, 25, "tmux-256color");
  ASSERT_TRUE(pane.started());
  pane.Tmux({"set-hook", "-g", "alert-bell", "run-shell 'touch " + pane.dir() / "bell" + "'"});
  StartProbe(pane);
  ASSERT_TRUE(pane.WaitForText("tty probe"));
  EXPECT_FALSE(testing_support::Exists(pane.dir() / "bell"));
  pane.Literal("B");
  EXPECT_TRUE(pane.WaitFor([&](const std::vector<std::string>&) { return testing_support::Exists(pane.dir() / "bell"); },
                           5));
  // What was written just before a five-second pause shows during it.
  pane.Literal("P");
  EXPECT_TRUE(pane.WaitFor(
      [](const std::vector<std::string>& s) { return s.size() > 3 && s[2] == "keys 2: 80" && s[3] == "paused"; }, 2))
      << ::testing::PrintToString(pane.Screen());
  EXPECT_TRUE(pane.WaitForText("resumed", 10));
  pane.Key("M-x");
  EXPECT_EQ(pane.WaitExit(), 0);
}

TEST(TtyConsole, AsciiGlyphsWhenTheLocaleIsNotUtf8) {
  REQUIRE_TMUX();
  Pane pane(80, 25, "tmux-256color");
  ASSERT_TRUE(pane.started());
  StartProbe(pane, "LANG=C LC_ALL=C DOORPC_CONSOLE=tty");
  ASSERT_TRUE(pane.WaitForText("tty probe"));
  auto s = pane.Screen();
  EXPECT_EQ(s[1], "#-|-+-+");
  pane.Key("M-x");
  EXPECT_EQ(pane.WaitExit(), 0);
  bool final_in_ascii = false;
  for (auto& l : pane.History()) final_in_ascii = final_in_ascii || l == "#-|-+-+";
  EXPECT_TRUE(final_in_ascii);
}

TEST(TtyConsole, TerminalThatCannotShowAScreenEndsWith69) {
  REQUIRE_TMUX();
  for (const char* term : {"no-such-terminal", "dumb"}) {
    SCOPED_TRACE(term);
    Pane pane(80, 25, "tmux-256color");
    ASSERT_TRUE(pane.started());
    StartProbe(pane, std::string("TERM=") + term + " DOORPC_CONSOLE=tty");
    EXPECT_EQ(pane.WaitExit(), 69);
    EXPECT_TRUE(pane.WaitForText(std::string("DOORPC_CONSOLE: tty: ")));
    EXPECT_TRUE(pane.WaitForText(term));
    EXPECT_TRUE(pane.ModesRestored());
  }
}

TEST(TtyConsole, TakenByDefaultOnATerminal) {
  REQUIRE_TMUX();
  Pane pane(80, 25, "tmux-256color");
  ASSERT_TRUE(pane.started());
  StartProbe(pane, "env -u DOORPC_CONSOLE");
  ASSERT_TRUE(pane.WaitForText("tty probe"));
  EXPECT_EQ(pane.Format("#{alternate_on}"), "1");
  pane.Key("M-x");
  EXPECT_EQ(pane.WaitExit(), 0);
}

// Without a terminal, or with the terminal given to the caller's line, the
// console asked for cannot be wired.
TEST(TtyConsoleWiring, ExplicitTtyThatCannotBeHadEndsWith69) {
  struct Case {
    std::vector<std::string> env;
    const char* says;
  } cases[] = {
      {{"DOORPC_CONSOLE=tty"}, "not a terminal"},
      {{"DOORPC_CONSOLE=tty", "DOORPC_COM1=stdio"}, "DOORPC_COM1"},
  };
  for (const auto& c : cases) {
    Result r = RunProgram({PELORIND_BIN, "1"}, c.env);
    EXPECT_EQ(r.status, 69) << c.says;
    EXPECT_NE(r.err.find("DOORPC_CONSOLE"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
