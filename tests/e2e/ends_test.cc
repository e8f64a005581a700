// Every end of the program leaves one line on the diagnostics with the exit
// code and why, in words: the built door on a demo BBS, each end brought
// about as a sysop would meet it.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "records/door_record.h"
#include "support/temp_dir.h"
#include "tools/bbs_builder.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

class EndsTest : public testing::Test {
 protected:
  void SetUp() override { bbs::WriteDemo(root.path()); }

  e2e::RunOptions Options(std::vector<std::string> args = {"1"}) {
    e2e::RunOptions o;
    o.args = std::move(args);
    o.env = {{"DOORPC_DRIVE_C", root.path()}, {"SYSTEM", "C:\\BBS"}, {"DOORPC_LOG", root / "door.log"}};
    o.cwd = root / "BBS/DOORS/PELORIND";
    return o;
  }
  void EditDoor(void (*f)(records::DoorRecord&)) { bbs::EditImage<records::DoorRecord>(root / "BBS/NODES/VHDOOR.1", f); }
  // The log's lines, whole.
  std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    const std::string log = ReadFile(root / "door.log");
    for (std::size_t at = 0, nl; (nl = log.find('\n', at)) != std::string::npos; at = nl + 1)
      lines.push_back(log.substr(at, nl - at));
    return lines;
  }
  // The log's lines that tell an end, without their time stamps and source
  // ("YYYY-MM-DD HH:MM:SS pelorind[PID] node N: ").
  std::vector<std::string> EndLines() {
    std::vector<std::string> lines;
    for (std::string line : LogLines()) {
      auto from = line.find(": ", 20);
      if (from != std::string::npos) line = line.substr(from + 2);
      if (line.rfind("exit ", 0) == 0) lines.push_back(line);
    }
    return lines;
  }
  // Runs until the table is up, then does what ends it; returns the exit code.
  int RunAndEnd(const e2e::RunOptions& o, const std::string& key) {
    e2e::Door door(o);
    if (!key.empty()) {
      EXPECT_TRUE(door.WaitForText("velkamor/tind")) << testing::PrintToString(door.Screen());
      EXPECT_TRUE(door.Key(key));
    }
    std::optional<int> code = door.WaitEnd(30);
    EXPECT_TRUE(code.has_value()) << "the door did not end";
    return code.value_or(-1);
  }

  TempDir root;
};

// The nodes of a BBS often share one log: each line names the process and
// the node (in decimal, however the BBS wrote it) after its time stamp.
TEST_F(EndsTest, EachLogLineNamesTheProcessAndTheNode) {
  for (const auto& [argument, node] : std::vector<std::pair<std::string, std::string>>{
           {"1", "node 1"}, {"$0A", "node 10"}, {"abc", "node \\?"}}) {
    std::filesystem::remove(root / "door.log");
    e2e::Door door(Options({argument}));
    if (argument == "1") {  // a session: the table, then a key
      EXPECT_TRUE(door.WaitForText("velkamor/tind"));
      EXPECT_TRUE(door.Key("Space"));
    }
    ASSERT_TRUE(door.WaitEnd(30).has_value());
    const std::regex line("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} pelorind\\[" +
                          std::to_string(door.pid()) + "\\] " + node + ": .+");
    std::vector<std::string> lines = LogLines();
    ASSERT_FALSE(lines.empty()) << argument;
    for (const std::string& l : lines) EXPECT_TRUE(std::regex_match(l, line)) << argument << ": " << l;
  }
}

TEST_F(EndsTest, TheSysopsKeys) {
  EXPECT_EQ(RunAndEnd(Options(), "Space"), 0);
  EXPECT_EQ(EndLines(), std::vector<std::string>{"exit 0: the sysop pressed a key"});
  EXPECT_EQ(RunAndEnd(Options(), "Alt-X"), 0);
  EXPECT_EQ(EndLines().back(), "exit 0: the sysop ended the session (Alt-X)");
  EXPECT_EQ(RunAndEnd(Options(), "Alt-H"), 0);
  EXPECT_EQ(EndLines().back(), "exit 0: the sysop ended the session (Alt-H)");
  EXPECT_EQ(EndLines().size(), 3u);
}

TEST_F(EndsTest, TimeUsedUpAndInactivity) {
  EditDoor([](records::DoorRecord& d) { d.SetTimeLeftSecs(3); });
  EXPECT_EQ(RunAndEnd(Options(), ""), 0);
  EXPECT_EQ(EndLines(), std::vector<std::string>{"exit 0: the caller's time ran out"});
  // 300 seconds of the door's clock, run 200 times as fast.
  EditDoor([](records::DoorRecord& d) { d.SetTimeLeftSecs(3600); });
  auto o = Options();
  o.env["DOORPC_CLOCK"] = "speed=200";
  EXPECT_EQ(RunAndEnd(o, ""), 0);
  EXPECT_EQ(EndLines().back(), "exit 0: no key for 300 seconds");
}

TEST_F(EndsTest, StartUpFailuresMissingListFileAndRunTimeErrors) {
  EXPECT_EQ(RunAndEnd(Options({"0"}), ""), 0);
  EXPECT_EQ(EndLines().back(), "exit 0: start-up failed: \xE2\x96\xA0 Invalid Node Number!");
  auto no_system = Options();
  no_system.env.erase("SYSTEM");
  EXPECT_EQ(RunAndEnd(no_system, ""), 0);
  EXPECT_EQ(EndLines().back(),
            "exit 0: start-up failed: \xE2\x96\xA0 You Must have enviroment SYSTEM set to point to your bbs path!"
            " \xE2\x96\xA0 Example: SET SYSTEM=C:\\BBS\\");

  std::filesystem::rename(root / "BBS/DOORS/PELORIND/Pelorind.Nde", root / "away.nde");
  EXPECT_EQ(RunAndEnd(Options(), ""), 1);
  EXPECT_EQ(EndLines().back(), "exit 1: Pelorind.Nde not found");
  std::filesystem::rename(root / "away.nde", root / "BBS/DOORS/PELORIND/Pelorind.Nde");

  const std::string config = ReadFile(root / "BBS/CONFIG.1");
  WriteFile(root / "BBS/CONFIG.1", config.substr(0, 5000));
  EXPECT_EQ(RunAndEnd(Options(), ""), 100);
  const std::string last = EndLines().back();
  EXPECT_EQ(last.rfind("exit 100: run-time error 100: ", 0), 0u) << last;
  EXPECT_NE(last.find("CONFIG.1"), std::string::npos) << last;
  EXPECT_EQ(EndLines().size(), 4u);
}

TEST_F(EndsTest, ASignalInALocalSession) {
  e2e::Door door(Options());
  EXPECT_TRUE(door.WaitForText("velkamor/tind"));
  ASSERT_EQ(::kill(door.pid(), SIGTERM), 0);
  EXPECT_EQ(door.WaitEnd(20), std::optional<int>(0));
  EXPECT_EQ(EndLines(), std::vector<std::string>{"exit 0: the host asked the program to end (a signal), as Alt-X does"});
}

TEST_F(EndsTest, TheLineGoesToStderrWithoutALog) {
  auto o = Options();
  o.env.erase("DOORPC_LOG");
  e2e::Door door(o);
  EXPECT_TRUE(door.WaitForText("velkamor/tind"));
  EXPECT_TRUE(door.Key("Space"));
  EXPECT_EQ(door.WaitEnd(20), std::optional<int>(0));
  EXPECT_EQ(door.Stderr(), "exit 0: the sysop pressed a key\n");
}

}  // namespace
