// The emulated DOS: paths mapped onto host folders, file existence, the
// environment and the command line.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "pc/machine.h"
#include "rtl/files.h"
#include "support/temp_dir.h"
#include "support/fresh_machine.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

class DosTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root / "BBS/Nodes");
    std::filesystem::create_directories(cwd / "DOORS");
    WriteFile(root / "BBS/CONFIG.1", "config");
    WriteFile(root / "BBS/Nodes/VHDOOR.1", "door");
    WriteFile(cwd / "DOORS/Pelorind.Nde", "nde");
    pc::MachineConfig config;
    config.drives = {{'c', root.path()}};
    config.cwd = cwd.path();
    config.env = {{"System", "C:\\BBS"}, {"PATH", "C:\\DOS"}};
    config.args = {"1", "second"};
    testing_support::FreshMachine(config);
  }

  pc::DosResult Resolve(const std::string& p) { return pc::M().dos.Resolve(p); }

  TempDir root, cwd;
};

struct PathCase {
  const char* dos_path;
  int error;
  const char* host_rel;  // below the drive's folder, when error is 0
};

class DosPathTest : public DosTest, public testing::WithParamInterface<PathCase> {};

TEST_P(DosPathTest, MapsToTheHostPath) {
  const PathCase& c = GetParam();
  pc::DosResult r = Resolve(c.dos_path);
  EXPECT_EQ(r.error, c.error) << c.dos_path;
  if (c.error == 0) {
    EXPECT_EQ(std::filesystem::path(r.host), std::filesystem::path(root / c.host_rel)) << c.dos_path;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DosPathTest,
    testing::Values(PathCase{"C:\\BBS\\CONFIG.1", 0, "BBS/CONFIG.1"},
                    PathCase{"c:\\bbs\\config.1", 0, "BBS/CONFIG.1"},
                    PathCase{"C:\\BBS\\\\CONFIG.1", 0, "BBS/CONFIG.1"},
                    PathCase{"C:/BBS/CONFIG.1", 0, "BBS/CONFIG.1"},
                    PathCase{"C:\\\\BBS/\\/nodes\\\\vhdoor.1", 0, "BBS/Nodes/VHDOOR.1"},
                    PathCase{"C:\\BBS\\NODES\\", 0, "BBS/Nodes"},
                    PathCase{"C:BBS\\CONFIG.1", 0, "BBS/CONFIG.1"},
                    PathCase{"C:\\BBS\\CONFIG.2", 2, ""},
                    PathCase{"C:\\BBS\\NOPE\\CONFIG.1", 3, ""},
                    PathCase{"C:\\NOPE\\NODES\\VHDOOR.1", 3, ""},
                    PathCase{"C:\\BBS\\CONFIG.1\\X", 3, ""},
                    PathCase{"D:\\BBS\\CONFIG.1", 3, ""},
                    // ".." at the drive's root stays there, as on DOS.
                    PathCase{"C:\\..\\..\\BBS\\CONFIG.1", 0, "BBS/CONFIG.1"},
                    PathCase{"C:\\BBS\\NODES\\..\\.\\CONFIG.1", 0, "BBS/CONFIG.1"},
                    PathCase{"C:..\\BBS\\..\\BBS\\CONFIG.1", 0, "BBS/CONFIG.1"},
                    PathCase{"", 2, ""}));

TEST_F(DosTest, DotDotNeverLeavesTheDrive) {
  // The drive's folder has a sibling that .. would reach on the host.
  std::string outside = std::filesystem::path(root.path()).filename().string();
  WriteFile(root / "../pelorind-outside-" + outside, "host");
  EXPECT_NE(Resolve("C:\\..\\pelorind-outside-" + outside).error, 0);
  EXPECT_NE(Resolve("C:\\..\\..\\tmp").error, 0);
  EXPECT_EQ(Resolve("C:\\BBS\\..\\..\\BBS\\CONFIG.1").error, 0);
  std::filesystem::remove(root / "../pelorind-outside-" + outside);
}

TEST_F(DosTest, ExactMatchComesBeforeAMatchIgnoringCase) {
  WriteFile(root / "Name.txt", "mixed");
  WriteFile(root / "NAME.TXT", "upper");
  EXPECT_EQ(ReadFile(Resolve("C:\\Name.txt").host), "mixed");
  EXPECT_EQ(ReadFile(Resolve("C:\\NAME.TXT").host), "upper");
  pc::DosResult r = Resolve("C:\\name.TXT");
  ASSERT_EQ(r.error, 0);
  EXPECT_TRUE(ReadFile(r.host) == "mixed" || ReadFile(r.host) == "upper");
}

TEST_F(DosTest, RelativeAndHostPaths) {
  pc::DosResult r = Resolve("doors\\PELORIND.NDE");
  ASSERT_EQ(r.error, 0);
  EXPECT_EQ(ReadFile(r.host), "nde");
  r = Resolve(root / "BBS/CONFIG.1");
  ASSERT_EQ(r.error, 0);
  EXPECT_EQ(ReadFile(r.host), "config");
}

TEST_F(DosTest, FileExistsOnlyForFiles) {
  auto& dos = pc::M().dos;
  EXPECT_TRUE(dos.FileExists("C:\\BBS\\CONFIG.1"));
  EXPECT_TRUE(dos.FileExists("c:\\bbs\\\\config.1"));
  EXPECT_FALSE(dos.FileExists("C:\\BBS"));
  EXPECT_FALSE(dos.FileExists("C:\\BBS\\NODES\\"));
  EXPECT_FALSE(dos.FileExists("C:\\"));
  EXPECT_FALSE(dos.FileExists("C:\\BBS\\CONFIG.9"));
  EXPECT_FALSE(dos.FileExists("Q:\\BBS\\CONFIG.1"));
  EXPECT_FALSE(dos.FileExists(""));
}

TEST_F(DosTest, OpenReportsTheRunTimeErrorNumbers) {
  auto& dos = pc::M().dos;
  int fd = -1;
  EXPECT_EQ(dos.Open("C:\\BBS\\MISSING", pc::Dos::Access::kRead, fd), 2);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(dos.Open("C:\\GONE\\CONFIG.1", pc::Dos::Access::kRead, fd), 3);
  EXPECT_EQ(dos.Open("E:\\CONFIG.1", pc::Dos::Access::kRead, fd), 3);
  EXPECT_EQ(dos.Open("C:\\BBS\\NODES", pc::Dos::Access::kReadWrite, fd), 5);
  ASSERT_EQ(dos.Open("c:\\bbs\\config.1", pc::Dos::Access::kRead, fd), 0);
  char buf[6];
  EXPECT_EQ(::read(fd, buf, sizeof buf), 6);
  ::close(fd);
}

TEST_F(DosTest, AnUnmappedDriveIsReportedOncePerDrive) {
  std::vector<std::string> lines;
  pc::M().SetLogSink([&](std::string_view l) { lines.emplace_back(l); });
  auto& dos = pc::M().dos;
  int fd = -1;
  EXPECT_EQ(dos.Open("E:\\CONFIG.1", pc::Dos::Access::kRead, fd), 3);
  EXPECT_FALSE(dos.FileExists("e:\\BBS\\CONFIG.1"));
  EXPECT_EQ(Resolve("Q:\\X").error, 3);
  EXPECT_EQ(Resolve("C:\\BBS\\GONE").error, 2);  // a mapped drive says nothing
  EXPECT_EQ(lines, (std::vector<std::string>{"drive E: is not mapped: set DOORPC_DRIVE_E",
                                             "drive Q: is not mapped: set DOORPC_DRIVE_Q"}));
}

TEST_F(DosTest, AFolderReplacedSinceItWasFoundIsFoundAnew) {
  auto& dos = pc::M().dos;
  ASSERT_EQ(ReadFile(Resolve("C:\\BBS\\NODES\\VHDOOR.1").host), "door");
  ASSERT_FALSE(dos.FileExists("C:\\BBS\\NODES\\NODE.1"));
  std::filesystem::rename(root / "BBS/Nodes", root / "BBS/Old");
  std::filesystem::create_directories(root / "BBS/NODES");
  WriteFile(root / "BBS/NODES/VHDOOR.1", "new");
  WriteFile(root / "BBS/NODES/NODE.1", "node");
  EXPECT_EQ(ReadFile(Resolve("C:\\BBS\\NODES\\VHDOOR.1").host), "new");
  EXPECT_TRUE(dos.FileExists("c:\\bbs\\nodes\\node.1"));
  std::filesystem::remove_all(root / "BBS/NODES");
  EXPECT_EQ(Resolve("C:\\BBS\\NODES\\VHDOOR.1").error, 3);
  EXPECT_EQ(Resolve("C:\\BBS\\Old\\VHDOOR.1").error, 0);
}

TEST_F(DosTest, CreateKeepsTheNameOfAnExistingEntry) {
  auto& dos = pc::M().dos;
  int fd = -1;
  // Rewriting a file through another case replaces it, not a second file.
  ASSERT_EQ(dos.Create("c:\\bbs\\nodes\\vhdoor.1", fd), 0);
  ASSERT_EQ(::write(fd, "new", 3), 3);
  ::close(fd);
  EXPECT_EQ(ReadFile(root / "BBS/Nodes/VHDOOR.1"), "new");
  EXPECT_FALSE(testing_support::Exists(root / "BBS/Nodes/vhdoor.1"));
  // A new file takes the name as written.
  ASSERT_EQ(dos.Create("C:\\BBS\\NODES\\NODE.1", fd), 0);
  ::close(fd);
  EXPECT_TRUE(testing_support::Exists(root / "BBS/Nodes/NODE.1"));
  EXPECT_EQ(dos.Create("C:\\BBS\\NOFOLDER\\NODE.1", fd), 3);
  EXPECT_EQ(dos.Create("C:\\BBS\\NODES", fd), 5);
}

// A folder whose change time cannot yet be trusted: it changed a moment ago,
// and its stamp is of whole seconds, as on FAT or ext4 with small inodes, so
// it can change again without a new stamp.  Pinning the stamp after each
// change is that case on any file system.
class FreshFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root / "NODES");
    WriteFile(root / "NODES/NODE.1", "n");
    clock_gettime(CLOCK_REALTIME, &stamp_[0]);
    stamp_[0].tv_nsec = 0;
    stamp_[1] = stamp_[0];
    Pin();
    pc::MachineConfig config;
    config.drives = {{'C', root.path()}};
    testing_support::FreshMachine(config);
  }
  void Pin() { ASSERT_EQ(::utimensat(AT_FDCWD, (root / "NODES").c_str(), stamp_, 0), 0); }
  // Made by another program, in the same tick as the folder's last change.
  void MadeElsewhere(const std::string& name) {
    WriteFile(root / ("NODES/" + name), "n");
    Pin();
  }
  static bool Present(const std::string& dos_path) { return pc::M().dos.FileExists(dos_path); }
  TempDir root;
  timespec stamp_[2];
};

