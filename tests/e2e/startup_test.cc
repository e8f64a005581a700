// The built door started on a temporary BBS tree, watched through the
// control socket: each start-up failure's final screen and exit code, the
// refusal of a malformed setting, and a local start that ends on a key.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "tools/bbs_builder.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

const std::string kBullet = "\xE2\x96\xA0";  // the screen's UTF-8 for FEh
const std::string kRule(75, '-');

class StartupE2eTest : public testing::Test {
 protected:
  void SetUp() override { bbs::WriteDemo(root.path()); }

  e2e::RunOptions Options(std::vector<std::string> args) {
    e2e::RunOptions o;
    o.args = std::move(args);
    o.env = {{"DOORPC_DRIVE_C", root.path()}, {"SYSTEM", "C:\\BBS"}};
    o.cwd = root / "BBS/DOORS/PELORIND";
    return o;
  }

  // Runs the door to its end; the exit code, with the final screen kept.
  int RunToEnd(const e2e::RunOptions& o) {
    e2e::Door door(o);
    std::optional<int> code = door.WaitEnd(20);
    EXPECT_TRUE(code.has_value()) << "the door did not end";
    EXPECT_TRUE(door.ended()) << "no end message on the control socket";
    if (door.ended()) {
      EXPECT_EQ(door.end_code(), code.value_or(-1));
    }
    screen = door.final_screen();
    stderr_text = door.Stderr();
    return code.value_or(-1);
  }

  std::string Row(std::size_t r) { return r <= screen.size() ? e2e::Trim(screen[r - 1]) : "<no row>"; }

  void ExpectErrorScreen(const std::vector<std::string>& message) {
    ASSERT_EQ(screen.size(), 25u);
    EXPECT_EQ(Row(1).size(), 75u) << Row(1);
    EXPECT_EQ(Row(2), kRule);
    for (std::size_t i = 0; i < message.size(); ++i) EXPECT_EQ(Row(3 + i), message[i]);
    for (std::size_t r = 3 + message.size(); r <= 25; ++r) EXPECT_EQ(Row(r), "") << r;
    // The diagnostics (stderr here) carry the message as well.
    for (const std::string& line : message) EXPECT_NE(stderr_text.find(line), std::string::npos) << stderr_text;
  }

  TempDir root;
  std::vector<std::string> screen;
  std::string stderr_text;
};

TEST_F(StartupE2eTest, NoArgument) {
  EXPECT_EQ(RunToEnd(Options({})), 0);
  ExpectErrorScreen({"Usage  : DOORNAME <Node Number>"});
}

TEST_F(StartupE2eTest, InvalidNodeNumber) {
  EXPECT_EQ(RunToEnd(Options({"256"})), 0);
  ExpectErrorScreen({kBullet + " Invalid Node Number!"});
}

TEST_F(StartupE2eTest, SystemUnset) {
  auto o = Options({"1"});
  o.env.erase("SYSTEM");
  EXPECT_EQ(RunToEnd(o), 0);
  ExpectErrorScreen({kBullet + " You Must have enviroment SYSTEM set to point to your bbs path!",
                     kBullet + " Example: SET SYSTEM=C:\\BBS\\"});
}

TEST_F(StartupE2eTest, MissingConfigurationFile) {
  auto o = Options({"1"});
  o.env["SYSTEM"] = "c:\\bbs";
  std::filesystem::remove(root / "BBS/CONFIG.1");
  EXPECT_EQ(RunToEnd(o), 0);
  ExpectErrorScreen({kBullet + " File Not Found: C:\\BBS\\\\CONFIG.1"});
}

TEST_F(StartupE2eTest, MissingDoorRecord) {
  std::filesystem::remove(root / "BBS/NODES/VHDOOR.2");
  EXPECT_EQ(RunToEnd(Options({"2"})), 0);
  ExpectErrorScreen({kBullet + " File Not Found: C:\\BBS\\NODES\\VHDOOR.2"});
}

