// What `cmake --install` puts in a prefix, and that the installed programs
// work on their own: the door's help, and the door run on a BBS that the
// installed mkbbs wrote.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "e2e/harness.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::TempDir;

// Installs the build into the fixture's own temporary prefix before each test, then checks what
// landed there. SetUp runs the install and both tests rest on its success: one looks for the
// programs, documents and word files, the other starts the installed programs. Each test has its
// own prefix, so neither depends on what the other did or on their order.
class InstallTest : public testing::Test {
 protected:
  void SetUp() override {
    testing_support::Result r =
        RunProgram({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", prefix.path()});
    // A fatal failure in SetUp makes gtest skip the test body, so a failed install is reported
    // once, with its output, and not as a row of missing files.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  TempDir prefix;
};

TEST_F(InstallTest, PutsTheProgramsTheReadmeAndTheManualsInThePrefix) {
  namespace fs = std::filesystem;
  for (const char* program : {"bin/pelorind", "bin/mkbbs", "bin/pelorind-console"}) {
    EXPECT_TRUE(fs::is_regular_file(prefix / program)) << program;
    // Being there is not enough: a program copied without its execute bit would pass the check
    // above and still not start.
    EXPECT_EQ(::access((prefix / program).c_str(), X_OK), 0) << program;
  }
  for (const char* doc : {"share/doc/pelorind/README.md", "share/doc/pelorind/docs/manual.md",
                          "share/man/man1/pelorind.1", "share/man/man1/pelorind-console.1",
                          "share/man/man1/mkbbs.1", "share/pelorind/words/synchronet.act",
                          "share/pelorind/words/mystic.act", "share/pelorind/words/wwiv.act",
                          "share/pelorind/words/enigma.act"})
    EXPECT_TRUE(fs::is_regular_file(prefix / doc)) << doc;
  // Each program's manual page reads without a complaint from the formatter.
  if (RunProgram({"sh", "-c", "command -v groff"}).status == 0) {
    for (const char* page : {"pelorind.1", "pelorind-console.1", "mkbbs.1"}) {
      // -z drops the formatted page and -ww turns on all warnings. A warning need not change the
      // exit status, so stderr must be empty as well.
      testing_support::Result r = RunProgram({"groff", "-man", "-ww", "-z", prefix / (std::string("share/man/man1/") + page)});
      EXPECT_EQ(r.status, 0) << page;
      EXPECT_EQ(r.err, "") << page;
    }
  }
  // The README's links into docs/ hold where it is installed.
  EXPECT_NE(ReadFile(prefix / "share/doc/pelorind/README.md").find("docs/manual.md"), std::string::npos);
}

TEST_F(InstallTest, TheInstalledDoorAnswersHelpAndRunsOnAnInstalledMkbbsBbs) {
  testing_support::Result help = RunProgram({prefix / "bin/pelorind", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: pelorind NODE", 0), 0u) << help.out;

  TempDir bbs;
  testing_support::Result made = RunProgram({prefix / "bin/mkbbs", bbs / "demo"});
  ASSERT_EQ(made.status, 0) << made.err;
  e2e::RunOptions o;
  o.program = prefix / "bin/pelorind";
  o.args = {"1"};
  // Drive C is the demo folder, so C:\BBS is demo/BBS on disk, the tree that the working folder
  // below lies in.
  o.env = {{"DOORPC_DRIVE_C", bbs / "demo"}, {"SYSTEM", "C:\\BBS"}};
  o.cwd = bbs / "demo/BBS/DOORS/PELORIND";
  e2e::Door door(o);
  EXPECT_TRUE(door.WaitForText("velkamor/tind")) << testing::PrintToString(door.Screen());
  EXPECT_TRUE(door.WaitForText("| Night Owl"));
  EXPECT_TRUE(door.Key("Space"));
  EXPECT_EQ(door.WaitEnd(20), std::optional<int>(0));
}

}  // namespace
