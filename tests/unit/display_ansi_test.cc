// The local ANSI screen: the interpreter's states, its commands and caps, the
// parameter list, the rendition table, and the local window it draws through.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "display/ansi.h"
#include "display/local_window.h"
#include "display/output.h"
#include "pc/machine.h"
#include "records/door_record.h"
#include "session/kit.h"
#include "support/fresh_machine.h"
#include "support/screen_rows.h"

namespace {

using testing_support::RowText;

using records::DoorRecord;

class AnsiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::FreshMachine();
    StatusBar(true);
  }
  // The window of a session: rows 3..25 under the status bar, else 1..25.
  static void StatusBar(bool on) {
    session::Door().SetFlag(DoorRecord::kStatusBarOn, on);
    display::SetLocalWindow(on ? 3 : 1, 25);
  }
  static void Feed(std::string_view s) {
    for (char c : s) display::AnsiFeed(static_cast<std::uint8_t>(c));
  }
  static void At(int col, int row) { display::MoveCursor(col, row); }
  static std::pair<int, int> Cursor() { return {display::CursorCol(), display::CursorRow()}; }
};

TEST_F(AnsiTest, EscapeNotFollowedByBracketDropsBothCharacters) {
  Feed("a\x1bZb");
  EXPECT_EQ(RowText(3), "ab");
  EXPECT_EQ(display::Ansi().AnsiState, display::AnsiMode::Text);
}

TEST_F(AnsiTest, CharactersThatEndASequenceAreNeverDrawn) {
  // A "?" ends the sequence; what follows is text.
  Feed("\x1b[?25h");
  EXPECT_EQ(RowText(3), "25h");
  // A second escape ends the sequence and is dropped; the "[" after it is text.
  At(1, 2);
  Feed("\x1b[1\x1b[x");
  EXPECT_EQ(RowText(4), "[x");
  // CR and LF inside a sequence end it and are not carried out.
  At(5, 3);
  Feed("\x1b[2\rQ\x1b[\nR");
  EXPECT_EQ(RowText(5), "    QR");
}

TEST_F(AnsiTest, ASequenceMaySpanCalls) {
  At(10, 10);
  Feed("\x1b");
  Feed("[");
  Feed("3");
  EXPECT_EQ(display::Ansi().AnsiState, display::AnsiMode::Sequence);
  EXPECT_EQ(display::Ansi().AnsiParams, "3");
  Feed("A");
  EXPECT_EQ(Cursor(), std::make_pair(10, 7));
  EXPECT_EQ(display::Ansi().AnsiState, display::AnsiMode::Text);
  EXPECT_TRUE(display::Ansi().AnsiParams.empty());
}

struct MoveCase {
  const char* seq;
  int col, row;          // start, window-relative
  int want_col, want_row;
};

TEST_F(AnsiTest, CursorCommandsClampAndCap) {
  // A 23-row window under the status bar; the caps stay 25 and 80.
  const MoveCase cases[] = {
      {"\x1b[H", 30, 12, 1, 1},          {"\x1b[f", 30, 12, 1, 1},
      {"\x1b[0;0H", 30, 12, 1, 1},       {"\x1b[5;20H", 1, 1, 20, 5},
      {"\x1b[5;20f", 1, 1, 20, 5},       {"\x1b[7H", 30, 12, 1, 7},
      {"\x1b[;9H", 30, 12, 9, 1},        {"\x1b[20;99H", 1, 1, 80, 20},
      {"\x1b[24;1H", 30, 12, 30, 12},    // row 24 lies below the window: ignored
      {"\x1b[99;1H", 30, 12, 30, 12},    // capped at 25, still below the window
      {"\x1b[5A", 7, 3, 7, 1},           {"\x1b[A", 7, 3, 7, 2},
      {"\x1b[0A", 7, 3, 7, 2},           {"\x1b[2B", 7, 3, 7, 5},
      {"\x1b[B", 7, 3, 7, 4},            {"\x1b[30B", 7, 3, 7, 3},  // 25 > 23 rows: stays
      {"\x1b[5C", 78, 4, 80, 4},         {"\x1b[C", 78, 4, 79, 4},
      {"\x1b[3D", 2, 4, 1, 4},           {"\x1b[D", 2, 4, 1, 4},
      {"\x1b[10D", 40, 4, 30, 4},
      {"\x1b[256C", 10, 4, 11, 4},       // the count's low 8 bits: 0, taken as 1
      {"\x1b[u", 30, 12, 30, 12},        // restore before any save: no move
      {"\x1b[5;5z", 30, 12, 30, 12},     // no such command
  };
  for (const MoveCase& c : cases) {
    display::ResetAnsi();
    At(c.col, c.row);
    Feed(c.seq);
    EXPECT_EQ(Cursor(), std::make_pair(c.want_col, c.want_row)) << std::string_view(c.seq + 1);
  }
}

