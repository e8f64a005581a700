// The emulated PC's screen and keyboard: power-on state, the Crt text window
// over video memory and the BIOS cursor, interrupt 10h, the BIOS key buffer.

#include <gtest/gtest.h>

#include <string>

#include "pc/machine.h"
#include "support/fresh_machine.h"
#include "support/screen_rows.h"

namespace {

using testing_support::RowChars;

class ScreenTest : public testing::Test {
 protected:
  void SetUp() override { testing_support::FreshMachine(); }
  pc::Machine& m() { return pc::M(); }
};

TEST_F(ScreenTest, PowerOnScreenIsBlankWithTheCursorTopLeft) {
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) {
      ASSERT_EQ(m().video.CharAt(r, c), ' ');
      ASSERT_EQ(m().video.AttrAt(r, c), 0x07);
    }
  EXPECT_EQ(m().crt.WhereX(), 1);
  EXPECT_EQ(m().crt.WhereY(), 1);
  EXPECT_EQ(m().crt.y2(), 25);
  EXPECT_EQ(m().crt.text_attr, 0x07);
  EXPECT_TRUE(m().video.cursor_visible());
}

TEST_F(ScreenTest, WindowWritesWrapAndScrollInsideItself) {
  pc::Crt& crt = m().crt;
  m().video.SetCell(2, 1, 'X', 0x07);  // above the window: never touched
  crt.Window(1, 3, 80, 5);
  EXPECT_EQ(crt.WhereX(), 1);
  EXPECT_EQ(crt.WhereY(), 1);
  EXPECT_EQ(m().video.cursor_row(), 2);  // absolute row 3, 0-based
  crt.text_attr = 0x1E;
  crt.Write(std::string(85, 'a'));  // 80 on row 3, 5 on row 4
  EXPECT_EQ(crt.WhereX(), 6);
  EXPECT_EQ(crt.WhereY(), 2);
  EXPECT_EQ(m().video.AttrAt(3, 80), 0x1E);
  crt.WriteLn();
  crt.WriteLn("row5");
  // The window scrolled once: row 3 now holds what row 4 had.
  EXPECT_EQ(RowChars(3).substr(0, 6), "aaaaa ");
  EXPECT_EQ(RowChars(4).substr(0, 5), "row5 ");
  EXPECT_EQ(RowChars(5), std::string(80, ' '));
  EXPECT_EQ(m().video.AttrAt(5, 1), 0x1E);  // the new line in the text attribute
  EXPECT_EQ(m().video.CharAt(2, 1), 'X');
  EXPECT_EQ(crt.WhereY(), 3);
}

// A whole-width window scrolls its rows in one move; a narrower one must
// still leave the columns beside it alone.
TEST_F(ScreenTest, ScrollingMovesOnlyTheWindowsRowsAndColumns) {
  for (int r = 1; r <= 6; ++r)
    for (int c : {1, 10, 11, 20, 21, 80}) m().video.SetCell(r, c, static_cast<std::uint8_t>('0' + r), 0x07);
  m().video.ScrollUp(2, 5, 11, 20, 0x1E);
  EXPECT_EQ(m().video.CharAt(2, 11), '3');
  EXPECT_EQ(m().video.CharAt(4, 20), '5');
  EXPECT_EQ(m().video.CharAt(5, 11), ' ');
  EXPECT_EQ(m().video.AttrAt(5, 20), 0x1E);
  for (int c : {10, 21}) EXPECT_EQ(m().video.CharAt(2, c), '2') << c;
  // The new bottom row is blank in every one of the window's columns and in
  // none beside them.
  for (int c = 11; c <= 20; ++c) EXPECT_EQ(m().video.AttrAt(5, c) << 8 | m().video.CharAt(5, c), 0x1E20) << c;
  for (int c : {10, 21}) EXPECT_EQ(m().video.CharAt(5, c), '5') << c;
  EXPECT_EQ(m().video.CharAt(6, 11), '6');

  m().video.ScrollUp(2, 5, 1, 80, 0x07);
  EXPECT_EQ(m().video.CharAt(1, 1), '1');
  EXPECT_EQ(m().video.CharAt(2, 1), '3');
  EXPECT_EQ(m().video.CharAt(2, 11), '4');
  EXPECT_EQ(m().video.CharAt(4, 80), '5');
  EXPECT_EQ(RowChars(5), std::string(80, ' '));
  EXPECT_EQ(m().video.CharAt(6, 80), '6');
}

