// The sysop's status bar: its fields, what each mode draws, its attributes,
// F10 and the refreshes that keep it current.

#include <functional>

#include "display/colour_codes.h"
#include "display/local_window.h"
#include "display/video_writer.h"
#include "pc/video.h"
#include "session/status_bar.h"
#include "session/supervision.h"
#include "session_fixture.h"

namespace {

using records::DoorRecord;
using testing_support::SessionTest;

// Segment of colour text memory. The helpers read it directly, so they see the bar even when the
// active screen is a monochrome one at another segment.
constexpr std::uint16_t kB800 = 0xB800;

// Tests start the kit, change the session's record or press keys, then compare cells of colour
// memory. Mark and Drawn work as a pair: Mark fills both bar rows with a known cell, and Drawn
// lists the columns changed since. Rows and columns are 1-based throughout, like the kit's own
// cursor.
class StatusBarTest : public SessionTest {
 protected:
  void SetUp() override {
    door.SetTimeLeftSecs(3600);
    display::ResetVideo();  // some cases run InitVideo on another adapter
  }

  // What the colour segment holds, whatever the screen's mode.
  static std::uint8_t Ch(int row, int col) {
    return pc::M().video.Peek(kB800, static_cast<std::uint32_t>(display::CellOffset(row, col)));
  }
  static std::uint8_t Attr(int row, int col) {
    // A text cell is two bytes, the character and then its attribute, hence the extra 1.
    return pc::M().video.Peek(kB800, static_cast<std::uint32_t>(display::CellOffset(row, col) + 1));
  }
  static std::string Text(int row, int col, int width) {
    std::string s;
    for (int c = col; c < col + width; ++c) s += static_cast<char>(Ch(row, c));
    return s;
  }
  static std::string BarRow(int row) { return Text(row, 1, 80); }
  // Fills both bar rows with a marker, so a test sees which cells a mode drew.
  static void Mark() {
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 80; ++c) pc::M().video.SetCell(r, c, '#', 0x77);
  }
  // 1-based columns of the row that are no longer the marker.
  static std::vector<int> Drawn(int row) {
    // A cell counts as drawn when either its character or its attribute differs from the marker,
    // so a field's blanks are detected as well as its letters.
    std::vector<int> cols;
    for (int c = 1; c <= 80; ++c)
      if (Ch(row, c) != '#' || Attr(row, c) != 0x77) cols.push_back(c);
    return cols;
  }
  static std::vector<int> Span(int from, int to) {
    std::vector<int> v;
    for (int c = from; c <= to; ++c) v.push_back(c);
    return v;
  }
  static std::vector<int> Join(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  int ScreenCol() { return pc::M().video.cursor_col() + 1; }
  int ScreenRow() { return pc::M().video.cursor_row() + 1; }
  void PlaceScreenCursor(int col, int row) {
    // MoveCursor takes a row relative to the window, while this helper takes a screen row: with
    // the window's top at 3, screen row 12 is window row 10. The kit's own cursor is kept in
    // screen rows and is set to match, since F10 is checked against both. The ASSERT leaves only
    // this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    display::MoveCursor(col, row - display::WindowTop() + 1);
    ASSERT_EQ(ScreenRow(), row);
    display::Out().LocalCol = static_cast<std::uint8_t>(col);
    display::Out().LocalRow = static_cast<std::uint8_t>(row);
  }
  void PressF10() {
    PushExtended(68);
    ASSERT_EQ(Poll(), -1);
  }
};

// ---- The fields, to the character

TEST_F(StatusBarTest, FieldsAreExactlyAsWideAsTheLayoutAndFollowTheRecord) {
  // The cases run in order on one live record and heap, each setting what its field reads. Minutes
  // are cut toward zero, so -61 seconds reads -1 where rounding down would give -2. Memory is
  // counted in thousands of bytes, not 1024s: 412345 reads 412kb.
  ASSERT_EQ(Start(), -1);
  auto& d = session::Door();
  struct Case {
    const char* what;
    std::function<void()> set;
    std::function<rtl::Str()> field;
    std::string expected;
  } cases[] = {
      {"119 s left", [&] { d.SetTimeLeftSecs(119); }, session::TimeLeftField, "Left: 1          "},
      {"59 s left", [&] { d.SetTimeLeftSecs(59); }, session::TimeLeftField, "Left: 0          "},
      {"overdrawn", [&] { d.SetTimeLeftSecs(-61); }, session::TimeLeftField, "Left: -1         "},
      {"412,345 bytes", [] { rtl::ResetHeap(412345); }, session::MemoryField, "412kb"},
      {"95,000 bytes", [] { rtl::ResetHeap(95000); }, session::MemoryField, " 95kb"},
      {"999 bytes", [] { rtl::ResetHeap(999); }, session::MemoryField, "  0kb"},
      {"30-character handle", [&] { d.SetHandle("ABCDEFGHIJKLMNOPQRSTUVWXYZ1234"); }, session::HandleField,
       "ABCDEFGHIJKLMNOPQRSTUVWXYZ12"},
      {"short location", [&] { d.SetLocation("Here"); }, session::LocationField, "Here" + std::string(24, ' ')},
      {"security 7", [&] { d.SetSecLevel(7); }, session::SecurityField, "SecLvl:[7  ]"},
      {"security 255", [&] { d.SetSecLevel(255); }, session::SecurityField, "SecLvl:[255]"},
      {"conference ab", [&] { d.SetConfAccess("ab"); }, session::ConferenceField, "CnfAxs:[AB ]"},
      {"no conference", [&] { d.SetConfAccess(""); }, session::ConferenceField, "CnfAxs:[   ]"},
      {"upload 512(3)",
       [&] {
         // An amount field is 19 characters: the three of the prefix and 16 for amount and count
         // together, padded with blanks or cut.
         d.SetUploadAmount(512.0);
         d.SetUploadCount(3);
       },
       session::UploadField, "UL:512(3)          "},
      {"download rounds halves up",
       [&] {
         // Rounding halves to the even neighbour would show 2 here; the field must show 3.
         d.SetDownloadAmount(2.5);
         d.SetDownloadCount(0);
       },
       session::DownloadField, "DL:3(0)            "},
      {"download rounds to nearest",
       [&] {
         d.SetDownloadAmount(1023.49);
         d.SetDownloadCount(-2);
       },
       session::DownloadField, "DL:1023(-2)        "},
      {"negative halves round away from zero",
       [&] {
         d.SetDownloadAmount(-2.5);
         d.SetDownloadCount(0);
       },
       session::DownloadField, "DL:-3(0)           "},
      {"just under a half rounds down",
       [&] {
         // This is the largest double below 0.5. Adding 0.5 and cutting the fraction would give 1,
         // because the sum itself rounds up to 1.0.
         d.SetDownloadAmount(0.49999999999999994);
         d.SetDownloadCount(0);
       },
       session::DownloadField, "DL:0(0)            "},
      {"a small negative amount reads 0",
       [&] {
         // The result has to lose its sign too: a rounded negative zero must not print as -0.
         d.SetDownloadAmount(-0.4);
         d.SetDownloadCount(0);
       },
       session::DownloadField, "DL:0(0)            "},
      {"past 2^52 the amount is kept whole",
       [&] {
         // The value is 2^52 + 1, where doubles are 1 apart. Adding 0.5 would land on a tie and
         // round up to ...498, so an amount this large must bypass that step. Its 16 digits fill
         // the field and push the count out.
         d.SetUploadAmount(4503599627370497.0);
         d.SetUploadCount(0);
       },
       session::UploadField, "UL:4503599627370497"},
      {"huge amount is cut to 16",
       [&] {
         d.SetUploadAmount(1e30);
         d.SetUploadCount(1);
       },
       session::UploadField, "UL:1000000000000000"},
  };
  for (auto& c : cases) {
    c.set();
    rtl::Str f = c.field();
    EXPECT_EQ(f.str(), c.expected) << c.what;
  }
}

TEST_F(StatusBarTest, ToggleLettersAreUpperCaseWhenOn) {
  ASSERT_EQ(Start(), -1);
  auto& d = session::Door();
  // The first letter follows the kit's graphics mode, while the next four follow flag bytes in the
  // record. That is why the mode is switched separately from the flags.
  session::Kit().GraphicsMode = "ASC";
  EXPECT_EQ(session::ToggleField().str(), "Flags:[ascqf-]");
  session::Kit().GraphicsMode = "ANS";
  for (auto off : {DoorRecord::kFlagS, DoorRecord::kFlagC, DoorRecord::kCaptureOn, DoorRecord::kFlagF})
    d.Flag(off) = 9;  // any non-zero byte is on
  EXPECT_EQ(session::ToggleField().str(), "Flags:[ASCQF-]");
  d.SetFlag(DoorRecord::kFlagC, false);
  EXPECT_EQ(session::ToggleField().str(), "Flags:[AScQF-]");
}

TEST_F(StatusBarTest, TheFreeMemoryFigureFallsAsTheDoorAllocates) {
  ASSERT_EQ(Start(), -1);
  rtl::ResetHeap(100000);
  EXPECT_EQ(session::MemoryField().str(), "100kb");
  void* block = rtl::GetMem(1500);
  // 100000 - 1500 leaves about 98500 bytes, which is cut to 98. The block is freed with the size
  // it was requested with, and the figure returns to 100.
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(session::MemoryField().str(), " 98kb");
  rtl::FreeMem(block, 1500);
  EXPECT_EQ(session::MemoryField().str(), "100kb");
}

// ---- The whole bar on the screen

TEST_F(StatusBarTest, StartUpDrawsTheWholeBarInItsAttributeWithTheGapsCleared) {
  door.SetUploadAmount(512.0);
  door.SetUploadCount(3);
  ASSERT_EQ(Start(), -1);
  const std::string row1 = std::string("The Sysop") + std::string(19, ' ') + " " + "SecLvl:[255]" + " " +
                           "Left: 60         " + " " + "Flags:[Ascqf-]" + " " + "542kb";
  const std::string row2 = std::string("Local console") + std::string(15, ' ') + " " + "CnfAxs:[ABC]" + " " +
                           "UL:512(3)          " + "DL:8192(40)        ";
  // These check the expected strings themselves. Row 1 is 28+1+12+1+17+1+14+1+5 and row 2 is
  // 28+1+12+1+19+19, both 80; the upload and download fields touch with no gap.
  ASSERT_EQ(row1.size(), 80u);
  ASSERT_EQ(row2.size(), 80u);
  EXPECT_EQ(BarRow(1), row1);
  EXPECT_EQ(BarRow(2), row2);
  // StatusFore 14 on StatusBack 1: 1Eh everywhere, the gaps included.
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 80; ++c) EXPECT_EQ(Attr(r, c), 0x1E) << r << "," << c;
  // The window starts below the bar.
  EXPECT_EQ(display::WindowTop(), 3);
}

