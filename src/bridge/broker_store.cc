#include "bridge/broker_store.h"

#include "bridge/shown_node.h"

namespace bridge::broker {

BrokerStore::BrokerStore(const PushedNodes& pushed, synchronet::Store* on_disk, Words words)
    : NodeStore(std::move(words)), pushed_(pushed), on_disk_(on_disk) {
  if (on_disk_) on_disk_->SetPushed(&pushed_);
}

int BrokerStore::NodeCount() { return on_disk_ ? on_disk_->NodeCount() : pushed_.HighestPushed(); }

void BrokerStore::Refresh() {
  looked_at_ = pushed_.changes();
  if (!on_disk_) return;
  // The sysop's words, once read, are the disk store's too.
  on_disk_->SetWords(words_);
  on_disk_->Refresh();
}

records::NodeRecord BrokerStore::Node(int n) {
  if (on_disk_) {
    if (looked_at_ != pushed_.changes()) Refresh();
    return on_disk_->Node(n);
  }
  const NodeImage* pushed = pushed_.Status(n);
  if (!pushed) return ToNodeRecord(Nobody(words_, word::kNoData));
  NodeImage rec = *pushed;
  synchronet::NodeBytes in;
  in.node = rec;
  // Without the BBS's files the verbose line is the fullest word there is
  // for what the node does: shown as its extended text.
  if (const std::string& verbose = pushed_.Verbose(n); !verbose.empty()) {
    rec[synchronet::node::kMisc + 1] |= synchronet::misc::kExtText >> 8;
    in.ext = std::span(reinterpret_cast<const std::uint8_t*>(verbose.data()), verbose.size());
  }
  return synchronet::ShowNode(in, words_);
}

}  // namespace bridge::broker
