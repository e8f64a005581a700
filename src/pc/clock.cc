#include "pc/clock.h"

namespace pc {
namespace {

// Products of microseconds and the timer's rate, exact whatever their size.
__extension__ typedef unsigned __int128 Wide;

}  // namespace

std::uint32_t TicksAtTimeOfDay(std::uint64_t micros) {
  micros %= kMicrosPerDay;
  // 1193182 Hz timer input divided by 65536 per tick.
  std::uint64_t ticks = static_cast<std::uint64_t>((static_cast<Wide>(micros) * 1193182u) / (65536ULL * 1000000ULL));
  // The last fraction of a second before midnight would count past a day.
  if (ticks >= kTicksPerDay) ticks = 0;
  return static_cast<std::uint32_t>(ticks);
}

std::uint64_t TickStartMicros(std::uint64_t ticks) {
  return static_cast<std::uint64_t>((static_cast<Wide>(ticks) * (65536ULL * 1000000ULL) + 1193181u) / 1193182u);
}

}  // namespace pc
