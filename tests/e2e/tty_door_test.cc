// The door on the demo BBS under a real terminal: build/pelorind runs in a
// tmux pane with the tty console, the sysop's keys go in with tmux send-keys
// and the screen comes back with capture-pane.  The records it leaves behind
// show what the keys did.  Each test has its own tmux server.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "records/config_record.h"
#include "records/door_record.h"
#include "records/node_record.h"
#include "support/temp_dir.h"
#include "support/tmux_pane.h"
#include "tools/bbs_builder.h"

namespace {

using testing_support::HaveTmux;
using testing_support::Now;
using testing_support::Pane;

using records::DoorRecord;
using testing_support::ReadFile;
using testing_support::TempDir;

std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

int CountOf(const std::vector<std::string>& rows, const std::string& text) {
  int n = 0;
  for (auto& r : rows)
    for (auto at = r.find(text); at != std::string::npos; at = r.find(text, at + text.size())) ++n;
  return n;
}

// The demo BBS with a long redraw pause and two known macros, and the door
// running on node 1 in an 80x25 tmux pane with the sysop's terminal console.
class TtyDoorTest : public testing::Test {
 protected:
  static constexpr const char* kMacro1 = "Macro one: the sysop is here";
  static constexpr const char* kMacro11 = "Macro eleven: time to go";

  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    // 20000 ms: no redraw during a test, and still a signed 16-bit number.
    bbs::WriteDemo(root.path(), 8, 20000);
    const std::string macro1 = std::string("@X0E") + kMacro1 + "@X07\r\n";
    const std::string macro11 = std::string("@X0B") + kMacro11 + "@X07\r\n";
    bbs::EditImage<records::ConfigRecord>(root / "BBS/CONFIG.1", [&](records::ConfigRecord& config) {
      config.SetSysopMacro(0, macro1);
      config.SetSysopMacro(10, macro11);
    });
    // The bar shows whole minutes left and redraws them every second.  Handed
    // a whole hour, it would turn from 60 to 59 one second in, in the middle
    // of the screens a test compares; a second short of 61 minutes keeps the
    // field still for the first 59 seconds the door runs.
    handed = bbs::ReadImage<DoorRecord>(Nodes() + "/VHDOOR.1");
    handed.SetTimeLeftSecs(61 * 60 - 1);
    bbs::WriteImage(Nodes() + "/VHDOOR.1", handed);
    door_record = ReadFile(Nodes() + "/VHDOOR.1");
    ASSERT_EQ(door_record.size(), 1453u);
  }

  std::string Nodes() const { return root / "BBS/NODES"; }

  // Starts the door in the pane; the shell around it writes its exit code.
  void StartDoor() {
    const char* path = std::getenv("PATH");
    std::string cmd = "cd " + Quoted(root / "BBS/DOORS/PELORIND") + " && env -i PATH=" +
                      Quoted(path ? path : "/usr/bin:/bin") + " HOME=" + Quoted(tmp.path()) +
                      " TERM=tmux-256color LANG=C.UTF-8 DOORPC_CONSOLE=tty DOORPC_LOG=" + Quoted(tmp / "log") +
                      " DOORPC_DRIVE_C=" + Quoted(root.path()) + " SYSTEM='C:\\BBS' " + Quoted(PELORIND_BIN) +
                      " 1; echo $? > " + Quoted(tmp / "rc");
    started_at = Now();
    pane.emplace(80, 25, "tmux-256color", cmd);
  }

  void Key(const std::string& name) { pane->Key(name); }
  std::vector<std::string> Screen() { return pane->Screen(); }
  // Waits until text stands on the screen at least `times` times.
  bool WaitForText(const std::string& text, int times = 1, double seconds = 15) {
    return pane->WaitFor([&](const std::vector<std::string>& s) { return CountOf(s, text) >= times; }, seconds);
  }