TEST_F(StatusBarTest, AHandleThatPagedBlinksInTheAlertColour) {
  door.SetFlag(DoorRecord::kPageAlert, true);
  ASSERT_EQ(Start(), -1);
  // AlertFore 12 on StatusBack 1, blink bit set: 9Ch over the handle's 28 cells.
  for (int c = 1; c <= 28; ++c) EXPECT_EQ(Attr(1, c), 0x9C) << c;
  EXPECT_EQ(Attr(1, 29), 0x1E);
  EXPECT_EQ(Attr(2, 1), 0x1E);  // the location does not blink
}

TEST_F(StatusBarTest, AttributesKeepTheirLowEightBits) {
  ASSERT_EQ(Start(), -1);
  struct Case {
    std::uint8_t fore, back, attr;
  } cases[] = {{14, 1, 0x1E}, {12 + 128, 1, 0x9C}, {15, 15, 0xFF}, {7, 16, 0x07}, {200, 0, 200}, {0, 0, 0}};
  // The attribute is the foreground plus 16 times the background, cut to a byte. 12+128 on 1 gives
  // 140 + 16 = 156 = 9Ch, and 7 on 16 gives 263, of which 07h remains.
  for (auto c : cases) {
    session::PutStatusText(5, 3, "x", c.fore, c.back);
    EXPECT_EQ(Attr(3, 5), c.attr) << int(c.fore) << " on " << int(c.back);
  }
}

