// The door on a Synchronet BBS that pushes its node changes to a real
// Mosquitto broker: the door started as Synchronet starts it (door32.sys, the
// caller's socket inherited), with --mqtt and --nodes; the caller's screen as
// a terminal shows it.  Timings are seen, not asserted to the millisecond
// (the benchmark measures them): a change must come as a row redraw long
// before the door's own redraw could have brought it.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/bbs_standin.h"
#include "tools/store_builder.h"
#include "support/mosquitto_broker.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "tools/bbs_builder.h"

namespace {

using testing_support::MosquittoBroker;
using testing_support::Now;
using testing_support::Publisher;
using testing_support::StatusPayload;

// A node change as the BBS publishes it, with its verbose line naming the
// user (the rows show it as the activity: the door has no user files here).
void Node(Publisher& pub, int node, unsigned status, unsigned action, unsigned user, bool retain = true) {
  pub.Publish("sbbs/VERT/node/" + std::to_string(node), user ? "User " + std::to_string(user) : "", retain);
  pub.Publish("sbbs/VERT/node/" + std::to_string(node) + "/status", StatusPayload(status, action, user), retain);
}

std::string Rows(const std::vector<std::string>& rows) {
  std::string s;
  for (const std::string& r : rows) s += r + "\n";
  return s;
}

// Reads what the door sends until the caller's screen passes `ok`; false
// after `seconds`.
bool WaitScreen(e2e::RunningDoor& door, const std::function<bool(const std::vector<std::string>&)>& ok,
                double seconds = 10) {
  for (const double until = Now() + seconds;;) {
    if (ok(door.Screen())) return true;
    if (Now() > until) return false;
    door.ReadUntil("\x01 not sent", 0.05);
  }
}

// Reads until `text` has come after the first `from` bytes.
bool ReadAfter(e2e::RunningDoor& door, const std::string& text, std::size_t from, double seconds = 10) {
  for (const double until = Now() + seconds; door.received().find(text, from) == std::string::npos;) {
    if (Now() > until) return false;
    door.ReadUntil("\x01 not sent", 0.05);
  }
  return true;
}

int Count(const std::string& s, const std::string& what) {
  int n = 0;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// A Synchronet BBS of 8 nodes with users 1 to 20 ("User n" from "Town n"),
// node.dab saying nodes 1 and 2 are in use by users 1 and 2.
class BrokerDoorTest : public testing::Test {
 protected:
  static constexpr int kNodes = 8;
  void SetUp() override { WriteSynchronet(bbs.BbsDir(), {{3, 0, 1}, {3, 0, 2}, {0}, {0}, {0}, {0}, {0}, {0}}); }

  static void WriteSynchronet(const std::string& dir, const std::vector<bbs::SbbsNode>& nodes) {
    bbs::Filler f;
    std::string names, tab, dab;
    for (unsigned u = 1; u <= 20; ++u) {
      names += bbs::AsString(bbs::SbbsNameRecord("User " + std::to_string(u)));
      tab += bbs::AsString(bbs::SbbsUserLine(u, "Town " + std::to_string(u), f));
    }
    for (const auto& n : nodes) dab += bbs::AsString(bbs::SbbsNodeBytes(n, f));
    bbs::WriteHostFile(dir + "/data/user/name.dat", names);
    bbs::WriteHostFile(dir + "/data/user/user.tab", tab);
    bbs::WriteHostFile(dir + "/ctrl/node.dab", dab);
  }

  // Starts the door on node 3 with the broker at `broker` (HOST:PORT) and
  // the settings' extra lines; the door's redraw pause is `pause` ms.
  std::unique_ptr<e2e::RunningDoor> Start(const std::string& broker, const std::string& settings = "",
                                          int pause = 30000, bool with_bbs_folder = false) {
    return StartOn(bbs, broker, settings, pause, with_bbs_folder);
  }
  // With `with_bbs_folder`, --nodes synchronet: names the BBS's folder;
  // `env` is added to the door's environment.
  static std::unique_ptr<e2e::RunningDoor> StartOn(e2e::DropFileBbs& bbs, const std::string& broker,
                                                   const std::string& settings = "", int pause = 30000,
                                                   bool with_bbs_folder = false,
                                                   const std::map<std::string, std::string>& env = {}) {
    bbs::WriteHostFile(bbs.DoorDir() + "/pelorind.cnf", bbs::DemoCnf(pause));
    bbs.WriteSettings("node_count = 8\n" + settings);
    int bbs_end = -1, door_end = -1;
    EXPECT_TRUE(e2e::LoopbackPair(bbs_end, door_end));
    e2e::DoorLaunch how;
    how.cwd = bbs.DoorDir();
    how.env = {{"DOORPC_LOG", bbs.LogPath()}, {"DOORPC_CONSOLE", "headless"}};
    how.env.insert(env.begin(), env.end());
    how.socket_fd = door_end;
    how.as_fd = 5;
    const std::string drop = bbs.WriteDropFile("door32.sys", e2e::Door32Sys("2", "5"));
    how.args = {"--dropfile", drop, "--mqtt", broker + "/VERT"};
    if (with_bbs_folder) how.args.insert(how.args.end(), {"--nodes", "synchronet:" + bbs.BbsDir()});
    auto door = std::make_unique<e2e::RunningDoor>(how);
    ::close(door_end);
    door->SetLine(bbs_end);
    return door;
  }
  // The row of node n on the caller's screen (rows 1 and 2: header, rule).
  static std::string Row(const std::vector<std::string>& screen, int n) {
    return n + 1 < static_cast<int>(screen.size()) ? screen[static_cast<std::size_t>(n + 1)] : std::string();
  }
  static bool RowShows(e2e::RunningDoor& door, int n, const std::string& text, double seconds = 10) {
    return WaitScreen(door, [&](const std::vector<std::string>& s) { return Row(s, n).find(text) != std::string::npos; },
                      seconds);
  }
  // A door on this BBS that has drawn its table and subscribed (a retained
  // change to node 8 shows), and a publisher on the broker.
  std::unique_ptr<e2e::RunningDoor> StartSubscribed(const MosquittoBroker& broker, Publisher& pub) {
    auto door = Start(broker.address());
    EXPECT_TRUE(door->ReadUntil("velkamor/tind")) << bbs.Log();
    Node(pub, 8, 3, 0, 20);
    EXPECT_TRUE(pub.Flush());
    EXPECT_TRUE(RowShows(*door, 8, "User 20")) << bbs.Log();
    return door;
  }
  static std::string Cell(const std::string& handle) { return "| " + (handle + "                ").substr(0, 16) + "|"; }

  e2e::DropFileBbs bbs;
};

TEST_F(BrokerDoorTest, RetainedStateAtStartThenAChangeAsARowRedraw) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.running());
  {
    Publisher pub(broker.port());
    // User 7 on node 2, user 9 on 5; of node 1 the broker knows nothing.
    Node(pub, 2, 3, 1, 7);
    Node(pub, 5, 3, 0, 9);
    ASSERT_TRUE(pub.Flush());
  }
  auto door = Start(broker.address());
  ASSERT_TRUE(door->ReadUntil("User 9")) << bbs.Log() << door->received();
  ASSERT_TRUE(door->ReadUntil("velkamor/tind"));
  std::vector<std::string> screen = door->Screen();
  EXPECT_NE(Row(screen, 1).find("No node data"), std::string::npos) << Rows(screen);  // the broker has not said
  EXPECT_NE(Row(screen, 2).find("User 7"), std::string::npos) << Rows(screen);
  EXPECT_NE(Row(screen, 5).find("User 9"), std::string::npos) << Rows(screen);

