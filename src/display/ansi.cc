/*
 * Interprets the door's output byte by byte and draws it in the local window. AnsiFeed moves
 * between text, escape and sequence modes, collecting parameters until a final character makes
 * EndSequence look up its command. The commands take their numbers off the shared parameter list
 * with NextAnsiParam, which shortens it at each call, so the order of those calls matters.
 */
#include "display/ansi.h"

#include <algorithm>
#include <array>

#include "display/local_window.h"
#include "display/output_state.h"
#include "display/session_view.h"

namespace display {
namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kFormFeed = 0x0C;
// The caps of the cursor commands stay those of a 25 x 80 screen whatever
// the window's height; MoveCursor ignores a row below the window.
constexpr int kMaxRow = 25;
constexpr int kMaxCol = 80;
constexpr std::uint32_t kLargestNineDigits = 999999999;

// ANSI colour order (black red green yellow blue magenta cyan white) to PC
// colour numbers.
constexpr std::array<std::uint8_t, 8> kAnsiToPc = {0, 4, 2, 6, 1, 5, 3, 7};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A count for the relative moves: the low 8 bits, 0 taken as 1.
int Count() {
  // The mask comes before the zero test: 256 becomes 0 and so counts as 1, and 300 counts as 44.
  int n = NextAnsiParam() & 0xFF;
  return n == 0 ? 1 : n;
}

void CursorPosition() {
  // The row comes first in the sequence, but MoveCursor takes the column first: ESC[5;10H goes to
  // column 10, row 5. With no numbers both are 1, the top left corner.
  int row = Count();
  int col = Count();
  MoveCursor(std::min(col, kMaxCol), std::min(row, kMaxRow));
}
void CursorUp() {
  int row = CursorRow() - Count();
  MoveCursor(CursorCol(), row < 1 ? 1 : row);
}
void CursorDown() { MoveCursor(CursorCol(), std::min(CursorRow() + Count(), kMaxRow)); }
void CursorForward() { MoveCursor(std::min(CursorCol() + Count(), kMaxCol), CursorRow()); }
void CursorBack() {
  int col = CursorCol() - Count();
  MoveCursor(col < 1 ? 1 : col, CursorRow());
}

// Each number is tried in turn and only 2 clears, so ESC[J without a number changes nothing. The
// loop ends because every call removes at least one character.
void EraseDisplay() {
  while (!Ansi().AnsiParams.empty()) {
    if (NextAnsiParam() == 2) {
      ClearWindow();
      HomeKitCursor();
    }
  }
}

void EraseLine() { ClearToEol(); }

void Rendition(std::uint8_t v) {
  std::uint8_t a = CurrentAttr();
  if (v == 0) {
    ClearBright();
    SetForeground(7);
    SetBackground(0);
  } else if (v == 1) {
    SetBright();
  } else if (v == 5) {
    SetCurrentAttr(static_cast<std::uint8_t>(a | attr::kBlink));
  } else if (v == 7) {
    // Reverse: foreground and background colours swap; the intensity is
    // dropped, the blink kept.
    using namespace attr;
    // In the PC attribute layout, bright yellow on blue, 0x1E, becomes 0x16 here and then 0x61,
    // blue on brown.
    a &= static_cast<std::uint8_t>(~kBright);
    SetCurrentAttr(static_cast<std::uint8_t>((a & (kBlink | kBright)) | ((a & kColour) << kBackgroundShift) |
                                             ((a & kBackground) >> kBackgroundShift)));
  } else if (v >= 30 && v <= 37) {
    // Only the colour bits are replaced, so brightness, blink and background stay: 31 picks entry
    // 1, PC colour 4, red.
    SetCurrentAttr(static_cast<std::uint8_t>((a & ~attr::kColour) | kAnsiToPc[v - 30]));
  } else if (v >= 40 && v <= 47) {
    SetBackground(kAnsiToPc[v - 40]);
  }
}

// Numbers apply from left to right, so in ESC[0;1;33m the reset comes before the bright yellow. An
// empty list leaves the attribute alone.
void SelectRendition() {
  if (View().LocalNoColor()) return;
  while (!Ansi().AnsiParams.empty()) Rendition(static_cast<std::uint8_t>(NextAnsiParam() & 0xFF));
}

void SaveCursor() {
  Ansi().SavedCol = static_cast<std::uint8_t>(CursorCol());
  Ansi().SavedRow = static_cast<std::uint8_t>(CursorRow());
}
void RestoreCursor() { MoveCursor(Ansi().SavedCol, Ansi().SavedRow); }

struct Command {
  char final;
  void (*run)();
};
constexpr Command kCommands[] = {
    {'H', CursorPosition}, {'f', CursorPosition}, {'A', CursorUp},         {'B', CursorDown},
    {'C', CursorForward},  {'D', CursorBack},     {'J', EraseDisplay},     {'K', EraseLine},
    {'m', SelectRendition}, {'s', SaveCursor},    {'u', RestoreCursor},
};

void EndSequence(char final) {
  for (const Command& c : kCommands)
    if (c.final == final) {
      // Runs while the parameters are still there; they are cleared only afterwards. An unlisted
      // final character skips this but still returns to text mode.
      c.run();
      break;
    }
  Ansi().AnsiState = AnsiMode::Text;
  Ansi().AnsiParams.clear();
}

}  // namespace

AnsiStateData& Ansi() {
  static AnsiStateData a;
  return a;
}

// Also forgets a half-read sequence and the saved cursor position.
void ResetAnsi() { Ansi() = AnsiStateData{}; }

void AnsiFeed(std::uint8_t c) {
  AnsiStateData& a = Ansi();
  switch (a.AnsiState) {
    case AnsiMode::Text:
      if (c == kEsc) {
        a.AnsiState = AnsiMode::Escape;
      } else if (c == kFormFeed) {
        ClearWindow();
        HomeKitCursor();
      } else {
        WindowWrite(c);
      }
      break;
    case AnsiMode::Escape:
      if (c == '[') {
        a.AnsiState = AnsiMode::Sequence;
        a.AnsiParams.clear();
      } else {
        a.AnsiState = AnsiMode::Text;
      }
      break;
    case AnsiMode::Sequence:
      if (IsDigit(static_cast<char>(c)) || c == ';') {
        // A full list does not end the sequence: further digits are swallowed rather than drawn,
        // and the command runs with the ten characters kept.
        if (a.AnsiParams.size() < 10) a.AnsiParams += static_cast<char>(c);
      } else {
        EndSequence(static_cast<char>(c));
      }
      break;
  }
}

std::uint16_t NextAnsiParam() {
  // A reference, so the cut below changes the shared list: "12;5" returns 12 and leaves "5", and
  // ";5" returns 0 and leaves "5".
  rtl::ShortString<10>& p = Ansi().AnsiParams;
  std::size_t digits = 0;
  while (digits < p.size() && IsDigit(p[digits])) ++digits;
  // Ten digits can exceed 32 bits, so the sum is kept in 64 until the limit has been tested.
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < digits; ++i) value = value * 10 + static_cast<std::uint64_t>(p[i] - '0');
  // The digits go, and the ";" after them when there is one.
  p = p.substr(digits < p.size() ? digits + 1 : digits);
  if (value > kLargestNineDigits) return 0xFFFF;
  // 65537 comes out as 1.
  return static_cast<std::uint16_t>(value & 0xFFFF);
}

}  // namespace display
