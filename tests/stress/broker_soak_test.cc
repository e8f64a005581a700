// A soak on one broker: 100 doors, each on its own door folder of one
// Synchronet BBS, while the BBS publishes 100 node changes a second for 60 s
// (a change: the node's verbose line and its status).
// At the end every door's screen shows the broker's final retained state,
// and no door's memory grew while the changes came.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e/bbs_standin.h"
#include "tools/store_builder.h"
#include "support/mosquitto_broker.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "tools/bbs_builder.h"

namespace {

using testing_support::Now;

long RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// User `user` on node `node` doing `action`, as the BBS publishes it: the
// verbose line names the user (the rows show it as the activity, the doors
// having no user files of the BBS), then the status.
void Change(testing_support::Publisher& pub, int node, int user, int action) {
  const std::string topic = "sbbs/VERT/node/" + std::to_string(node);
  pub.Publish(topic, "User " + std::to_string(user));
  pub.Publish(topic + "/status", testing_support::StatusPayload(3, static_cast<unsigned>(action), static_cast<unsigned>(user)));
}

// What a row shows of the user: the activity text, in the info column.
std::string Cell(const std::string& user) { return "| " + user + " "; }

// The row of node n on a screen, found by its node column.
std::string RowOf(const std::vector<std::string>& screen, int n) {
  const std::string key = n < 10 ? "|0" + std::to_string(n) + "|" : "|" + std::to_string(n) + "|";
  for (const std::string& r : screen)
    if (r.rfind(key, 0) == 0) return r;
  return {};
}

TEST(BrokerSoak, AHundredDoorsAHundredChangesASecondForAMinute) {
  constexpr int kDoors = 100, kNodes = 8, kRate = 100, kSeconds = 60;
  testing_support::MosquittoBroker broker;
  ASSERT_TRUE(broker.running());
  testing_support::TempDir tree;
  const std::string sbbs = tree / "sbbs";
  bbs::Filler f;
  std::string names, tab;
  for (unsigned u = 1; u <= 20; ++u) {
    names += bbs::AsString(bbs::SbbsNameRecord("User " + std::to_string(u)));
    tab += bbs::AsString(bbs::SbbsUserLine(u, "Town " + std::to_string(u), f));
  }
  bbs::WriteHostFile(sbbs + "/data/user/name.dat", names);
  bbs::WriteHostFile(sbbs + "/data/user/user.tab", tab);
  bbs::WriteHostFile(sbbs + "/ctrl/node.dab", std::string(15 * kNodes, '\0'));
  bbs::WriteHostFile(sbbs + "/node3/door32.sys", e2e::Door32Sys("0", "-1"));

  std::vector<pid_t> doors;
  for (int d = 0; d < kDoors; ++d) {
    const std::string dir = tree / ("door" + std::to_string(d));
    bbs::WriteHostFile(dir + "/pelorind.cnf", bbs::DemoCnf(30000));
    bbs::WriteHostFile(dir + "/Pelorind.Nde", bbs::DemoNde());
    bbs::WriteHostFile(dir + "/pelorind.ini", "node_count = 8\n");
    doors.push_back(testing_support::StartProgram(
        {PELORIND_BIN, "--dropfile", sbbs + "/node3/door32.sys", "--mqtt", broker.address() + "/VERT"},
        {"DOORPC_CONSOLE=control " + dir + "/sock", "DOORPC_LOG=" + dir + "/door.log", "PATH=/usr/bin:/bin"}, dir));
    ASSERT_GT(doors.back(), 0);
  }
  // Every door is up and subscribed once it shows a first change.
  testing_support::Publisher pub(broker.port());
  ASSERT_TRUE(pub.connected());
  Change(pub, 8, 20, 0);
  ASSERT_TRUE(pub.Flush());
  for (int d = 0; d < kDoors; ++d) {
    bool up = false;
    for (double until = Now() + 60; !up && Now() < until;) {
      up = RowOf(e2e::SysopScreen(tree / ("door" + std::to_string(d)) + "/sock", 5), 8).find(Cell("User 20")) !=
           std::string::npos;
      if (!up) ::usleep(100000);
    }
    ASSERT_TRUE(up) << "door " << d << ": " << testing_support::ReadFile(tree / ("door" + std::to_string(d)) + "/door.log");
  }

  std::vector<int> last_user(kNodes + 1, 0);
  last_user[8] = 20;
  std::vector<long> rss_early(kDoors, 0);
  const double t0 = Now();
  int sent = 0;
  while (sent < kRate * kSeconds) {
    const int due = std::min(static_cast<int>((Now() - t0) * kRate), kRate * kSeconds);
    for (; sent < due; ++sent) {
      const int node = 1 + sent % kNodes, user = 1 + (sent * 7) % 19;
      Change(pub, node, user, sent % 20);
      last_user[static_cast<std::size_t>(node)] = user;
    }
    pub.Flush(0.05);
    // Memory once the doors have settled into the stream.
    if (rss_early[0] == 0 && Now() - t0 > 10)
      for (int d = 0; d < kDoors; ++d) rss_early[static_cast<std::size_t>(d)] = RssKb(doors[static_cast<std::size_t>(d)]);
    ::usleep(2000);
  }
  ASSERT_TRUE(pub.Flush());
  const double took = Now() - t0;
  ::usleep(500000);
  long worst_growth = 0;
  int mismatched = 0;
  for (int d = 0; d < kDoors; ++d) {
    const pid_t pid = doors[static_cast<std::size_t>(d)];
    worst_growth = std::max(worst_growth, RssKb(pid) - rss_early[static_cast<std::size_t>(d)]);
    // The last changes are on their way to every door at once: each shows
    // them within seconds.
    std::vector<std::string> screen;
    auto shows_last = [&] {
      screen = e2e::SysopScreen(tree / ("door" + std::to_string(d)) + "/sock", 10);
      for (int n = 1; n <= kNodes; ++n)
        if (RowOf(screen, n).find(Cell("User " + std::to_string(last_user[static_cast<std::size_t>(n)]))) ==
            std::string::npos)
          return false;
      return true;
    };
    bool ok = false;
    for (const double until = Now() + 5; !(ok = shows_last()) && Now() < until;) ::usleep(100000);
    if (!ok && mismatched++ < 3) {
      std::string want, rows;
      for (int n = 1; n <= kNodes; ++n) want += " " + std::to_string(last_user[static_cast<std::size_t>(n)]);
      for (const std::string& r : screen) rows += r + "\n";
      ADD_FAILURE() << "door " << d << " does not show users" << want << ":\n" << rows;
    }
  }
  std::cout << "[ soak ] " << sent << " changes in " << took << " s to " << kDoors
            << " doors; worst memory growth " << worst_growth << " KB\n";
  EXPECT_EQ(mismatched, 0);
  EXPECT_LE(worst_growth, 512);
  for (pid_t pid : doors) ::kill(pid, SIGTERM);
  for (pid_t pid : doors) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

}  // namespace
