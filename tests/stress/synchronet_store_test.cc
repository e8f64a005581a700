// Synchronet's node.dab rewritten under its records' locks by another
// process, a thousand records a second, each in two writes with a pause
// between, while the door redraws its table from it every 100 ms for 30 s:
// no row ever shows another node's user, or a record half written.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "tools/store_builder.h"
#include "support/temp_dir.h"
#include "tools/bbs_builder.h"

// POSIX leaves this declaration to the program. posix_spawn gets it below, so the writer runs with
// the test's own environment.
extern char** environ;

namespace {

using namespace testing_support;
using namespace bbs;
constexpr int kNodes = 8;

// The two whole states the writer gives node n, as a row shows them.
bool Valid(int n, const std::string& handle, const std::string& info) {
  // For node 3 the pairs are "Node 3 A" with "Main menu SSH" and "Node 3 B" with "Paging RLogin".
  // A handle of one state beside the info of the other fails, which is how a half-written record
  // would show.
  const std::string a = "Node " + std::to_string(n) + " A", b = "Node " + std::to_string(n) + " B";
  return (handle == a && info == "Main menu SSH") || (handle == b && info == "Paging RLogin");
}

// Field k, counted from 0, starts after bar k + 1 and loses its blanks at both ends. In "|01|Node
// 1 A |", k = 1 stops after the second bar and gives "Node 1 A". A row with too few bars gives an
// empty string, which Valid refuses.
std::string Column(const std::string& row, int k) {
  std::size_t at = 0;
  for (int i = 0; i <= k; ++i) {
    at = row.find('|', at);
    if (at == std::string::npos) return {};
    ++at;
  }
  // A last field with no closing bar runs to the end of the row.
  std::size_t end = row.find('|', at);
  std::string c = row.substr(at, end == std::string::npos ? std::string::npos : end - at);
  while (!c.empty() && c.back() == ' ') c.pop_back();
  while (!c.empty() && c.front() == ' ') c.erase(0, 1);
  return c;
}

TEST(SynchronetStoreStress, ALockingWriterNeverShowsAWrongOrHalfRecord) {
  TempDir root;
  const std::string sbbs = root / "sbbs", door_dir = root / "door";
  std::filesystem::create_directories(sbbs + "/ctrl");
  std::filesystem::create_directories(sbbs + "/data/user");
  std::filesystem::create_directories(door_dir);
  Filler f;
  // Both user files are laid out for 200 users, 27 bytes each for a name and 1000 for a line. User
  // u starts at (u - 1) times that size, so user 101 has its name at byte 2700.
  std::string dab, names(200 * 27, '\0'), tab(200 * 1000, '\0');
  for (int n = 1; n <= kNodes; ++n) {
    dab += AsString(SbbsNodeBytes({3, 0, static_cast<std::uint16_t>(n), 0xFFFD, 0}, f));
    // Each node gets two users of its own, n for state A and 100 + n for state B. No user is
    // shared between nodes, so a handle on the wrong row gives itself away.
    for (int second = 0; second < 2; ++second) {
      const unsigned user = static_cast<unsigned>(second ? 100 + n : n);
      names.replace((user - 1) * 27, 27, AsString(SbbsNameRecord("Node " + std::to_string(n) + (second ? " B" : " A"))));
      tab.replace((user - 1) * 1000, 1000, AsString(SbbsUserLine(user, "Town " + std::to_string(n), f)));
    }
  }
  WriteFile(sbbs + "/ctrl/node.dab", dab);
  WriteFile(sbbs + "/data/user/name.dat", names);
  WriteFile(sbbs + "/data/user/user.tab", tab);
  WriteFile(door_dir + "/pelorind.cnf", bbs::DemoCnf(100));
  WriteFile(door_dir + "/Pelorind.Nde", bbs::DemoNde());
  // A local caller on node 1, as DOOR32.SYS gives one.
  WriteFile(door_dir + "/door32.sys", "0\n-1\n0\nSynchronet\n1\nSysop\nSysop\n100\n60\n1\n1\n");

  e2e::RunOptions opts;
  opts.args = {"--dropfile", door_dir + "/door32.sys", "--nodes", "synchronet:" + sbbs};
  opts.cwd = door_dir;
  e2e::Door door(opts);
  // The writer starts only once the last node's first state is on the screen, so the checks begin
  // from a drawn table.
  ASSERT_TRUE(door.WaitForText("Node 8 A")) << door.Stderr();

  const std::string rate = "1000", seconds = "30";
  const std::string dab_path = sbbs + "/ctrl/node.dab", nodes = std::to_string(kNodes);
  const char* argv[] = {NODE_DAB_WRITER_BIN, dab_path.c_str(), nodes.c_str(), rate.c_str(), seconds.c_str(), nullptr};
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The writer's standard output becomes the pipe, where its count of rewrites is read after it
  // ends.
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  pid_t writer;
  ASSERT_EQ(posix_spawn(&writer, NODE_DAB_WRITER_BIN, &fa, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);

  int screens = 0, rows = 0, second_states = 0;
  std::vector<std::string> bad;
  // This matches the 30 seconds given to the writer. With 20 ms of sleep per pass there are at
  // most about 1500 looks, of which the check below asks for more than 300.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    std::vector<std::string> screen = door.Screen();
    if (screen.empty()) break;
    ++screens;
    for (const std::string& row : screen) {
      // Node numbers here are below 10 and are shown with a leading zero, so this prefix picks out
      // the node rows and passes over frames and headings.
      if (row.rfind("|0", 0) != 0) continue;
      const int n = std::atoi(Column(row, 0).c_str());
      // atoi gives 0 for text that is no number, so such a row is dropped here too.
      if (n < 1 || n > kNodes) continue;
      ++rows;
      const std::string handle = Column(row, 1), info = Column(row, 4);
      // State A alone would satisfy Valid for the whole run. Counting B rows proves that the table
      // followed the file.
      if (handle.size() > 2 && handle.back() == 'B') ++second_states;
      // Ten samples are plenty for the failure message; later bad rows are not kept.
      if (!Valid(n, handle, info) && bad.size() < 10) bad.push_back(row);
    }
    ::usleep(20000);
  }
  int status = 0;
  ::waitpid(writer, &status, 0);
  char buf[64] = {};
  // The writer has ended, so its output is already waiting in the pipe. Reading one byte less than
  // buf holds keeps the final zero that atol needs.
  ssize_t got = ::read(out[0], buf, sizeof buf - 1);
  ::close(out[0]);
  const long rewrites = got > 0 ? std::atol(buf) : 0;

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(bad.empty()) << testing::PrintToString(bad);
  // The full pace would be 30 x 1000 = 30000 rewrites, so a slow host may fall to just above a
  // third of it.
  EXPECT_GT(rewrites, 10000) << "the writer kept its pace";
  EXPECT_GT(screens, 300) << "the screen was looked at all along";
  // More than half of the eight rows must be read on average: 1000 screens need over 4000 rows.
  EXPECT_GT(rows, screens * kNodes / 2) << "the rows were read";
  EXPECT_GT(second_states, 0) << "the writer's changes reached the table";
  RecordProperty("rewrites", static_cast<int>(rewrites));
  RecordProperty("rows_checked", rows);
  // The door must still take a key and end with exit code 0 after all the rewriting.
  EXPECT_TRUE(door.Key("Space"));
  EXPECT_EQ(door.WaitEnd(10), std::optional<int>(0));
}

}  // namespace