TEST_F(AnsiTest, CursorDownReachesRowTwentyFiveWithoutTheStatusBar) {
  StatusBar(false);
  At(3, 20);
  Feed("\x1b[30B");
  EXPECT_EQ(Cursor(), std::make_pair(3, 25));
}

TEST_F(AnsiTest, TheCapsStay25And80OnATallerScreen) {
  pc::MachineConfig config;
  config.rows = 50;
  testing_support::FreshMachine(config);
  display::SetLocalWindow(1, 50);
  Feed("\x1b[40;90H");
  EXPECT_EQ(Cursor(), std::make_pair(80, 25));
  At(1, 20);
  Feed("\x1b[30B");
  EXPECT_EQ(Cursor(), std::make_pair(1, 25));
  At(1, 45);
  Feed("\x1b[B");  // from below row 25 the cap pulls the cursor up
  EXPECT_EQ(Cursor(), std::make_pair(1, 25));
}

TEST_F(AnsiTest, SaveAndRestore) {
  At(12, 9);
  Feed("\x1b[s");
  At(1, 1);
  Feed("\x1b[u");
  EXPECT_EQ(Cursor(), std::make_pair(12, 9));
  EXPECT_EQ(display::Ansi().SavedCol, 12);
  EXPECT_EQ(display::Ansi().SavedRow, 9);
}

TEST_F(AnsiTest, EraseDisplayNeedsATwo) {
  struct Case {
    const char* seq;
    bool clears;
  };
  const Case cases[] = {{"\x1b[J", false}, {"\x1b[0J", false}, {"\x1b[1J", false},
                        {"\x1b[2J", true}, {"\x1b[1;2J", true}, {"\x1b[02J", true},
                        {"\x1b[258J", false}};  // the whole value, not its low 8 bits
  for (const Case& c : cases) {
    display::ResetAnsi();
    pc::M().video.SetCell(10, 10, 'X', 0x07);
    pc::M().video.SetCell(1, 1, 'S', 0x07);  // the status bar's rows are not the window's
    At(5, 5);
    display::Out().LocalCol = 40;
    display::Out().LocalRow = 20;
    Feed(c.seq);
    SCOPED_TRACE(std::string_view(c.seq + 1));
    EXPECT_EQ(pc::M().video.CharAt(10, 10), c.clears ? ' ' : 'X');
    EXPECT_EQ(pc::M().video.CharAt(1, 1), 'S');
    if (c.clears) {
      EXPECT_EQ(Cursor(), std::make_pair(1, 1));
      EXPECT_EQ(display::Out().LocalCol, 1);
      EXPECT_EQ(display::Out().LocalRow, 3);
    } else {
      EXPECT_EQ(Cursor(), std::make_pair(5, 5));
      EXPECT_EQ(display::Out().LocalRow, 20);
    }
  }
}

