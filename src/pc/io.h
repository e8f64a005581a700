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

  void Reset() { maps_.clear(); }
  // Ports first .. first + count - 1; the handlers see offsets from first.
  void Map(std::uint16_t first, std::uint16_t count, Reader r, Writer w);
  void Unmap(std::uint16_t first);
  std::uint8_t In(std::uint16_t port);
  void Out(std::uint16_t port, std::uint8_t value);

 private:
  struct Range {
    std::uint16_t first, count;
    Reader read;
    Writer write;
  };
  std::vector<Range> maps_;
};

}  // namespace pc
