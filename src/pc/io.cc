#include "pc/io.h"

#include <algorithm>

namespace pc {

void IoBus::Reset() {
  maps_.clear();
  Index();
}

void IoBus::Map(std::uint16_t first, std::uint16_t count, Reader r, Writer w) {
  Unmap(first);
  maps_.push_back(Range{first, count, std::move(r), std::move(w)});
  Index();
}

void IoBus::Unmap(std::uint16_t first) {
  maps_.erase(std::remove_if(maps_.begin(), maps_.end(), [&](const Range& r) { return r.first == first; }),
              maps_.end());
  Index();
}

void IoBus::Index() {
  if (maps_.empty()) {
    readers_.clear();
    writers_.clear();
    return;
  }
  readers_.assign(0x10000, 0);
  writers_.assign(0x10000, 0);
  // Later ranges first, so that the earliest mapped one is left in place.
  for (std::size_t i = maps_.size(); i-- > 0;) {
    const Range& r = maps_[i];
    const auto slot = static_cast<std::uint16_t>(i + 1);
    for (std::uint32_t p = r.first; p < std::uint32_t{r.first} + r.count && p <= 0xFFFF; ++p) {
      if (r.read) readers_[p] = slot;
      if (r.write) writers_[p] = slot;
    }
  }
}

}  // namespace pc
