#include "pc/pacer.h"

namespace pc {
namespace {

// Products of microseconds and the timer's rate, exact whatever their size.
__extension__ typedef unsigned __int128 Wide;

}  // namespace

std::uint64_t NextTickMicros(std::uint64_t now, std::uint64_t start_of_day) {
  const std::uint64_t tod = (start_of_day + now) % kMicrosPerDay;
  const auto tick = static_cast<std::uint64_t>(static_cast<Wide>(tod) * 1193182u / (65536ULL * 1000000ULL));
  return now + (std::min(TickStartMicros(tick + 1), kMicrosPerDay) - tod);
}

std::uint64_t TickDueMicros(std::uint32_t tick, std::uint64_t now, std::uint64_t start_of_day) {
  if (tick >= kTicksPerDay) return 0;
  const std::uint64_t tod = (start_of_day + now) % kMicrosPerDay;
  const std::uint32_t current = TicksAtTimeOfDay(tod);
  const std::uint32_t ahead = (tick + kTicksPerDay - current) % kTicksPerDay;
  if (ahead == 0 || ahead > kTicksPerDay / 2) return 0;
  // The count reads 0 from the last fraction of a second before midnight.
  std::uint64_t at = TickStartMicros(tick == 0 ? kTicksPerDay : tick);
  if (at <= tod) at += kMicrosPerDay;
  return now + (at - tod);
}

void Pacer::BeginPause(std::uint64_t now, unsigned ms, const Quiet* quiet) {
  // Time spent elsewhere, since the last pause returned, is credited up to
  // the slack.  What a sleep ahead has already paid for stays paid while the
  // program goes on pausing, however long its polls in between take in all.
  if (now > last_return_ + slack_) deadline_ = std::max(deadline_, now - slack_);
  // The quiet counts from where the pauses before this one end.
  const std::uint64_t quiet_from = deadline_;
  deadline_ += static_cast<std::uint64_t>(ms) * 1000;
  ahead_ = slack_ > 0;
  // The first change of the tick count after the pauses' end.
  const std::uint64_t next_tick = NextTickMicros(deadline_, start_of_day_);
  if (!quiet) {
    ahead_until_ = next_tick;
    return;
  }
  // The next check's tick (when the program knows none, the next tick), the
  // pauses still to come, the cap: whichever ends the quiet first.
  std::uint64_t at_tick = TickDueMicros(quiet->due_tick, now, start_of_day_);
  if (at_tick == 0) at_tick = next_tick;
  ahead_until_ = std::min(at_tick, deadline_ + kMaxSleepAheadMicros);
  if (quiet->pause_ms != Quiet::kNoPauseBound)
    ahead_until_ = std::min(ahead_until_, quiet_from + static_cast<std::uint64_t>(quiet->pause_ms) * 1000);
}

}  // namespace pc
