// Output routing: the remote half through the port operations and the capture
// file, DoorWrite through the ANSI screen, the fast path's own wrap and
// scroll, and erasing.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "display/local_window.h"
#include "display/output.h"
#include "display/session_view.h"
#include "display/video_writer.h"
#include "pc/machine.h"
#include "records/door_record.h"
#include "rtl/halt.h"
#include "serial/port_ops.h"
#include "serial/port_record.h"
#include "support/temp_dir.h"
#include "session/kit.h"
#include "support/fresh_machine.h"
#include "support/screen_rows.h"

namespace {

using testing_support::RowText;

using records::DoorRecord;

// A port whose operations record what the output routing asks of them.
struct FakePort {
  static inline std::string sent;
  static inline std::string sent_to_none;  // given an empty reference
  static inline std::uint16_t out_free = 1000;
  static inline int free_tests = 0;
  static inline int drains = 0;
  static inline bool fills = false;  // each byte queued takes one of out_free
  static inline serial::PortRecord record;

  static void Install() {
    sent.clear();
    sent_to_none.clear();
    out_free = 1000;
    free_tests = drains = 0;
    fills = false;
    record = serial::PortRecord{};
    // A drain sees output pending and stops at once through the abort hook.
    record.OutCount = 1;
    record.AbortProc = [] {
      ++drains;
      return true;
    };
    serial::PortOps& ops = serial::Table().ops;
    ops = serial::PortOps{};
    ops.PutChar = [](serial::PortRef p, std::uint8_t c) {
      if (p == &record) sent += static_cast<char>(c);
      if (!p) sent_to_none += static_cast<char>(c);
      if (fills && out_free > 0) --out_free;
    };
    ops.BufferCounts = [](serial::PortRef, std::uint16_t& in_free, std::uint16_t& of, std::uint16_t& in_used,
                          std::uint16_t& out_used) {
      ++free_tests;
      in_free = in_used = out_used = 0;
      of = out_free;
    };
    session::Kit().PortHandle = &record;
  }
};

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::FreshMachine();
    FakePort::Install();
    display::SetLocalWindow(1, 25);
  }
  void TearDown() override { session::ResetKit(); }

  // Capture on, into a fresh file; Captured() closes it and reads it back.
  void StartCapture() {
    session::Door().SetFlag(DoorRecord::kCaptureOn, true);
    session::Kit().CaptureFile.Rewrite(capture_path());
  }
  std::string Captured() {
    session::Kit().CaptureFile.Close();
    return testing_support::ReadFile(capture_path());
  }
  std::string capture_path() const { return dir_ / "VHCAP1.CAP"; }

  static void Local(bool on) { session::Door().SetFlag(DoorRecord::kLocalSession, on); }
  static void Kit(int col, int row) {
    display::Out().LocalCol = static_cast<std::uint8_t>(col);
    display::Out().LocalRow = static_cast<std::uint8_t>(row);
  }
  static std::pair<int, int> KitCursor() { return {display::Out().LocalCol, display::Out().LocalRow}; }
  static std::pair<int, int> WindowCursor() { return {display::CursorCol(), display::CursorRow()}; }

  testing_support::TempDir dir_;
};

TEST_F(OutputTest, SendRemoteExpandsBackspacesForTheCallerOnly) {
  StartCapture();
  display::SendRemote("ab\bc");
  display::SendRemote("");
  EXPECT_EQ(FakePort::sent, std::string("ab\b \bc"));
  EXPECT_EQ(Captured(), "ab\bc");
  EXPECT_EQ(FakePort::drains, 0);
}

TEST_F(OutputTest, ALocalSessionUsesNoPortButStillCaptures) {
  Local(true);
  StartCapture();
  display::SendRemote("hello\r\n");
  display::DoorWrite("x");
  EXPECT_EQ(FakePort::sent, "");
  EXPECT_EQ(FakePort::free_tests, 0);
  EXPECT_EQ(Captured(), "hello\r\nx");
  EXPECT_EQ(RowText(1), "x");
}

