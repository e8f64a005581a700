#pragma once
// All the display layer keeps, back to a fresh program's (tests): the kit
// cursor and screen rows, the local ANSI interpreter, the colour-code state
// and the video writer's.  The installed session view and key poll are
// wiring and stay.

namespace display {

void ResetDisplay();

}  // namespace display
