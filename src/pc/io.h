#pragma once
// The I/O port bus.  Devices map a range of ports; an unmapped port reads FFh
// and ignores writes.
//
// The chips the serial driver touches a dozen times for every byte it sends
// (the UARTs and the interrupt controllers) are called directly, by their
// type; any other device answers through a pair of functions.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "pc/pic.h"
#include "pc/uart.h"

namespace pc {

class IoBus {
 public:
  using Reader = std::function<std::uint8_t(std::uint16_t offset)>;
  using Writer = std::function<void(std::uint16_t offset, std::uint8_t value)>;

  IoBus() = default;
  IoBus(const IoBus&) = delete;
  IoBus& operator=(const IoBus&) = delete;
  void Reset();
  // Ports first .. first + count - 1; the handlers see offsets from first.
  // Where ranges overlap, the one mapped first answers; a range without a
  // reader (or writer) leaves that direction to the ranges beneath.
  void Map(std::uint16_t first, std::uint16_t count, Reader r, Writer w);
  // A UART's eight registers at first .. first + 7.
  void MapUart(std::uint16_t first, Uart* uart);
  // An interrupt controller pair's two ports at first and first + 1; it
  // sees the port numbers themselves.
  void MapPic(std::uint16_t first, PicPair* pic);
  void Unmap(std::uint16_t first);

  std::uint8_t In(std::uint16_t port) {
    const Range* r = Find(port, readers_, true);
    if (!r) return 0xFF;
    const auto off = static_cast<std::uint16_t>(port - r->first);
    switch (r->kind) {
      case Kind::kUart:
        return static_cast<Uart*>(r->device)->Read(static_cast<std::uint8_t>(off));
      case Kind::kPic:
        return static_cast<PicPair*>(r->device)->Read(port);
      default:
        return r->read(off);
    }
  }
  void Out(std::uint16_t port, std::uint8_t value) {
    const Range* r = Find(port, writers_, false);
    if (!r) return;
    const auto off = static_cast<std::uint16_t>(port - r->first);
    switch (r->kind) {
      case Kind::kUart:
        static_cast<Uart*>(r->device)->Write(static_cast<std::uint8_t>(off), value);
        return;
      case Kind::kPic:
        static_cast<PicPair*>(r->device)->Write(port, value);
        return;
      default:
        r->write(off, value);
    }
  }

 private:
  enum class Kind : std::uint8_t { kFunctions, kUart, kPic };
  struct Range {
    std::uint16_t first, count;
    Kind kind;
    void* device;  // the Uart or PicPair of those kinds
    Reader read;
    Writer write;
    bool reads() const { return kind != Kind::kFunctions || read; }
    bool writes() const { return kind != Kind::kFunctions || write; }
  };
  // The ISA bus decodes ten address lines on most cards: every port below
  // 400h finds its range in a table, built once per change of the map; the
  // few above are looked up among the ranges.
  static constexpr std::uint32_t kIndexedPorts = 0x400;
  using Index = std::array<const struct Range*, kIndexedPorts>;
  const Range* Find(std::uint16_t port, const Index& index, bool reading) const {
    if (port < kIndexedPorts) return index[port];
    return Search(port, reading);
  }
  const Range* Search(std::uint16_t port, bool reading) const;
  void Add(Range r);
  void Rebuild();

  std::vector<Range> maps_;
  // Per port, the range in maps_ that answers it, or nullptr.
  Index readers_{}, writers_{};
};

}  // namespace pc