TEST_F(StartupE2eTest, ShortConfigurationFileIsRuntimeError100) {
  std::string config = ReadFile(root / "BBS/CONFIG.1");
  WriteFile(root / "BBS/CONFIG.1", config.substr(0, 5000));
  EXPECT_EQ(RunToEnd(Options({"1"})), 100);
  EXPECT_NE(stderr_text.find("Runtime error 100: "), std::string::npos) << stderr_text;
  EXPECT_EQ(Row(2), "") << "no start-up message";
}

TEST_F(StartupE2eTest, MalformedSettingEndsWith64NamingTheVariable) {
  auto o = Options({"1"});
  o.env["DOORPC_ROWS"] = "24";
  e2e::Door door(o);
  EXPECT_EQ(door.process_exit_code(), 64);
  EXPECT_NE(door.Stderr().find("DOORPC_ROWS"), std::string::npos) << door.Stderr();
}

TEST_F(StartupE2eTest, MalformedSettingGoesToTheLogToo) {
  auto o = Options({"1"});
  o.env["DOORPC_COM9"] = "stdio";
  o.env["DOORPC_LOG"] = root / "door.log";
  e2e::Door door(o);
  EXPECT_EQ(door.process_exit_code(), 64);
  EXPECT_NE(door.Stderr().find("DOORPC_COM9: unknown setting"), std::string::npos) << door.Stderr();
  const std::string log = ReadFile(root / "door.log"), said = "DOORPC_COM9: unknown setting";
  ASSERT_NE(log.find(said), std::string::npos) << log;
  EXPECT_EQ(log.find(said, log.find(said) + 1), std::string::npos) << "logged once: " << log;
  // A log that names a FIFO is never waited on.
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  o.env["DOORPC_LOG"] = root / "fifo";
  e2e::Door fifo(o);
  EXPECT_EQ(fifo.process_exit_code(), 64);
}

// A log in a folder nobody made: 69, and the message says what to do.
TEST_F(StartupE2eTest, ALogInAFolderThatDoesNotExistSaysSo) {
  auto o = Options({"1"});
  o.env["DOORPC_LOG"] = root / "logs/node1.log";
  e2e::Door door(o);
  EXPECT_EQ(door.process_exit_code(), 69);
  EXPECT_NE(door.Stderr().find("DOORPC_LOG: cannot open " + (root / "logs/node1.log") +
                               " for appending: No such file or directory (the folder " + (root / "logs") +
                               " does not exist: create it"),
            std::string::npos)
      << door.Stderr();
}

TEST_F(StartupE2eTest, AnUnmappedDriveIsNamedBesideTheMessage) {
  auto o = Options({"1"});
  o.env["SYSTEM"] = "D:\\BBS";
  EXPECT_EQ(RunToEnd(o), 0);
  ExpectErrorScreen({kBullet + " File Not Found: D:\\BBS\\\\CONFIG.1"});
  EXPECT_NE(stderr_text.find("drive D: is not mapped: set DOORPC_DRIVE_D\n"), std::string::npos) << stderr_text;
}

