#pragma once
// The nodes as a BBS's broker last told them, node by node.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/broker_payload.h"
#include "bridge/node_store.h"
#include "bridge/synchronet_store.h"

namespace bridge::broker {

class PushedNodes : public synchronet::PushedRecords {
 public:
  // Each returns whether what the node shows has changed.
  bool SetStatus(int n, const NodeImage& rec);
  // The broker holds nothing for it any more (its retained message went).
  bool Forget(int n);
  // The verbose topic's line, of printable characters only, cut to a row's
  // width.
  bool SetVerbose(int n, std::string_view text);

  // Nothing until the broker has said.
  const NodeImage* Status(int n) const;
  const std::string& Verbose(int n) const;
  // How many changes so far: a look at the nodes is out of date when this
  // has moved since.
  std::uint64_t changes() const { return changes_; }
  // The highest node the broker has given a status (0: none yet).
  int HighestPushed() const override { return highest_; }
  std::span<const std::uint8_t> Pushed(int n) const override;

 private:
  struct Node {
    std::optional<NodeImage> status;
    std::string verbose;
  };
  std::array<Node, kMaxNodes + 1> nodes_;
  int highest_ = 0;
  std::uint64_t changes_ = 0;
};

}  // namespace bridge::broker
