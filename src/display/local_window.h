#pragma once
// The local text window below the status bar, and its attribute CurrentAttr.
// It always spans columns 1 to 80; positions are window-relative, 1-based.
// Its cursor is the visible screen cursor.

#include <cstdint>
#include <string_view>

namespace display {

// The local screen at program start: CurrentAttr becomes the attribute of the
// cell under the screen cursor, with blink cleared.
void InitLocalScreen();

// Sets the window to columns 1..80 and the given absolute rows; the cursor
// goes to its top-left cell.
void SetLocalWindow(int top_row, int bottom_row);
int WindowTop();
int WindowBottom();
int WindowHeight();

void ClearWindow();
void ClearToEol();
// A position outside the window is ignored and the cursor stays.
void MoveCursor(int col, int row);
int CursorCol();
int CursorRow();

// Writing a character: BEL beeps, BS moves left (not past column 1), CR to
// column 1, LF down (scrolling on the last row), anything else is drawn in
// CurrentAttr and the cursor advances, wrapping after column 80.
void WindowWrite(std::uint8_t c);
void WindowWrite(std::string_view s);
// CR then LF.
void WindowLineEnd();

// CurrentAttr: bit 7 blink, bits 6-4 background, bits 3-0 foreground (bit 3
// the intensity).
namespace attr {
inline constexpr std::uint8_t kBlink = 0x80;
inline constexpr std::uint8_t kBackground = 0x70;
inline constexpr std::uint8_t kBright = 0x08;
inline constexpr std::uint8_t kForeground = 0x0F;  // with its intensity
inline constexpr std::uint8_t kColour = 0x07;      // a colour number 0..7
inline constexpr int kBackgroundShift = 4;
}  // namespace attr
std::uint8_t CurrentAttr();
void SetCurrentAttr(std::uint8_t a);
void SetForeground(std::uint8_t n);   // n 0..15; background kept, blink cleared
void SetBackground(std::uint8_t n);   // n 0..7; foreground, intensity, blink kept
void SetBright();
void ClearBright();

}  // namespace display