TEST_F(AnsiTest, FormFeedClearsAndHomesTheKitCursor) {
  for (bool bar : {true, false}) {
    StatusBar(bar);
    display::SetCurrentAttr(0x1E);
    pc::M().video.SetCell(12, 4, 'X', 0x07);
    display::Out().LocalCol = 40;
    display::Out().LocalRow = 20;
    Feed("\x0c");
    EXPECT_EQ(pc::M().video.CharAt(12, 4), ' ');
    EXPECT_EQ(pc::M().video.AttrAt(12, 4), 0x1E);
    EXPECT_EQ(display::Out().LocalCol, 1);
    EXPECT_EQ(display::Out().LocalRow, bar ? 3 : 1);
  }
}

TEST_F(AnsiTest, EraseLineClearsToTheRowEndWhateverTheParameters) {
  display::SetCurrentAttr(0x2F);
  At(1, 4);
  Feed("0123456789");
  At(4, 4);
  Feed("\x1b[1K");
  EXPECT_EQ(RowText(6), "012");
  EXPECT_EQ(pc::M().video.AttrAt(6, 80), 0x2F);
  EXPECT_EQ(Cursor(), std::make_pair(4, 4));
}

struct SgrCase {
  const char* params;
  std::uint8_t before, after;
};

TEST_F(AnsiTest, RenditionTable) {
  const SgrCase cases[] = {
      {"0", 0x9E, 0x07},  {"1", 0x07, 0x0F},  {"5", 0x17, 0x97},  {"", 0x1E, 0x1E},
      {"1;33", 0x07, 0x0E}, {"1;33", 0x47, 0x4E},
      {"7", 0x1E, 0x61},  {"7", 0x9E, 0xE1},  {"7", 0x07, 0x70},
      {"30", 0x9F, 0x98}, {"31", 0x07, 0x04}, {"32", 0x07, 0x02}, {"33", 0x07, 0x06},
      {"34", 0x0F, 0x09}, {"35", 0x07, 0x05}, {"36", 0x07, 0x03}, {"37", 0x10, 0x17},
      {"40", 0xF7, 0x87}, {"41", 0x07, 0x47}, {"42", 0x07, 0x27}, {"43", 0x07, 0x67},
      {"44", 0x8F, 0x9F}, {"45", 0x07, 0x57}, {"46", 0x07, 0x37}, {"47", 0x07, 0x77},
      {"2", 0x07, 0x07},  {"38", 0x07, 0x07}, {"48", 0x07, 0x07}, {"4", 0x07, 0x07},
      {"0;44;1", 0x60, 0x1F}, {";1", 0x07, 0x0F},
      {"286", 0x07, 0x00},  // low 8 bits: 30
      // Only the first ten characters of a list are kept: the 31 is lost.
      {"1;1;1;1;1;31", 0x07, 0x0F},
  };
  for (const SgrCase& c : cases) {
    display::ResetAnsi();
    display::SetCurrentAttr(c.before);
    Feed(std::string("\x1b[") + c.params + "m");
    EXPECT_EQ(display::CurrentAttr(), c.after) << c.params << " from " << int(c.before);
  }
}

TEST_F(AnsiTest, LocalNoColorLeavesTheAttribute) {
  session::Config().SetLocalNoColor(1);
  display::SetCurrentAttr(0x1E);
  Feed("\x1b[0;31;47mx\x1b[m");
  EXPECT_EQ(display::CurrentAttr(), 0x1E);
  EXPECT_EQ(pc::M().video.AttrAt(3, 1), 0x1E);
}

TEST_F(AnsiTest, ParametersPastTheTenthCharacterAreDropped) {
  Feed("\x1b[12345678901234");
  EXPECT_EQ(display::Ansi().AnsiParams, "1234567890");
}

TEST_F(AnsiTest, NextAnsiParamTakesNumbersOffTheFront) {
  auto& p = display::Ansi().AnsiParams;
  p = "12;3;;7";
  EXPECT_EQ(display::NextAnsiParam(), 12);
  EXPECT_EQ(p, "3;;7");
  EXPECT_EQ(display::NextAnsiParam(), 3);
  EXPECT_EQ(display::NextAnsiParam(), 0);
  EXPECT_EQ(display::NextAnsiParam(), 7);
  EXPECT_TRUE(p.empty());
  EXPECT_EQ(display::NextAnsiParam(), 0);

  p = ";5";
  EXPECT_EQ(display::NextAnsiParam(), 0);
  EXPECT_EQ(p, "5");
  p = "4;";
  EXPECT_EQ(display::NextAnsiParam(), 4);
  EXPECT_TRUE(p.empty());
}

