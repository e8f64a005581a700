/*
 * Makes room by sliding the waiting bytes to the block's start, or by copying them to a block at
 * least twice as big.
 */
#include "host/wire_buffer.h"

#include <algorithm>

namespace host {

void WireBuffer::MakeRoom(std::size_t n) {
  const std::size_t held = size();
  if (begin_ > 0 && capacity_ - held >= n) {
    std::memmove(block_.get(), block_.get() + begin_, held);
  } else {
    const std::size_t capacity = std::max({capacity_ * 2, held + n, std::size_t{1024}});
    auto block = std::make_unique_for_overwrite<char[]>(capacity);
    if (held > 0) std::memcpy(block.get(), block_.get() + begin_, held);
    block_ = std::move(block);
    capacity_ = capacity;
    // For 1024 bytes this is 1021: four bytes stored at 1020 just fit.
    put_below_ = capacity >= sizeof(WireCode) ? capacity - sizeof(WireCode) + 1 : 0;
  }
  begin_ = 0;
  end_ = held;
}

}  // namespace host
