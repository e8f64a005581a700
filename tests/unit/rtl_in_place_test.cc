// Records written in place: the file keeps its inode, links, owner and
// permissions; folders the door may not write; a full disk; names that are
// not regular files.

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "rtl/files.h"
#include "support/scratch_mount.h"
#include "support/temp_dir.h"
#include "support/fresh_machine.h"

namespace {

using testing_support::ReadFile;
using testing_support::ScratchMount;
using testing_support::TempDir;
using testing_support::WriteFile;

std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st;
}

// Runs fn in a child process as another user (when the test runs as root)
// and returns what it returned, so the door's user is not the file's owner.
int AsUser(uid_t uid, gid_t gid, const std::function<int()>& fn) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::getuid() == 0) {
      gid_t groups[] = {gid};
      if (::setgroups(1, groups) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(120);
    }
    ::_exit(fn());
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class InPlaceTest : public testing::Test {
 protected:
  void SetUp() override { PowerOnAt(dir.path()); }
  void PowerOnAt(const std::string& folder) {
    pc::MachineConfig config;
    config.drives = {{'C', folder}};
    config.cwd = folder;
    testing_support::FreshMachine(config);
  }
  TempDir dir;
};

TEST_F(InPlaceTest, TheFileKeepsItsInodeLinksAndModeAndLosesWhatLayPast) {
  WriteFile(dir / "NODE.1", "an old record that was longer than the new one");
  ::chmod((dir / "NODE.1").c_str(), 0640);
  ::link((dir / "NODE.1").c_str(), (dir / "HARD.1").c_str());
  // A sysop's RAM disk: the node folder holds a link to the real file.
  ::symlink((dir / "NODE.1").c_str(), (dir / "LINK.1").c_str());
  ino_t ino = StatOf(dir / "NODE.1").st_ino;

  EXPECT_EQ(rtl::TryWriteWholeFile("C:\\Link.1", Bytes("new record")), 0);
  EXPECT_EQ(ReadFile(dir / "NODE.1"), "new record");
  EXPECT_EQ(ReadFile(dir / "HARD.1"), "new record");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "LINK.1"));
  EXPECT_EQ(StatOf(dir / "NODE.1").st_ino, ino);
  EXPECT_EQ(StatOf(dir / "NODE.1").st_mode & 07777, 0640u);
  EXPECT_EQ(StatOf(dir / "NODE.1").st_nlink, 2u);
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"HARD.1", "LINK.1", "NODE.1"}));
}

TEST_F(InPlaceTest, AMissingFileIsMadeWholeAndAMissingFolderIsPathNotFound) {
  EXPECT_EQ(rtl::TryWriteWholeFile("C:\\Node.2", Bytes("fresh")), 0);
  EXPECT_EQ(ReadFile(dir / "Node.2"), "fresh");
  // Written again through another case: the same file, not a second one.
  EXPECT_EQ(rtl::TryWriteWholeFile("C:\\NODE.2", Bytes("again")), 0);
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"Node.2"}));
  EXPECT_EQ(ReadFile(dir / "Node.2"), "again");
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(StatOf(dir / "Node.2").st_mode & 07777, 0666u & ~mask);
  EXPECT_EQ(rtl::TryWriteWholeFile("C:\\NOFOLDER\\NODE.2", Bytes("x")), 3);
  EXPECT_EQ(rtl::TryWriteWholeFile("C:\\", Bytes("x")), 5);
}

// The BBS and the door run as different users of one group, files 664, in a
// folder the door may not write: the door rewrites the record, which stays
// the BBS's.
TEST_F(InPlaceTest, AnotherUsersGroupWritableFileInAFolderTheDoorMayNotWrite) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to hand the files to other users";
  const uid_t bbs_user = 4101, door_user = 4102;
  const gid_t group = 4100;
  ::chmod(dir.path().c_str(), 0755);  // the folder is root's: no one else may write it
  WriteFile(dir / "VHDOOR.1", "record as the BBS wrote it");
  ASSERT_EQ(::chown((dir / "VHDOOR.1").c_str(), bbs_user, group), 0);
  ::chmod((dir / "VHDOOR.1").c_str(), 0664);

  int err = AsUser(door_user, group, [] { return rtl::TryWriteWholeFile("C:\\VHDOOR.1", Bytes("door's record")); });
  EXPECT_EQ(err, 0);
  EXPECT_EQ(ReadFile(dir / "VHDOOR.1"), "door's record");
  struct stat st = StatOf(dir / "VHDOOR.1");
  EXPECT_EQ(st.st_uid, bbs_user);
  EXPECT_EQ(st.st_gid, group);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"VHDOOR.1"}));
  // Written by root: still the BBS's.
  EXPECT_EQ(rtl::TryWriteWholeFile("C:\\VHDOOR.1", Bytes("root's record")), 0);
  EXPECT_EQ(StatOf(dir / "VHDOOR.1").st_uid, bbs_user);
  // A user outside the group may not write it: access denied, file as it was.
  err = AsUser(door_user, group + 9, [] { return rtl::TryWriteWholeFile("C:\\VHDOOR.1", Bytes("stranger")); });
  EXPECT_EQ(err, 5);
  EXPECT_EQ(ReadFile(dir / "VHDOOR.1"), "root's record");
}

