#pragma once
// ENiGMA½: who is online lives in the BBS's memory; its web server answers
// GET /_enig/api/v1/system/nodes with one JSON entry per connected node.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bridge/node_store.h"
#include "bridge/store_words.h"

namespace bridge::enigma {

inline constexpr char kWordsFile[] = "enigma.act";
inline constexpr char kNodesPath[] = "/_enig/api/v1/system/nodes";
std::span<const WordDefault> DefaultWords();

// One entry of the list, its texts in UTF-8 as served.
struct Entry {
  bool authenticated = false;
  std::string action, username, location;
  bool secure = false;
};
using NodeList = std::map<int, Entry>;

// The list in an answer's body; none when the body is not the documented
// JSON.  Entries with a node number outside 1..255 are left out; of two for
// one node the first counts.
std::optional<NodeList> ParseNodeList(std::string_view body);
// Node n's row from the list (none: the list could not be had).
records::NodeRecord ShowNode(const std::optional<NodeList>& list, int n, const Words& words);

// The URL of the node list for the BBS's web address ("http://host:port"),
// or empty when the address is not http or https.
std::string NodeListUrl(std::string_view web_address);

// Fetches the list on a thread of its own, so that the machine only ever
// waits for an answer as long as it chooses.
class NodeListFetcher {
 public:
  explicit NodeListFetcher(std::string url);
  ~NodeListFetcher();
  NodeListFetcher(const NodeListFetcher&) = delete;
  NodeListFetcher& operator=(const NodeListFetcher&) = delete;

  struct Answer {
    long status = 0;  // the HTTP status; 0 when no answer came
    std::string body;
  };
  // Starts a fetch unless one is under way, and waits for that fetch's
  // answer until `deadline`, calling `idle` (if any) between looks.  None
  // when the answer did not come in time.
  std::optional<Answer> Fetch(std::chrono::steady_clock::time_point deadline, const std::function<void()>& idle);

 private:
  struct Worker;
  std::unique_ptr<Worker> worker_;
};

// No redraw waits longer than this for the list; a fetch gives up then too.
inline constexpr std::chrono::milliseconds kFetchBudget{800};

class Store : public NodeStore {
 public:
  Store(std::string web_address, Words words, std::function<void()> idle = {});
  // What runs while an answer is awaited (the machine's safe points).
  void SetIdle(std::function<void()> idle) override { idle_ = std::move(idle); }
  // The highest node of the last list.
  int NodeCount() override;
  void Refresh() override;
  records::NodeRecord Node(int n) override;

 private:
  std::function<void()> idle_;
  NodeListFetcher fetcher_;
  std::optional<NodeList> list_;
  bool looked_ = false;
};

}  // namespace bridge::enigma
