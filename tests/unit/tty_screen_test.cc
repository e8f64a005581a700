// The sysop's terminal screen: how PC attributes look in curses, the ASCII
// stand-ins for code page 437, and the redraw by difference.

#include <curses.h>
#include <gtest/gtest.h>

#include <vector>

#include "host/curses_screen.h"
#include "pc/cp437.h"

namespace {

using host::AsciiGlyph;
using host::CellStyle;
using host::DrawOp;
using host::ScreenShadow;
using host::StyleOf;

// Checks the sysop screen's logic through plain values, without starting curses: attribute bytes
// become styles, code page 437 bytes become ASCII, and a changed frame becomes a list of drawing
// operations. The shadow tests share a fixture that first draws a blank frame, then edit cells and
// compare the operations from the next Diff. Each Diff also updates what the shadow believes is on
// the terminal, so the order of calls matters.
CellStyle Style(short fg, short bg, bool bold = false, bool blink = false, bool underline = false,
                bool reverse = false) {
  CellStyle s;
  s.fg = fg;
  s.bg = bg;
  s.bold = bold;
  s.blink = blink;
  s.underline = underline;
  s.reverse = reverse;
  return s;
}

// Bits 0-2 are the foreground, bit 3 brightness, bits 4-6 the background and bit 7 blink. 1Eh is
// background 1, blue, and foreground 6 plus bright; 6 is red and green, which is curses yellow.
// With 16 colours brightness adds 8 to the colour number, with 8 it becomes bold.
TEST(TtyStyle, ColourAttributes) {
  struct Case {
    std::uint8_t attr;
    int colours;
    CellStyle want;
  } cases[] = {
      // The PC's blue is bit 0 and red bit 2; curses has them the other way.
      {0x07, 16, Style(COLOR_WHITE, COLOR_BLACK)},
      {0x01, 16, Style(COLOR_BLUE, COLOR_BLACK)},
      {0x04, 16, Style(COLOR_RED, COLOR_BLACK)},
      {0x06, 16, Style(COLOR_YELLOW, COLOR_BLACK)},  // brown
      {0x03, 16, Style(COLOR_CYAN, COLOR_BLACK)},
      {0x40, 16, Style(COLOR_BLACK, COLOR_RED)},
      // Bright foregrounds: the upper eight colours, or bold with only eight.
      {0x1E, 16, Style(COLOR_YELLOW + 8, COLOR_BLUE)},
      {0x1E, 8, Style(COLOR_YELLOW, COLOR_BLUE, true)},
      {0x0C, 256, Style(COLOR_RED + 8, COLOR_BLACK)},
      // Bit 7 blinks; the background stays one of eight.
      {0x9C, 16, Style(COLOR_RED + 8, COLOR_BLUE, false, true)},
      {0xF0, 16, Style(COLOR_BLACK, COLOR_WHITE, false, true)},
      // No colours: a coloured background is reverse video.
      {0x70, 0, Style(7, 0, false, false, false, true)},
      {0x0F, 0, Style(7, 0, true)},
      {0x07, 2, Style(7, 0)},
  };
  // The cast to int matters, as a uint8_t would print as a character. std::hex stays in force, so
  // the colour count is printed in hex too.
  for (const auto& c : cases)
    EXPECT_EQ(StyleOf(c.attr, false, c.colours), c.want) << std::hex << int(c.attr) << " colours " << c.colours;
}

// Here the low bits choose an effect rather than a colour: foreground 1 underlines, so 09h is
// bright and underlined, and 70h is reverse video. The reversed rows keep white on black in fg and
// bg and leave the swap to the reverse flag.
TEST(TtyStyle, MonochromeAttributes) {
  struct Case {
    std::uint8_t attr;
    CellStyle want;
  } cases[] = {
      {0x07, Style(COLOR_WHITE, COLOR_BLACK)},
      {0x0F, Style(COLOR_WHITE + 8, COLOR_BLACK)},
      {0x01, Style(COLOR_WHITE, COLOR_BLACK, false, false, true)},
      {0x09, Style(COLOR_WHITE + 8, COLOR_BLACK, false, false, true)},
      {0x70, Style(COLOR_WHITE, COLOR_BLACK, false, false, false, true)},
      {0xF0, Style(COLOR_WHITE, COLOR_BLACK, false, true, false, true)},
      {0x00, Style(COLOR_BLACK, COLOR_BLACK)},
      {0x87, Style(COLOR_WHITE, COLOR_BLACK, false, true)},
  };
  for (const auto& c : cases) EXPECT_EQ(StyleOf(c.attr, true, 16), c.want) << std::hex << int(c.attr);
  EXPECT_EQ(StyleOf(0x0F, true, 8), Style(COLOR_WHITE, COLOR_BLACK, true));
}

TEST(TtyNote, TheSmallTerminalNoteFitsTheWidthInWholeWords) {
  EXPECT_EQ(host::SmallTerminalNote(79, 25, 80, 25),
            "This 79x25 terminal is smaller than the 80x25 screen: showing what fits");
  // The longest wording that fits wins: the full note takes 71 columns, too many for 60, while
  // this one takes 52. When even "small" is too long, it is cut to the width.
  EXPECT_EQ(host::SmallTerminalNote(60, 20, 80, 25), "This 60x20 terminal is smaller than the 80x25 screen");
  EXPECT_EQ(host::SmallTerminalNote(40, 20, 80, 50), "Terminal 40x20 < screen 80x50");
  EXPECT_EQ(host::SmallTerminalNote(20, 10, 80, 25), "20x10 < 80x25");
  EXPECT_EQ(host::SmallTerminalNote(8, 3, 80, 25), "small");
  EXPECT_EQ(host::SmallTerminalNote(3, 3, 80, 25), "sma");
  // Starts at 0, where the note has to be empty.
  for (int cols = 0; cols <= 100; ++cols)
    EXPECT_LE(host::SmallTerminalNote(cols, 24, 80, 43).size(), static_cast<std::size_t>(cols)) << cols;
}

TEST(TtyGlyphs, AsciiStandInsArePrintableAndAlike) {
  for (int c = 0; c < 256; ++c) {
    char a = AsciiGlyph(static_cast<std::uint8_t>(c));
    // Where char is signed, a byte of 80h or above would come out negative and fail this lower
    // bound.
    EXPECT_GE(a, 0x20) << c;
    EXPECT_LE(a, 0x7E) << c;
  }
  // Printable ASCII must map to itself; 7Fh is left out because DEL has no printable form.
  for (int c = 0x20; c < 0x7F; ++c) EXPECT_EQ(AsciiGlyph(static_cast<std::uint8_t>(c)), c);
  struct Case {
    std::uint8_t c;
    char want;
  } cases[] = {{0x00, ' '}, {0xC4, '-'}, {0xCD, '='}, {0xB3, '|'}, {0xBA, '|'}, {0xDA, '+'}, {0xC5, '+'},
               {0xD9, '+'}, {0xDB, '#'}, {0xFE, '#'}, {0x82, 'e'}, {0x9A, 'U'}, {0xA5, 'N'}, {0xF8, 'o'},
               {0xFF, ' '}, {0x10, '>'}, {0x18, '^'}, {0xE1, 'B'}, {0xA8, '?'}, {0xF1, '+'}};
  for (const auto& c : cases) EXPECT_EQ(AsciiGlyph(c.c), c.want) << std::hex << int(c.c);
}

// A 3 x 4 frame of (character, attribute) pairs.
struct Frame {
  // The two sizes differ, so swapped rows and columns would show up as wrong positions.
  static constexpr int kRows = 3, kCols = 4;
  std::vector<std::uint8_t> cells = std::vector<std::uint8_t>(kRows * kCols * 2, 0);
  Frame() {
    for (int i = 0; i < kRows * kCols; ++i) {
      cells[2 * i] = ' ';
      cells[2 * i + 1] = 0x07;
    }
  }
  // Cells lie row by row, two bytes each: row 1, column 2 is cell 6, with its character at byte 12
  // and attribute at 13. Row and column must be inside the frame, as the indexing isn't checked.
  void Set(int row, int col, std::uint8_t ch, std::uint8_t attr) {
    cells[2 * (row * kCols + col)] = ch;
    cells[2 * (row * kCols + col) + 1] = attr;
  }
};

// These helpers set the fields an operation doesn't use to 0, and the comparisons expect the same
// from Diff.
DrawOp Move(int r, int c) { return {DrawOp::kMove, r, c, 0}; }
DrawOp Attr(std::uint8_t a) { return {DrawOp::kAttr, 0, 0, a}; }
DrawOp Char(std::uint8_t ch) { return {DrawOp::kChar, 0, 0, ch}; }

class TtyShadow : public ::testing::Test {
 protected:
  // Draws the blank frame once and discards the operations, so each test starts with the shadow
  // matching the frame and the terminal's attribute known to be 07h.
  void SetUp() override {
    shadow.Invalidate(Frame::kRows, Frame::kCols);
    ops.clear();
    shadow.Diff(frame.cells, Frame::kRows, Frame::kCols, ops);
    ops.clear();
  }
  // The arguments give the shown area, while the cells passed always cover the whole frame.
  // Clearing first means the result holds this call's operations alone.
  std::vector<DrawOp> Diff(int rows = Frame::kRows, int cols = Frame::kCols) {
    ops.clear();
    shadow.Diff(frame.cells, rows, cols, ops);
    return ops;
  }
  ScreenShadow shadow;
  Frame frame;
  std::vector<DrawOp> ops;
};

TEST_F(TtyShadow, FirstFrameDrawsEveryCellWithOneAttributeChange) {
  // The fixture's shadow has already drawn the frame, so a first draw needs a new one.
  ScreenShadow fresh;
  fresh.Invalidate(Frame::kRows, Frame::kCols);
  std::vector<DrawOp> all;
  fresh.Diff(frame.cells, Frame::kRows, Frame::kCols, all);
  std::vector<DrawOp> want;
  for (int r = 0; r < Frame::kRows; ++r) {
    want.push_back(Move(r, 0));
    // The attribute carries over from row to row, so it is set once, after the first move; the
    // position is set again for each row.
    if (r == 0) want.push_back(Attr(0x07));
    for (int c = 0; c < Frame::kCols; ++c) want.push_back(Char(' '));
  }
  EXPECT_EQ(all, want);
}

TEST_F(TtyShadow, NothingChangedDrawsNothing) { EXPECT_TRUE(Diff().empty()); }

TEST_F(TtyShadow, OnlyChangedCellsAreDrawn) {
  frame.Set(1, 2, 'x', 0x07);
  EXPECT_EQ(Diff(), (std::vector<DrawOp>{Move(1, 2), Char('x')}));
  // The previous Diff recorded the 'x', so it isn't drawn twice.
  EXPECT_TRUE(Diff().empty());
}

TEST_F(TtyShadow, NeighbouringChangesShareOneMove) {
  frame.Set(0, 1, 'a', 0x07);
  frame.Set(0, 2, 'b', 0x07);
  frame.Set(2, 0, 'c', 0x07);
  // Drawing 'a' leaves the cursor on the next column, so 'b' needs no move.
  EXPECT_EQ(Diff(), (std::vector<DrawOp>{Move(0, 1), Char('a'), Char('b'), Move(2, 0), Char('c')}));
}

TEST_F(TtyShadow, AttributeChangesOnlyWhenItDiffersFromTheLastDrawn) {
  frame.Set(0, 0, 'a', 0x1E);
  frame.Set(0, 1, 'b', 0x1E);
  frame.Set(1, 0, 'c', 0x1E);
  frame.Set(1, 1, 'd', 0x07);
  // 'c' needs a move but no attribute, since 1Eh is still set; 'd' follows directly, so it needs
  // the attribute but no move.
  EXPECT_EQ(Diff(), (std::vector<DrawOp>{Move(0, 0), Attr(0x1E), Char('a'), Char('b'), Move(1, 0), Char('c'),
                                         Attr(0x07), Char('d')}));
  // The terminal is still set to 07h from the last frame.
  frame.Set(2, 3, 'e', 0x07);
  EXPECT_EQ(Diff(), (std::vector<DrawOp>{Move(2, 3), Char('e')}));
}

TEST_F(TtyShadow, AnAttributeAloneIsAChange) {
  frame.Set(2, 1, ' ', 0x9C);
  // The character is drawn again although it is still a space, because a new attribute takes
  // effect only on what is drawn after it.
  EXPECT_EQ(Diff(), (std::vector<DrawOp>{Move(2, 1), Attr(0x9C), Char(' ')}));
}

TEST_F(TtyShadow, CellsOutsideTheShownAreaWaitUntilTheyAreShown) {
  frame.Set(2, 3, 'z', 0x07);
  frame.Set(0, 3, 'y', 0x07);
  // Both changes lie in column 3, outside the 2 x 3 area. The cells must still be read four to a
  // row: at three to a row, 'y' in cell 3 would be taken for row 1, column 0.
  EXPECT_TRUE(Diff(2, 3).empty());
  // The terminal grew: what changed meanwhile is drawn now.
  EXPECT_EQ(Diff(), (std::vector<DrawOp>{Move(0, 3), Char('y'), Move(2, 3), Char('z')}));
}

TEST_F(TtyShadow, InvalidateRedrawsEverything) {
  shadow.Invalidate(Frame::kRows, Frame::kCols);
  auto all = Diff();
  int chars = 0;
  for (auto& op : all) chars += op.kind == DrawOp::kChar;
  EXPECT_EQ(chars, Frame::kRows * Frame::kCols);
  // Entry 0 is the move to the first cell. The cells are 07h as before, so this operation appears
  // only if Invalidate also forgot the attribute.
  EXPECT_EQ(all[1], Attr(0x07));  // the attribute is unknown again
}

}  // namespace