TEST_F(AnsiTest, LongParameterValues) {
  struct Case {
    const char* params;
    std::uint16_t value;
  };
  // Nine digits and fewer: the number's low 16 bits.  Above 999999999 (ten
  // digits, the most a list holds): 65535.
  const Case cases[] = {{"65535", 65535},         {"65536", 0},          {"100000", 34464},
                        {"999999999", 0xC9FF},    {"1234567890", 65535}, {"9999999999", 65535},
                        {"0000000002", 2},        {"0999999999", 0xC9FF}};
  for (const Case& c : cases) {
    display::Ansi().AnsiParams = c.params;
    EXPECT_EQ(display::NextAnsiParam(), c.value) << c.params;
  }
  // A ten-digit value never reads as a small number: no clear here.
  pc::M().video.SetCell(10, 10, 'X', 0x07);
  Feed("\x1b[4294967298J");
  EXPECT_EQ(pc::M().video.CharAt(10, 10), 'X');
}

// Writing through the window: controls, wrap and scroll.
TEST_F(AnsiTest, WindowWriteControlsWrapAndScroll) {
  At(1, 1);
  Feed("\x07");
  EXPECT_EQ(pc::M().video.beeps(), 1u);
  EXPECT_EQ(Cursor(), std::make_pair(1, 1));
  Feed("\x08");
  EXPECT_EQ(Cursor(), std::make_pair(1, 1));
  Feed("ab\x08");
  EXPECT_EQ(Cursor(), std::make_pair(2, 1));
  EXPECT_EQ(RowText(3), "ab");  // backspace erases nothing
  Feed("\x01\t");          // other controls are drawn
  EXPECT_EQ(pc::M().video.CharAt(3, 2), 0x01);
  EXPECT_EQ(pc::M().video.CharAt(3, 3), '\t');

  At(79, 5);
  Feed("xyz");
  EXPECT_EQ(RowText(7).substr(78), "xy");
  EXPECT_EQ(RowText(8), "z");
  EXPECT_EQ(Cursor(), std::make_pair(2, 6));

  // LF on the last row scrolls; the new bottom row is blank in CurrentAttr.
  At(1, 23);
  Feed("bottom");
  display::SetCurrentAttr(0x4F);
  Feed("\r\n");
  EXPECT_EQ(RowText(24), "bottom");
  EXPECT_EQ(RowText(25), "");
  EXPECT_EQ(pc::M().video.AttrAt(25, 40), 0x4F);
  EXPECT_EQ(Cursor(), std::make_pair(1, 23));
  EXPECT_EQ(RowText(1), "");  // the status bar rows stay out of the scroll
}

TEST(LocalWindowColours, SettersFollowTheirMasks) {
  testing_support::FreshMachine();
  display::SetCurrentAttr(0x9C);
  display::SetForeground(3);  // background kept, blink cleared
  EXPECT_EQ(display::CurrentAttr(), 0x13);
  display::SetCurrentAttr(0x9C);
  display::SetBackground(6);  // foreground, intensity and blink kept
  EXPECT_EQ(display::CurrentAttr(), 0xEC);
  display::SetBright();
  EXPECT_EQ(display::CurrentAttr(), 0xEC);
  display::ClearBright();
  EXPECT_EQ(display::CurrentAttr(), 0xE4);
}

TEST(LocalWindowColours, StartAttributeIsTheCellUnderTheCursorWithoutBlink) {
  testing_support::FreshMachine();
  pc::M().video.SetCell(4, 7, 'x', 0x9E);
  pc::M().video.SetCursor(3, 6);
  display::InitLocalScreen();
  EXPECT_EQ(display::CurrentAttr(), 0x1E);
}

}  // namespace