  // Past the 100 ms in which changed rows are not redrawn again.
  ::usleep(200000);
  door->ReadUntil("\x01 not sent", 0.05);
  Publisher pub(broker.port());
  const std::size_t before = door->received().size();
  const double sent = Now();
  // The status alone: no verbose line comes with it.
  pub.Publish("sbbs/VERT/node/6/status", StatusPayload(3, 11, 12));
  ASSERT_TRUE(pub.Flush());
  ASSERT_TRUE(ReadAfter(*door, "Downloading", before, 5)) << bbs.Log();
  const double took = Now() - sent;
  // Node 6's row alone, in place: up from below the footer and back down;
  // the 30-second redraw pause is far off.
  const std::string redraw = door->received().substr(before);
  EXPECT_EQ(redraw.find("Misc Info"), std::string::npos);
  EXPECT_EQ(redraw.rfind("\x1B[5A", 0), 0u) << redraw;
  EXPECT_LT(took, 2.0);
  std::cout << "[ change shown ] " << took * 1e3 << " ms after the publish\n";
  ASSERT_TRUE(ReadAfter(*door, "\x1B[4B", before));
  EXPECT_TRUE(RowShows(*door, 6, "| Unknown user    | "));
  EXPECT_TRUE(RowShows(*door, 6, "| Downloading")) << Rows(door->Screen());
  ASSERT_TRUE(door->Send("x"));
  EXPECT_EQ(door->WaitExit(), 0);
  EXPECT_NE(bbs.Log().find("broker payloads ignored: 0"), std::string::npos) << bbs.Log();
  std::string which;
  EXPECT_TRUE(bbs.BbsFilesUnchanged(&which)) << which;
}

