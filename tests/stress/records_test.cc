// Records written in place, killed at random moments: after every kill the
// file holds the old record or the new one, whole; a reader meanwhile never
// finds it empty or short; nothing is left beside it.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pc/dos.h"
#include "support/temp_dir.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool OneOf(const std::string& got, std::size_t size, char a, char b) {
  return got == std::string(size, a) || got == std::string(size, b);
}

// Another node's table, reading a node file all the while on a thread of its
// own until stopped (or destroyed), counting the reads that found it empty or
// short.
class NodeFileReader {
 public:
  explicit NodeFileReader(std::string path) : path_(std::move(path)), t_([this] { Run(); }) {}
  ~NodeFileReader() { Stop(); }
  void Stop() {
    stop_ = true;
    if (t_.joinable()) t_.join();
  }
  long reads() const { return reads_; }
  long bad_reads() const { return bad_reads_; }
  int last_bad() const { return last_bad_; }

 private:
  void Run() {
    char buf[512];
    while (!stop_) {
      int fd = ::open(path_.c_str(), O_RDONLY);
      if (fd < 0) continue;  // between a removal and the next writer
      ssize_t n = ::read(fd, buf, sizeof buf);
      ::close(fd);
      ++reads_;
      if (n != 106) {
        ++bad_reads_;
        last_bad_ = static_cast<int>(n);
      }
    }
  }
  std::string path_;
  std::atomic<bool> stop_{false};
  std::atomic<long> reads_{0}, bad_reads_{0};
  std::atomic<int> last_bad_{0};
  std::thread t_;
};

TEST(RecordKillStress, EveryKillLeavesTheOldRecordOrTheNewOneAndNothingElse) {
  TempDir tree;
  std::string nodes = tree / "NODES";
  std::filesystem::create_directories(nodes);
  WriteFile(nodes + "/NODE.1", std::string(106, 'A'));
  WriteFile(nodes + "/VHDOOR.1", std::string(1453, 'a'));

  NodeFileReader reader(nodes + "/NODE.1");

  std::mt19937 rng(20261224);
  const int runs = 400;
  int killed_writing = 0;
  for (int run = 0; run < runs; ++run) {
    // Now and then the door makes its node file anew.
    bool fresh = run % 10 == 9;
    if (fresh) std::filesystem::remove(nodes + "/NODE.1");
    pid_t pid = ::fork();
    if (pid == 0) {
      char bin[] = RECORD_WRITER_BIN;
      char* av[] = {bin, const_cast<char*>(tree.path().c_str()), nullptr};
      ::execv(bin, av);
      ::_exit(127);
    }
    ::usleep(std::uniform_int_distribution<int>(0, 3000)(rng));
    ::kill(pid, SIGKILL);
    int st = 0;
    ::waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFSIGNALED(st) || (WIFEXITED(st) && WEXITSTATUS(st) != 127)) << "the writer did not start";
    if (WIFSIGNALED(st)) ++killed_writing;

    std::vector<std::string> names = Entries(nodes);
    if (fresh && names.size() == 1) {
      // Killed before it made the node file: no file, not an empty one.
      EXPECT_EQ(names, (std::vector<std::string>{"VHDOOR.1"})) << "run " << run;
      // Put back whole, as the writer does, so the reader meets no half file.
      WriteFile(tree / "NODE.tmp", std::string(106, 'A'));
      std::filesystem::rename(tree / "NODE.tmp", nodes + "/NODE.1");
      continue;
    }
    ASSERT_EQ(names, (std::vector<std::string>{"NODE.1", "VHDOOR.1"})) << "run " << run;
    ASSERT_TRUE(OneOf(ReadFile(nodes + "/NODE.1"), 106, 'A', 'B')) << "run " << run;
    ASSERT_TRUE(OneOf(ReadFile(nodes + "/VHDOOR.1"), 1453, 'a', 'b')) << "run " << run;
  }
  reader.Stop();
  EXPECT_GT(killed_writing, runs / 2);
  EXPECT_GT(reader.reads(), runs);
  EXPECT_EQ(reader.bad_reads(), 0) << "of " << reader.reads() << " reads, the last of " << reader.last_bad()
                                    << " bytes";
}

// A node file made anew where the file system has no unnamed files (NFS,
// SMB, vfat), the maker killed at random moments: the name is there whole or
// not at all, and a reader never finds it empty or short.
TEST(RecordKillStress, ANodeFileMadeByNameIsWholeOrAbsentAtEveryKill) {
  TempDir tree;
  const std::string dir = tree / "NODES", path = dir + "/NODE.1";
  std::filesystem::create_directories(dir);
  const std::string record(106, 'A');
  NodeFileReader reader(path);
  std::mt19937 rng(20261225);
  const int runs = 1000;
  int whole = 0, absent = 0;
  for (int run = 0; run < runs; ++run) {
    ::unlink(path.c_str());
    pid_t pid = ::fork();
    if (pid == 0) _exit(pc::CreateWholeByName(dir, "NODE.1", record.data(), record.size()));
    ::usleep(std::uniform_int_distribution<int>(0, 400)(rng));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      ++absent;
      continue;
    }
    ASSERT_EQ(ReadFile(path), record) << "run " << run;
    ++whole;
  }
  reader.Stop();
  // Some kills came before the name, some after: both ends were met.
  EXPECT_GT(whole, 0);
  EXPECT_GT(absent, 0);
  EXPECT_EQ(reader.bad_reads(), 0) << "of " << reader.reads() << " reads";
  // The hidden names the killed makers left go with the next making.
  ASSERT_EQ(pc::CreateWholeByName(dir, "NODE.2", record.data(), record.size()), 0);
  ASSERT_EQ(pc::CreateWholeByName(dir, "NODE.1", record.data(), record.size()) % 80, 0);
  std::vector<std::string> left = Entries(dir);
  EXPECT_EQ(left, (std::vector<std::string>{"NODE.1", "NODE.2"}));
}

}  // namespace