TEST_F(InPlaceTest, AReadOnlyFolderStillTakesTheRecord) {
  WriteFile(dir / "NODE.1", "old");
  ::chmod((dir / "NODE.1").c_str(), 0666);
  ::chmod(dir.path().c_str(), 0555);
  // As a user other than root, for whom a folder's mode means nothing.
  int err = AsUser(4102, 4100, [] { return rtl::TryWriteWholeFile("C:\\NODE.1", Bytes("new")); });
  ::chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(ReadFile(dir / "NODE.1"), "new");
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"NODE.1"}));
}

TEST_F(InPlaceTest, AFullDiskKeepsTheRecordAndMakesNothingHalf) {
  ScratchMount disk = ScratchMount::Tmpfs(64);
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  PowerOnAt(disk.path());
  std::string old_record(106, 'o'), new_record(106, 'n');
  ASSERT_EQ(rtl::TryWriteWholeFile("C:\\NODE.1", Bytes(old_record)), 0);
  // Fill the disk to the last block.
  {
    std::FILE* f = std::fopen((disk / "FILLER").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
    std::FILE* g = std::fopen((disk / "FILLER2").c_str(), "w");
    while (g && std::fputc('f', g) != EOF && std::fflush(g) == 0) {
    }
    if (g) std::fclose(g);
  }
  EXPECT_EQ(rtl::TryWriteWholeFile("C:\\NODE.1", Bytes(new_record)), 0);
  EXPECT_EQ(ReadFile(disk / "NODE.1"), new_record);
  // A record that needs a new block cannot be written, and leaves no file.
  EXPECT_EQ(rtl::TryWriteWholeFile("C:\\NODE.2", Bytes(std::string(8192, 'x'))), 101);
  EXPECT_FALSE(testing_support::Exists(disk / "NODE.2"));
  EXPECT_EQ(ReadFile(disk / "NODE.1"), new_record);
}

// A FIFO where a record or a list file is expected: access denied, at once.
TEST_F(InPlaceTest, AFifoIsAccessDeniedAndNeverWaitedOn) {
  ASSERT_EQ(::mkfifo((dir / "NODE.3").c_str(), 0666), 0);
  rtl::File f;
  EXPECT_EQ(f.TryOpen("C:\\Node.3", rtl::OpenMode::kReadOnly), 5);
  EXPECT_EQ(f.TryOpen("C:\\Node.3", rtl::OpenMode::kReadWrite), 5);
  EXPECT_EQ(f.TryCreate("C:\\Node.3"), 5);
  EXPECT_EQ(rtl::TryWriteWholeFile("C:\\NODE.3", Bytes("x")), 5);
  rtl::TextReader r;
  EXPECT_EQ(r.TryOpen("c:\\node.3"), 5);
  EXPECT_FALSE(rtl::FileExists("C:\\NODE.3"));
  // A capture file may be a character device, never a FIFO.
  rtl::TextWriter w;
  EXPECT_EQ(w.TryAppend("C:\\NODE.3"), 5);
  EXPECT_EQ(w.TryRewrite("C:\\NODE.3"), 5);
  EXPECT_EQ(w.TryAppend("/dev/null"), 0);
  EXPECT_TRUE(testing_support::Exists(dir / "NODE.3"));
}

// A node file swapped for a FIFO after its folder was listed: still access
// denied, at the open or at the read, and never a wait.
TEST_F(InPlaceTest, AFileSwappedForAFifoIsAccessDeniedAtTheLatestWhenRead) {
  WriteFile(dir / "NODE.4", std::string(106, 'n'));
  std::array<std::uint8_t, 106> rec{};
  {
    rtl::File f;
    ASSERT_EQ(f.TryOpen("C:\\Node.4", rtl::OpenMode::kReadOnly), 0);
    EXPECT_EQ(f.TryBlockRead(rec), 0);
  }
  std::filesystem::remove(dir / "NODE.4");
  ASSERT_EQ(::mkfifo((dir / "NODE.4").c_str(), 0666), 0);
  rtl::File f;
  int err = f.TryOpen("C:\\Node.4", rtl::OpenMode::kReadOnly);
  if (err == 0) err = f.TryBlockRead(rec);
  EXPECT_EQ(err, 5);
}

}  // namespace
