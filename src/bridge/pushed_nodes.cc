/*
 * Keeps the latest status and verbose line for each node, indexed by node number with slot 0
 * unused. The change counter moves only when stored content differs, so a repeated message leaves
 * it still.
 */
#include "bridge/pushed_nodes.h"

namespace bridge::broker {
namespace {
constexpr std::size_t kVerboseMax = 80;
bool InRange(int n) { return n >= 1 && n <= kMaxNodes; }
}  // namespace

bool PushedNodes::SetStatus(int n, const NodeImage& rec) {
  if (!InRange(n)) return false;
  Node& node = nodes_[static_cast<std::size_t>(n)];
  // Raised before the equality test and not lowered by Forget: once node 5 has been pushed, it
  // stays at 5 or more.
  if (n > highest_) highest_ = n;
  if (node.status == rec) return false;
  node.status = rec;
  ++changes_;
  return true;
}

bool PushedNodes::Forget(int n) {
  if (!InRange(n)) return false;
  Node& node = nodes_[static_cast<std::size_t>(n)];
  const bool had = node.status.has_value() || !node.verbose.empty();
  node = Node{};
  if (had) ++changes_;
  return had;
}

bool PushedNodes::SetVerbose(int n, std::string_view text) {
  if (!InRange(n)) return false;
  std::string line;
  for (char c : text) {
    // The cast keeps bytes from 0x80 up out of the control range where char is signed.
    if (line.size() == kVerboseMax || c == '\r' || c == '\n') break;
    // Control characters would move the caller's cursor.
    line += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
  }
  std::string& old = nodes_[static_cast<std::size_t>(n)].verbose;
  if (old == line) return false;
  old = std::move(line);
  ++changes_;
  return true;
}

const NodeImage* PushedNodes::Status(int n) const {
  if (!InRange(n)) return nullptr;
  const auto& s = nodes_[static_cast<std::size_t>(n)].status;
  return s ? &*s : nullptr;
}

std::span<const std::uint8_t> PushedNodes::Pushed(int n) const {
  const NodeImage* s = Status(n);
  return s ? std::span<const std::uint8_t>(*s) : std::span<const std::uint8_t>();
}

const std::string& PushedNodes::Verbose(int n) const {
  // Static, so the returned reference outlives the call.
  static const std::string kNone;
  return InRange(n) ? nodes_[static_cast<std::size_t>(n)].verbose : kNone;
}

}  // namespace bridge::broker
