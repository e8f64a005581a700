// Pauses on a clock that allows slack, the folder-listing cache of the DOS
// paths, and read-only files.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "pc/machine.h"
#include "rtl/files.h"
#include "support/temp_dir.h"
#include "support/fresh_machine.h"

namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

// A manual clock that allows slack and counts its sleeps.
class SlackClock : public pc::ManualClock {
 public:
  void Sleep(std::uint64_t until, std::span<const int> readable, std::span<const int> writable) override {
    ++sleeps;
    pc::ManualClock::Sleep(until, readable, writable);
  }
  std::uint64_t PauseSlackMicros() const override { return 3000; }
  int sleeps = 0;
};

TEST(PauseTest, ARunOfShortPausesSleepsAheadButAddsUpToWhatWasAsked) {
  auto owned = std::make_unique<SlackClock>();
  SlackClock* clock = owned.get();
  pc::Machine& m = testing_support::FreshMachine({}, std::move(owned));
  for (int i = 0; i < 1000; ++i) m.Delay(1);
  // A thousand 1 ms pauses take a second, give or take the slack, in about a
  // quarter as many sleeps.
  EXPECT_GE(clock->NowMicros(), 1000000u);
  EXPECT_LE(clock->NowMicros(), 1003000u);
  EXPECT_LE(clock->sleeps, 260);
  EXPECT_GE(clock->sleeps, 240);
}

TEST(PauseTest, TimeSpentElsewhereIsNotCreditedBeyondTheSlack) {
  auto owned = std::make_unique<SlackClock>();
  SlackClock* clock = owned.get();
  pc::Machine& m = testing_support::FreshMachine({}, std::move(owned));
  m.Delay(1);
  clock->Advance(50000);  // the program drew for 50 ms
  std::uint64_t before = clock->NowMicros();
  for (int i = 0; i < 10; ++i) m.Delay(1);
  EXPECT_GE(clock->NowMicros() - before, 7000u);
}

TEST(PauseTest, WithoutSlackEveryPauseIsExact) {
  pc::Machine& m = testing_support::FreshMachine();
  for (int i = 0; i < 5; ++i) {
    std::uint64_t before = pc::TestClock().NowMicros();
    m.Delay(2);
    EXPECT_EQ(pc::TestClock().NowMicros() - before, 2000u);
  }
}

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

}  // namespace