TEST_F(BrokerDoorTest, WithTheBbsFolderPushedNodesAreNamedFromItsUserFiles) {
  MosquittoBroker broker;
  {
    Publisher pub(broker.port());
    // The broker knows better than node.dab: user 7 on node 2.
    pub.Publish("sbbs/VERT/node/2/status", StatusPayload(3, 1, 7));
    ASSERT_TRUE(pub.Flush());
  }
  auto door = Start(broker.address(), "", 30000, true);
  ASSERT_TRUE(door->ReadUntil("User 7")) << bbs.Log() << door->received();
  ASSERT_TRUE(door->ReadUntil("velkamor/tind"));
  std::vector<std::string> screen = door->Screen();
  EXPECT_NE(Row(screen, 1).find(Cell("User 1") + " Town 1"), std::string::npos) << Rows(screen);  // node.dab's
  EXPECT_NE(Row(screen, 2).find(Cell("User 7") + " Town 7"), std::string::npos) << Rows(screen);
  EXPECT_NE(Row(screen, 2).find("Reading msgs"), std::string::npos) << Rows(screen);
  Publisher pub(broker.port());
  pub.Publish("sbbs/VERT/node/6/status", StatusPayload(3, 11, 12));
  ASSERT_TRUE(pub.Flush());
  EXPECT_TRUE(RowShows(*door, 6, Cell("User 12") + " Town 12", 5)) << Rows(door->Screen()) << bbs.Log();
  ASSERT_TRUE(door->Send("x"));
  EXPECT_EQ(door->WaitExit(), 0);
  std::string which;
  EXPECT_TRUE(bbs.BbsFilesUnchanged(&which)) << which;
}

TEST_F(BrokerDoorTest, ABurstOfTenThousandIsCoalescedAndEndsOnTheLastState) {
  MosquittoBroker broker;
  Publisher pub(broker.port());
  auto door = StartSubscribed(broker, pub);
  ASSERT_FALSE(HasFailure());
  const std::size_t before = door->received().size();
  const double start = Now();
  constexpr int kChanges = 10000;
  for (int i = 0; i < kChanges; ++i) {
    const int node = 1 + i % kNodes;
    Node(pub, node, 3, 0, static_cast<unsigned>(1 + i % 19));
    // 10,000 in a second: a tenth of a millisecond apart.
    while (Now() < start + (i + 1) * 1e-4) {}
  }
  ASSERT_TRUE(pub.Flush());
  const double burst = Now() - start;
  // The last of them: users 19-ish on each node (i = 9992..9999).
  ::usleep(300000);
  door->ReadUntil("\x01never", 0.5);
  const std::string during = door->received().substr(before);
  int redraws = 0;
  for (int up = 3; up <= kNodes + 2; ++up) redraws += Count(during, "\x1B[" + std::to_string(up) + "A");
  std::cout << "[ burst ] " << kChanges << " changes in " << burst << " s, " << redraws << " redraws\n";
  EXPECT_GE(redraws, 2);
  EXPECT_LE(redraws, static_cast<int>((burst + 0.4) / 0.1) + 2);
  for (int node = 1; node <= kNodes; ++node) {
    const int last = kChanges - kNodes + node - 1;
    EXPECT_TRUE(RowShows(*door, node, "User " + std::to_string(1 + last % 19) + " ", 2))
        << node << "\n" << Rows(door->Screen());
  }
  ASSERT_TRUE(door->Send("x"));
  EXPECT_EQ(door->WaitExit(), 0);
}

