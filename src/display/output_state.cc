#include "display/output_state.h"

#include "display/session_view.h"

namespace display {

OutputState& Out() {
  static OutputState o;
  return o;
}

void ResetOutput() { Out() = OutputState{}; }

void HomeKitCursor() {
  OutputState& o = Out();
  o.LocalCol = 1;
  o.LocalRow = HomeRow(View().StatusBarOn());
}

}  // namespace display