TEST_F(StatusBarTest, PutStatusTextWritesColourMemoryOnlyAndLeavesTheCursor) {
  adapter = pc::Adapter::kCga;
  ASSERT_EQ(Start(), -1);
  display::InitVideo();
  // Without the snow check switched on, the unchanged count of status port reads below would hold
  // for any writer and show nothing.
  ASSERT_TRUE(display::VideoWriter().SnowCheck);
  const int col = ScreenCol(), row = ScreenRow();
  const auto reads = pc::M().video.status_port_reads();
  // No clipping: past column 80 the text goes on in the next row.
  session::PutStatusText(78, 4, "ABCDE", 7, 0);
  EXPECT_EQ(Text(4, 78, 3), "ABC");
  EXPECT_EQ(Text(5, 1, 2), "DE");
  session::PutStatusText(1, 6, "", 7, 0);  // nothing
  EXPECT_EQ(Ch(6, 1), ' ');
  EXPECT_EQ(pc::M().video.status_port_reads(), reads);  // no retrace wait even on a CGA
  EXPECT_EQ(ScreenCol(), col);
  EXPECT_EQ(ScreenRow(), row);
}

TEST_F(StatusBarTest, OnAMonochromeScreenTheBarStillGoesToB800) {
  adapter = pc::Adapter::kMono;
  ASSERT_EQ(Start(), -1);
  display::InitVideo();
  // Confirms that ordinary output now goes to B000, so finding the bar at B800 shows that it
  // ignores the active segment.
  ASSERT_EQ(display::VideoWriter().VideoSegment, 0xB000);
  session::StatusBar(session::kStatusFull);
  EXPECT_EQ(Text(1, 1, 9), "The Sysop");
  EXPECT_NE(pc::M().video.CharAt(1, 1), 'T');  // the mono screen is untouched
}

