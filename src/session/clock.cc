/*
 * Turns tick marks into whole seconds and into the countdowns built on them. Callers store their
 * marks in one shared state; the overloads without a tick count read the machine's and pass it on,
 * so several marks can be judged against a single moment.
 */
#include "session/clock.h"

#include <algorithm>

#include "pc/clock.h"
#include "pc/machine.h"
#include "session/kit.h"

namespace session {

SessionClockState& SessionClock() {
  static SessionClockState c;
  return c;
}

std::int32_t ElapsedSeconds(std::uint32_t mark) { return ElapsedSeconds(mark, pc::M().TickCount()); }

namespace {
std::int32_t ElapsedTicks(std::uint32_t mark, std::uint32_t now) {
  auto diff = static_cast<std::int32_t>(now - mark);
  // Just after midnight the count is below the mark: a mark 10 ticks before it and a count of 5
  // differ by a negative amount until the day is added, which makes 15.
  if (diff < 0 && now < mark && mark < pc::kTicksPerDay) diff += static_cast<std::int32_t>(pc::kTicksPerDay);
  return diff;
}
std::int64_t SecondsOfTicks(std::int64_t ticks) {
  return static_cast<std::int64_t>(static_cast<double>(ticks) / kTicksPerSecond);
}
}  // namespace

std::int32_t ElapsedSeconds(std::uint32_t mark, std::uint32_t now) {
  return static_cast<std::int32_t>(SecondsOfTicks(ElapsedTicks(mark, now)));
}

// For 1 second the estimate of 18.2 truncates to 18, still 0 whole seconds, so the target steps up
// to 19; with 5 ticks elapsed the answer is 14.
std::uint32_t TicksUntilElapsed(std::uint32_t mark, std::int64_t secs, std::uint32_t now) {
  const std::int32_t elapsed = ElapsedTicks(mark, now);
  if (SecondsOfTicks(elapsed) >= secs) return 0;
  // The first tick count whose whole seconds reach secs, by the same sum.
  auto target = static_cast<std::int64_t>(static_cast<double>(secs) * kTicksPerSecond);
  while (SecondsOfTicks(target) < secs) ++target;
  while (target > 0 && SecondsOfTicks(target - 1) >= secs) --target;
  const std::int64_t ahead = target - elapsed;
  return ahead > 0 ? static_cast<std::uint32_t>(std::min<std::int64_t>(ahead, pc::kTicksPerDay)) : 0;
}

std::int32_t TimeLeft() { return TimeLeft(pc::M().TickCount()); }

std::int32_t TimeLeft(std::uint32_t now) {
  // Subtracted as unsigned because signed overflow would be undefined.
  auto left = static_cast<std::uint32_t>(Door().TimeLeftSecs()) -
              static_cast<std::uint32_t>(ElapsedSeconds(SessionClock().SessionStart, now));
  return static_cast<std::int32_t>(left);
}

std::int32_t IdleLeft() { return IdleLeft(pc::M().TickCount()); }

std::int32_t IdleLeft(std::uint32_t now) { return IdleLimit - ElapsedSeconds(SessionClock().IdleMark, now); }

std::int32_t RefreshLeft() { return RefreshLeft(pc::M().TickCount()); }

std::int32_t RefreshLeft(std::uint32_t now) { return 1 - ElapsedSeconds(SessionClock().RefreshMark, now); }

}  // namespace session
