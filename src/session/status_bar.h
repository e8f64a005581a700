#pragma once
// The sysop's two-line status bar on screen rows 1 and 2, drawn straight into
// colour text memory, outside the local window.  It keeps no state: every
// call redraws what its mode names from the records and flags of now.

#include <cstdint>
#include <string_view>

#include "rtl/short_string.h"

namespace session {

enum StatusBarMode : std::uint8_t {
  kStatusFull = 1,   // every field
  kStatusNames = 2,  // handle and location
  kStatusClock = 3,  // time left (only with a handle), then memory
  kStatusClear = 4,  // both rows blank in the bar's attribute
  kStatusFlags = 5,  // the toggle letters
  kStatusErase = 6,  // both rows blank, black on black
};

// Draws the fields the mode names.  Callers check StatusBarOn first; this
// does not.
void StatusBar(std::uint8_t mode);

// Each character of text into the cell at column x + i - 1 of row y of the
// colour text segment B800h (whatever segment the video writer uses), with
// attribute back x 16 + fore, low 8 bits.  No clipping at column 80, no
// retrace wait, the cursor stays.
void PutStatusText(std::uint8_t x, std::uint8_t y, std::string_view text, std::uint8_t fore, std::uint8_t back);

// Sets the local window below the bar (rows 3..ScreenRows) or over the whole
// screen (bar hidden), keeping the cursor's window-relative place when the new
// window holds it.
void SetDoorWindow();

// Shows or hides the bar (F10), keeping the cursor on its screen cell where
// the new window allows it.
void ToggleStatusBar();

// The texts of the bar's fields, exactly as wide as the layout gives them.
rtl::Str HandleField();
rtl::Str LocationField();
rtl::Str SecurityField();
rtl::Str TimeLeftField();
rtl::Str ToggleField();
rtl::Str MemoryField();
rtl::Str ConferenceField();
rtl::Str UploadField();
rtl::Str DownloadField();
// A transfer amount and count as the bar shows them, "512(3)", padded or cut
// to 16.
rtl::Str TransferText(double amount, std::int32_t count);

}  // namespace session