TEST_F(BrokerDoorTest, TheBrokerKilledAndRestartedMidSession) {
  MosquittoBroker broker;
  auto door = Start(broker.address(), "", 500);  // a redraw every half second
  Publisher first(broker.port());
  Node(first, 4, 3, 0, 14);
  ASSERT_TRUE(first.Flush());
  ASSERT_TRUE(RowShows(*door, 4, "User 14")) << bbs.Log();
  broker.Kill();
  // The table goes on being redrawn, from what the broker last said.
  const std::size_t mark = door->received().size();
  ASSERT_TRUE(ReadAfter(*door, "Misc Info", mark, 5));
  ASSERT_TRUE(ReadAfter(*door, "velkamor/tind", mark, 5));
  EXPECT_NE(door->received().find("User 14", mark), std::string::npos);
  ASSERT_TRUE(broker.Restart());
  // Once back (within the back-off), a change shows again.
  bool shown = false;
  for (double until = Now() + 40; !shown && Now() < until;) {
    Publisher pub(broker.port());
    Node(pub, 4, 3, 0, 15);
    pub.Flush();
    shown = RowShows(*door, 4, "User 15", 1);
  }
  EXPECT_TRUE(shown) << bbs.Log();
  ASSERT_TRUE(door->Send("x"));
  EXPECT_EQ(door->WaitExit(), 0);
  const std::string log = bbs.Log();
  EXPECT_EQ(Count(log, "MQTT broker " + broker.address() + ": lost"), 1) << log;
  EXPECT_EQ(Count(log, "connected again"), 1) << log;
}

TEST_F(BrokerDoorTest, ABrokerThatRefusesTheLoginIsSaidOnceAndTheDoorRuns) {
  MosquittoBroker broker({.logins = {{"door", "right"}}});
  ASSERT_TRUE(broker.running());
  bbs::WriteHostFile(bbs.DoorDir() + "/broker.pw", "wrong\n");
  auto door = Start(broker.address(), "mqtt_user = door\nmqtt_password_file = broker.pw\n", 500);
  ASSERT_TRUE(door->ReadUntil("velkamor/tind")) << bbs.Log();
  const std::vector<std::string> screen = door->Screen();
  EXPECT_NE(Row(screen, 2).find("No node data"), std::string::npos) << Rows(screen);
  ::usleep(1500000);
  ASSERT_TRUE(door->Send("x"));
  EXPECT_EQ(door->WaitExit(), 0);
  const std::string log = bbs.Log();
  EXPECT_EQ(Count(log, "the login was refused"), 1) << log;
  EXPECT_EQ(log.find("wrong"), std::string::npos) << "the password is never logged";
}

// The broker's client library is loaded only when a broker is given; where
// it cannot be (missing, or not the library), the door says so, naming it,
// and does not start, as for any broker it cannot set up.
TEST_F(BrokerDoorTest, ABrokerLibraryThatCannotBeLoadedIsSaidAndTheDoorDoesNotStart) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.running());
  auto door = StartOn(bbs, broker.address(), "", 30000, false, {{"LD_LIBRARY_PATH", NOT_MOSQUITTO_DIR}});
  std::optional<int> code = door->WaitExit();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  door->ReadUntil("\x01never\x01", 2);
  const std::string said = "cannot load the broker's client library libmosquitto.so.1 (";
  EXPECT_NE(door->received().find("\xFE " + said), std::string::npos) << door->received();
  EXPECT_NE(door->received().find("mosquitto_"), std::string::npos) << "names the function it lacks";
  const std::string log = bbs.Log();
  EXPECT_NE(log.find("exit 0: start-up failed: "), std::string::npos) << log;
  EXPECT_NE(log.find(said), std::string::npos) << log;
  EXPECT_EQ(log.find("MQTT broker"), std::string::npos) << "no connection is tried";
}

