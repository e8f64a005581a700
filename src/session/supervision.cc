#include "display/colour_codes.h"
#include "display/output.h"
#include "pc/machine.h"
#include "rtl/halt.h"
#include "session/clock.h"
#include "session/kit.h"

namespace session {

std::int32_t IdleLeft() { return IdleLimit - ElapsedSeconds(Clock().IdleMark); }

std::int32_t RefreshLeft() { return 1 - ElapsedSeconds(Clock().RefreshMark); }

void AdjustTime(std::int16_t delta) {
  auto& door = display::Door();
  door.SetTimeLeftSecs(static_cast<std::int32_t>(static_cast<std::uint32_t>(door.TimeLeftSecs()) +
                                                 static_cast<std::uint32_t>(static_cast<std::int32_t>(delta))));
}

void SuperviseTime() {
  ClockState& c = Clock();
  if (TimeLeft() <= 0) {
    DoorShutdown();
    rtl::Halt(0);
  }
  if (TimeLeft() <= 120 && !c.WarningGiven) {
    c.WarningGiven = true;
    display::WriteCodes("\r\nWarning only 2 minutes left!!!\r\n\n");
  }
  if (TimeLeft() > 120 && c.WarningGiven) c.WarningGiven = false;
  if (IdleLeft() <= 0) {
    DoorShutdown();
    rtl::Halt(0);
  }
  if (RefreshLeft() <= 0) c.RefreshMark = pc::M().TickCount();
}

}  // namespace session
