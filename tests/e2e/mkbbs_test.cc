// mkbbs and the demo script: the demo BBS they write, the remote caller's
// record, and that neither ever writes over or deletes a folder that is not
// a demo BBS of theirs.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "records/door_record.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "tools/bbs_builder.h"

namespace {

using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::TempDir;
using testing_support::WriteFile;

// Runs mkbbs and the demo script as separate processes and judges them by exit status, output and
// the files they leave. DoorAt reads a door record back from disk, so the nodes are checked
// through the record's own accessors. Three statuses are told apart: 0 for work done, 64 for a
// wrong command line and 1 for a folder that is refused. The refusal tests first put a file of the
// sysop's in place and then compare its text, because a program could report an error and still
// have written.
records::DoorRecord DoorAt(const std::string& path) { return bbs::ReadImage<records::DoorRecord>(path); }

TEST(MkbbsTest, WritesNodesAndARemoteCallersRecord) {
  TempDir dir;
  ASSERT_EQ(RunProgram({MKBBS_BIN, dir / "local", "--nodes", "3"}).status, 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "local/BBS/CONFIG.3"));
  // Together with the line above this pins the count: --nodes 3 writes number 3 and stops there.
  EXPECT_FALSE(std::filesystem::exists(dir / "local/BBS/CONFIG.4"));
  EXPECT_TRUE(DoorAt(dir / "local/BBS/NODES/VHDOOR.1").LocalSession());
  // The commented example of the drop-file launch's settings, beside the
  // list files, and the one the install ships.
  const std::string example = ReadFile(dir / "local/BBS/DOORS/PELORIND/pelorind.ini");
  EXPECT_EQ(example, ReadFile(SOURCE_DIR "/docs/pelorind.ini"));
  // The newlines on both sides make this a whole line, so the setting is there, commented out and
  // without a value.
  EXPECT_NE(example.find("\n;node_count =\n"), std::string::npos);
  // Each BBS's words for --nodes, beside them, as shipped.
  for (const char* words : {"synchronet.act", "mystic.act", "wwiv.act", "enigma.act"})
    EXPECT_EQ(ReadFile(dir / "local/BBS/DOORS/PELORIND/" + words), ReadFile(std::string(SOURCE_DIR "/share/words/") + words))
        << words;