  // The door's exit code as the shell saw it, once the door has ended.
  std::optional<int> WaitExit(double seconds = 30) {
    double until = Now() + seconds;
    for (;;) {
      std::string rc = testing_support::Exists(tmp / "rc") ? ReadFile(tmp / "rc") : "";
      if (!rc.empty() && rc.back() == '\n') return std::atoi(rc.c_str());
      if (Now() > until) return std::nullopt;
      ::usleep(20000);
    }
  }

  bool WaitFor(const std::function<bool()>& ok, double seconds = 15) {
    for (double until = Now() + seconds; !ok();) {
      if (Now() > until) return false;
      ::usleep(20000);
    }
    return true;
  }

  std::string Log() { return testing_support::Exists(tmp / "log") ? ReadFile(tmp / "log") : ""; }

  DoorRecord ReadDoor() { return bbs::ReadImage<DoorRecord>(Nodes() + "/VHDOOR.1"); }

  TempDir root, tmp;
  std::optional<Pane> pane;  // the door's terminal, from StartDoor on
  DoorRecord handed;        // the record the BBS hands over
  std::string door_record;  // VHDOOR.1 as the BBS wrote it
  double started_at = 0;
};

// Started from a shell in the background (`pelorind 1 &`), the door leaves
// the terminal to the shell instead of being stopped by job control for
// taking it, and ends in order on a signal.
TEST_F(TtyDoorTest, StartedInTheBackgroundItRunsWithoutTheTerminal) {
  Pane shell(80, 25, "tmux-256color");
  ASSERT_TRUE(shell.started());
  shell.Line("cd " + Quoted(root / "BBS/DOORS/PELORIND") + " && DOORPC_LOG=" + Quoted(tmp / "log") +
             " DOORPC_DRIVE_C=" + Quoted(root.path()) + " SYSTEM='C:\\BBS' " + Quoted(PELORIND_BIN) +
             " 1 & echo $! > " + Quoted(tmp / "pid"));
  std::string pid_text;
  for (double until = Now() + 10; Now() < until && (pid_text.empty() || pid_text.back() != '\n');) {
    pid_text = testing_support::Exists(tmp / "pid") ? ReadFile(tmp / "pid") : "";
    ::usleep(10000);
  }
  const pid_t pid = std::atoi(pid_text.c_str());
  ASSERT_GT(pid, 0);
  // A door stopped by job control takes no SIGTERM: it must not outlive the test.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
    }
  } reaper{pid};
  // Stopped (state T) as soon as it takes the terminal, or running on with
  // the table drawn in its video memory: the node file it publishes at start.
  auto state = [&] {
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? std::string("?") : stat.substr(close + 2, 1);
  };
  WaitFor([&] { return state() == "T" || Log().find("running without a screen") != std::string::npos; });
  ::usleep(300000);
  EXPECT_NE(state(), "T") << "stopped by job control";
  EXPECT_NE(Log().find("running without a screen"), std::string::npos) << Log();
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_TRUE(WaitFor([&] { return Log().find("exit 0: the host asked the program to end") != std::string::npos; }))
      << Log();
}

