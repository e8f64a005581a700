/*
 * Turns the text a BBS publishes into binary node records and sorts topics by node and kind. Both
 * parsers are strict: input that departs from the expected form gives nullopt or a kOther topic,
 * not a partly filled result.
 */
#include "bridge/broker_payload.h"

#include <charconv>
#include <limits>

namespace bridge::broker {
namespace {

// One field of the payload: digits only (no sign, no space), within max.
bool Number(std::string_view text, int base, std::uint32_t max, std::uint32_t& out) {
  if (text.empty()) return false;
  // Read in 64 bits, so that 4294967296 fails the test against max instead of wrapping.
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  // The digits must reach the end of the text: in base 16, 0x1f stops at the x and is refused.
  if (ec != std::errc() || p != text.data() + text.size() || v > max) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

void Put(NodeImage& rec, std::size_t at, std::uint32_t v, std::size_t bytes) {
  // Low byte first: 0x0102 in two bytes is stored as 02 01.
  for (std::size_t i = 0; i < bytes; ++i) rec[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool Node(std::string_view text, int& node) {
  std::uint32_t n = 0;
  // A leading zero is refused, so 0 and 07 name no node.
  if (text.empty() || text[0] == '0' || !Number(text, 10, kMaxNodes, n)) return false;
  node = static_cast<int>(n);
  return true;
}

}  // namespace

std::optional<NodeImage> ParseNodeStatus(std::string_view payload) {
  // The fields in the order they are published, and where each goes.
  struct Field {
    std::size_t at, bytes;
    int base;
  };
  namespace n = synchronet::node;
  static constexpr Field kFields[] = {
      {n::kStatus, 1, 10}, {n::kAction, 1, 10}, {n::kUseron, 2, 10}, {n::kConnection, 2, 10},
      {n::kMisc, 2, 16},   {n::kAux, 2, 10},    {n::kExtaux, 4, 10}, {n::kErrors, 1, 10},
  };
  // A line end after the last field is the publisher's, not part of it.
  while (!payload.empty() && (payload.back() == '\n' || payload.back() == '\r')) payload.remove_suffix(1);
  NodeImage rec{};
  for (std::size_t i = 0; i < std::size(kFields); ++i) {
    const Field& f = kFields[i];
    std::size_t tab = payload.find('\t');
    const bool last = i + 1 == std::size(kFields);
    if (last != (tab == std::string_view::npos)) return std::nullopt;
    std::uint32_t v = 0;
    // One byte gives 255, two give 65535; four are apart because shifting a 32-bit value by 32 is
    // undefined.
    const std::uint32_t max = f.bytes == 4 ? std::numeric_limits<std::uint32_t>::max() : (1u << (8 * f.bytes)) - 1;
    if (!Number(payload.substr(0, tab), f.base, max, v)) return std::nullopt;
    Put(rec, f.at, v, f.bytes);
    if (!last) payload.remove_prefix(tab + 1);
  }
  return rec;
}

std::string NodeTopicPrefix(std::string_view sysid) { return "sbbs/" + std::string(sysid) + "/node/"; }

Topic ParseTopic(std::string_view topic, std::string_view prefix) {
  Topic t;
  if (!topic.starts_with(prefix)) return t;
  topic.remove_prefix(prefix.size());
  std::size_t slash = topic.find('/');
  if (!Node(topic.substr(0, slash), t.node)) return Topic{};
  if (slash == std::string_view::npos) {
    t.kind = Topic::kVerbose;
  } else if (topic.substr(slash) == "/status") {
    t.kind = Topic::kStatus;
  } else {
    // A fresh Topic, since t already holds the node number.
    return Topic{};
  }
  return t;
}

}  // namespace bridge::broker
