#pragma once
// Node files the host learns have changed as it happens: a BBS that pushes
// its node changes (a broker) rings here, so that a program listing the
// nodes can redraw them at once instead of at its next poll.  DOS had no
// such thing; a program that never asks polls as before.

#include <bitset>
#include <cstdint>

namespace pc {

class NodeNews {
 public:
  static constexpr int kMaxNode = 255;
  // Node n's file has changed (1 to kMaxNode; others are ignored).
  void Note(int n) {
    if (n < 1 || n > kMaxNode) return;
    nodes_.set(static_cast<std::size_t>(n));
    ++notes_;
  }
  bool Pending() const { return nodes_.any(); }
  // The nodes noted since the last take (bit n for node n), forgotten now.
  std::bitset<kMaxNode + 1> Take() {
    auto taken = nodes_;
    nodes_.reset();
    return taken;
  }
  // Every note so far, repeats counted.
  std::uint64_t notes() const { return notes_; }

 private:
  std::bitset<kMaxNode + 1> nodes_;
  std::uint64_t notes_ = 0;
};

}  // namespace pc
