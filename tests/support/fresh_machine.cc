#include "support/fresh_machine.h"

#include <utility>

#include "display/colour_codes.h"
#include "display/reset.h"
#include "display/session_view.h"
#include "door/who_is_online.h"
#include "host/wall_clock.h"
#include "rtl/halt.h"
#include "rtl/heap.h"
#include "serial/port_ops.h"
#include "serial/uart_open.h"
#include "session/chat.h"
#include "session/clock.h"
#include "session/keys.h"
#include "session/kit.h"
#include "session/node_activity.h"

namespace testing_support {

namespace {

// What holds a resource (the info list, the capture file) lets it go before
// the machine and the run-time's accounting start again.
void ReleaseHeld() {
  door::ResetWho();
  session::ResetKit();
}

void ResetModules() {
  rtl::ResetHeap();
  rtl::ResetExitProcs();
  serial::Table() = serial::SerialTable{};
  serial::uart::Driver() = serial::uart::UartDriverState{};
  display::ResetDisplay();
  display::SetKeyPoll(nullptr);
  display::SetSessionView(&session::KitView());
  session::SessionClock() = session::SessionClockState{};
  session::Keys() = session::KeyState{};
  session::Chat() = session::ChatState{};
  session::ResetNodeActivity();
}

// Host time stands still unless the test moves it, from the real time now:
// a folder a test dates back is as old as it would be on the host.
void StartHostTime() { pc::TestTime().SetRealTime(host::RealTimeNanos()); }

}  // namespace

pc::Machine& FreshMachine(pc::MachineConfig config) {
  ReleaseHeld();
  pc::Machine& m = pc::PowerOnForTest(std::move(config));
  StartHostTime();
  ResetModules();
  return m;
}

pc::Machine& FreshMachine(pc::MachineConfig config, std::unique_ptr<pc::Clock> clock) {
  ReleaseHeld();
  pc::Machine& m = pc::PowerOnForTest(std::move(config), std::move(clock));
  StartHostTime();
  ResetModules();
  return m;
}

}  // namespace testing_support
