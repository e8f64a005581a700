// Each BBS's own nodes in the table, the door launched as that BBS launches
// it and reading that BBS's record of who is online: what the caller's
// terminal shows, that a change shows at the next redraw, that a web server
// that stalls holds no redraw, and that no file of the BBS is written.

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e/bbs_standin.h"
#include "support/http_stub.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "tools/bbs_builder.h"
#include "tools/store_builder.h"

namespace {

using namespace bbs;
using testing_support::Now;

std::string Rows(const std::vector<std::string>& rows) {
  std::string s;
  for (const std::string& r : rows) s += r + "\n";
  return s;
}

// The handle and info columns of node n's row ("|0n| handle | location |
// action | info |"), trimmed; empty when the screen has no such row.
struct Row {
  std::string handle, location, info;
  bool operator==(const Row&) const = default;
};
std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  return s;
}
std::optional<Row> RowOf(const std::vector<std::string>& screen, int n) {
  const std::string start = "|0" + std::to_string(n) + "|";
  for (const std::string& r : screen) {
    if (r.rfind(start, 0) != 0) continue;
    std::vector<std::string> cols;
    std::size_t at = 0;
    while ((at = r.find('|', at)) != std::string::npos) {
      std::size_t end = r.find('|', at + 1);
      if (end == std::string::npos) break;
      cols.push_back(Trimmed(r.substr(at + 1, end - at - 1)));
      at = end;
    }
    if (cols.size() >= 5) return Row{cols[1], cols[2], cols[4]};
  }
  return std::nullopt;
}
std::ostream& operator<<(std::ostream& o, const Row& r) {
  return o << "{" << r.handle << " | " << r.location << " | " << r.info << "}";
}

void WriteSynchronet(const std::string& dir, const std::vector<SbbsNode>& nodes) {
  Filler f;
  std::string dab;
  for (const SbbsNode& n : nodes) dab += AsString(SbbsNodeBytes(n, f));
  WriteHostFile(dir + "/ctrl/node.dab", dab);
}

void WriteSynchronetUsers(const std::string& dir) {
  Filler f;
  const std::vector<std::pair<std::string, std::string>> users = {
      {"The Sysop", "Local console"}, {"Night Owl", "Harbour Town"}, {"Quill", "Lower Fenwick"}, {"Shadow", "Unknown"}};
  std::string names, tab;
  for (unsigned u = 1; u <= users.size(); ++u) {
    names += AsString(SbbsNameRecord(users[u - 1].first));
    tab += AsString(SbbsUserLine(u, users[u - 1].second, f));
  }
  WriteHostFile(dir + "/data/user/name.dat", names);
  WriteHostFile(dir + "/data/user/user.tab", tab);
}

// The table as the caller's terminal shows it, once the row of node 1 says
// `until` (the table may have been drawn before the store changed).
std::vector<std::string> CallerTableWith(e2e::RunningDoor& door, int rows, int node, const std::string& until,
                                         double seconds = 10) {
  const double end = Now() + seconds;
  std::vector<std::string> screen;
  while (Now() < end) {
    door.ReadUntil("\x01none\x01", 0.3);  // what a moment brings
    screen = door.Screen(rows);
    if (auto r = RowOf(screen, node); r && r->handle.find(until) != std::string::npos) return screen;
    if (auto r = RowOf(screen, node); r && r->info.find(until) != std::string::npos) return screen;
  }
  return screen;
}

struct Launched {
  e2e::DropFileBbs bbs;
  std::unique_ptr<e2e::RunningDoor> door;
  int rows = 24;
};

// Synchronet's Socket I/O: a loopback pair, the door's end as descriptor 5.
void LaunchSynchronetSocket(Launched& l, const std::string& nodes) {
  int bbs_end = -1, door_end = -1;
  ASSERT_TRUE(e2e::LoopbackPair(bbs_end, door_end));
  const std::string drop = l.bbs.WriteDropFile("door32.sys", e2e::Door32Sys("2", "5"));
  e2e::DoorLaunch how;
  how.cwd = l.bbs.DoorDir();
  how.env = {{"DOORPC_LOG", l.bbs.LogPath()}};
  how.args = {"--dropfile", drop, "--nodes", nodes};
  how.socket_fd = door_end;
  how.as_fd = 5;
  l.door = std::make_unique<e2e::RunningDoor>(how);
  ::close(door_end);
  l.door->SetLine(bbs_end);
}

