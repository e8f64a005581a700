/*
 * Forwards window, cursor and attribute calls to the machine's one Crt object and keeps nothing
 * itself, so a change made directly through pc::M().crt shows here too. The colour helpers read
 * text_attr, mask it and write it back.
 */
#include "display/local_window.h"

#include "pc/machine.h"

namespace display {
namespace {
pc::Crt& Win() { return pc::M().crt; }
// The ~ works on int, so the cast brings the result back to eight bits: 0x80 gives 0x7F.
constexpr std::uint8_t Without(std::uint8_t mask) { return static_cast<std::uint8_t>(~mask); }
}  // namespace

void InitLocalScreen() {
  pc::Video& v = pc::M().video;
  Win().text_attr = static_cast<std::uint8_t>(v.AttrAt(v.cursor_row() + 1, v.cursor_col() + 1) & Without(attr::kBlink));
}

void SetLocalWindow(int top_row, int bottom_row) { Win().Window(1, top_row, 80, bottom_row); }
int WindowTop() { return Win().y1(); }
int WindowBottom() { return Win().y2(); }
int WindowHeight() { return Win().height(); }

void ClearWindow() { Win().ClrScr(); }
void ClearToEol() { Win().ClrEol(); }
void MoveCursor(int col, int row) { Win().GotoXY(col, row); }
int CursorCol() { return Win().WhereX(); }
int CursorRow() { return Win().WhereY(); }

void WindowWrite(std::uint8_t c) { Win().Write(c); }
void WindowWrite(std::string_view s) { Win().Write(s); }
void WindowLineEnd() {
  Win().Write('\r');
  Win().Write('\n');
}

std::uint8_t CurrentAttr() { return Win().text_attr; }
void SetCurrentAttr(std::uint8_t a) { Win().text_attr = a; }
// Keeping only bits 6-4 drops the old foreground and blink together: 0x9E with n = 2 becomes 0x12.
void SetForeground(std::uint8_t n) {
  Win().text_attr = static_cast<std::uint8_t>((Win().text_attr & attr::kBackground) | (n & attr::kForeground));
}
// n is masked before the shift so that it cannot spill into the blink bit: n = 9 on 0x0F gives
// 0x1F.
void SetBackground(std::uint8_t n) {
  Win().text_attr = static_cast<std::uint8_t>((Win().text_attr & Without(attr::kBackground)) |
                                              ((n & attr::kColour) << attr::kBackgroundShift));
}
void SetBright() { Win().text_attr = static_cast<std::uint8_t>(Win().text_attr | attr::kBright); }
void ClearBright() { Win().text_attr = static_cast<std::uint8_t>(Win().text_attr & Without(attr::kBright)); }

}  // namespace display