// ---- What each mode draws

TEST_F(StatusBarTest, EachModeDrawsOnlyItsFields) {
  ASSERT_EQ(Start(), -1);
  struct Case {
    std::uint8_t mode;
    bool handle;
    std::vector<int> row1, row2;
  } cases[] = {
      {session::kStatusFull, true, Join(Join(Join(Join(Span(1, 28), Span(30, 41)), Span(43, 59)), Span(61, 74)),
                                        Span(76, 80)),
       Join(Join(Span(1, 28), Span(30, 41)), Span(43, 80))},
      {session::kStatusNames, true, Span(1, 28), Span(1, 28)},
      {session::kStatusClock, true, Join(Span(43, 59), Span(76, 80)), {}},
      {session::kStatusClock, false, Span(76, 80), {}},
      {session::kStatusFlags, true, Span(61, 74), {}},
      {session::kStatusClear, true, Span(1, 80), Span(1, 80)},
      {session::kStatusErase, true, Span(1, 80), Span(1, 80)},
  };
  // Full mode leaves the gap columns alone: 29, 42, 60 and 75 in row 1, 29 and 42 in row 2. The
  // clock mode also refreshes the memory figure at 76 to 80, and with an empty handle that figure
  // is all it draws.
  for (const auto& c : cases) {
    session::Door().SetHandle(c.handle ? "The Sysop" : "");
    Mark();
    session::StatusBar(c.mode);
    EXPECT_EQ(Drawn(1), c.row1) << "mode " << int(c.mode) << (c.handle ? "" : " without a handle");
    EXPECT_EQ(Drawn(2), c.row2) << "mode " << int(c.mode) << (c.handle ? "" : " without a handle");
  }
}

