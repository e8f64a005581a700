#pragma once
// Bytes on their way to the caller, and what one chip byte becomes on the
// wire, looked up rather than worked out: the line puts every byte the chip
// sends through here, so a byte costs a table load, one store and an add.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace host {

// One chip byte as wire bytes: its UTF-8 glyph, or itself, an IAC doubled.
// Four bytes, so that a put is a single store.
struct WireCode {
  char bytes[3] = {};
  std::uint8_t size = 0;
};
static_assert(sizeof(WireCode) == 4);

// A queue of wire bytes in one block: appended at the end, taken from the
// front.  Taking everything empties it back to the block's start; room is
// made (the rest moved to the front, or a bigger block) only when a put
// does not fit.
class WireBuffer {
 public:
  WireBuffer() = default;
  WireBuffer(const WireBuffer&) = delete;
  WireBuffer& operator=(const WireBuffer&) = delete;

  std::size_t size() const { return end_ - begin_; }
  bool empty() const { return end_ == begin_; }
  const char* data() const { return block_.get() + begin_; }

  // Puts a code if the block has room for it now, without making any.
  bool TryPut(WireCode code) {
    const std::size_t end = end_;
    if (end >= put_below_) return false;
    // The whole code goes in: the bytes past its size are overwritten by
    // the next put, or never read.  Its size is taken from the word put,
    // not from memory.
    const auto word = std::bit_cast<std::uint32_t>(code);
    std::memcpy(block_.get() + end, &word, sizeof word);
    end_ = end + (std::endian::native == std::endian::little ? word >> 24 : word & 0xFFu);
    return true;
  }
  void Put(WireCode code) {
    if (TryPut(code)) return;
    MakeRoom(sizeof code);
    TryPut(code);
  }
  void Put(char byte) {
    if (capacity_ == end_) MakeRoom(1);
    block_[end_++] = byte;
  }
  void Append(const char* bytes, std::size_t n) {
    if (n == 0) return;
    if (capacity_ - end_ < n) MakeRoom(n);
    std::memcpy(block_.get() + end_, bytes, n);
    end_ += n;
  }
  // The first n bytes have left.
  void Consume(std::size_t n) {
    begin_ += n;
    if (begin_ == end_) begin_ = end_ = 0;
  }
  void Clear() { begin_ = end_ = 0; }

 private:
  void MakeRoom(std::size_t n);
  // The size is a code's last byte: the top of its word, or the bottom.
  static_assert(offsetof(WireCode, size) == 3);
  static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);
  std::unique_ptr<char[]> block_;
  std::size_t capacity_ = 0;
  // A code fits at an end below this: capacity_ less a code but one byte
  // (0 while the block is smaller than a code).
  std::size_t put_below_ = 0;
  std::size_t begin_ = 0, end_ = 0;
};

}  // namespace host
