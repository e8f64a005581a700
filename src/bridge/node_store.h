#pragma once
// A foreign BBS's record of who is online, node by node.

#include <functional>

#include "bridge/store_words.h"
#include "records/node_record.h"

namespace bridge {

// Nodes are numbered from 1, as the BBS numbers them.
inline constexpr int kMaxNodes = 255;

class NodeStore {
 public:
  NodeStore() = default;
  explicit NodeStore(Words words) : words_(std::move(words)) {}
  virtual ~NodeStore() = default;
  // The words the rows are shown with from now on.
  void SetWords(Words words) { words_ = std::move(words); }
  // What runs while a look waits on the store's source (a web server).
  virtual void SetIdle(std::function<void()>) {}
  // How many nodes the store itself knows of (at most kMaxNodes); 0 when it
  // does not say.
  virtual int NodeCount() = 0;
  // A new look at the store, as a redraw starts: what Node() shows after it.
  virtual void Refresh() = 0;
  // Node n as of the last refresh.
  virtual records::NodeRecord Node(int n) = 0;

 protected:
  Words words_;
};

}  // namespace bridge
