// mkbbs and the demo script: the demo BBS they write, the remote caller's
// record, and that neither ever writes over or deletes a folder that is not
// a demo BBS of theirs.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "records/door_record.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "tools/bbs_builder.h"

namespace {

using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::TempDir;
using testing_support::WriteFile;

records::DoorRecord DoorAt(const std::string& path) { return bbs::ReadImage<records::DoorRecord>(path); }

TEST(MkbbsTest, WritesNodesAndARemoteCallersRecord) {
  TempDir dir;
  ASSERT_EQ(RunProgram({MKBBS_BIN, dir / "local", "--nodes", "3"}).status, 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "local/BBS/CONFIG.3"));
  EXPECT_FALSE(std::filesystem::exists(dir / "local/BBS/CONFIG.4"));
  EXPECT_TRUE(DoorAt(dir / "local/BBS/NODES/VHDOOR.1").LocalSession());
  // The commented example of the drop-file launch's settings, beside the
  // list files, and the one the install ships.
  const std::string example = ReadFile(dir / "local/BBS/DOORS/PELORIND/pelorind.ini");
  EXPECT_EQ(example, ReadFile(SOURCE_DIR "/docs/pelorind.ini"));
  EXPECT_NE(example.find("\n;node_count =\n"), std::string::npos);

  testing_support::Result r = RunProgram({MKBBS_BIN, dir / "remote", "--remote"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("DOORPC_COM1="), std::string::npos) << r.out;
  for (int n = 1; n <= 8; ++n) {
    records::DoorRecord d = DoorAt(dir / ("remote/BBS/NODES/VHDOOR." + std::to_string(n)));
    EXPECT_FALSE(d.LocalSession()) << n;
    EXPECT_EQ(d.Baud(), 38400) << n;
    EXPECT_NE(d.Handle(), "") << n;
  }
  EXPECT_EQ(RunProgram({MKBBS_BIN, dir / "bad", "--nodes", "many"}).status, 2);
}

TEST(MkbbsTest, WritesOnlyWhereItMay) {
  TempDir dir;
  // A folder of the sysop's: refused, left as it was.
  std::filesystem::create_directories(dir / "mine/BBS");
  WriteFile(dir / "mine/BBS/CONFIG.1", "the sysop's own");
  testing_support::Result r = RunProgram({MKBBS_BIN, dir / "mine"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not a demo BBS"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(dir / "mine/BBS/CONFIG.1"), "the sysop's own");
  // An empty folder, and its own demo again, are fine.
  std::filesystem::create_directories(dir / "empty");
  EXPECT_EQ(RunProgram({MKBBS_BIN, dir / "empty"}).status, 0);
  EXPECT_TRUE(std::filesystem::exists(dir / ("empty/" + std::string(bbs::kDemoMarker))));
  EXPECT_EQ(RunProgram({MKBBS_BIN, dir / "empty", "--nodes", "2"}).status, 0);
}

TEST(DemoScriptTest, NeverDeletesAFolderItDidNotMake) {
  TempDir dir;
  std::filesystem::create_directories(dir / "mine");
  WriteFile(dir / "mine/notes.txt", "keep me");
  ASSERT_EQ(ReadFile(dir / "mine/notes.txt"), "keep me");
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
