#pragma once
// The one way a test starts: a fresh machine, and every module's state as a
// fresh program has it.  A module that keeps state gets its reset here, so no
// fixture can forget it.

#include <memory>

#include "pc/machine.h"

namespace testing_support {

// Powers on a machine built from config (manual clock) and resets the
// run-time, the serial table, display, the kit and the door's own state.  The
// wiring is the program's: display reads the kit's session view; no key poll
// is installed.  Host time (pc::TestTime) stands at the real time of the call
// until the test moves it.
pc::Machine& FreshMachine(pc::MachineConfig config = {});
// The same with a clock of the test's own (TestClock is then not set).
pc::Machine& FreshMachine(pc::MachineConfig config, std::unique_ptr<pc::Clock> clock);

}  // namespace testing_support
