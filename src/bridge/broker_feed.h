#pragma once
// A BBS's broker as the door's node store: the client pumped at the machine's
// safe points, the nodes it pushes, and the store the node files are made
// from.  One per door that was given a broker.

#include <memory>
#include <string>

#include "bridge/broker_client.h"
#include "bridge/broker_store.h"
#include "bridge/pushed_nodes.h"
#include "bridge/store_words.h"
#include "pc/machine.h"

namespace bridge::broker {

class Feed {
 public:
  // `on_disk` as for BrokerStore.
  Feed(BrokerSettings settings, synchronet::Store* on_disk, Words words);
  ~Feed();
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;

  // Sets the client up (its password file read); returns why it cannot, or
  // an empty text.
  std::string Start() { return client_.Start(); }
  // Puts the client on the machine's wiring: it connects at the first pump.
  void Attach(pc::Machine& m);
  NodeStore& store() { return store_; }
  const Client& client() const { return client_; }
  // What the end line adds: the payloads that were ignored.
  std::string EndNote() const;

 private:
  PushedNodes pushed_;
  Client client_;
  BrokerStore store_;
  pc::Machine* machine_ = nullptr;
};

}  // namespace bridge::broker
