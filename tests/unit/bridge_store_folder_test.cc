// A node store shown as node files: which names are node files, and one new
// look at the store for each pass over the nodes.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bridge/store_folder.h"

namespace {

// A store that counts its looks and shows them in every node's handle.
class CountingStore : public bridge::NodeStore {
 public:
  int NodeCount() override { return 8; }
  void Refresh() override { ++looks; }
  // The row carries the number of looks so far, so a node file's content tells which look at the
  // store it was made from.
  records::NodeRecord Node(int n) override {
    records::NodeRecord r;
    r.SetHandle("look " + std::to_string(looks) + " node " + std::to_string(n));
    // The text is word 0 of whatever words the store has been given, which lets a test see whether
    // they reached it.
    r.SetActionText(words_[0]);
    return r;
  }
  int looks = 0;
};

// A node file is the record's bytes and nothing else, so they are copied straight back into a
// record to read its handle.
std::string HandleOf(const std::string& content) {
  records::NodeRecord r;
  EXPECT_EQ(content.size(), r.bytes.size());
  std::copy(content.begin(), content.end(), r.bytes.begin());
  return r.Handle().str();
}

// 0 means the name isn't a node file's. NODE is taken in any case, followed by a number from 1 to
// 255 without leading zeros and with nothing after it, so "NODE.007" and "NODE.1x" are both
// refused.
TEST(StoreFolder, NodeFileNames) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"NODE.1", 1},  {"Node.7", 7},    {"node.255", 255}, {"NODE.256", 0}, {"NODE.0", 0}, {"NODE.007", 0},
      {"NODE.", 0},   {"NODE.1x", 0},   {"VHDOOR.1", 0},   {"CONFIG.1", 0}, {"NODES.1", 0}, {"NODE.1000", 0},
      {"NODE1", 0},   {"xNODE.1", 0}};
  for (auto& [name, want] : cases) EXPECT_EQ(bridge::StoreFolder::NodeOfName(name), want) << name;
}

// A reader of the table opens the node files one after the other. All rows of one pass should show
// the same moment, so the store is refreshed once for the pass and not once for each file.
TEST(StoreFolder, OneLookAPass) {
  CountingStore store;
  bridge::StoreFolder folder(store, std::chrono::milliseconds(0));
  std::string content;
  EXPECT_FALSE(folder.Make("VHDOOR.1", content));
  EXPECT_EQ(store.looks, 0) << "no look for a file that is not a node's";
  // Nodes 1 to 8 are asked for in order and share a look. Coming back to node 1 begins the next
  // pass, so pass 3 must show "look 3" throughout.
  for (int pass = 1; pass <= 3; ++pass) {
    for (int n = 1; n <= 8; ++n) {
      ASSERT_TRUE(folder.Make("Node." + std::to_string(n), content));
      EXPECT_EQ(HandleOf(content), "look " + std::to_string(pass) + " node " + std::to_string(n));
    }
  }
  EXPECT_EQ(store.looks, 3);
  // A table of one node: every read is a pass of its own.
  ASSERT_TRUE(folder.Make("NODE.1", content));
  ASSERT_TRUE(folder.Make("NODE.1", content));
  // Three looks from the passes above and one for each of the two reads of node 1, as asking for
  // the same node again can't belong to the same pass.
  EXPECT_EQ(store.looks, 5);
}

// Loading the words is put off until a node file is wanted, so a launch that never shows the table
// doesn't pay for it.
TEST(StoreFolder, TheWordsComeWithTheFirstNodeFile) {
  CountingStore store;
  bridge::StoreFolder folder(store, std::chrono::milliseconds(0));
  int loads = 0;
  folder.WordsAtFirstUse([&] {
    ++loads;
    bridge::Words w;
    // Word 0 is the one CountingStore puts in its rows, so finding it in the content shows that
    // the folder passed the words on to the store.
    w.Set(0, "the sysop's");
    return w;
  });
  std::string content;
  EXPECT_FALSE(folder.Make("VHDOOR.1", content));
  EXPECT_EQ(loads, 0);
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(folder.Make("NODE." + std::to_string(n), content));
  // Three node files, one load: the words are kept after the first.
  EXPECT_EQ(loads, 1);
  records::NodeRecord r;
  std::copy(content.begin(), content.end(), r.bytes.begin());
  EXPECT_EQ(r.ActionText().str(), "the sysop's");
}

// Node 2 after node 1 would belong to the same pass. Only the time between them, 20 ms where 5 are
// allowed, makes the store look again.
TEST(StoreFolder, ASlowPassLooksAgain) {
  CountingStore store;
  bridge::StoreFolder folder(store, std::chrono::milliseconds(5));
  std::string content;
  ASSERT_TRUE(folder.Make("NODE.1", content));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(folder.Make("NODE.2", content));
  EXPECT_EQ(HandleOf(content), "look 2 node 2");
}

}  // namespace
