// ENiGMA's node list: the documented JSON as rows, its UTF-8 in code page
// 437, and the store against a web server that serves, stalls, errors and
// comes back.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "bridge/enigma_store.h"
#include "support/http_stub.h"

namespace {

namespace enigma = bridge::enigma;
using Clock = std::chrono::steady_clock;

// Built once, on the first call, and kept for the rest of the run, so the rows can share the
// reference.
const bridge::Words& Words() {
  static const bridge::Words w(enigma::DefaultWords());
  return w;
}

// The answer as ENiGMA's REST route writes it.
const char kTwoNodes[] = R"({"data": [
  {"node": 1, "authenticated": true, "action": "Main Menu", "isSecure": false, "username": "Bob",
   "location": "Anytown", "affils": "HQ", "timeOnMinutes": 12},
  {"node": 3, "authenticated": false, "action": "Logon", "isSecure": true}
], "meta": {"count": 2}})";

TEST(EnigmaList, TheDocumentedAnswer) {
  auto list = enigma::ParseNodeList(kTwoNodes);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  // Entries are found by node number, not by position: the second one in the answer is at(3).
  EXPECT_TRUE(list->at(1).authenticated);
  EXPECT_EQ(list->at(1).username, "Bob");
  EXPECT_EQ(list->at(1).location, "Anytown");
  EXPECT_EQ(list->at(1).action, "Main Menu");
  EXPECT_FALSE(list->at(1).secure);
  EXPECT_FALSE(list->at(3).authenticated);
  EXPECT_TRUE(list->at(3).secure);
}

TEST(EnigmaList, WhatIsNoListAndWhatIsLeftOut) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::vector<int>> nodes;  // none: no list
  };
  // No value means no list could be read; an empty vector means a list with nobody in it. The two
  // must stay apart, since they show as Unknown and as Awaiting call. An entry of the wrong type
  // spoils the whole list, while a node outside 1 to 255 is left out and the rest stays.
  const std::vector<Case> cases = {
      {"not JSON", "<html>Not found</html>", std::nullopt},
      {"cut off", std::string(kTwoNodes).substr(0, 60), std::nullopt},
      {"a problem detail", R"({"type": "about:blank", "status": 401, "title": "Unauthorized"})", std::nullopt},
      {"data not a list", R"({"data": {"node": 1}})", std::nullopt},
      {"an entry not an object", R"({"data": [1, 2]})", std::nullopt},
      {"a node number as text", R"({"data": [{"node": "1"}]})", std::nullopt},
      {"ill-formed UTF-8", "{\"data\": [{\"node\": 1, \"authenticated\": true, \"username\": \"\xC3\"}]}",
       std::nullopt},
      {"nobody on", R"({"data": [], "meta": {"count": 0}})", std::vector<int>{}},
      {"nodes outside 1..255", R"({"data": [{"node": 0}, {"node": 256}, {"node": -1}, {"node": 255}]})",
       std::vector<int>{255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = enigma::ParseNodeList(c.body);
    ASSERT_EQ(list.has_value(), c.nodes.has_value());
    if (!list) continue;
    std::vector<int> got;
    for (auto& [n, e] : *list) got.push_back(n);
    EXPECT_EQ(got, *c.nodes);
  }
  // When a node is listed twice, the entry read first stays and the later one is dropped.
  auto twice = enigma::ParseNodeList(
      R"({"data": [{"node": 2, "authenticated": true, "username": "First"},
                   {"node": 2, "authenticated": true, "username": "Second"}]})");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->at(2).username, "First");
  auto unauth = enigma::ParseNodeList(R"({"data": [{"node": 2, "authenticated": false, "username": "Sneak"}]})");
  ASSERT_TRUE(unauth);
  EXPECT_EQ(unauth->at(2).username, "") << "a name only counts once logged on";
}

TEST(EnigmaRows, EachNodeAsItsRow) {
  struct Case {
    const char* name;
    std::string body;  // empty: no list to be had
    int node;
    std::string handle, location, text;
  };
  // Node 2 is absent from a list that was read, so it is awaiting a call; with no list nothing is
  // known of it. Characters are replaced one for one, not byte by byte: the six UTF-8 bytes of the
  // two-character name give two question marks. A username that is a number leaves the handle
  // empty without losing the entry.
  const std::vector<Case> cases = {
      {"no list", "", 1, "", "", "Unknown"},
      {"not in the list", kTwoNodes, 2, "", "", "Awaiting call"},
      {"logged on", kTwoNodes, 1, "Bob", "Anytown", "Main Menu"},
      {"not logged on yet", kTwoNodes, 3, "", "", "Logging on"},
      {"secure where it fits", R"({"data": [{"node": 4, "authenticated": true, "username": "Al", "action": "Doors",
        "isSecure": true}]})", 4, "Al", "", "Doors Secure"},
      {"no action", R"({"data": [{"node": 4, "authenticated": true, "username": "Al"}]})", 4, "Al", "", "Unknown"},
      {"UTF-8 as code page 437", R"({"data": [{"node": 5, "authenticated": true, "username": "Zoë",
        "location": "Málaga", "action": "Café ☕"}]})", 5, "Zo\x89", "M\xA0laga", "Caf\x82 ?"},
      {"no glyph", R"({"data": [{"node": 6, "authenticated": true, "username": "東京"}]})", 6, "??", "",
       "Unknown"},
      {"a field of another type", R"({"data": [{"node": 7, "authenticated": true, "username": 12,
        "location": ["x"]}]})", 7, "", "", "Unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty body is not parsed at all; it gives the same empty optional as a fetch that brought
    // no list.
    auto list = c.body.empty() ? std::nullopt : enigma::ParseNodeList(c.body);
    records::NodeRecord r = enigma::ShowNode(list, c.node, Words());
    // The action number is 33 in each row, even for a free node; what sets the nodes apart is the
    // text.
    EXPECT_EQ(r.Action(), 33);
    EXPECT_EQ(r.Handle().str(), c.handle);
    EXPECT_EQ(r.Location().str(), c.location);
    EXPECT_EQ(r.ActionText().str(), c.text);
    EXPECT_EQ(r.Hidden(), 0);
  }
}

