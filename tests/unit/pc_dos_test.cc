// The emulated DOS: paths mapped onto host folders, file existence, the
// folder-listing cache (its decisions by table, and on file systems whose
// time stamps are whole seconds), read-only files, the environment and the
// command line.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <filesystem>
#include <string>

#include "pc/listing_trust.h"
#include "pc/machine.h"
#include "rtl/files.h"
#include "support/scratch_mount.h"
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

// A record named in another case than on disk (the door's "Config.1"
// against the BBS's "CONFIG.1") is found by its upper-cased name without
// reading the folder; a second such name in the folder has it read, and the
// reading finds what the upper-cased name cannot, or says what is absent.
TEST_F(DosTest, AMixedCaseNameIsFoundUpperCasedBeforeItsFolderIsRead) {
  auto& dos = pc::M().dos;
  WriteFile(root / "BBS/Mixed.Cfg", "mixed");
  int fd = -1;
  ASSERT_EQ(dos.Open("C:\\BBS\\Config.1", pc::Dos::Access::kReadWrite, fd), 0);
  ::close(fd);
  EXPECT_EQ(dos.ListedFolders(), 0u);
  EXPECT_EQ(ReadFile(Resolve("C:\\BBS\\Config.1").host), "config");
  EXPECT_EQ(dos.ListedFolders(), 1u);
  EXPECT_EQ(ReadFile(Resolve("c:\\bbs\\mixed.cfg").host), "mixed");
  EXPECT_EQ(Resolve("C:\\BBS\\Config.9").error, 2);
  EXPECT_EQ(Resolve("C:\\BBS\\Config.1\\X").error, 3);

  // Neither the name nor its upper-cased form on disk: found by reading.
  pc::MachineConfig config;
  config.drives = {{'C', root.path()}};
  testing_support::FreshMachine(config);
  EXPECT_EQ(ReadFile(pc::M().dos.Resolve("C:\\BBS\\mixed.cfg").host), "mixed");
  EXPECT_EQ(pc::M().dos.ListedFolders(), 1u);
}

