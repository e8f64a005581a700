// The broker's nodes as a node store: pushed records over the BBS's own
// store on disk, named from its user files, or shown from what the topics
// carry when the door has no folder of the BBS.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/broker_payload.h"
#include "bridge/broker_store.h"
#include "bridge/pushed_nodes.h"
#include "bridge/synchronet_store.h"
#include "tools/bbs_builder.h"
#include "tools/store_builder.h"
#include "support/temp_dir.h"

namespace {

using namespace testing_support;
using namespace bbs;
namespace sbbs = bridge::synchronet;
using bridge::broker::BrokerStore;
using bridge::broker::PushedNodes;

bridge::Words SbbsWords() { return bridge::Words(sbbs::DefaultWords()); }

bridge::broker::NodeImage Pushed(const std::string& payload) {
  auto rec = bridge::broker::ParseNodeStatus(payload);
  EXPECT_TRUE(rec.has_value()) << payload;
  return rec.value_or(bridge::broker::NodeImage{});
}

class BrokerStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string names, tab, dab;
    for (unsigned u = 1; u <= 5; ++u) {
      names += AsString(SbbsNameRecord("User " + std::to_string(u)));
      tab += AsString(SbbsUserLine(u, "Town " + std::to_string(u), f));
    }
    bbs::WriteHostFile(dir / "data/user/name.dat", names);
    bbs::WriteHostFile(dir / "data/user/user.tab", tab);
    // On disk: users 1 and 2 on nodes 1 and 2, node 3 waiting.
    for (SbbsNode n : {SbbsNode{3, 0, 1}, SbbsNode{3, 0, 2}, SbbsNode{0}}) dab += AsString(SbbsNodeBytes(n, f));
    bbs::WriteHostFile(dir / "ctrl/node.dab", dab);
  }
  TempDir dir;
  Filler f;
  PushedNodes pushed;
};

TEST_F(BrokerStoreTest, PushedNodesOverTheDiskNamedFromTheUserFiles) {
  sbbs::Store disk(dir.path(), SbbsWords());
  BrokerStore store(pushed, &disk, SbbsWords());
  pushed.SetStatus(2, Pushed("3\t1\t4\t65535\t0\t0\t0\t0"));  // user 4 reading messages
  pushed.SetStatus(5, Pushed("3\t0\t5\t65535\t1\t0\t0\t0"));  // node 5, anonymous
  EXPECT_EQ(store.NodeCount(), 5);
  store.Refresh();
  struct Want {
    int node;
    std::string handle, location, text;
    int hidden;
  } wants[] = {
      {1, "User 1", "Town 1", "Main menu", 0},  // the broker has not said: the disk
      {2, "User 4", "Town 4", "Reading msgs", 0},
      {3, "", "", "Awaiting call", 0},
      {4, "", "", "No node data", 0},  // on neither
      {5, "User 5", "Town 5", "Main menu", 1},
  };
  for (const Want& w : wants) {
    records::NodeRecord r = store.Node(w.node);
    EXPECT_EQ(r.Handle().str(), w.handle) << w.node;
    EXPECT_EQ(r.Location().str(), w.location) << w.node;
    EXPECT_EQ(r.ActionText().str().substr(0, w.text.size()), w.text) << w.node;
    EXPECT_EQ(r.Hidden(), w.hidden) << w.node;
  }
}

TEST_F(BrokerStoreTest, WithoutTheBbsFilesTheTopicsAlone) {
  BrokerStore store(pushed, nullptr, SbbsWords());
  EXPECT_EQ(store.NodeCount(), 0);
  pushed.SetStatus(1, Pushed("3\t8\t4\t65535\t0\t1\t0\t0"));
  pushed.SetStatus(3, Pushed("0\t0\t0\t65535\t0\t0\t0\t0"));
  pushed.SetVerbose(1, "Robin running Tetris");
  store.Refresh();
  EXPECT_EQ(store.NodeCount(), 3);
  records::NodeRecord one = store.Node(1);
  EXPECT_EQ(one.Handle().str(), "Unknown user");
  EXPECT_EQ(one.ActionText().str().substr(0, 20), "Robin running Tetris");
  EXPECT_EQ(store.Node(2).ActionText().str(), "No node data");
  EXPECT_EQ(store.Node(3).ActionText().str().substr(0, 13), "Awaiting call");
  // A node whose verbose line has not come shows the BBS's word.
  pushed.SetStatus(2, Pushed("3\t11\t4\t65535\t0\t0\t0\t0"));
  EXPECT_EQ(store.Node(2).ActionText().str().substr(0, 11), "Downloading");
}

}  // namespace
namespace {
TEST_F(BrokerStoreTest, AUserPushedAfterALookIsNamedWithoutAnother) {
  sbbs::Store disk(dir.path(), SbbsWords());
  BrokerStore store(pushed, &disk, SbbsWords());
  store.Refresh();
  EXPECT_EQ(store.Node(6).ActionText().str(), "No node data");
  // Read alone, without a new look (a row redrawn by itself).
  pushed.SetStatus(6, Pushed("3\t11\t5\t65535\t0\t0\t0\t0"));
  EXPECT_EQ(store.Node(6).Handle().str(), "User 5");
  EXPECT_EQ(store.Node(6).Location().str(), "Town 5");
}
}  // namespace
