#pragma once
// What a Synchronet BBS publishes to its MQTT broker on every node change:
// topic sbbs/SYSID/node/N/status, retained, whose payload is node.dab's
// record as text (status, action, useron, connection, misc in hex, aux,
// extaux, errors, TAB between them); with its verbose option also
// sbbs/SYSID/node/N, the node's status as one line of text.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/synchronet_store.h"

namespace bridge::broker {

using NodeImage = std::array<std::uint8_t, synchronet::kNodeSize>;

// The node.dab record the status payload stands for; nullopt when it is not
// one (a field missing or extra, not a number, out of its field's range).
std::optional<NodeImage> ParseNodeStatus(std::string_view payload);

// Which of a BBS's topics a message came on.
struct Topic {
  enum Kind { kOther, kStatus, kVerbose } kind = kOther;
  int node = 0;  // 1 to kMaxNodes for a node topic
};
// The topic prefix of system SYSID: "sbbs/SYSID/node/".
std::string NodeTopicPrefix(std::string_view sysid);
Topic ParseTopic(std::string_view topic, std::string_view prefix);

}  // namespace bridge::broker