// Display knows the session only through the installed view: before the kit
// installs its own, output reaches the local screen alone, whatever the
// session's records say.
TEST_F(OutputTest, WithoutTheKitsViewOutputIsLocalOnly) {
  StartCapture();
  display::SetSessionView(nullptr);
  display::SendRemote("before");
  display::DoorWrite("x");
  EXPECT_EQ(FakePort::sent, "");
  EXPECT_EQ(FakePort::free_tests, 0);
  EXPECT_EQ(RowText(1), "x");
  display::SetSessionView(&session::KitView());
  display::SendRemote("after");
  EXPECT_EQ(FakePort::sent, "after");
  EXPECT_EQ(Captured(), "after");
}

TEST_F(OutputTest, WithoutCaptureNothingIsWritten) {
  display::SendRemote("abc");
  EXPECT_EQ(FakePort::sent, "abc");
  EXPECT_FALSE(session::Kit().CaptureFile.is_open());
}

TEST_F(OutputTest, AFullBufferIsDrainedOncePerCharacterAndTheCharacterStillQueued) {
  FakePort::out_free = 0;
  display::SendRemote("a\bb");
  EXPECT_EQ(FakePort::free_tests, 3);  // one test per character, not per byte
  EXPECT_EQ(FakePort::drains, 3);
  EXPECT_EQ(FakePort::sent, std::string("a\b \bb"));
}

// A remote session whose port reference is empty: the table is still asked
// before every character and given every byte, with the empty reference (the
// driver answers it with 8906); the drain of no port asks no one.
TEST_F(OutputTest, ARemoteSessionWithNoPortStillGoesThroughTheTable) {
  session::Kit().PortHandle = nullptr;
  StartCapture();
  FakePort::out_free = 0;
  display::SendRemote("a\bb");
  EXPECT_EQ(FakePort::free_tests, 3);
  EXPECT_EQ(FakePort::sent_to_none, std::string("a\b \bb"));
  EXPECT_EQ(FakePort::sent, "");
  EXPECT_EQ(FakePort::drains, 0);
  EXPECT_EQ(Captured(), "a\bb");
}

// A buffer that fills as the text goes out: the drain comes before exactly
// the characters that find it full, however the bytes before them were
// counted (a backspace's three bytes meet one test).
TEST_F(OutputTest, TheDrainComesWhenTheBufferFillsMidText) {
  struct Case {
    std::uint16_t room;
    std::string_view text;
    int drains;
  };
  for (const Case& k : {Case{2, "abcd", 2}, Case{3, "abc", 0}, Case{1, "\bxy", 2}, Case{4, "\bxy", 1},
                        Case{0, "ab", 2}}) {
    SCOPED_TRACE(testing::PrintToString(k.text));
    FakePort::Install();
    FakePort::fills = true;
    FakePort::out_free = k.room;
    display::SendRemote(k.text);
    EXPECT_EQ(FakePort::drains, k.drains);
    EXPECT_EQ(FakePort::free_tests, static_cast<int>(k.text.size()));  // before every character, room or not
    std::string expanded;
    for (char c : k.text) expanded += c == '\b' ? std::string("\b \b") : std::string(1, c);
    EXPECT_EQ(FakePort::sent, expanded);
  }
}

TEST_F(OutputTest, AFailedCaptureWriteIsFatal) {
  session::Door().SetFlag(DoorRecord::kCaptureOn, true);
  session::Kit().CaptureFile.Rewrite("/dev/full");
  try {
    for (int i = 0; i < 10; ++i) display::SendRemote(std::string(100, 'x'));
    session::Kit().CaptureFile.Close();
    FAIL() << "the write failure went unnoticed";
  } catch (const rtl::ProgramEnd& end) {
    EXPECT_EQ(end.code, rtl::ioerr::kDiskWrite);
  }
}

