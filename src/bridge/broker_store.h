#pragma once
// The nodes a Synchronet BBS's broker pushes, as a node store.  With the
// BBS's folder, that folder's store shows them: a pushed record stands
// before node.dab's (the broker down at start, a node it never published:
// node.dab's), named from data/user/name.dat and user.tab.  Without it a row
// shows what the topics carry, the verbose topic's line as the activity
// where the BBS publishes it.

#include "bridge/node_store.h"
#include "bridge/pushed_nodes.h"
#include "bridge/store_words.h"
#include "bridge/synchronet_store.h"

namespace bridge::broker {

class BrokerStore : public NodeStore {
 public:
  // `on_disk`: the BBS's own store (nullptr: none), which shows the pushed
  // records from now on.
  BrokerStore(const PushedNodes& pushed, synchronet::Store* on_disk, Words words);
  int NodeCount() override;
  void Refresh() override;
  records::NodeRecord Node(int n) override;

 private:
  const PushedNodes& pushed_;
  synchronet::Store* on_disk_;
  // The pushes the last look saw: a row read after a push looks again, so
  // that a user new on a node is named even when the row is read alone.
  std::uint64_t looked_at_ = ~std::uint64_t{0};
};

}  // namespace bridge::broker