TEST_F(StatusBarTest, ClearAndEraseBlankBothRowsInTheirAttribute) {
  ASSERT_EQ(Start(), -1);
  // Clear uses the bar's own colours, 14 on 1, while erase writes blanks in black on black, which
  // is how a hidden bar looks.
  for (auto [mode, attr] : {std::pair{session::kStatusClear, 0x1E}, std::pair{session::kStatusErase, 0x00}}) {
    Mark();
    session::StatusBar(mode);
    for (int r = 1; r <= 2; ++r) {
      EXPECT_EQ(BarRow(r), std::string(80, ' ')) << int(mode);
      for (int c = 1; c <= 80; ++c) EXPECT_EQ(Attr(r, c), attr) << int(mode) << " " << r << "," << c;
    }
    EXPECT_EQ(Ch(3, 1), ' ');  // the window's rows are not touched
  }
}

// ---- F10

struct F10Case {
  int rows;          // screen height
  bool bar_on;       // before F10
  int col, row;      // screen cursor before
  int end_col, end_row;
};

class StatusBarF10Test : public StatusBarTest, public testing::WithParamInterface<F10Case> {};

TEST_P(StatusBarF10Test, KeepsTheCursorOnItsCellWhereTheWindowAllows) {
  const F10Case c = GetParam();
  // Height and bar flag have to be set before Start, which builds the machine from the one and
  // writes the other into the door's record.
  screen_rows = c.rows;
  door.SetFlag(DoorRecord::kStatusBarOn, c.bar_on);
  ASSERT_EQ(Start(), -1);
  ASSERT_NO_FATAL_FAILURE(PlaceScreenCursor(c.col, c.row));
  PressF10();
  EXPECT_EQ(session::Door().StatusBarOn(), !c.bar_on);
  // F10 moves the window's top between rows 3 and 1, so the same screen cell gets a new window
  // row: screen row 12 is window row 10 under the bar and 12 without it. Keeping only the relative
  // row would shift the cursor by two.
  EXPECT_EQ(ScreenCol(), c.end_col);
  EXPECT_EQ(ScreenRow(), c.end_row);
  // The kit cursor is where the screen cursor is, so the door draws on.
  EXPECT_EQ(display::Out().LocalCol, c.end_col);
  EXPECT_EQ(display::Out().LocalRow, c.end_row);
  if (c.bar_on) {
    // Hidden: the window is the fixed 25 rows from the top, the bar black.
    EXPECT_EQ(display::WindowTop(), 1);
    EXPECT_EQ(display::WindowBottom(), 25);
    EXPECT_EQ(Attr(1, 1), 0x00);
    EXPECT_EQ(Ch(1, 1), ' ');
  } else {
    EXPECT_EQ(display::WindowTop(), 3);
    EXPECT_EQ(display::WindowBottom(), c.rows);
    EXPECT_EQ(Text(1, 1, 9), "The Sysop");
    EXPECT_EQ(Attr(1, 1), 0x1E);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusBarF10Test,
    testing::Values(
        // Showing: rows 1 and 2 cannot be kept and end two rows lower.
        F10Case{25, false, 7, 1, 7, 3}, F10Case{25, false, 7, 2, 7, 4}, F10Case{25, false, 9, 3, 9, 3},
        F10Case{25, false, 40, 12, 40, 12}, F10Case{25, false, 80, 25, 80, 25}, F10Case{50, false, 5, 50, 5, 50},
        // Hiding: every row of a 25-row screen is kept...
        F10Case{25, true, 7, 3, 7, 3}, F10Case{25, true, 7, 4, 7, 4}, F10Case{25, true, 40, 12, 40, 12},
        F10Case{25, true, 1, 25, 1, 25},
        // ...but the grown window has 25 rows whatever the screen's height:
        // below them the cursor goes to the window's top-left cell.
        F10Case{50, true, 30, 25, 30, 25}, F10Case{50, true, 30, 26, 1, 1}));

TEST_F(StatusBarTest, F10TwiceRestoresTheBarAndItsWindow) {
  ASSERT_EQ(Start(), -1);
  const std::string row1 = BarRow(1), row2 = BarRow(2);
  PressF10();
  EXPECT_EQ(BarRow(1), std::string(80, ' '));
  PressF10();
  EXPECT_EQ(BarRow(1), row1);
  EXPECT_EQ(BarRow(2), row2);
  EXPECT_EQ(display::WindowTop(), 3);
  EXPECT_TRUE(session::Door().StatusBarOn());
}

TEST_F(StatusBarTest, TheDoorsOutputAfterF10LandsBelowTheBar) {
  door.SetFlag(DoorRecord::kStatusBarOn, false);
  ASSERT_EQ(Start(), -1);
  // Row 1 is about to be covered by the bar, so F10 has to move the cursor to row 3; otherwise the
  // text would overwrite the sysop's name.
  ASSERT_NO_FATAL_FAILURE(PlaceScreenCursor(1, 1));
  PressF10();
  display::WriteCodes("hello");
  EXPECT_EQ(Text(1, 1, 9), "The Sysop");
  EXPECT_EQ(pc::M().video.CharAt(3, 1), 'h');
}

// ---- Refreshes

TEST_F(StatusBarTest, TheClockIsRedrawnOnceASecondAndByAdjustTime) {
  ASSERT_EQ(Start(), -1);
  EXPECT_EQ(Text(1, 43, 17), "Left: 60         ");
  session::Door().SetTimeLeftSecs(1800);  // not drawn until a refresh
  EXPECT_EQ(Text(1, 43, 17), "Left: 60         ");
  // TicksFor(1.1) is 20 ticks, just over a second. One second is charged, so 1799 seconds read 29
  // minutes. PgUp makes that 2099, or 34, and AdjustTime(-600) makes it 1499, or 24, redrawn
  // without a poll.
  AdvanceTicks(TicksFor(1.1));
  ASSERT_EQ(Poll(), -1);
  EXPECT_EQ(Text(1, 43, 17), "Left: 29         ");
  PushExtended(73);  // PgUp: five minutes more, drawn at once
  ASSERT_EQ(Poll(), -1);
  EXPECT_EQ(Text(1, 43, 17), "Left: 34         ");
  session::AdjustTime(-600);
  EXPECT_EQ(Text(1, 43, 17), "Left: 24         ");
}

TEST_F(StatusBarTest, AHiddenBarIsNotDrawnByTheRefreshes) {
  door.SetFlag(DoorRecord::kStatusBarOn, false);
  ASSERT_EQ(Start(), -1);
  Mark();
  // Three refreshes are provoked in turn: the passing second, the time adjustment of PgUp and the
  // redraw after a toggle. Each must check the bar's flag, or the markers would be overwritten.
  AdvanceTicks(TicksFor(1.1));
  ASSERT_EQ(Poll(), -1);
  PushExtended(73);
  PushExtended(31);
  ASSERT_EQ(Poll(), -1);
  ASSERT_EQ(Poll(), -1);
  EXPECT_TRUE(Drawn(1).empty());
  EXPECT_TRUE(Drawn(2).empty());
}

TEST_F(StatusBarTest, TogglesRedrawTheirLettersOnly) {
  ASSERT_EQ(Start(), -1);
  struct Case {
    std::uint8_t scan;
    const char* letters;
  } cases[] = {{31, "AScqf"}, {46, "ASCqf"}, {33, "ASCqF"}, {30, "aSCqF"}, {16, "aSCQF"}};
  // The toggles add up from case to case, starting from Ascqf. Alt-A is the one that turns a
  // letter off, since the session starts in ANS mode.
  for (auto c : cases) {
    Mark();
    PushExtended(c.scan);
    ASSERT_EQ(Poll(), -1);
    // The whole flags field is rewritten, not just the changed letter. The test does not advance
    // the clock, because a clock refresh would add columns 43 to 59 to the list.
    EXPECT_EQ(Drawn(1), Span(61, 74)) << int(c.scan);
    EXPECT_TRUE(Drawn(2).empty()) << int(c.scan);
    // The field starts at column 61 and its seven-character prefix "Flags:[" puts the first letter
    // at column 68.
    EXPECT_EQ(Text(1, 68, 5), c.letters) << int(c.scan);
  }
}

}  // namespace