  testing_support::Result r = RunProgram({MKBBS_BIN, dir / "remote", "--remote"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("DOORPC_COM1="), std::string::npos) << r.out;
  // No --nodes is given here, so this also holds the default to at least 8 nodes, each with a
  // remote caller's record.
  for (int n = 1; n <= 8; ++n) {
    records::DoorRecord d = DoorAt(dir / ("remote/BBS/NODES/VHDOOR." + std::to_string(n)));
    EXPECT_FALSE(d.LocalSession()) << n;
    EXPECT_EQ(d.Baud(), 38400) << n;
    EXPECT_NE(d.Handle(), "") << n;
  }
}

TEST(MkbbsTest, CommandLine) {
  for (const char* word : {"--help", "-h"}) {
    testing_support::Result help = RunProgram({MKBBS_BIN, word});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("Usage: mkbbs DIR", 0), 0u) << help.out;
  }
  testing_support::Result version = RunProgram({MKBBS_BIN, "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "mkbbs (pelorind) 1.2\n");
  TempDir dir;
  const std::string bbs = dir / "bbs";
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  // 0 and 256 lie just outside the range of 1 to 255, and '2s' shows that digits followed by other
  // characters are refused, not read as 2.
  for (const Case& c : std::vector<Case>{
           {{bbs, "--nodes", "many"}, "--nodes takes a number of nodes from 1 to 255, not 'many'"},
           {{bbs, "--nodes", "0"}, "--nodes takes a number of nodes from 1 to 255, not '0'"},
           {{bbs, "--nodes", "256"}, "--nodes takes a number of nodes from 1 to 255, not '256'"},
           {{bbs, "--nodes"}, "--nodes needs a value"},
           {{bbs, "--live", "abc"}, "--live takes a number of seconds above 0 (at most 86400), not 'abc'"},
           {{bbs, "--live", "0"}, "--live takes a number of seconds above 0 (at most 86400), not '0'"},
           {{bbs, "--live", "2s"}, "--live takes a number of seconds above 0 (at most 86400), not '2s'"},
           {{bbs, "--remotely"}, "unknown option '--remotely'"},
           {{bbs, bbs + "2"}, "one folder, not two ('" + bbs + "' and '" + bbs + "2')"},
           {{"--remote"}, "no folder given"}}) {
    std::vector<std::string> args{MKBBS_BIN};
    args.insert(args.end(), c.args.begin(), c.args.end());
    testing_support::Result r = RunProgram(args);
    EXPECT_EQ(r.status, 64) << c.said;
    EXPECT_EQ(r.out, "");
    // The whole of stderr is compared, so one mistake gives exactly one message and the hint, with
    // nothing before or after.
    EXPECT_EQ(r.err, "mkbbs: " + c.said + "\nTry 'mkbbs --help' for more information.\n");
  }
  // The cases that name a folder all name this one, so one look after the loop covers them
  // together.
  EXPECT_FALSE(std::filesystem::exists(bbs)) << "nothing is written on a wrong command line";
}

// The command mkbbs prints runs as printed from any folder, the one it was
// given being relative.
TEST(MkbbsTest, ThePrintedCommandRunsAsPrinted) {
  TempDir dir;
  // After sh -c and its script the next words become $0 and $1, here the folder and mkbbs. Passed
  // this way, and quoted in the script, the paths need no escaping.
  testing_support::Result made =
      RunProgram({"sh", "-c", "cd \"$0\" && exec \"$1\" bbs3", dir.path(), MKBBS_BIN});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string prefix = "  cd ";
  auto at = made.out.find(prefix);
  ASSERT_NE(at, std::string::npos) << made.out;
  // Cuts the command out of its line without the two leading spaces. With the match at 100 and the
  // newline at 160 it takes 58 characters from 102, which ends just before the newline.
  std::string command = made.out.substr(at + 2, made.out.find('\n', at) - at - 2);
  // mkbbs was given only bbs3, so finding the full path in quotes shows that it made the name
  // absolute.
  EXPECT_NE(command.find(std::string("'").append(dir / "bbs3").append("'")), std::string::npos) << command;
  // pelorind as the sysop finds it on PATH; a clock that runs fast ends the
  // session of no keys within a second.
  testing_support::Result ran = RunProgram(
      {"sh", "-c", "cd / && export PATH=\"$0:$PATH\" DOORPC_CONSOLE=headless DOORPC_CLOCK=speed=2000 && " + command,
       std::filesystem::path(PELORIND_BIN).parent_path().string()});
  EXPECT_EQ(ran.status, 0) << ran.err;
  // The status alone would not say why the session ended. At speed 2000 the 300 seconds without a
  // key pass in about 0.15 seconds of real time.
  EXPECT_NE(ran.err.find("exit 0: no key for 300 seconds"), std::string::npos) << ran.err;
}

TEST(MkbbsTest, WritesSampleNodeStores) {
  TempDir dir;
  // Sizes are written as a count times a record length, such as 4 * 15 = 60 bytes, so a changed
  // record layout shows up here. A size of 0 means that only the file's existence is checked.
  const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::size_t>>>> stores = {
      {"synchronet", {{"ctrl/node.dab", 4 * 15}, {"ctrl/node.exb", 4 * 128}, {"data/user/name.dat", 3 * 27},
                      {"data/user/user.tab", 3 * 1000}}},
      {"mystic", {{"chat1.dat", 117}, {"chat2.dat", 117}, {"chat3.dat", 117}}},
      {"wwiv", {{"data/instance.dat", 5 * 100}, {"data/names.lst", 3 * 33}}},
      {"enigma", {{"_enig/api/v1/system/nodes", 0}}},
  };
  for (const auto& [kind, files] : stores) {
    testing_support::Result r = RunProgram({MKBBS_BIN, "--store", kind, dir / kind});
    ASSERT_EQ(r.status, 0) << kind << ": " << r.err;
    for (const auto& [file, size] : files) {
      ASSERT_TRUE(std::filesystem::exists(dir / (kind + "/" + file))) << kind << " " << file;
      if (size) {
        EXPECT_EQ(std::filesystem::file_size(dir / (kind + "/" + file)), size) << kind << " " << file;
      }
    }
    // The folder now holds the files of the first run, and a second run must accept them, unlike
    // the sysop's file further down.
    EXPECT_EQ(RunProgram({MKBBS_BIN, "--store", kind, dir / kind}).status, 0) << "its own sample again";
  }
  // An unknown kind and a missing folder are both mistakes on the command line, hence 64; the
  // sysop's file below gives 1.
  EXPECT_EQ(RunProgram({MKBBS_BIN, "--store", "renegade", dir / "other"}).status, 64);
  EXPECT_EQ(RunProgram({MKBBS_BIN, "--store", "synchronet"}).status, 64);
  std::filesystem::create_directories(dir / "mine/ctrl");
  // The file has the name mkbbs would write but not its content, so the name alone must not make
  // it pass for a sample.
  WriteFile(dir / "mine/ctrl/node.dab", "the sysop's own");
  testing_support::Result mine = RunProgram({MKBBS_BIN, "--store", "synchronet", dir / "mine"});
  EXPECT_EQ(mine.status, 1);
  EXPECT_NE(mine.err.find("not writing over it"), std::string::npos) << mine.err;
  EXPECT_EQ(ReadFile(dir / "mine/ctrl/node.dab"), "the sysop's own");
}

TEST(MkbbsTest, WritesOnlyWhereItMay) {
  TempDir dir;
  // A folder of the sysop's: refused, left as it was.
  std::filesystem::create_directories(dir / "mine/BBS");
  WriteFile(dir / "mine/BBS/CONFIG.1", "the sysop's own");
  testing_support::Result r = RunProgram({MKBBS_BIN, dir / "mine"});
  // The command line is correct and the folder is what is refused, so the status is 1 and not 64.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not a demo BBS"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(dir / "mine/BBS/CONFIG.1"), "the sysop's own");
  // An empty folder, and its own demo again, are fine.
  std::filesystem::create_directories(dir / "empty");
  EXPECT_EQ(RunProgram({MKBBS_BIN, dir / "empty"}).status, 0);
  EXPECT_TRUE(std::filesystem::exists(dir / ("empty/" + std::string(bbs::kDemoMarker))));
  // The folder is no longer empty, as the run before filled it. It is accepted again even with
  // another number of nodes.
  EXPECT_EQ(RunProgram({MKBBS_BIN, dir / "empty", "--nodes", "2"}).status, 0);
}

TEST(DemoScriptTest, NeverDeletesAFolderItDidNotMake) {
  TempDir dir;
  std::filesystem::create_directories(dir / "mine");
  WriteFile(dir / "mine/notes.txt", "keep me");
  // Makes sure the file really holds its text beforehand, as the comparison after the script would
  // otherwise prove nothing.
  ASSERT_EQ(ReadFile(dir / "mine/notes.txt"), "keep me");
  // The second list is the script's extra environment, which points its demo folder at the
  // sysop's.
  testing_support::Result r =
      RunProgram({"bash", SOURCE_DIR "/scripts/demo.sh"}, {"PELORIND_DEMO_DIR=" + (dir / "mine")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is not a demo BBS"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(dir / "mine/notes.txt"), "keep me");
  // A plain file in its place is refused the same way.
  WriteFile(dir / "file", "keep me too");
  EXPECT_EQ(RunProgram({"bash", SOURCE_DIR "/scripts/demo.sh"}, {"PELORIND_DEMO_DIR=" + (dir / "file")}).status, 1);
  EXPECT_EQ(ReadFile(dir / "file"), "keep me too");
}

}  // namespace
