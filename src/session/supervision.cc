#include "session/supervision.h"

#include <string>

#include "display/colour_codes.h"
#include "pc/machine.h"
#include "rtl/halt.h"
#include "session/clock.h"
#include "session/kit.h"
#include "session/shutdown.h"
#include "session/status_bar.h"

namespace session {
namespace {
// The caller is warned once when this little time is left, and again after
// the sysop gave more and it ran down to this again.
constexpr std::int32_t kWarningSecs = 120;
}  // namespace

void SuperviseTime() {
  ClockState& c = Clock();
  // One read of the tick count for every check: each read is a safe point of
  // the machine, and this runs on every poll for a key.
  const std::uint32_t now = pc::M().TickCount();
  const std::int32_t left = TimeLeft(now);
  if (left <= 0) {
    DoorShutdown();
    rtl::Halt(0, "the caller's time ran out");
  }
  if (left <= kWarningSecs && !c.WarningGiven) {
    c.WarningGiven = true;
    display::WriteCodes("\r\nWarning only 2 minutes left!!!\r\n\n");
  }
  if (left > kWarningSecs && c.WarningGiven) c.WarningGiven = false;
  if (IdleLeft(now) <= 0) {
    DoorShutdown();
    rtl::Halt(0, "no key for " + std::to_string(IdleLimit) + " seconds");
  }
  if (RefreshLeft(now) <= 0) {
    if (Door().StatusBarOn()) StatusBar(kStatusClock);
    c.RefreshMark = pc::M().TickCount();
  }
}

}  // namespace session