// A writer storing a run of cells itself gets the bytes only where all of
// them are video memory.
TEST_F(ScreenTest, BytesCoverOnlyVideoMemory) {
  std::uint8_t* p = m().video.Bytes(0xB800, 2, 4);
  ASSERT_NE(p, nullptr);
  p[0] = 'A';
  p[3] = 0x1E;
  EXPECT_EQ(m().video.PeekWord(0xB800, 2), 0x0700 | 'A');
  EXPECT_EQ(m().video.PeekWord(0xB800, 4), 0x1E20);
  EXPECT_EQ(m().video.Bytes(0xB000, 0, 0x10000), m().video.Bytes(0xB000, 0, 1));
  EXPECT_NE(m().video.Bytes(0xB800, 0x7FFC, 4), nullptr);
  EXPECT_EQ(m().video.Bytes(0xB800, 0x7FFC, 5), nullptr);  // one byte past the end
  EXPECT_EQ(m().video.Bytes(0xA000, 0xFFFF, 2), nullptr);  // before it
}

// Video memory not written since power-on reads as blank cells everywhere,
// however it is reached, and a mode set without bit 7 clears the whole
// segment of the mode (the other keeps what it holds).
TEST_F(ScreenTest, MemoryReadsBlankUntilWrittenAndAModeSetClearsItsSegment) {
  pc::Video& v = m().video;
  for (std::uint32_t off = 0; off < 0x10000; ++off) ASSERT_EQ(v.Peek(0xB000, off), off & 1 ? 0x07 : ' ') << off;
  v.Poke(0xB000, 0x1001, 0x4E);  // a page the screen does not show
  EXPECT_EQ(v.PeekWord(0xB000, 0x1000), 0x4E20);
  EXPECT_EQ(v.PeekWord(0xB000, 0x1FFE), 0x0720);
  const std::uint8_t* span = v.Bytes(0xB800, 0x1FFE, 4);  // across two pages not written
  ASSERT_NE(span, nullptr);
  EXPECT_EQ(std::string(span, span + 4), std::string(" \x07 \x07"));
  v.PokeWord(0xB800, 0x2000, 0x1F41);
  v.SetCell(1, 1, 'Z', 0x1E);
  pc::Regs r;
  r.ax = 0x0083;  // mode 3, memory kept
  v.Int10(r);
  EXPECT_EQ(v.CharAt(1, 1), 'Z');
  EXPECT_EQ(v.PeekWord(0xB800, 0x2000), 0x1F41);
  r.ax = 0x0003;
  v.Int10(r);
  for (std::uint32_t off = 0; off < 0x8000; ++off) ASSERT_EQ(v.Peek(0xB800, off), off & 1 ? 0x07 : ' ') << off;
  EXPECT_EQ(v.PeekWord(0xB000, 0x1000), 0x4E20);
  v.SetCell(25, 80, 'E', 0x07);
  EXPECT_EQ(v.ScreenBytes()[24 * 160 + 79 * 2], 'E');
}

TEST_F(ScreenTest, ControlCharactersAndCursorMoves) {
  pc::Crt& crt = m().crt;
  crt.Write("abc\b\bZ");
  EXPECT_EQ(RowChars(1).substr(0, 3), "aZc");
  crt.Write('\r');
  EXPECT_EQ(crt.WhereX(), 1);
  crt.Write('\b');  // not past column 1
  EXPECT_EQ(crt.WhereX(), 1);
  crt.Write('\a');
  EXPECT_EQ(m().video.beeps(), 1u);
  EXPECT_EQ(RowChars(1).substr(0, 3), "aZc");  // BEL draws nothing
  crt.GotoXY(2, 1);
  crt.ClrEol();
  EXPECT_EQ(RowChars(1).substr(0, 3), "a  ");
  crt.GotoXY(81, 1);  // outside: ignored
  crt.GotoXY(5, 0);
  EXPECT_EQ(crt.WhereX(), 2);
  EXPECT_EQ(crt.WhereY(), 1);
  crt.GotoXY(80, 25);
  EXPECT_EQ(m().video.cursor_col(), 79);
  EXPECT_EQ(m().video.cursor_row(), 24);
}

TEST_F(ScreenTest, TheCrtCursorIsTheBiosCursor) {
  pc::Regs r;
  r.ax = 0x0200;
  r.dx = 0x0904;  // row 9, column 4 (0-based)
  m().video.Int10(r);
  EXPECT_EQ(m().crt.WhereX(), 5);
  EXPECT_EQ(m().crt.WhereY(), 10);
  m().crt.GotoXY(20, 3);
  pc::Regs q;
  q.ax = 0x0300;
  m().video.Int10(q);
  EXPECT_EQ(q.dh(), 2);
  EXPECT_EQ(q.dl(), 19);
  // Hiding the cursor through its shape.
  pc::Regs shape;
  shape.ax = 0x0100;
  shape.cx = 0x2000;
  m().video.Int10(shape);
  EXPECT_FALSE(m().video.cursor_visible());
}

