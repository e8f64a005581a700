#pragma once
// The I/O port bus.  Devices map a range of ports; an unmapped port reads FFh
// and ignores writes.
//
// The chips the serial driver touches a dozen times for every byte it sends
// (the UARTs and the interrupt controllers) are called directly, by their
// type; any other device answers through a pair of functions.

#include <array>
#include <cstddef>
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
  // A UART's eight registers at first .. first + 7.  The bus takes the
  // chip's state hook: while its latch is closed and no time-out armed,
  // THR and IER answer through handlers that test neither.
  void MapUart(std::uint16_t first, Uart* uart);
  // An interrupt controller pair's two ports at first and first + 1; it
  // sees the port numbers themselves.
  void MapPic(std::uint16_t first, PicPair* pic);
  void Unmap(std::uint16_t first);

  // One indirect call: each port below 400h has its handler and the device
  // it is handed, a UART's every register its own.
  std::uint8_t In(std::uint16_t port) { return In(port, 0); }
  void Out(std::uint16_t port, std::uint8_t value) { Out(port, 0, value); }
  // The same at port base + offset (as a 16-bit sum), for a caller that
  // names a register of a device at a base: where the offset is known the
  // sum folds into the table's address.
  std::uint8_t In(std::uint16_t base, std::uint16_t offset) {
    const std::size_t port = std::size_t{base} + offset;
    if (port >= kIndexedPorts) return InAbove(static_cast<std::uint16_t>(port));
    return in_fn_[port](in_device_[port]);
  }
  void Out(std::uint16_t base, std::uint16_t offset, std::uint8_t value) {
    const std::size_t port = std::size_t{base} + offset;
    if (port >= kIndexedPorts) return OutAbove(static_cast<std::uint16_t>(port), value);
    out_fn_[port](out_device_[port], value);
  }

 private:
  // What answers one port in each direction: a handler and its device (a
  // Uart, or the Bound of a PIC's or a range's port).
  using InHandler = std::uint8_t (*)(void* device);
  using OutHandler = void (*)(void* device, std::uint8_t value);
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
  // A PIC pair's or a range's port: its device (the PicPair, the Range)
  // and what it is told (the port for the pair, the offset into a range).
  struct Bound {
    void* device;
    std::uint16_t arg;
  };
  // The ISA bus decodes ten address lines on most cards: every port below
  // 400h finds what answers it in a table, built once per change of the
  // map; the few above are looked up among the ranges.
  static constexpr std::uint32_t kIndexedPorts = 0x400;
  std::uint8_t InAbove(std::uint16_t port) const;
  void OutAbove(std::uint16_t port, std::uint8_t value) const;
  const Range* Search(std::uint16_t port, bool reading) const;
  void SetIn(std::uint16_t port, const Range& r);
  void SetOut(std::uint16_t port, const Range& r);
  void Add(Range r);
  void UartStateChanged(Uart& uart);
  void Rebuild();

  std::vector<Range> maps_;
  // Each port's handlers and devices, apart so that one scaled index
  // reaches either.
  std::array<InHandler, kIndexedPorts> in_fn_{};
  std::array<void*, kIndexedPorts> in_device_{};
  std::array<OutHandler, kIndexedPorts> out_fn_{};
  std::array<void*, kIndexedPorts> out_device_{};
  std::array<Bound, kIndexedPorts> in_bound_{}, out_bound_{};
};

}  // namespace pc
