/*
 * Routes port reads and writes to the devices mapped on the bus. The list maps_ is the master
 * copy, and the handler tables for ports below 400h are derived from it, so that an access there
 * costs one indirect call and no search. Each change to the list ends in Rebuild, which is
 * essential because table entries of function ranges point at elements of maps_. A UART that
 * changes state has just its first two ports picked again. Ports from 400h up have no table entry
 * and search the list at each access.
 */
#include "pc/io.h"

#include <algorithm>
#include <utility>

namespace pc {

void IoBus::Reset() {
  maps_.clear();
  Rebuild();
}

void IoBus::Map(std::uint16_t first, std::uint16_t count, Reader r, Writer w) {
  Add(Range{first, count, Kind::kFunctions, nullptr, std::move(r), std::move(w)});
}

void IoBus::MapUart(std::uint16_t first, Uart* uart) {
  // The chip is handed the address of this bus, so the bus must stay alive for as long as the chip
  // can report a change.
  uart->set_state_hook([](void* bus, Uart& u) { static_cast<IoBus*>(bus)->UartStateChanged(u); }, this);
  Add(Range{first, 8, Kind::kUart, uart, {}, {}});
}

void IoBus::UartStateChanged(Uart& uart) {
  // Offsets 0 and 1 of every range that maps the chip, where that range
  // answers.  The state hook is left set after an unmap: then there are
  // none.
  for (const Range& r : maps_) {
    if (r.kind != Kind::kUart || r.device != &uart) continue;
    for (std::uint32_t p = r.first; p < std::uint32_t{r.first} + 2 && p < kIndexedPorts; ++p) {
      const auto port = static_cast<std::uint16_t>(p);
      // Search gives the range that wins the port. Without this test a chip hidden beneath an
      // earlier range would take that range's port over.
      if (Search(port, true) == &r) SetIn(port, r);
      if (Search(port, false) == &r) SetOut(port, r);
    }
  }
}

void IoBus::MapPic(std::uint16_t first, PicPair* pic) { Add(Range{first, 2, Kind::kPic, pic, {}, {}}); }

// A range starting at the same port is replaced, and the new one joins the end of the list, behind
// all others. With ranges at 2F8h and 3F8h, mapping 2F8h again puts 3F8h first where they meet.
void IoBus::Add(Range r) {
  Unmap(r.first);
  maps_.push_back(std::move(r));
  Rebuild();
}

// Compares first ports only: a range that merely covers the port stays. Rebuild must follow, since
// erasing shifts the later ranges and the addresses bound to them go stale.
void IoBus::Unmap(std::uint16_t first) {
  maps_.erase(std::remove_if(maps_.begin(), maps_.end(), [&](const Range& r) { return r.first == first; }),
              maps_.end());
  Rebuild();
}

// The first match in list order wins, the same order Rebuild keeps. The subtraction is done as int
// after the lower bound is checked, so a range running past FFFFh does not wrap round to port 0.
const IoBus::Range* IoBus::Search(std::uint16_t port, bool reading) const {
  for (const Range& r : maps_)
    if (port >= r.first && port - r.first < r.count && (reading ? r.reads() : r.writes())) return &r;
  return nullptr;
}

namespace {
std::uint8_t Floats(void*) { return 0xFF; }
void Ignored(void*, std::uint8_t) {}

// A UART register each: the chip's register switch folds away.
template <std::uint8_t R>
std::uint8_t UartIn(void* uart) {
  return static_cast<Uart*>(uart)->Read(R);
}
template <std::uint8_t R>
void UartOut(void* uart, std::uint8_t value) {
  static_cast<Uart*>(uart)->Write(R, value);
}
template <std::size_t... R>
constexpr auto UartInTable(std::index_sequence<R...>) {
  return std::array<std::uint8_t (*)(void*), sizeof...(R)>{&UartIn<R>...};
}
template <std::size_t... R>
constexpr auto UartOutTable(std::index_sequence<R...>) {
  return std::array<void (*)(void*, std::uint8_t), sizeof...(R)>{&UartOut<R>...};
}
constexpr auto kUartIn = UartInTable(std::make_index_sequence<uart::kRegisterCount>{});
constexpr auto kUartOut = UartOutTable(std::make_index_sequence<uart::kRegisterCount>{});

// The same while the chip's latch is closed and no time-out armed: IER and
// THR without the test of that state.
std::uint8_t UartInIerPlain(void* uart) { return static_cast<Uart*>(uart)->ReadIerPlain(); }
void UartOutThrPlain(void* uart, std::uint8_t value) { static_cast<Uart*>(uart)->WriteThrPlain(value); }
void UartOutIerPlain(void* uart, std::uint8_t value) { static_cast<Uart*>(uart)->WriteIerPlain(value); }
// On the read side only IER has a plain form; every other register keeps the full Read.
constexpr auto kUartInPlain = [] {
  auto t = kUartIn;
  t[uart::kIer] = &UartInIerPlain;
  return t;
}();
constexpr auto kUartOutPlain = [] {
  auto t = kUartOut;
  t[uart::kThr] = &UartOutThrPlain;
  t[uart::kIer] = &UartOutIerPlain;
  return t;
}();

// The PIC pair's own four ports each, handed the pair: the port the pair is
// told is known, and its end of interrupt test folds.  At any other port a
// pair is reached through the port's record.
template <std::uint16_t P>
std::uint8_t PicIn(void* pic) {
  return static_cast<PicPair*>(pic)->Read(P);
}
template <std::uint16_t P>
void PicOut(void* pic, std::uint8_t value) {
  static_cast<PicPair*>(pic)->Write(P, value);
}
struct PicPort {
  std::uint16_t port;
  std::uint8_t (*in)(void*);
  void (*out)(void*, std::uint8_t);
};
template <std::uint16_t... P>
constexpr std::array<PicPort, sizeof...(P)> PicPorts() {
  return {PicPort{P, &PicIn<P>, &PicOut<P>}...};
}
constexpr auto kPicPorts = PicPorts<0x20, 0x21, 0xA0, 0xA1>();
// Null at any other port, which sends SetIn and SetOut to their Bound records.
const PicPort* OwnPicPort(std::uint16_t port) {
  for (const PicPort& p : kPicPorts)
    if (p.port == port) return &p;
  return nullptr;
}
}  // namespace

// r must be the element of maps_ itself and not a copy: for a function range its address stays in
// in_bound_ until the port is set again.
void IoBus::SetIn(std::uint16_t port, const Range& r) {
  InHandler& fn = in_fn_[port];
  void*& device = in_device_[port];
  Bound& b = in_bound_[port];
  switch (r.kind) {
    case Kind::kUart:
      // The table is picked by the chip's state at this moment, and UartStateChanged has to pick
      // again when that changes. For a chip at 3F8h, port 3F9h gives index 1.
      fn = (static_cast<const Uart*>(r.device)->BusPlain() ? kUartInPlain : kUartIn)[(port - r.first) & 7];
      device = r.device;
      return;
    case Kind::kPic:
      if (const PicPort* own = OwnPicPort(port)) {
        fn = own->in;
        device = r.device;
        return;
      }
      b = Bound{r.device, port};
      fn = [](void* bound) {
        const auto& at = *static_cast<const Bound*>(bound);
        return static_cast<PicPair*>(at.device)->Read(at.arg);
      };
      device = &b;
      return;
    case Kind::kFunctions:
      // The reader is told an offset: in a range at 300h, port 305h is bound with 5. The cast only
      // lets the address be held as void*; the handler turns it back to const.
      b = Bound{const_cast<Range*>(&r), static_cast<std::uint16_t>(port - r.first)};
      fn = [](void* bound) {
        const auto& at = *static_cast<const Bound*>(bound);
        return static_cast<const Range*>(at.device)->read(at.arg);
      };
      device = &b;
      return;
  }
}

// Works as SetIn does, but with a Bound slot of its own, since one port may be read through one
// range and written through another.
void IoBus::SetOut(std::uint16_t port, const Range& r) {
  OutHandler& fn = out_fn_[port];
  void*& device = out_device_[port];
  Bound& b = out_bound_[port];
  switch (r.kind) {
    case Kind::kUart:
      fn = (static_cast<const Uart*>(r.device)->BusPlain() ? kUartOutPlain : kUartOut)[(port - r.first) & 7];
      device = r.device;
      return;
    case Kind::kPic:
      if (const PicPort* own = OwnPicPort(port)) {
        fn = own->out;
        device = r.device;
        return;
      }
      b = Bound{r.device, port};
      fn = [](void* bound, std::uint8_t v) {
        const auto& at = *static_cast<const Bound*>(bound);
        static_cast<PicPair*>(at.device)->Write(at.arg, v);
      };
      device = &b;
      return;
    case Kind::kFunctions:
      b = Bound{const_cast<Range*>(&r), static_cast<std::uint16_t>(port - r.first)};
      fn = [](void* bound, std::uint8_t v) {
        const auto& at = *static_cast<const Bound*>(bound);
        static_cast<const Range*>(at.device)->write(at.arg, v);
      };
      device = &b;
      return;
  }
}

// A range may straddle the limit: one of 20h ports at 3F0h answers 3FFh from the table and 400h
// here, with offset 10h. A UART gets the full Read here, so its state changes need no refresh.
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
  in_fn_.fill(&Floats);
  in_device_.fill(nullptr);
  out_fn_.fill(&Ignored);
  out_device_.fill(nullptr);
  // Later ranges first, so that the earliest mapped one is left in place.
  for (std::size_t i = maps_.size(); i-- > 0;) {
    const Range& r = maps_[i];
    // Counted in 32 bits so that the end of a range near FFFFh is not cut short.
    for (std::uint32_t p = r.first; p < std::uint32_t{r.first} + r.count && p < kIndexedPorts; ++p) {
      const auto port = static_cast<std::uint16_t>(p);
      // Each direction is claimed apart, so a range without a writer leaves in place the writer of
      // a later range set earlier in this loop.
      if (r.reads()) SetIn(port, r);
      if (r.writes()) SetOut(port, r);
    }
  }
}

}  // namespace pc