TEST_F(OutputTest, CaptureOnWithTheFileClosedIsFatal) {
  session::Door().SetFlag(DoorRecord::kCaptureOn, true);
  try {
    display::SendRemote("x");
    FAIL() << "wrote to a closed capture file";
  } catch (const rtl::ProgramEnd& end) {
    EXPECT_EQ(end.code, rtl::ioerr::kFileNotOpen);
  }
}

TEST_F(OutputTest, DoorWriteTakesTheKitCursorFromTheWindow) {
  session::Door().SetFlag(DoorRecord::kStatusBarOn, true);
  display::SetLocalWindow(3, 25);
  display::MoveCursor(5, 4);
  display::DoorWrite("\x1b[1;33mab\x1b[2C");
  EXPECT_EQ(FakePort::sent, "\x1b[1;33mab\x1b[2C");
  EXPECT_EQ(RowText(6), "    ab");
  EXPECT_EQ(pc::M().video.AttrAt(6, 5), 0x0E);
  EXPECT_EQ(KitCursor(), std::make_pair(9, 6));  // window row 4 + the bar's 2

  // An empty text sends nothing but still refreshes the kit cursor.
  FakePort::sent.clear();
  Kit(70, 20);
  display::MoveCursor(2, 1);
  display::DoorWrite("");
  EXPECT_EQ(FakePort::sent, "");
  EXPECT_EQ(KitCursor(), std::make_pair(2, 3));
}

TEST_F(OutputTest, DoorWriteLnIsCutAt255Characters) {
  display::DoorWriteLn("hi");
  EXPECT_EQ(FakePort::sent, "hi\r\n");
  EXPECT_EQ(KitCursor(), std::make_pair(1, 2));
  for (std::size_t n : {254u, 255u}) {
    FakePort::sent.clear();
    display::DoorWriteLn(std::string(n, 'y'));
    EXPECT_EQ(FakePort::sent, std::string(n, 'y') + (n == 254 ? "\r" : "")) << n;
  }
}

TEST_F(OutputTest, WriteDirectDrawsAtTheKitCursorInCurrentAttr) {
  display::SetCurrentAttr(0x1E);
  Kit(10, 5);
  display::WriteDirect("a\x07\t\x1b" "b");
  EXPECT_EQ(FakePort::sent, "a\x07\t\x1b" "b");
  EXPECT_EQ(RowText(5).substr(9), "a\x07\t\x1b" "b");
  EXPECT_EQ(pc::M().video.AttrAt(5, 12), 0x1E);
  EXPECT_EQ(KitCursor(), std::make_pair(15, 5));
  EXPECT_EQ(pc::M().video.beeps(), 0u);  // a bell is a cell on this path
  EXPECT_EQ(WindowCursor(), std::make_pair(1, 1));  // untouched
}

TEST_F(OutputTest, WriteDirectLineEnds) {
  Kit(10, 5);
  display::WriteDirect("\n");
  EXPECT_EQ(KitCursor(), std::make_pair(10, 5));  // a lone LF does not move
  display::WriteDirect("\r\n");
  EXPECT_EQ(KitCursor(), std::make_pair(1, 6));
  EXPECT_EQ(WindowCursor(), std::make_pair(1, 1));
}

TEST_F(OutputTest, WriteDirectBackspaceBlanksTheCellBefore) {
  display::SetCurrentAttr(0x4F);
  Kit(1, 3);
  display::WriteDirect("abc\b");
  EXPECT_EQ(RowText(3), "ab");
  EXPECT_EQ(pc::M().video.AttrAt(3, 3), 0x4F);
  EXPECT_EQ(KitCursor(), std::make_pair(3, 3));
  EXPECT_EQ(FakePort::sent, std::string("abc\b \b"));
}