TEST(BbsNodesTest, SynchronetSocketIoShowsThatBbsNodes) {
  Launched l;
  const std::string sbbs = l.bbs.BbsDir() + "/sbbs";
  const std::uint16_t anon = 1;
  WriteSynchronet(sbbs, {{3, 0, 1, 0},
                         {3, 1, 2, 0xFFFD},
                         {3, 8, 3, 0xFFFF},  // the caller's node: in a door
                         {3, 0, 4, 0xFFFF, anon},
                         {0}});
  WriteSynchronetUsers(sbbs);
  ASSERT_NO_FATAL_FAILURE(LaunchSynchronetSocket(l, "synchronet:" + sbbs));
  std::vector<std::string> screen = CallerTableWith(*l.door, l.rows, 1, "The Sysop");
  const std::vector<Row> want = {{"The Sysop", "Local console", "Main menu Local"},
                                 {"Night Owl", "Harbour Town", "Reading msgs"},
                                 {"Quill", "Lower Fenwick", "External prog"},
                                 {"Hidden user", "Hidden user", "Main menu"},
                                 {"Waiting for call", "-", "Awaiting call"}};
  for (int n = 1; n <= 5; ++n) {
    auto r = RowOf(screen, n);
    ASSERT_TRUE(r) << n << "\n" << Rows(screen) << l.bbs.Log();
    EXPECT_EQ(*r, want[static_cast<std::size_t>(n - 1)]) << n << "\n" << Rows(screen);
  }
  EXPECT_FALSE(RowOf(screen, 6)) << "node.dab holds five nodes\n" << Rows(screen);
  std::string which;
  EXPECT_TRUE(l.bbs.BbsFilesUnchanged(&which)) << which;

  // Node 5 logs on: the next redraw shows it.
  WriteSynchronet(sbbs, {{3, 0, 1, 0}, {3, 1, 2, 0xFFFD}, {3, 8, 3, 0xFFFF}, {3, 0, 4, 0xFFFF, anon}, {3, 23, 2, 0xFFFE}});
  const std::string dab = testing_support::ReadFile(sbbs + "/ctrl/node.dab");
  screen = CallerTableWith(*l.door, l.rows, 5, "Night Owl");
  ASSERT_TRUE(RowOf(screen, 5)) << Rows(screen);
  EXPECT_EQ(*RowOf(screen, 5), (Row{"Night Owl", "Harbour Town", "Paging RLogin"})) << Rows(screen);

  ASSERT_TRUE(l.door->Send("x"));
  EXPECT_EQ(l.door->WaitExit(), std::optional<int>(0)) << l.bbs.Log();
  EXPECT_EQ(testing_support::ReadFile(sbbs + "/ctrl/node.dab"), dab) << "never written";
  EXPECT_EQ(l.bbs.Log().find("Runtime error"), std::string::npos) << l.bbs.Log();
}

// ENiGMA's standard I/O launch, its nodes from a web server in the test that
// serves its node list, then stalls, then errs, then comes back.
TEST(BbsNodesTest, EnigmaShowsItsNodeListAndGoesOnWithoutIt) {
  testing_support::HttpStub web;
  web.Serve(200, R"({"data": [
    {"node": 1, "authenticated": true, "action": "Message Area", "isSecure": true, "username": "Zoë",
     "location": "Málaga", "timeOnMinutes": 3},
    {"node": 3, "authenticated": true, "action": "Doors", "isSecure": false, "username": "Night Owl"},
    {"node": 4, "authenticated": false, "action": "Login", "isSecure": false}
  ], "meta": {"count": 3}})");
  e2e::DropFileBbs bbs;
  // The sysop's settings name the store, and the node count ENiGMA does not say.
  bbs.WriteSettings("nodes = enigma:" + web.Url() + "\nnode_count = 4\n");
  const std::string drop = bbs.WriteDropFile("DOOR32.SYS", e2e::Door32Sys("2", "-1", "\r\n", "546"));
  e2e::DoorLaunch how;
  how.cwd = bbs.DoorDir();
  how.env = {{"DOORPC_LOG", bbs.LogPath()}};
  how.args = {"--dropfile", drop};
  how.pty = true;
  how.rows = 25;
  e2e::RunningDoor door(how);
  std::vector<std::string> screen = CallerTableWith(door, 25, 1, "Zo");
  const std::vector<Row> want = {{"Zo\xc3\xab", "M\xc3\xa1laga", "Message Area"},
                                 {"Waiting for call", "-", "Awaiting call"},
                                 {"Night Owl", "-", "Doors"},
                                 {"Waiting for call", "-", "Logging on"}};
  for (int n = 1; n <= 4; ++n) {
    auto r = RowOf(screen, n);
    ASSERT_TRUE(r) << n << "\n" << Rows(screen) << bbs.Log();
    EXPECT_EQ(*r, want[static_cast<std::size_t>(n - 1)]) << n << "\n" << Rows(screen);
  }
  // Stalled, then failing: the rows say unknown and the door redraws on.
  web.Stall();
  screen = CallerTableWith(door, 25, 1, "Unknown");
  EXPECT_EQ(*RowOf(screen, 3), (Row{"Waiting for call", "-", "Unknown"})) << Rows(screen);
  web.Serve(500, R"({"title": "Internal Server Error"})");
  const int answered = web.answered();
  screen = CallerTableWith(door, 25, 1, "Unknown");
  for (double until = Now() + 10; web.answered() == answered && Now() < until;) door.ReadUntil("\x01none\x01", 0.3);
  EXPECT_GT(web.answered(), answered) << "the door asked again";
  web.Serve(200, R"({"data": [{"node": 2, "authenticated": true, "username": "Quill", "action": "Chat"}]})");
  screen = CallerTableWith(door, 25, 2, "Quill");
  EXPECT_EQ(*RowOf(screen, 2), (Row{"Quill", "-", "Chat"})) << Rows(screen);
  EXPECT_EQ(*RowOf(screen, 1), (Row{"Waiting for call", "-", "Awaiting call"})) << Rows(screen);
  ASSERT_TRUE(door.Send("x"));
  EXPECT_EQ(door.WaitExit(), std::optional<int>(0)) << bbs.Log();
  EXPECT_EQ(bbs.Log().find("Runtime error"), std::string::npos) << bbs.Log();
}

}  // namespace
