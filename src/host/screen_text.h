#pragma once
// The PC's text screen as lines of UTF-8 and of hex attributes, and as a
// frame: what a terminal needs to show it.

#include <cstdint>
#include <string>
#include <vector>

#include "pc/machine.h"

namespace host {

std::vector<std::string> ScreenLines(pc::Machine& m);
std::vector<std::string> AttrLines(pc::Machine& m);
// "COL ROW VISIBLE", 1-based.
std::string CursorText(pc::Machine& m);

// The text screen at one moment.
struct ScreenFrame {
  int rows = 0;
  bool mono = false;                 // mode 7: attributes mean underline, intensity, reverse
  std::vector<std::uint8_t> cells;   // rows x 80 (character, attribute) pairs, row by row
  int cursor_row = 0, cursor_col = 0;  // 0-based
  bool cursor_visible = false;
  bool operator==(const ScreenFrame&) const = default;
};

// The notice of a terminal smaller than the PC's screen, in the longest of
// its wordings that fits the terminal's width (never cut mid-word).
std::string SmallTerminalNote(int term_cols, int term_rows, int screen_cols, int screen_rows);

// Fills frame from video memory and the BIOS cursor.
void CaptureFrame(const pc::Machine& m, ScreenFrame& frame);
// Whether the screen now differs from frame (cheap: nothing is copied).
bool ScreenDiffers(const pc::Machine& m, const ScreenFrame& frame);

}  // namespace host
