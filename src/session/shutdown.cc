/*
 * Saves the session's results first, then drains and closes a remote caller's port.
 */
#include "session/shutdown.h"

#include "records/record_io.h"
#include "serial/tick_timer.h"
#include "session/capture.h"
#include "session/clock.h"
#include "session/kit.h"

namespace session {
namespace {
// About 5.5 seconds for the caller's last output to leave.
constexpr std::uint16_t kDrainTicks = 100;
}  // namespace

void DoorShutdown() {
  KitState& kit = Kit();
  records::DoorRecord& door = kit.DoorRecord;
  if (door.CaptureOn()) CloseCapture();
  // TimeLeft subtracts from this same field, so a second run would deduct the elapsed time again:
  // 600 becomes 400, then 200.
  door.SetTimeLeftSecs(TimeLeft());
  records::WriteRecord(DoorRecordPath().view(), door);
  if (!door.LocalSession()) {
    serial::DrainOutput(kit.PortHandle, kDrainTicks);
    serial::DonePort(kit.PortHandle);
  }
}

}  // namespace session