TEST(EnigmaRows, OnlyHttpAddresses) {
  // A slash at the end of the base must not be doubled. The scheme is matched without regard to
  // case but written back as given, and an empty string is the refusal.
  EXPECT_EQ(enigma::NodeListUrl("http://bbs.example:8080/"), "http://bbs.example:8080/_enig/api/v1/system/nodes");
  EXPECT_EQ(enigma::NodeListUrl("HTTPS://bbs.example"), "HTTPS://bbs.example/_enig/api/v1/system/nodes");
  for (const char* bad : {"file:///etc/passwd", "ftp://bbs.example", "bbs.example", "http://a b", "http://x\n"})
    EXPECT_EQ(enigma::NodeListUrl(bad), "") << bad;
}

// ---- against a web server

struct Timed {
  std::string text;
  Clock::duration took;
};

Timed RefreshNode(enigma::Store& store, int n) {
  auto start = Clock::now();
  store.Refresh();
  // Braced initialisers are evaluated left to right, so the node is read before the clock, and the
  // time covers both the refresh and the read.
  return {store.Node(n).ActionText().str(), Clock::now() - start};
}

TEST(EnigmaStore, ServesStallsErrorsAndComesBack) {
  testing_support::HttpStub web;
  // The answer has to be in place before the store is built, because NodeCount is asked below
  // without a Refresh from the test.
  web.Serve(200, kTwoNodes);
  enigma::Store store(web.Url(), bridge::Words(enigma::DefaultWords()));
  EXPECT_EQ(store.NodeCount(), 3) << "the highest node listed";
  EXPECT_EQ(web.last_path(), "/_enig/api/v1/system/nodes");
  EXPECT_EQ(RefreshNode(store, 1).text, "Main Menu");

  // A server that does not answer holds no redraw longer than a second.
  web.Stall();
  // The second round starts after a refresh that already failed, and the limit has to hold for it
  // too. The list fetched earlier must not be shown, or node 1 would still read Main Menu.
  for (int i = 0; i < 2; ++i) {
    Timed t = RefreshNode(store, 1);
    EXPECT_EQ(t.text, "Unknown");
    EXPECT_LT(t.took, std::chrono::seconds(1));
    EXPECT_EQ(store.Node(2).ActionText().str(), "Unknown") << "not 'waiting': nobody knows";
  }

  for (int status : {500, 401, 404}) {
    web.Serve(status, R"({"title": "no"})");
    EXPECT_EQ(RefreshNode(store, 1).text, "Unknown") << status;
  }
  web.Serve(200, "{\"data\": [");
  EXPECT_EQ(RefreshNode(store, 1).text, "Unknown") << "a body cut short";

  web.Serve(200, R"({"data": [{"node": 2, "authenticated": true, "username": "Carol", "action": "Doors"}]})");
  EXPECT_EQ(RefreshNode(store, 2).text, "Doors");
  EXPECT_EQ(store.Node(2).Handle().str(), "Carol");
  EXPECT_EQ(store.Node(1).ActionText().str(), "Awaiting call") << "Bob has gone";
}

TEST(EnigmaStore, NobodyListening) {
  int port = 0;
  {
    // The inner scope ends the stub before the store is built; only its port number is kept, so
    // the address is well formed but nothing answers there.
    testing_support::HttpStub gone;
    port = gone.port();
  }
  enigma::Store store("http://127.0.0.1:" + std::to_string(port), bridge::Words(enigma::DefaultWords()));
  Timed t = RefreshNode(store, 1);
  EXPECT_EQ(t.text, "Unknown");
  EXPECT_LT(t.took, std::chrono::seconds(1));
  EXPECT_EQ(store.NodeCount(), 0);
}

TEST(EnigmaStore, WaitingLetsTheMachineRun) {
  testing_support::HttpStub web;
  web.Stall();
  // The callback holds this by reference, so it is declared before the store and outlives it.
  int idles = 0;
  enigma::Store store(web.Url(), bridge::Words(enigma::DefaultWords()), [&] { ++idles; });
  store.Refresh();
  // More than 10 calls show that the wait is made of many short steps, not one blocking read.
  EXPECT_GT(idles, 10) << "the idle call runs while the answer is awaited";
  EXPECT_EQ(store.Node(1).ActionText().str(), "Unknown");
}

}  // namespace
