#pragma once
// Bytes on their way to the caller, and what one chip byte becomes on the
// wire, looked up rather than worked out: the line puts every byte the chip
// sends through here, so a byte costs a table load, one store and an add.

#include <algorithm>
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
    PutAt(end, code);
    return true;
  }
  void Put(WireCode code) {
    if (TryPut(code)) return;
    Grow(sizeof code);
    TryPut(code);
  }
  void Put(char byte) {
    if (capacity_ == end_) Grow(1);
    block_[end_++] = byte;
  }
  void Append(const char* bytes, std::size_t n) {
    if (n == 0) return;
    if (capacity_ - end_ < n) Grow(n);
    std::memcpy(block_.get() + end_, bytes, n);
    end_ += n;
  }
  // The first n bytes have left.
  void Consume(std::size_t n) {
    begin_ += n;
    if (begin_ == end_) begin_ = end_ = 0;
    SetQuickEnd();
  }
  void Clear() {
    begin_ = end_ = 0;
    SetQuickEnd();
  }

  // Quick puts: TryQuickPut puts a code only where it fits without making
  // room and leaves fewer than `below` bytes waiting, which one compare of
  // the end tells; 0 (as at first) allows none.
  void AllowQuickPuts(std::size_t below) {
    quick_below_ = below;
    SetQuickEnd();
  }
  bool TryQuickPut(WireCode code) {
    const std::size_t end = end_;
    if (end >= quick_end_) return false;
    PutAt(end, code);
    return true;
  }

 private:
  void MakeRoom(std::size_t n);
  void Grow(std::size_t n) {
    MakeRoom(n);
    SetQuickEnd();
  }
  // The whole code goes in: the bytes past its size are overwritten by the
  // next put, or never read.  Its size is taken from the word put, not from
  // memory.
  void PutAt(std::size_t end, WireCode code) {
    const auto word = std::bit_cast<std::uint32_t>(code);
    std::memcpy(block_.get() + end, &word, sizeof word);
    end_ = end + (std::endian::native == std::endian::little ? word >> 24 : word & 0xFFu);
  }
  // A code is at most sizeof(WireCode) - 1 bytes: below quick_end_ any
  // code fits at the end and leaves fewer than quick_below_ waiting.
  void SetQuickEnd() {
    constexpr std::size_t kLongest = sizeof(WireCode) - 1;
    const std::size_t room = quick_below_ > kLongest ? quick_below_ - kLongest : 0;
    quick_end_ = std::min(put_below_, begin_ + room);
  }
  // The size is a code's last byte: the top of its word, or the bottom.
  static_assert(offsetof(WireCode, size) == 3);
  static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);
  std::unique_ptr<char[]> block_;
  std::size_t capacity_ = 0;
  // A code fits at an end below this: capacity_ less a code but one byte
  // (0 while the block is smaller than a code).
  std::size_t put_below_ = 0;
  std::size_t begin_ = 0, end_ = 0;
  std::size_t quick_below_ = 0;
  std::size_t quick_end_ = 0;  // the end below which a quick put may go
};

}  // namespace host
