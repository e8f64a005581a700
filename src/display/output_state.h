#pragma once
// Output's own state: the kit cursor, where the fast path draws next, and the
// screen's rows.  Below output routing, so that the local ANSI screen, which
// homes the kit cursor when it clears the window, needs nothing above it.

#include <cstdint>

namespace display {

// The rows the status bar takes at the top of the screen while it is shown;
// the local window, and the kit cursor's home, start below them.
inline constexpr std::uint8_t kStatusBarRows = 2;
constexpr std::uint8_t HomeRow(bool status_bar_on) {
  return static_cast<std::uint8_t>(status_bar_on ? kStatusBarRows + 1 : 1);
}

struct OutputState {
  // The kit cursor, absolute and 1-based.
  std::uint8_t LocalCol = 1;
  std::uint8_t LocalRow = 1;
  std::uint8_t ScreenRows = 25;
};
OutputState& Out();
// Back to the state of a fresh program (tests).
void ResetOutput();

// The kit cursor to column 1 of the home row (after the window was cleared).
void HomeKitCursor();
// The kit cursor on the screen cursor, and ScreenRows the window's last row:
// start-up's, taken while the window is still the whole screen.
void TakeKitCursor();
// The kit cursor on the window cursor's cell, as DoorWrite leaves it: for a
// screen cursor that a change of the window moved.
void KitCursorToWindowCursor();

}  // namespace display
