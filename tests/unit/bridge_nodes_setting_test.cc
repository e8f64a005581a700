// Which store `--nodes` names, and how many nodes the table then lists.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bridge/nodes_setting.h"
#include "support/temp_dir.h"

namespace {

using Kind = bridge::NodesSetting::Kind;

// A value is a kind, a colon and a place. Folders are resolved against the second argument, here
// /door, while web addresses are kept as written.
TEST(NodesSetting, EachKindAndWhere) {
  struct Case {
    std::string value;
    std::optional<Kind> kind;  // none: refused
    std::string where;
  };
  // "sbbs/" becomes "/door/sbbs/" with its slash kept, and "../wwiv" climbs out of /door to
  // "/wwiv". Kinds are matched by case, so "Synchronet" is refused, as is a kind with nothing
  // after the colon.
  const std::vector<Case> cases = {
      {"synchronet:/sbbs", Kind::kSynchronet, "/sbbs"},
      {"synchronet:sbbs/", Kind::kSynchronet, "/door/sbbs/"},
      {"mystic:/mystic/data", Kind::kMystic, "/mystic/data"},
      {"wwiv:../wwiv", Kind::kWwiv, "/wwiv"},
      {"enigma:http://127.0.0.1:8080", Kind::kEnigma, "http://127.0.0.1:8080"},
      {"enigma:https://bbs.example/", Kind::kEnigma, "https://bbs.example/"},
      {"enigma:ftp://bbs.example", std::nullopt, ""},
      {"enigma:/var/bbs", std::nullopt, ""},
      {"synchronet:", std::nullopt, ""},
      {"synchronet", std::nullopt, ""},
      {"Synchronet:/sbbs", std::nullopt, ""},
      {"renegade:/bbs", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    std::string error;
    auto s = bridge::ParseNodesSetting(c.value, "/door", error);
    // ASSERT, because the lines below read both optionals and may do so only when the two agree.
    ASSERT_EQ(s.has_value(), c.kind.has_value()) << c.value << ": " << error;
    if (!s) {
      // A refusal must come with words for the sysop, not just an empty result.
      EXPECT_FALSE(error.empty()) << c.value;
      continue;
    }
    EXPECT_EQ(s->kind, *c.kind) << c.value;
    EXPECT_EQ(s->where, c.where) << c.value;
  }
}

// A store that says it has `count` nodes.
class Counted : public bridge::NodeStore {
 public:
  explicit Counted(int count) : count_(count) {}
  int NodeCount() override { return count_; }
  void Refresh() override {}
  // A blank row will do, since only the count matters to these cases.
  records::NodeRecord Node(int) override { return {}; }

 private:
  int count_;
};

TEST(NodesSetting, TheTablesNodeCount) {
  struct Case {
    Kind kind;
    // What the store's NodeCount answers; 0 when it can't tell.
    int store;
    // node_count from the settings, none when the sysop gave none.
    std::optional<int> settings;
    // own is the caller's node, which the table must have room for: a store of 4 with the caller
    // on node 9 gives 9.
    int own, want;
  };
  const std::vector<Case> cases = {
      {Kind::kSynchronet, 12, 4, 1, 12},    // its own count wins
      {Kind::kWwiv, 6, std::nullopt, 2, 6},
      {Kind::kSynchronet, 0, 4, 1, 4},      // no node.dab: the settings'
      {Kind::kSynchronet, 0, std::nullopt, 3, 3},
      {Kind::kSynchronet, 4, std::nullopt, 9, 9},  // never without the caller's node
      {Kind::kMystic, 7, 20, 1, 20},        // the settings' count first
      {Kind::kMystic, 7, std::nullopt, 1, 7},  // else the highest node present
      {Kind::kEnigma, 0, std::nullopt, 1, 1},
      {Kind::kEnigma, 300, std::nullopt, 1, 255},
  };
  for (const Case& c : cases) {
    Counted store(c.store);
    // The "x" stands where a folder or address would, and has no part in the counts expected.
    EXPECT_EQ(bridge::TableNodeCount({c.kind, "x"}, store, c.settings, c.own), c.want)
        << static_cast<int>(c.kind) << " " << c.store;
  }
}

}  // namespace