// Decision: at column 1 the blank goes to column 1 and the kit cursor stays,
// as the caller's terminal does with BS, space, BS there.
TEST_F(OutputTest, WriteDirectBackspaceAtColumnOneStaysInTheRow) {
  pc::M().video.SetCell(3, 80, 'P', 0x07);
  pc::M().video.SetCell(4, 1, 'Q', 0x07);
  Kit(1, 4);
  display::WriteDirect("\b");
  EXPECT_EQ(pc::M().video.CharAt(4, 1), ' ');
  EXPECT_EQ(pc::M().video.CharAt(3, 80), 'P');
  EXPECT_EQ(KitCursor(), std::make_pair(1, 4));
}

// The fast path's wrap and scroll: where the kit cursor ends, and how many
// line ends the window gets (seen as window cursor moves and scrolls).
struct WrapCase {
  const char* name;
  int kit_col, kit_row;
  int win_row;  // window cursor row before (window = whole 25-row screen)
  const char* text;
  int want_col, want_row;
  int want_win_row;
  int scrolls;
};

TEST_F(OutputTest, WriteDirectWrapAndScroll) {
  const WrapCase cases[] = {
      {"80th char wraps", 79, 7, 7, "xy", 1, 8, 8, 0},
      {"wrap elsewhere moves window down", 80, 10, 3, "x", 1, 11, 4, 0},
      {"wrap with window on its last row scrolls", 80, 10, 25, "x", 1, 11, 25, 1},
      {"CR on the last row", 30, 25, 25, "\r", 1, 25, 25, 1},
      {"wrap on the last row: two line ends", 80, 25, 25, "x", 1, 25, 25, 2},
      {"CR LF on the last row", 5, 25, 25, "\r\n", 1, 25, 25, 1},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::FreshMachine();
    FakePort::Install();
    // Row markers show how far the window scrolled.
    for (int r = 1; r <= 25; ++r) pc::M().video.SetCell(r, 40, static_cast<std::uint8_t>('A' + r - 1), 0x07);
    display::MoveCursor(1, c.win_row);
    Kit(c.kit_col, c.kit_row);
    display::WriteDirect(c.text);
    EXPECT_EQ(KitCursor(), std::make_pair(c.want_col, c.want_row));
    EXPECT_EQ(WindowCursor(), std::make_pair(1, c.want_win_row));
    EXPECT_EQ(pc::M().video.CharAt(1, 40), 'A' + c.scrolls);
  }
}

