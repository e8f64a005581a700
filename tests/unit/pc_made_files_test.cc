// Files a host folder shows that are made as they are read: which opens they
// serve, and how they read through the run-time's files.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "rtl/files.h"
#include "support/fresh_machine.h"
#include "support/temp_dir.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Makes "MADE.n" as "made n, look k", k counting the files made.
class Maker : public pc::MadeFiles {
 public:
  // Only the all-upper and all-lower spellings of the prefix match. A declined name leaves both
  // content and looks alone, so looks counts files made, not questions asked.
  bool Make(std::string_view name, std::string& content) override {
    if (name.substr(0, 5) != "MADE." && name.substr(0, 5) != "made.") return false;
    content = "made " + std::string(name.substr(5)) + ", look " + std::to_string(++looks);
    return true;
  }
  int looks = 0;
};

class MadeFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root / "BBS/Nodes");
    WriteFile(root / "BBS/Nodes/VHDOOR.1", "door");
    // The maker claims this name too, so the text read back tells which of the two served an open.
    WriteFile(root / "BBS/Nodes/MADE.9", "on disk");
    pc::MachineConfig config;
    config.drives = {{'C', root.path()}};
    config.cwd = root / "BBS";
    testing_support::FreshMachine(config);
    // Must follow FreshMachine: a fresh machine starts with no maker, so one set earlier would be
    // lost.
    pc::M().dos.SetMadeFiles(root / "BBS/Nodes", &maker);
  }
  // What a read-only open reads to the end.
  std::string Read(const std::string& path, int* error = nullptr) {
    rtl::File f;
    int e = f.TryOpen(path, rtl::OpenMode::kReadOnly);
    // Set on success too, as 0; a failed open and an empty file both return an empty string, and
    // only this tells them apart.
    if (error) *error = e;
    if (e) return {};
    std::string got;
    // One byte at a time, because a block read that runs past the end fails; a larger block would
    // lose a shorter tail.
    std::uint8_t b;
    while (f.TryBlockRead(std::span<std::uint8_t>(&b, 1)) == 0) got += static_cast<char>(b);
    f.Close();
    return got;
  }
  TempDir root;
  Maker maker;
};

TEST_F(MadeFilesTest, AReadOfTheFolderIsMadeEveryTime) {
  EXPECT_EQ(Read("C:\\BBS\\NODES\\MADE.1"), "made 1, look 1");
  EXPECT_EQ(Read("c:/bbs//nodes/made.2"), "made 2, look 2") << "any way of writing the folder";
  EXPECT_EQ(Read("NODES\\MADE.1"), "made 1, look 3") << "relative to the current folder";
  EXPECT_EQ(Read("C:\\BBS\\NODES\\MADE.9"), "made 9, look 4") << "before the folder's own file";
  EXPECT_EQ(Read("C:\\BBS\\NODES\\VHDOOR.1"), "door") << "a name the maker declines";
  int error = 0;
  EXPECT_EQ(Read("C:\\BBS\\NODES\\OTHER.1", &error), "");
  EXPECT_EQ(error, 2);
  std::filesystem::create_directories(root / "BBS/Other");
  EXPECT_EQ(Read("C:\\BBS\\OTHER\\MADE.1", &error), "");
  EXPECT_EQ(error, 2) << "another folder makes nothing";
  // Six names were tried after the first look, but declined ones do not count, and MADE.1 in the
  // other folder would have made this 5 had the maker been asked.
  EXPECT_EQ(maker.looks, 4);
}

TEST_F(MadeFilesTest, TheSameFolderByAnotherName) {
  // The link's path text differs from the folder given to SetMadeFiles, so comparing paths as
  // written would miss it.
  std::filesystem::create_directory_symlink(root / "BBS/Nodes", root / "BBS/Linked");
  EXPECT_EQ(Read("C:\\BBS\\LINKED\\MADE.3"), "made 3, look 1");
}