TEST_F(FreshFolderTest, AFileMadeAfterALookIsFoundOnTheNextLookForIt) {
  EXPECT_FALSE(Present("C:\\NODES\\Node.3"));
  MadeElsewhere("NODE.3");
  // Spelt another way, the same DOS name.
  EXPECT_TRUE(Present("c:\\nodes\\node.3"));
}

TEST_F(FreshFolderTest, AFileMadeAfterTheFolderWasReadIsFoundOnceTheMomentHasPassed) {
  EXPECT_TRUE(Present("C:\\NODES\\NODE.1"));
  EXPECT_FALSE(Present("C:\\NODES\\NODE.2"));
  MadeElsewhere("node.4");
  ::usleep(static_cast<useconds_t>(pc::Dos::kFreshListingNanos / 1000 + 50000));
  // Never asked for before: only the age of the reading can tell.
  EXPECT_TRUE(Present("C:\\NODES\\NODE.4"));
}

TEST_F(FreshFolderTest, OurOwnFilesAreFoundAtOnce) {
  EXPECT_FALSE(Present("C:\\NODES\\NODE.2"));
  EXPECT_FALSE(Present("C:\\NODES\\NODE.5"));
  rtl::File f;
  ASSERT_EQ(f.TryCreate("C:\\NODES\\NODE.5"), 0);
  f.TryClose();
  const std::uint8_t record[] = {1, 2, 3};
  ASSERT_EQ(rtl::TryWriteWholeFile("C:\\NODES\\VHDOOR.5", record), 0);
  Pin();
  EXPECT_TRUE(Present("C:\\NODES\\node.5"));
  EXPECT_TRUE(Present("C:\\NODES\\VhDoor.5"));
  EXPECT_EQ(f.TryOpen("C:\\NODES\\Node.5", rtl::OpenMode::kReadOnly), 0);
  f.TryClose();
  EXPECT_FALSE(Present("C:\\NODES\\NODE.2"));
}

TEST_F(DosTest, EnvironmentNamesIgnoreCase) {
  auto& dos = pc::M().dos;
  EXPECT_EQ(dos.GetEnv("SYSTEM"), "C:\\BBS");
  EXPECT_EQ(dos.GetEnv("system"), "C:\\BBS");
  EXPECT_EQ(dos.GetEnv("Path"), "C:\\DOS");
  EXPECT_EQ(dos.GetEnv("COMSPEC"), "");
  dos.SetEnv("system", "D:\\");
  EXPECT_EQ(dos.GetEnv("SYSTEM"), "D:\\");
}

TEST_F(DosTest, CommandLine) {
  auto& dos = pc::M().dos;
  EXPECT_EQ(dos.ParamCount(), 2);
  EXPECT_EQ(dos.ParamStr(1), "1");
  EXPECT_EQ(dos.ParamStr(2), "second");
  EXPECT_EQ(dos.ParamStr(3), "");
  EXPECT_EQ(dos.ParamStr(0), "");
}

}  // namespace
