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
    if (port >= kIndexedPorts) return InAbove(port);
    const Slot& s = readers_[port];
    switch (s.kind) {
      case Kind::kUart:
        return static_cast<Uart*>(s.device)->Read(s.offset);
      case Kind::kPic:
        return static_cast<PicPair*>(s.device)->Read(port);
      case Kind::kFunctions: {
        const Range* r = static_cast<const Range*>(s.device);
        return r->read(static_cast<std::uint16_t>(port - r->first));
      }
      default:
        return 0xFF;
    }
  }
  void Out(std::uint16_t port, std::uint8_t value) {
    if (port >= kIndexedPorts) return OutAbove(port, value);
    const Slot& s = writers_[port];
    switch (s.kind) {
      case Kind::kUart:
        static_cast<Uart*>(s.device)->Write(s.offset, value);
        return;
      case Kind::kPic:
        static_cast<PicPair*>(s.device)->Write(port, value);
        return;
      case Kind::kFunctions: {
        const Range* r = static_cast<const Range*>(s.device);
        r->write(static_cast<std::uint16_t>(port - r->first), value);
        return;
      }
      default:
        return;
    }
  }

 private:
  enum class Kind : std::uint8_t { kNone, kFunctions, kUart, kPic };
  struct Range {
    std::uint16_t first, count;
    Kind kind;
    void* device;  // the Uart or PicPair of those kinds
    Reader read;
    Writer write;
    bool reads() const { return kind != Kind::kFunctions || read; }
    bool writes() const { return kind != Kind::kFunctions || write; }
  };
  // What answers one port: the device and how to call it (a UART with its
  // register, the PIC pair, or a range's functions).
  struct Slot {
    Kind kind = Kind::kNone;
    std::uint8_t offset = 0;
    void* device = nullptr;
  };
  // The ISA bus decodes ten address lines on most cards: every port below
  // 400h finds what answers it in a table, built once per change of the
  // map; the few above are looked up among the ranges.
  static constexpr std::uint32_t kIndexedPorts = 0x400;
  std::uint8_t InAbove(std::uint16_t port) const;
  void OutAbove(std::uint16_t port, std::uint8_t value) const;
  const Range* Search(std::uint16_t port, bool reading) const;
  static Slot SlotOf(const Range& r, std::uint16_t port);
  void Add(Range r);
  void Rebuild();

  std::vector<Range> maps_;
  std::array<Slot, kIndexedPorts> readers_{}, writers_{};
};

}  // namespace pc