TEST_F(MadeFilesTest, WritingGoesToTheFolder) {
  rtl::File f;
  ASSERT_EQ(f.TryCreate("C:\\BBS\\NODES\\MADE.5"), 0);
  const std::uint8_t b[] = {'x', 'y'};
  ASSERT_EQ(f.TryWrite(b), 0);
  f.Close();
  EXPECT_EQ(ReadFile(root / "BBS/Nodes/MADE.5"), "xy");
  ASSERT_EQ(f.TryOpen("C:\\BBS\\NODES\\MADE.9", rtl::OpenMode::kReadWrite), 0);
  std::uint8_t got[7];
  ASSERT_EQ(f.TryBlockRead(got), 0);
  EXPECT_EQ(std::string(got, got + 7), "on disk") << "read and write: the folder's own file";
  f.Close();
  EXPECT_EQ(maker.looks, 0);
  // The file just written holds "xy", yet a read-only open still gets the made text; the look is 1
  // because neither open for writing asked the maker.
  EXPECT_EQ(Read("C:\\BBS\\NODES\\MADE.5"), "made 5, look 1");
}

TEST_F(MadeFilesTest, ReadsLikeAFile) {
  rtl::File a, b;
  ASSERT_EQ(a.TryOpen("C:\\BBS\\NODES\\MADE.1", rtl::OpenMode::kReadOnly), 0);
  ASSERT_EQ(b.TryOpen("C:\\BBS\\NODES\\MADE.2", rtl::OpenMode::kReadOnly), 0);
  // The made text is 14 bytes: 4 and then 10 use up a exactly, while b has 10 left when 20 are
  // asked for.
  std::uint8_t four[4], rest[10], past[20];
  ASSERT_EQ(a.TryBlockRead(four), 0);
  ASSERT_EQ(b.TryBlockRead(four), 0);
  ASSERT_EQ(a.TryBlockRead(rest), 0);
  EXPECT_EQ(std::string(rest, rest + 10), " 1, look 1") << "each open reads on from where it stands";
  EXPECT_EQ(b.TryBlockRead(past), 100) << "past the end";
  std::uint8_t x;
  // Error 5, access denied: a made file opened read-only refuses writes.
  EXPECT_EQ(a.TryWrite(std::span<const std::uint8_t>(&x, 1)), 5);
  a.Close();
  b.Close();
  rtl::TextReader t;
  ASSERT_EQ(t.TryOpen("C:\\BBS\\NODES\\MADE.7"), 0);
  EXPECT_EQ(t.ReadText(), "made 7, look 3");
}

TEST_F(MadeFilesTest, ManyOpenAndClosedLeaveNothingBehind) {
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(Read("C:\\BBS\\NODES\\MADE.1"), "made 1, look " + std::to_string(i + 1));
  {
    // Never closed by hand; leaving the scope has to release it. It is look 1001, which makes the
    // read after it 1002.
    rtl::File left_open;
    ASSERT_EQ(left_open.TryOpen("C:\\BBS\\NODES\\MADE.1", rtl::OpenMode::kReadOnly), 0);
  }
  EXPECT_EQ(Read("C:\\BBS\\NODES\\MADE.1"), "made 1, look 1002");
}

TEST_F(MadeFilesTest, ResetAndNoneTakeTheMakerOff) {
  pc::M().dos.SetMadeFiles(root / "BBS/Nodes", nullptr);
  EXPECT_EQ(Read("C:\\BBS\\NODES\\MADE.9"), "on disk");
  // Put back so that the fresh machine below has a maker to drop.
  pc::M().dos.SetMadeFiles(root / "BBS/Nodes", &maker);
  pc::MachineConfig config;
  config.drives = {{'C', root.path()}};
  testing_support::FreshMachine(config);
  EXPECT_EQ(Read("C:\\BBS\\NODES\\MADE.9"), "on disk");
  EXPECT_EQ(maker.looks, 0);
}

}  // namespace