TEST_F(ScreenTest, ClrScrFillsTheWindowWithTheAttribute) {
  m().crt.Write("keep");
  m().crt.Window(1, 3, 80, 25);
  m().crt.text_attr = 0x40;
  m().crt.Write("x");
  m().crt.ClrScr();
  EXPECT_EQ(RowChars(1).substr(0, 4), "keep");
  EXPECT_EQ(m().video.CharAt(3, 1), ' ');
  EXPECT_EQ(m().video.AttrAt(25, 80), 0x40);
  EXPECT_EQ(m().video.AttrAt(1, 80), 0x07);
  EXPECT_EQ(m().crt.WhereY(), 1);
  EXPECT_EQ(m().video.cursor_row(), 2);
}

TEST(ScreenModeTest, MonochromeUsesSegmentB000AndMoreRows) {
  pc::MachineConfig config;
  config.adapter = pc::Adapter::kMono;
  config.rows = 43;
  pc::Machine& m = testing_support::FreshMachine(config);
  EXPECT_EQ(m.video.mode(), 7);
  EXPECT_EQ(m.crt.y2(), 43);
  m.crt.GotoXY(1, 43);
  m.crt.Write('M');
  EXPECT_EQ(m.video.Peek(0xB000, 42 * 160), 'M');
  EXPECT_EQ(m.video.Peek(0xB800, 42 * 160), ' ');
  // Outside the 64 KiB of video memory: FFh.
  EXPECT_EQ(m.video.Peek(0xA000, 0), 0xFF);
}

TEST(KeyboardTest, ExtendedKeysReadAsZeroThenScanCode) {
  pc::Machine& m = testing_support::FreshMachine();
  EXPECT_FALSE(m.KeyPressed());
  m.keyboard.Push({0, pc::scan::kF1});
  m.keyboard.Push(pc::KeyForChar('a'));
  EXPECT_TRUE(m.KeyPressed());
  EXPECT_EQ(m.ReadKey(), 0);
  EXPECT_TRUE(m.KeyPressed());
  EXPECT_EQ(m.ReadKey(), 59);
  EXPECT_EQ(m.ReadKey(), 'a');
  EXPECT_FALSE(m.KeyPressed());
}

TEST(KeyboardTest, BufferHoldsFifteenKeys) {
  pc::Machine& m = testing_support::FreshMachine();
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(m.keyboard.Push(pc::KeyForChar('x')));
  EXPECT_FALSE(m.keyboard.Push(pc::KeyForChar('y')));
  for (int i = 0; i < 15; ++i) EXPECT_EQ(m.ReadKey(), 'x');
  EXPECT_FALSE(m.KeyPressed());
}

struct NamedKey {
  const char* name;
  std::uint8_t ch, scan;
};

class KeyNameTest : public testing::TestWithParam<NamedKey> {};

TEST_P(KeyNameTest, NamesGiveTheirBiosKey) {
  auto k = pc::KeyByName(GetParam().name);
  ASSERT_TRUE(k.has_value()) << GetParam().name;
  EXPECT_EQ(k->ch, GetParam().ch) << GetParam().name;
  EXPECT_EQ(k->scan, GetParam().scan) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyNameTest,
    testing::Values(NamedKey{"Esc", 27, 1}, NamedKey{"Enter", 13, 28}, NamedKey{"Tab", 9, 15},
                    NamedKey{"Backspace", 8, 14}, NamedKey{"Space", 32, 57}, NamedKey{"F1", 0, 59},
                    NamedKey{"F10", 0, 68}, NamedKey{"Shift-F1", 0, 84}, NamedKey{"Shift-F10", 0, 93},
                    NamedKey{"Ctrl-F1", 0, 94}, NamedKey{"Ctrl-F10", 0, 103}, NamedKey{"Alt-A", 0, 30},
                    NamedKey{"Alt-Q", 0, 16}, NamedKey{"Alt-X", 0, 45}, NamedKey{"Alt-H", 0, 35},
                    NamedKey{"Alt-Z", 0, 44}, NamedKey{"alt-s", 0, 31}, NamedKey{"Up", 0, 72},
                    NamedKey{"Down", 0, 80}, NamedKey{"Left", 0, 75}, NamedKey{"Right", 0, 77},
                    NamedKey{"Home", 0, 71}, NamedKey{"End", 0, 79}, NamedKey{"PgUp", 0, 73},
                    NamedKey{"PgDn", 0, 81}));

TEST(KeyNameTest, UnknownNames) {
  // Long digit runs once wrapped round to a real key (F4294967297 as F1).
  for (const char* bad : {"", "F0", "F11", "Alt-1", "Alt-", "Shift-A", "Ctrl-F11", "Enterprise", "Alt-AB",
                          "F4294967297", "F4294967306", "Shift-F4294967298", "F7777777777", "F0001"})
    EXPECT_FALSE(pc::KeyByName(bad).has_value()) << bad;
}

}  // namespace
