#pragma once
// The session clock, counted in BIOS timer ticks: marks and what they count
// to.  What acts on the counts (the bar's clock, the ends) is above it.

#include <cstdint>

namespace session {

struct SessionClockState {
  std::uint32_t SessionStart = 0;
  std::uint32_t IdleMark = 0;
  std::uint32_t RefreshMark = 0;
  bool WarningGiven = false;
  // The tick at which the time supervision next has something to do, as of
  // its last run; NextCheckKnown is false before the first.
  std::uint32_t NextCheck = 0;
  bool NextCheckKnown = false;
};
SessionClockState& SessionClock();

inline constexpr double kTicksPerSecond = 18.2;
inline constexpr std::int32_t IdleLimit = 300;

// Whole seconds since a tick mark.  A mark taken before midnight counts on
// across it: the count restarts at 0 at midnight, so a count below the mark
// means a day's ticks have to be added.
std::int32_t ElapsedSeconds(std::uint32_t mark);
// The same at tick count `now`: a caller that checks several marks reads the
// count once.
std::int32_t ElapsedSeconds(std::uint32_t mark, std::uint32_t now);
// Ticks from `now` until ElapsedSeconds(mark) first reaches secs; 0 when it
// has.
std::uint32_t TicksUntilElapsed(std::uint32_t mark, std::int64_t secs, std::uint32_t now);
// The caller's time left: TimeLeftSecs minus the seconds since SessionStart.
std::int32_t TimeLeft();
std::int32_t TimeLeft(std::uint32_t now);
// 300 minus the seconds since IdleMark.
std::int32_t IdleLeft();
std::int32_t IdleLeft(std::uint32_t now);
// 1 minus the seconds since RefreshMark; 0 or less: a refresh is due.
std::int32_t RefreshLeft();
std::int32_t RefreshLeft(std::uint32_t now);

}  // namespace session
