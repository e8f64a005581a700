#include "session/supervision.h"

#include <algorithm>

#include "display/colour_codes.h"
#include "pc/machine.h"
#include "session/clock.h"
#include "session/kit.h"
#include "session/status_bar.h"

namespace session {
namespace {
// The caller is warned once when this little time is left, and again after
// the sysop gave more and it ran down to this again.
constexpr std::int32_t kWarningSecs = 120;

// The first tick after `now` at which one of the checks below can come out
// otherwise: they count whole seconds from their marks.
void NoteNextCheck(std::uint32_t now) {
  SessionClockState& c = SessionClock();
  const std::int64_t secs = Door().TimeLeftSecs();
  std::uint32_t ahead = TicksUntilElapsed(c.RefreshMark, 1, now);
  ahead = std::min(ahead, TicksUntilElapsed(c.IdleMark, IdleLimit, now));
  ahead = std::min(ahead, TicksUntilElapsed(c.SessionStart, secs, now));
  if (!c.WarningGiven) ahead = std::min(ahead, TicksUntilElapsed(c.SessionStart, secs - kWarningSecs, now));
  c.NextCheck = static_cast<std::uint32_t>((static_cast<std::uint64_t>(now) + ahead) % pc::kTicksPerDay);
  c.NextCheckKnown = true;
}
}  // namespace

void SuperviseTime(EndState& end) {
  SessionClockState& c = SessionClock();
  // One read of the tick count for every check: each read is a safe point of
  // the machine, and this runs on every poll for a key.
  const std::uint32_t now = pc::M().TickCount();
  const std::int32_t left = TimeLeft(now);
  end.time_left = left;
  EndIfDue(end);
  if (left <= kWarningSecs && !c.WarningGiven) {
    c.WarningGiven = true;
    display::WriteCodes("\r\nWarning only 2 minutes left!!!\r\n\n");
  }
  if (left > kWarningSecs && c.WarningGiven) c.WarningGiven = false;
  // The warning of this poll goes out before an inactivity end in it.
  end.idle_left = IdleLeft(now);
  EndIfDue(end);
  if (RefreshLeft(now) <= 0) {
    if (Door().StatusBarOn()) StatusBar(kStatusClock);
    c.RefreshMark = pc::M().TickCount();
  }
  NoteNextCheck(now);
}

void AdjustTime(std::int16_t delta) {
  records::DoorRecord& door = Door();
  door.SetTimeLeftSecs(static_cast<std::int32_t>(static_cast<std::uint32_t>(door.TimeLeftSecs()) +
                                                 static_cast<std::uint32_t>(static_cast<std::int32_t>(delta))));
  if (door.StatusBarOn()) StatusBar(kStatusClock);
}

pc::Machine::Quiet PollQuiet(std::uint32_t pause_ms) {
  const SessionClockState& c = SessionClock();
  // Before the first check nothing is known, and the pause keeps to the
  // next tick.
  pc::Machine::Quiet q{pause_ms};
  if (c.NextCheckKnown) q.due_tick = c.NextCheck;
  return q;
}

}  // namespace session
