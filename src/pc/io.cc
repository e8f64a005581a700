#include "pc/io.h"

#include <algorithm>

namespace pc {

void IoBus::Reset() {
  maps_.clear();
  Rebuild();
}

void IoBus::Map(std::uint16_t first, std::uint16_t count, Reader r, Writer w) {
  Add(Range{first, count, Kind::kFunctions, nullptr, std::move(r), std::move(w)});
}

void IoBus::MapUart(std::uint16_t first, Uart* uart) { Add(Range{first, 8, Kind::kUart, uart, {}, {}}); }

void IoBus::MapPic(std::uint16_t first, PicPair* pic) { Add(Range{first, 2, Kind::kPic, pic, {}, {}}); }

void IoBus::Add(Range r) {
  Unmap(r.first);
  maps_.push_back(std::move(r));
  Rebuild();
}

void IoBus::Unmap(std::uint16_t first) {
  maps_.erase(std::remove_if(maps_.begin(), maps_.end(), [&](const Range& r) { return r.first == first; }),
              maps_.end());
  Rebuild();
}

const IoBus::Range* IoBus::Search(std::uint16_t port, bool reading) const {
  for (const Range& r : maps_)
    if (port >= r.first && port - r.first < r.count && (reading ? r.reads() : r.writes())) return &r;
  return nullptr;
}

void IoBus::Rebuild() {
  readers_.fill(nullptr);
  writers_.fill(nullptr);
  // Later ranges first, so that the earliest mapped one is left in place.
  for (std::size_t i = maps_.size(); i-- > 0;) {
    const Range& r = maps_[i];
    for (std::uint32_t p = r.first; p < std::uint32_t{r.first} + r.count && p < kIndexedPorts; ++p) {
      if (r.reads()) readers_[p] = &r;
      if (r.writes()) writers_[p] = &r;
    }
  }
}

}  // namespace pc
