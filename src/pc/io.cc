#include "pc/io.h"

#include <algorithm>

namespace pc {

void IoBus::Map(std::uint16_t first, std::uint16_t count, Reader r, Writer w) {
  Unmap(first);
  maps_.push_back(Range{first, count, std::move(r), std::move(w)});
}

void IoBus::Unmap(std::uint16_t first) {
  maps_.erase(std::remove_if(maps_.begin(), maps_.end(), [&](const Range& r) { return r.first == first; }),
              maps_.end());
}

std::uint8_t IoBus::In(std::uint16_t port) {
  for (auto& r : maps_)
    if (port >= r.first && port < r.first + r.count && r.read)
      return r.read(static_cast<std::uint16_t>(port - r.first));
  return 0xFF;
}

void IoBus::Out(std::uint16_t port, std::uint8_t value) {
  for (auto& r : maps_)
    if (port >= r.first && port < r.first + r.count && r.write) {
      r.write(static_cast<std::uint16_t>(port - r.first), value);
      return;
    }
}

}  // namespace pc