TEST_F(BrokerDoorTest, NonsenseIsIgnoredAndCountedInTheEndLine) {
  MosquittoBroker broker;
  Publisher pub(broker.port());
  // Subscribed: what follows is not retained.
  auto door = StartSubscribed(broker, pub);
  ASSERT_FALSE(HasFailure());
  pub.Publish("sbbs/VERT/node/2/status", "3\t1\tseven", false);
  pub.Publish("sbbs/VERT/node/2/status", "\x1B[2J\x1B[H", false);
  pub.Publish("sbbs/VERT/node/300/status", StatusPayload(3, 0, 5), false);
  Node(pub, 2, 3, 0, 5, false);
  ASSERT_TRUE(pub.Flush());
  ASSERT_TRUE(door->ReadUntil("User 5", 10)) << bbs.Log();
  EXPECT_EQ(door->received().find("\x1B[2J"), std::string::npos);
  ASSERT_TRUE(door->Send("x"));
  EXPECT_EQ(door->WaitExit(), 0);
  EXPECT_NE(bbs.Log().find("broker payloads ignored: 3"), std::string::npos) << bbs.Log();
}

// One BBS on two machines: each its own folder and Synchronet, nodes 1 to 4
// on A and 5 to 8 on B, each publishing its own nodes to the one broker.  A
// door on A shows B's nodes live, and one on B shows A's.
TEST_F(BrokerDoorTest, TwoMachinesOneBrokerEachShowsTheOthersNodesLive) {
  MosquittoBroker broker;
  e2e::DropFileBbs machine_b;
  // Each machine's node.dab knows only its own nodes.
  WriteSynchronet(bbs.BbsDir(), {{3, 0, 1}, {3, 0, 2}, {0}, {0}, {0}, {0}, {0}, {0}});
  WriteSynchronet(machine_b.BbsDir(), {{0}, {0}, {0}, {0}, {3, 0, 5}, {3, 0, 6}, {0}, {0}});
  Publisher a(broker.port()), b(broker.port());
  for (unsigned n = 1; n <= 4; ++n) Node(a, static_cast<int>(n), n <= 2 ? 3 : 0, 0, n <= 2 ? n : 0);
  for (unsigned n = 5; n <= 8; ++n) Node(b, static_cast<int>(n), n <= 6 ? 3 : 0, 0, n <= 6 ? n : 0);
  ASSERT_TRUE(a.Flush() && b.Flush());
  auto door_a = Start(broker.address());
  auto door_b = StartOn(machine_b, broker.address());
  ASSERT_TRUE(door_a->ReadUntil("User 6")) << bbs.Log();
  ASSERT_TRUE(door_b->ReadUntil("User 2")) << machine_b.Log();
  // A caller logs on at B's node 7, another at A's node 4.
  Node(b, 7, 3, 2, 17);
  Node(a, 4, 3, 1, 11);
  ASSERT_TRUE(a.Flush() && b.Flush());
  for (auto* door : {door_a.get(), door_b.get()}) {
    EXPECT_TRUE(RowShows(*door, 4, "User 11", 5)) << Rows(door->Screen());
    EXPECT_TRUE(RowShows(*door, 7, "User 17", 5)) << Rows(door->Screen());
    EXPECT_TRUE(RowShows(*door, 6, "User 6", 1)) << Rows(door->Screen());
    EXPECT_TRUE(RowShows(*door, 1, "User 1", 1)) << Rows(door->Screen());
    ASSERT_TRUE(door->Send("x"));
    EXPECT_EQ(door->WaitExit(), 0);
  }
}

}  // namespace