// A text is drawn a run at a time; the screen, both cursors and the retrace
// waits must come out as if each character had been written on its own,
// wherever the text crosses a row end, the last row or a line control.
TEST_F(OutputTest, WriteDirectOfATextEqualsItsCharactersOneByOne) {
  struct Start {
    const char* name;
    int kit_col, kit_row, win_row, screen_rows;
    pc::Adapter adapter;
  };
  const Start starts[] = {
      {"mid-screen", 40, 10, 10, 25, pc::Adapter::kVga},
      {"near the last row's end", 75, 25, 25, 25, pc::Adapter::kVga},
      {"past the last row", 3, 26, 25, 25, pc::Adapter::kVga},
      {"past the row's end", 85, 12, 5, 25, pc::Adapter::kVga},
      {"above the screen", 60, 0, 1, 25, pc::Adapter::kVga},
      {"fewer screen rows", 70, 20, 20, 20, pc::Adapter::kVga},
      {"on a CGA", 75, 25, 25, 25, pc::Adapter::kCga},
  };
  const std::string text = "0123456789ABCDEFGHIJ\bK\r\nlong " + std::string(100, '=') + "\b\b|\rend";
  auto draw = [&](const Start& s, bool one_by_one) {
    pc::MachineConfig config;
    config.adapter = s.adapter;
    testing_support::FreshMachine(config);
    display::InitVideo();
    FakePort::Install();
    for (int r = 1; r <= 25; ++r) pc::M().video.SetCell(r, 40, static_cast<std::uint8_t>('a' + r - 1), 0x07);
    display::Out().ScreenRows = static_cast<std::uint8_t>(s.screen_rows);
    display::SetCurrentAttr(0x1E);
    display::MoveCursor(1, s.win_row);
    Kit(s.kit_col, s.kit_row);
    if (one_by_one) {
      for (char c : text) display::WriteDirect(std::string_view(&c, 1));
    } else {
      display::WriteDirect(text);
    }
    auto screen = pc::M().video.ScreenBytes();
    return std::make_tuple(std::vector<std::uint8_t>(screen.begin(), screen.end()), KitCursor(), WindowCursor(),
                           pc::M().video.status_port_reads(), FakePort::sent);
  };
  for (const Start& s : starts) {
    SCOPED_TRACE(s.name);
    auto whole = draw(s, false);
    auto each = draw(s, true);
    EXPECT_EQ(std::get<0>(whole), std::get<0>(each));
    EXPECT_EQ(std::get<1>(whole), std::get<1>(each));
    EXPECT_EQ(std::get<2>(whole), std::get<2>(each));
    EXPECT_EQ(std::get<3>(whole), std::get<3>(each));
    EXPECT_EQ(std::get<4>(whole), std::get<4>(each));
  }
  // A run that crosses the last row's end is split by the scrolls (the wrap's
  // line end and the last row's): its head moved up with the screen, its tail
  // starts the new last row.
  testing_support::FreshMachine();
  FakePort::Install();
  display::MoveCursor(1, 25);
  Kit(75, 25);
  display::WriteDirect("0123456789");
  EXPECT_EQ(RowText(23), std::string(74, ' ') + "012345");
  EXPECT_EQ(RowText(25), "6789");
  EXPECT_EQ(KitCursor(), std::make_pair(5, 25));
}

// Only a text's first 255 characters count, as with the door's strings.
TEST_F(OutputTest, TextsPastTheirCapacityAreCut) {
  StartCapture();
  const std::string big(300, 'q');
  display::SendRemote(big);
  display::WriteDirect(big);
  display::DoorWrite(big);
  EXPECT_EQ(FakePort::sent, std::string(3 * 255, 'q'));
  EXPECT_EQ(Captured(), std::string(3 * 255, 'q'));
}

TEST_F(OutputTest, WriteDirectFollowsScreenRows) {
  display::Out().ScreenRows = 20;
  Kit(1, 20);
  display::WriteDirect("\r");
  EXPECT_EQ(KitCursor(), std::make_pair(1, 20));
}

TEST_F(OutputTest, EraseCharsErasesOnBothSides) {
  display::SetCurrentAttr(0x07);
  StartCapture();
  display::MoveCursor(1, 2);
  display::WindowWrite("abcd");
  Kit(50, 9);
  display::EraseChars(2);
  EXPECT_EQ(RowText(2), "ab");
  EXPECT_EQ(WindowCursor(), std::make_pair(3, 2));
  EXPECT_EQ(KitCursor(), std::make_pair(3, 9));  // the row is not refreshed
  EXPECT_EQ(FakePort::sent, std::string("\b \b \b \b\b \b \b \b"));
  EXPECT_EQ(Captured(), "\b \b\b \b");
}

TEST_F(OutputTest, EraseCharsAtColumnOneAndWithACountOfZero) {
  display::MoveCursor(1, 4);
  display::WindowWrite("z");
  display::MoveCursor(1, 4);
  display::EraseChars(1);
  EXPECT_EQ(RowText(4), "");
  EXPECT_EQ(WindowCursor(), std::make_pair(1, 4));

  FakePort::sent.clear();
  display::MoveCursor(33, 4);
  Kit(70, 12);
  display::EraseChars(0);
  EXPECT_EQ(FakePort::sent, "");
  EXPECT_EQ(KitCursor(), std::make_pair(33, 12));
}

}  // namespace
