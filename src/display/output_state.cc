/*
 * Keeps the kit cursor in one function-local static and sets it from the window cursor or the home
 * row.
 */
#include "display/output_state.h"

#include "display/local_window.h"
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

// No status bar offset is added, so the row is absolute only while the window starts at screen row
// 1.
void TakeKitCursor() {
  OutputState& o = Out();
  o.LocalCol = static_cast<std::uint8_t>(CursorCol());
  o.LocalRow = static_cast<std::uint8_t>(CursorRow());
  o.ScreenRows = static_cast<std::uint8_t>(WindowBottom());
}

// With the bar shown, window row 1 becomes 1 + 3 - 1 = 3.
void KitCursorToWindowCursor() {
  OutputState& o = Out();
  o.LocalCol = static_cast<std::uint8_t>(CursorCol());
  // The window starts below the bar while it is shown.
  o.LocalRow = static_cast<std::uint8_t>(CursorRow() + HomeRow(View().StatusBarOn()) - 1);
}

}  // namespace display