TEST(CommandLineE2eTest, HelpAndVersionFollowGnuConventions) {
  // No BBS, no settings: these answer before anything is wired.
  testing_support::Result help = testing_support::RunProgram({PELORIND_BIN, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("Usage: pelorind NODE\n", 0), 0u) << help.out;
  for (const char* name : {"SYSTEM", "DOORPC_COM1", "DOORPC_COM8", "DOORPC_CONSOLE", "DOORPC_DRIVE_A", "DOORPC_CLOCK",
                           "DOORPC_ROWS", "DOORPC_LOG", "DOORPC_VIDEO", "1 to 255", "--dropfile PATH",
                           "--line SETTING", "pelorind.ini"})
    EXPECT_NE(help.out.find(name), std::string::npos) << name;
  testing_support::Result version = testing_support::RunProgram({PELORIND_BIN, "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "pelorind 1.2\n");
  EXPECT_EQ(testing_support::RunProgram({PELORIND_BIN, "-h"}).out, help.out);
  // A word shaped like an option that the door does not take: said, and 64,
  // before anything is wired; wherever it stands.
  for (std::vector<std::string> args : {std::vector<std::string>{"--helpme"}, {"-x"}, {"1", "--node"}, {"--"}}) {
    args.insert(args.begin(), PELORIND_BIN);
    testing_support::Result bad = testing_support::RunProgram(args, {"DOORPC_CONSOLE=headless"});
    EXPECT_EQ(bad.status, 64) << args.back();
    EXPECT_EQ(bad.out, "");
    const std::string name = args.back();
    EXPECT_EQ(bad.err, "pelorind: unknown option '" + name + "'\nTry 'pelorind --help' for more information.\n");
  }
  // Any other word is the start-up's: not a node number (a minus sign too).
  for (const char* word : {"-5", "help", "$"}) {
    testing_support::Result other = testing_support::RunProgram({PELORIND_BIN, word}, {"DOORPC_CONSOLE=headless"});
    EXPECT_EQ(other.status, 0) << word;
    EXPECT_EQ(other.out, "");
    EXPECT_NE(other.err.find("Invalid Node Number!"), std::string::npos) << other.err;
  }
}

TEST_F(StartupE2eTest, LocalStartRunsTheDoorAndEndsOnAKey) {
  std::string door_record = ReadFile(root / "BBS/NODES/VHDOOR.1");
  e2e::Door door(Options({"1"}));
  // The status bar's two rows sit above the window; wait for the door's
  // output below them, then press a key.
  bool shown = false;
  for (int i = 0; i < 200 && !door.ended() && !shown; ++i) {
    auto lines = door.Screen();
    for (std::size_t r = 2; r < lines.size(); ++r) shown = shown || !e2e::Trim(lines[r]).empty();
    if (!shown) ::usleep(20000);
  }
  if (!door.ended()) {
    EXPECT_TRUE(shown) << "nothing drawn below the status bar";
    EXPECT_TRUE(door.Key("Space"));
  }
  std::optional<int> code = door.WaitEnd(20);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  // Only the line every end leaves.
  EXPECT_EQ(door.Stderr(), "exit 0: the sysop pressed a key\n");
  // The door's own end leaves the door record as the BBS wrote it.
  EXPECT_EQ(ReadFile(root / "BBS/NODES/VHDOOR.1"), door_record);
}

// A FIFO where the door expects a file would hold it at its open, past
// Alt-X and the control socket: it is a file that cannot be opened instead.
TEST_F(StartupE2eTest, AFifoForAFileIsNeverWaitedOn) {
  struct Case {
    const char* fifo;  // below the BBS tree
    int code;
  };
  for (Case c : {Case{"BBS/NODES/NODE.3", 0}, Case{"BBS/DOORS/PELORIND/pelorind.cnf", 5},
                 Case{"BBS/DOORS/PELORIND/Pelorind.Nde", 1}}) {
    SCOPED_TRACE(c.fifo);
    bbs::WriteDemo(root.path());
    std::filesystem::remove(root / c.fifo);
    ASSERT_EQ(::mkfifo((root / c.fifo).c_str(), 0666), 0);
    e2e::Door door(Options({"1"}));
    if (c.code == 0) {
      // Node 3's row says it cannot be read; the table goes on.
      bool row3 = false;
      for (int i = 0; i < 500 && !row3 && !door.ended(); ++i) {
        for (auto& l : door.Screen())
          row3 = row3 || (l.find("|03") != std::string::npos && l.find("Error!") != std::string::npos);
        if (!row3) ::usleep(20000);
      }
      ASSERT_TRUE(row3) << "no row for node 3: the door hangs";
      EXPECT_TRUE(door.Key("Space"));
    }
    std::optional<int> code = door.WaitEnd(10);
    ASSERT_TRUE(code.has_value()) << "the door hangs";
    EXPECT_EQ(*code, c.code) << door.Stderr();
    std::filesystem::remove(root / c.fifo);
  }
}

TEST_F(StartupE2eTest, ALogThatIsNotAFileIsAMalformedSetting) {
  ASSERT_EQ(::mkfifo((root / "door.log").c_str(), 0666), 0);
  auto o = Options({"1"});
  o.env["DOORPC_LOG"] = root / "door.log";
  e2e::Door door(o);
  EXPECT_EQ(door.process_exit_code(), 64);
  EXPECT_NE(door.Stderr().find("DOORPC_LOG"), std::string::npos) << door.Stderr();
}

}  // namespace
