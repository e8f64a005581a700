#pragma once
// The I/O port bus.  Devices map a range of ports; an unmapped port reads FFh
// and ignores writes.

#include <cstdint>
#include <functional>
#include <vector>

namespace pc {

class IoBus {
 public:
  using Reader = std::function<std::uint8_t(std::uint16_t offset)>;
  using Writer = std::function<void(std::uint16_t offset, std::uint8_t value)>;

  void Reset();
  // Ports first .. first + count - 1; the handlers see offsets from first.
  // Where ranges overlap, the one mapped first answers.
  void Map(std::uint16_t first, std::uint16_t count, Reader r, Writer w);
  void Unmap(std::uint16_t first);
  std::uint8_t In(std::uint16_t port) {
    if (readers_.empty()) return 0xFF;
    const std::uint16_t slot = readers_[port];
    if (slot == 0) return 0xFF;
    const Range& r = maps_[slot - 1];
    return r.read(static_cast<std::uint16_t>(port - r.first));
  }
  void Out(std::uint16_t port, std::uint8_t value) {
    if (writers_.empty()) return;
    const std::uint16_t slot = writers_[port];
    if (slot == 0) return;
    const Range& r = maps_[slot - 1];
    r.write(static_cast<std::uint16_t>(port - r.first), value);
  }

 private:
  struct Range {
    std::uint16_t first, count;
    Reader read;
    Writer write;
  };
  // Every port's handler found once per change of the map, not at every
  // access: the driver makes a dozen accesses per byte it sends.
  void Index();

  std::vector<Range> maps_;
  // Per port, 1 + the index in maps_ of the range that answers it; 0: none.
  std::vector<std::uint16_t> readers_, writers_;
};

}  // namespace pc
