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

IoBus::Slot IoBus::SlotOf(const Range& r, std::uint16_t port) {
  if (r.kind == Kind::kFunctions) return Slot{Kind::kFunctions, 0, const_cast<Range*>(&r)};
  return Slot{r.kind, static_cast<std::uint8_t>(port - r.first), r.device};
}

std::uint8_t IoBus::InAbove(std::uint16_t port) const {
  const Range* r = Search(port, true);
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

void IoBus::OutAbove(std::uint16_t port, std::uint8_t value) const {
  const Range* r = Search(port, false);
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

void IoBus::Rebuild() {
  readers_.fill(Slot{});
  writers_.fill(Slot{});
  // Later ranges first, so that the earliest mapped one is left in place.
  for (std::size_t i = maps_.size(); i-- > 0;) {
    const Range& r = maps_[i];
    for (std::uint32_t p = r.first; p < std::uint32_t{r.first} + r.count && p < kIndexedPorts; ++p) {
      const auto port = static_cast<std::uint16_t>(p);
      if (r.reads()) readers_[p] = SlotOf(r, port);
      if (r.writes()) writers_[p] = SlotOf(r, port);
    }
  }
}

}  // namespace pc
