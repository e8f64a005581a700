/*
 * Builds the store over the pushed nodes and keeps the client registered with a machine.
 */
#include "bridge/broker_feed.h"

namespace bridge::broker {

Feed::Feed(BrokerSettings settings, synchronet::Store* on_disk, Words words)
    : client_(std::move(settings), pushed_), store_(pushed_, on_disk, std::move(words)) {}

Feed::~Feed() {
  // Removed before client_ dies; a machine already gone is not touched.
  if (machine_ && pc::HasMachine() && &pc::M() == machine_) machine_->RemoveWiring(&client_);
}

void Feed::Attach(pc::Machine& m) {
  m.AddWiring(&client_);
  machine_ = &m;
}

std::string Feed::EndNote() const {
  return "; broker payloads ignored: " + std::to_string(client_.bad_payloads());
}

}  // namespace bridge::broker