// A folder of many names: each is found in any case, exact names first,
// and names it does not hold are absent.
TEST(DosListingTest, AFolderOfManyNamesFindsEachInAnyCase) {
  TempDir root;
  constexpr int kNames = 1500;
  for (int n = 1; n <= kNames; ++n) WriteFile(root / ("NODE." + std::to_string(n)), std::to_string(n));
  WriteFile(root / "Twin.Txt", "mixed");
  WriteFile(root / "TWIN.TXT", "upper");
  pc::MachineConfig config;
  config.drives = {{'C', root.path()}};
  testing_support::FreshMachine(config);
  auto& dos = pc::M().dos;
  for (int n = 1; n <= kNames; ++n) {
    const std::string spelt = (n % 3 == 0 ? "node." : n % 3 == 1 ? "Node." : "NODE.") + std::to_string(n);
    pc::DosResult r = dos.Resolve("C:\\" + spelt);
    ASSERT_EQ(r.error, 0) << spelt;
    ASSERT_EQ(ReadFile(r.host), std::to_string(n)) << spelt;
  }
  EXPECT_EQ(dos.ListedFolders(), 1u);
  EXPECT_EQ(dos.Resolve("C:\\Node.0").error, 2);
  EXPECT_EQ(dos.Resolve("C:\\node.1501").error, 2);
  EXPECT_EQ(ReadFile(dos.Resolve("C:\\Twin.Txt").host), "mixed");
  EXPECT_EQ(ReadFile(dos.Resolve("C:\\TWIN.TXT").host), "upper");
  EXPECT_EQ(dos.Resolve("C:\\twin.txt").error, 0);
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

// A file made whole by its name, as where the file system has no unnamed
// files: nothing is left beside it, a name that exists is kept as it was,
// and a hidden name that a killed process left is cleared by the next making.
TEST(CreateWholeByNameTest, TheFileAppearsWholeAndNothingIsLeftBeside) {
  testing_support::TempDir dir;
  auto names = [&] {
    std::vector<std::string> v;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
  };
  const std::string record(106, 'A');
  EXPECT_EQ(pc::CreateWholeByName(dir.path(), "NODE.3", record.data(), record.size()), 0);
  EXPECT_EQ(ReadFile(dir / "NODE.3"), record);
  EXPECT_EQ(names(), std::vector<std::string>{"NODE.3"});
  EXPECT_EQ(pc::CreateWholeByName(dir.path(), "NODE.3", "xy", 2), 80);
  EXPECT_EQ(ReadFile(dir / "NODE.3"), record);
  EXPECT_EQ(names(), std::vector<std::string>{"NODE.3"});

  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const std::string dead = ".NODE.4." + std::to_string(gone) + ".new",
                    alive = ".NODE.4." + std::to_string(::getppid()) + ".new";
  testing_support::WriteFile(dir / dead, "half");
  testing_support::WriteFile(dir / alive, "half");
  EXPECT_EQ(pc::CreateWholeByName(dir.path(), "NODE.4", record.data(), record.size()), 0);
  EXPECT_EQ(names(), (std::vector<std::string>{alive, "NODE.3", "NODE.4"}));
  EXPECT_EQ(pc::CreateWholeByName(dir / "none", "NODE.5", record.data(), record.size()), 2);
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
  pc::TestTime().Advance(pc::ListingTrust::kFreshNanos + 50000000);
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

// The listing cache's decision by transition table: each step reads the
// folder, asks about a name it does not hold, or moves host time, and the
// table gives the answer.
enum class ListingOp { kRead, kAsk, kAnswered, kWait };

struct ListingStep {
  ListingOp op;
  int stamp = 0;            // kRead, kAsk: which folder stamp (kStamps)
  const char* name = "";    // kAsk, kAnswered
  std::uint64_t nanos = 0;  // kWait
  bool expect = false;      // kRead: final; kAsk: says absent
};

constexpr std::int64_t kRealNow = 1700000000;  // seconds: host time at the start of every table
// 0 and 1: one folder, fine stamps a change apart; 2: coarse (whole
// seconds); 3: stamp 0's time on another folder; 4 and 5: coarse, ten
// minutes old and a second short of that.
const pc::FolderStamp kStamps[] = {
    {7, kRealNow - 5, 123456789}, {7, kRealNow - 5, 123456790}, {7, kRealNow - 5, 0},
    {8, kRealNow - 5, 123456789}, {7, kRealNow - 600, 0},       {7, kRealNow - 599, 0},
};

ListingStep Read(int stamp, bool final) { return {ListingOp::kRead, stamp, "", 0, final}; }
ListingStep Ask(int stamp, const char* name, bool absent) { return {ListingOp::kAsk, stamp, name, 0, absent}; }
ListingStep Answered(const char* name) { return {ListingOp::kAnswered, 0, name}; }
ListingStep Wait(std::uint64_t nanos) { return {ListingOp::kWait, 0, "", nanos}; }

struct ListingTable {
  const char* name;
  std::vector<ListingStep> steps;
};
void PrintTo(const ListingTable& t, std::ostream* os) { *os << t.name; }

class ListingTrustTest : public testing::TestWithParam<ListingTable> {};

TEST_P(ListingTrustTest, EachStepAnswersAsTheTableSays) {
  pc::SteppedTime host_time(kRealNow * 1000000000);
  pc::ListingTrust trust;
  int n = 0;
  for (const ListingStep& s : GetParam().steps) {
    ++n;
    switch (s.op) {
      case ListingOp::kRead:
        trust.Read(kStamps[s.stamp], host_time);
        EXPECT_EQ(trust.final(), s.expect) << "step " << n;
        break;
      case ListingOp::kAsk:
        EXPECT_EQ(trust.SaysAbsent(kStamps[s.stamp], s.name, host_time), s.expect) << "step " << n;
        break;
      case ListingOp::kAnswered:
        trust.Answered(s.name);
        break;
      case ListingOp::kWait:
        host_time.Advance(s.nanos);
        break;
    }
  }
}

constexpr std::uint64_t kMs = 1000000;
constexpr std::uint64_t kFresh = pc::ListingTrust::kFreshNanos;

INSTANTIATE_TEST_SUITE_P(
    Tables, ListingTrustTest,
    testing::Values(
        ListingTable{"NothingReadSaysNothing", {Ask(0, "NODE.2", false)}},
        // A stamp of nanoseconds has stood long enough after 100 ms, one of
        // whole seconds after 3 s; from then on the reading says absent for
        // good, however often asked and however late.
        ListingTable{"AFineStampSettlesInATenthOfASecond",
                     {Read(0, false), Wait(100 * kMs - 1), Read(0, false), Wait(1), Read(0, true), Wait(kFresh),
                      Ask(0, "NODE.2", true), Ask(0, "NODE.2", true), Ask(0, "node.2", true)}},
        ListingTable{"ACoarseStampSettlesInThreeSeconds",
                     {Read(2, false), Wait(3000 * kMs - 1), Read(2, false), Wait(1), Read(2, true)}},
        // What settles is the stamp: a change seen starts the wait again.
        ListingTable{"AChangedStampWaitsAgain",
                     {Read(0, false), Wait(100 * kMs), Read(1, false), Wait(100 * kMs - 1), Read(1, false), Wait(1),
                      Read(1, true)}},
        // A final word holds only while the folder's stamp is the one read.
        ListingTable{"AFinalReadingSaysNothingOfAChangedFolder",
                     {Read(0, false), Wait(100 * kMs), Read(0, true), Ask(1, "NODE.2", false), Ask(3, "NODE.2", false),
                      Ask(0, "NODE.2", true)}},
        // Not yet settled: a fresh reading answers for each name once, in
        // any case, and a new reading may again.
        ListingTable{"AFreshReadingAnswersOncePerName",
                     {Read(2, false), Ask(2, "Node.2", true), Ask(2, "NODE.2", false), Ask(2, "NODE.3", true),
                      Ask(1, "NODE.4", false), Read(2, false), Ask(2, "node.2", true)}},
        ListingTable{"AReadingAnswersOnlyWhileFresh",
                     {Read(2, false), Wait(kFresh - 1), Ask(2, "NODE.2", true), Wait(1), Ask(2, "NODE.3", false)}},
        // A name the reading was made for and did not hold has had its
        // answer; on a final reading that changes nothing.
        ListingTable{"ANameAnsweredByAFreshReadingIsNotAnsweredAgain",
                     {Read(2, false), Answered("node.4"), Ask(2, "NODE.4", false), Ask(2, "NODE.5", true)}},
        ListingTable{"ANameAnsweredByAFinalReadingStaysAbsent",
                     {Read(0, false), Wait(100 * kMs), Read(0, true), Answered("NODE.4"), Ask(0, "NODE.4", true)}},
        // Ten minutes old by the host's real time: final at once.
        ListingTable{"AStampTenMinutesOldIsFinalAtOnce",
                     {Read(4, true), Ask(4, "NODE.2", true), Read(5, false), Wait(1000 * kMs), Read(5, true)}}),
    [](const auto& test) { return std::string(test.param.name); });

class DosCacheTest : public testing::Test {
 protected:
  void SetUp() override {
    pc::MachineConfig c;
    c.cwd = dir.path();
    testing_support::FreshMachine(c);
  }
  TempDir dir;
};

TEST_F(DosCacheTest, AFileMadeAfterItWasLookedForIsFound) {
  std::filesystem::create_directories(dir / "NODES");
  // An old, quiet folder: its listing may say for sure what is not there.
  struct timespec old[2] = {{1000000, 0}, {1000000, 0}};
  ::utimensat(AT_FDCWD, (dir / "NODES").c_str(), old, 0);
  EXPECT_FALSE(pc::M().dos.FileExists("nodes\\Node.5"));
  EXPECT_FALSE(pc::M().dos.FileExists("nodes\\Node.5"));
  WriteFile(dir / "NODES/NODE.5", "x");
  EXPECT_TRUE(pc::M().dos.FileExists("nodes\\Node.5"));
  std::filesystem::remove(dir / "NODES/NODE.5");
  EXPECT_FALSE(pc::M().dos.FileExists("nodes\\Node.5"));
  // Renamed in another case: found by its new name only.
  WriteFile(dir / "NODES/node.6", "x");
  EXPECT_TRUE(pc::M().dos.FileExists("NODES\\NODE.6"));
  std::filesystem::rename(dir / "NODES/node.6", dir / "NODES/Node.7");
  EXPECT_FALSE(pc::M().dos.FileExists("NODES\\NODE.6"));
  EXPECT_TRUE(pc::M().dos.FileExists("NODES\\NODE.7"));
}

TEST_F(DosCacheTest, ReadOnlyFilesAreRefusedForWritingEvenToRoot) {
  WriteFile(dir / "DOOR.REC", "old");
  ::chmod((dir / "DOOR.REC").c_str(), 0444);
  rtl::File f;
  EXPECT_EQ(f.TryOpen("door.rec", rtl::OpenMode::kReadWrite), 5);
  EXPECT_EQ(f.TryCreate("door.rec"), 5);
  EXPECT_EQ(f.TryOpen("door.rec", rtl::OpenMode::kReadOnly), 0);
  f.TryClose();
  const std::uint8_t bytes[] = {'n', 'e', 'w'};
  EXPECT_EQ(rtl::TryWriteWholeFile("door.rec", bytes), 5);
  EXPECT_EQ(testing_support::ReadFile(dir / "DOOR.REC"), "old");
}

// FAT, SMB and NFS shares and ext4 with small inodes keep whole seconds (FAT
// two), so a folder can change without its time stamp changing.
class CoarseStampTest : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(CoarseStampTest, ANodeFileThatCameBackIsNeverShownMissing) {
  testing_support::ScratchMount disk = testing_support::ScratchMount::Image(8192, GetParam());
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  std::filesystem::create_directories(disk / "NODES");
  for (int n = 1; n <= 8; ++n) WriteFile(disk / ("NODES/NODE." + std::to_string(n)), std::string(106, 'n'));
  pc::MachineConfig c;
  c.drives['C'] = disk.path();
  testing_support::FreshMachine(c);
  pc::SteppedTime& host_time = pc::TestTime();
  // The folder's stamp as the file system would give a change made now by
  // the host time the cache sees (which only the test moves): whole seconds,
  // or two on FAT, which the file system rounds to itself.
  auto changed = [&] {
    timespec stamp[2] = {{static_cast<time_t>(host_time.RealTimeNanos() / 1000000000), 0}, {0, 0}};
    stamp[1] = stamp[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, (disk / "NODES").c_str(), stamp, 0), 0);
  };
  changed();
  auto present = [](int n) {
    rtl::File f;
    return f.TryOpen("C:\\NODES\\Node." + std::to_string(n), rtl::OpenMode::kReadOnly) == 0;
  };
  // Gone and back within the folder's time stamp, at several points of a
  // second: found each time it is there.
  for (int trial = 0; trial < 10; ++trial) {
    std::filesystem::remove(disk / "NODES/NODE.5");
    changed();
    EXPECT_FALSE(present(5)) << trial;
    EXPECT_FALSE(present(5)) << trial;
    EXPECT_TRUE(present(4)) << trial;
    WriteFile(disk / "NODES/NODE.5", std::string(106, 'n'));
    changed();
    EXPECT_TRUE(present(5)) << trial;
    host_time.Advance(130000000);
  }
  // Gone long enough for the listing to be trusted, then back.
  std::filesystem::remove(disk / "NODES/NODE.6");
  changed();
  for (int i = 0; i < 35; ++i) {
    EXPECT_FALSE(present(6));
    host_time.Advance(100000000);
  }
  WriteFile(disk / "NODES/NODE.6", std::string(106, 'n'));
  changed();
  EXPECT_TRUE(present(6));
  EXPECT_TRUE(present(5));
  EXPECT_FALSE(present(9));
}

INSTANTIATE_TEST_SUITE_P(FileSystems, CoarseStampTest,
                         testing::Values(std::vector<std::string>{"mkfs.ext4", "-q", "-I", "128"},
                                         std::vector<std::string>{"mkfs.vfat"}),
                         [](const auto& test) { return test.index == 0 ? "Ext4SmallInodes" : "Vfat"; });


// A view on a drive: each name of its root lives where the host places it.
class SplitView : public pc::FolderView {
 public:
  SplitView(std::string records, std::string nodes) : records_(std::move(records)), nodes_(std::move(nodes)) {}
  std::string FolderFor(std::string_view name) override {
    ++asked;
    std::string up;
    for (char c : name) up += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return up.rfind("NODE.", 0) == 0 ? nodes_ : records_;
  }
  int asked = 0;

 private:
  std::string records_, nodes_;
};

TEST_F(DosTest, AViewPlacesEachNameOfItsRootOnItsOwn) {
  TempDir records, nodes;
  WriteFile(records / "VHDOOR.1", "door");
  WriteFile(nodes / "NODE.2", "two");
  SplitView view(records.path(), nodes.path());
  auto& dos = pc::M().dos;
  // Over a mapped drive too: the view stands before the drive's folder.
  dos.SetView('c', &view);
  // One after the other through the same text before the name: the second
  // must not take the first one's folder.
  EXPECT_EQ(Resolve("C:\\Vhdoor.1").host, records / "VHDOOR.1");
  EXPECT_EQ(Resolve("C:\\NODE.2").host, nodes / "NODE.2");
  EXPECT_EQ(Resolve("c:\\\\vhdoor.1").host, records / "VHDOOR.1");
  EXPECT_EQ(Resolve("C:\\NODE.3").error, 2);
  EXPECT_EQ(Resolve("C:\\BBS\\CONFIG.1").error, 3) << "only the root has files";
  EXPECT_EQ(Resolve("C:").host, records.path());
  // A file made through the view lands where it places the name.
  EXPECT_EQ(rtl::TryWriteWholeFile("C:\\NODE.1", std::vector<std::uint8_t>{'o', 'n', 'e'}), 0);
  EXPECT_EQ(ReadFile(nodes / "NODE.1"), "one");
  EXPECT_FALSE(testing_support::Exists(records / "NODE.1"));
  int fd = -1;
  ASSERT_EQ(dos.Create("C:\\VHDOOR.1", fd), 0);
  ::close(fd);
  EXPECT_EQ(ReadFile(records / "VHDOOR.1"), "");
  EXPECT_GT(view.asked, 6);
  // Taken off, the drive's own folder is back.
  dos.SetView('C', nullptr);
  EXPECT_EQ(std::filesystem::path(Resolve("C:\\BBS\\CONFIG.1").host), std::filesystem::path(root / "BBS/CONFIG.1"));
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
