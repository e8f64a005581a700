#pragma once
// The time supervision of every key poll, and the sysop's changes to the
// caller's time.

#include <cstdint>

#include "pc/machine.h"
#include "session/ends.h"

namespace session {

// At the end of every poll, with what the poll found: time out, the
// two-minute warning and its re-arming, the inactivity end, the once-a-second
// refresh.
void SuperviseTime(EndState& end);

// What a poll loop may tell a pause of its wait: until the supervision's next
// check, nothing but input (or pause_ms more of pausing) is due.
pc::Machine::Quiet PollQuiet(std::uint32_t pause_ms = pc::Machine::Quiet::kNoPauseBound);

// Adds delta seconds to TimeLeftSecs (no bounds) and redraws the bar's clock
// when the bar is shown.
void AdjustTime(std::int16_t delta);

}  // namespace session
