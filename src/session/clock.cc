#include "session/clock.h"

#include "pc/clock.h"
#include "pc/machine.h"
#include "session/kit.h"
#include "session/status_bar.h"

namespace session {

ClockState& Clock() {
  static ClockState c;
  return c;
}

std::int32_t ElapsedSeconds(std::uint32_t mark) {
  std::uint32_t now = pc::M().TickCount();
  auto diff = static_cast<std::int32_t>(now - mark);
  if (diff < 0 && now < mark && mark < pc::kTicksPerDay) diff += static_cast<std::int32_t>(pc::kTicksPerDay);
  return static_cast<std::int32_t>(static_cast<double>(diff) / kTicksPerSecond);
}

std::int32_t TimeLeft() {
  auto left = static_cast<std::uint32_t>(Door().TimeLeftSecs()) -
              static_cast<std::uint32_t>(ElapsedSeconds(Clock().SessionStart));
  return static_cast<std::int32_t>(left);
}

std::int32_t IdleLeft() { return IdleLimit - ElapsedSeconds(Clock().IdleMark); }

std::int32_t RefreshLeft() { return 1 - ElapsedSeconds(Clock().RefreshMark); }

void AdjustTime(std::int16_t delta) {
  records::DoorRecord& door = Door();
  door.SetTimeLeftSecs(static_cast<std::int32_t>(static_cast<std::uint32_t>(door.TimeLeftSecs()) +
                                                 static_cast<std::uint32_t>(static_cast<std::int32_t>(delta))));
  if (door.StatusBarOn()) StatusBar(kStatusClock);
}

}  // namespace session