TEST_F(TtyDoorTest, SysopKeysOnTheTerminalThenAltXWritesTheRecordBack) {
  StartDoor();
  ASSERT_TRUE(WaitForText("Pelorind v1.2")) << testing::PrintToString(Screen()) << Log();
  const double table_at = Now();
  auto before = Screen();
  ASSERT_EQ(before.size(), 25u);
  EXPECT_EQ(CountOf(before, "velkamor/tind"), 1);

  // Shift-F1 sends macro 1, Ctrl-F1 macro 11, each on the line under the last.
  Key("S-F1");
  ASSERT_TRUE(WaitForText(kMacro1)) << testing::PrintToString(Screen());
  Key("C-F1");
  ASSERT_TRUE(WaitForText(kMacro11)) << testing::PrintToString(Screen());
  auto with_macros = Screen();
  EXPECT_EQ(CountOf(with_macros, kMacro1), 1);
  int row1 = -1, row11 = -1;
  for (int i = 0; i < static_cast<int>(with_macros.size()); ++i) {
    if (with_macros[i] == kMacro1) row1 = i;
    if (with_macros[i] == kMacro11) row11 = i;
  }
  ASSERT_GE(row1, 1) << testing::PrintToString(with_macros);
  EXPECT_NE(with_macros[row1 - 1].find("velkamor/tind"), std::string::npos);
  EXPECT_EQ(row11, row1 + 1);
  // The table itself is not touched by the macros.
  for (int i = 0; i < row1; ++i) EXPECT_EQ(with_macros[i], before[i]) << "row " << i + 1;

  // F2 is no hot-key and ends nothing: the next macro lands right under the
  // last one and the screen is otherwise as it was.
  Key("F2");
  Key("S-F1");
  ASSERT_TRUE(WaitForText(kMacro1, 2)) << testing::PrintToString(Screen());
  auto after_f2 = Screen();
  ASSERT_EQ(after_f2.size(), 25u);
  for (int i = 0; i < 25; ++i) {
    if (i == row11 + 1) EXPECT_EQ(after_f2[i], kMacro1);
    else EXPECT_EQ(after_f2[i], with_macros[i]) << "row " << i + 1;
  }

  // PgUp and Alt-S show nothing; the macro after them marks that both were
  // taken before Alt-X goes in.
  Key("PPage");
  Key("M-s");
  Key("C-F1");
  ASSERT_TRUE(WaitForText(kMacro11, 2)) << testing::PrintToString(Screen());
  const double alt_x_at = Now();
  Key("M-x");
  auto code = WaitExit();
  const double ended_at = Now();
  ASSERT_TRUE(code.has_value()) << testing::PrintToString(Screen()) << Log();
  EXPECT_EQ(*code, 0) << Log();

  DoorRecord d = ReadDoor();
  // Time left: what the BBS handed over, five minutes more, less the whole
  // seconds the door ran (at least from the table to Alt-X, at most from the
  // launch to the end).
  const int most = handed.TimeLeftSecs() + 300 - static_cast<int>(std::floor(alt_x_at - table_at));
  const int least = handed.TimeLeftSecs() + 300 - static_cast<int>(std::ceil(ended_at - started_at)) - 1;
  EXPECT_LE(d.TimeLeftSecs(), most);
  EXPECT_GE(d.TimeLeftSecs(), least);
  EXPECT_EQ(d.bytes[DoorRecord::kFlagS], 1);
  for (std::size_t i = 0; i < d.bytes.size(); ++i) {
    if (i >= DoorRecord::kTimeLeftSecs && i < DoorRecord::kTimeLeftSecs + 4) continue;
    if (i == DoorRecord::kFlagS) continue;
    EXPECT_EQ(d.bytes[i], static_cast<std::uint8_t>(door_record[i])) << "byte " << i;
  }
}

TEST_F(TtyDoorTest, PlainKeyEndsTheDoorAndLeavesTheDoorRecord) {
  StartDoor();
  ASSERT_TRUE(WaitForText("Pelorind v1.2")) << testing::PrintToString(Screen()) << Log();
  Key("q");
  auto code = WaitExit();
  ASSERT_TRUE(code.has_value()) << testing::PrintToString(Screen()) << Log();
  EXPECT_EQ(*code, 0) << Log();
  EXPECT_EQ(ReadFile(Nodes() + "/VHDOOR.1"), door_record);
  auto node = bbs::ReadImage<records::NodeRecord>(Nodes() + "/NODE.1");
  EXPECT_EQ(node.Action(), 33);
  EXPECT_EQ(node.ActionText(), "PELORIND v1.1");
  EXPECT_EQ(node.Handle(), "The Sysop");
}

}  // namespace
