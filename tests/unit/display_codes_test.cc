// Colour code translation: what the caller receives byte for byte, what the
// local screen shows, RemoteBackground across calls, words, "@CLS@", ASC mode,
// the pause prompt and the cursor services.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "display/colour_codes.h"
#include "display/local_window.h"
#include "display/output.h"
#include "pc/machine.h"
#include "records/door_record.h"
#include "serial/port_ops.h"
#include "serial/port_record.h"
#include "support/temp_dir.h"
#include "session/kit.h"
#include "support/fresh_machine.h"
#include "support/screen_rows.h"

namespace {

using testing_support::RowText;

using records::DoorRecord;

// A port that records every byte queued, and whether the screen cursor was
// visible when it was queued.
struct FakePort {
  static inline std::string sent;
  static inline std::vector<bool> cursor_shown;
  static inline serial::PortRecord record;

  static void Install() {
    sent.clear();
    cursor_shown.clear();
    record = serial::PortRecord{};
    serial::PortOps& ops = serial::Table().ops;
    ops = serial::PortOps{};
    ops.PutChar = [](serial::PortRef, std::uint8_t c) {
      sent += static_cast<char>(c);
      cursor_shown.push_back(pc::M().video.cursor_visible());
    };
    ops.BufferCounts = [](serial::PortRef, std::uint16_t& a, std::uint16_t& out_free, std::uint16_t& b,
                          std::uint16_t& c) {
      a = b = c = 0;
      out_free = 1000;
    };
    session::Kit().PortHandle = &record;
  }
  static std::string Take() {
    std::string s = sent;
    sent.clear();
    cursor_shown.clear();
    return s;
  }
};

// A scripted key poll for the pause prompt.
struct Script {
  static inline std::vector<int> keys;  // -1: the sysop acts (a chat, a macro)
  static inline std::size_t polls = 0;
  static inline std::string screen_at_first_poll;
  static inline bool cursor_shown_while_waiting = false;

  static void Set(std::vector<int> k) {
    keys = std::move(k);
    polls = 0;
    screen_at_first_poll.clear();
    display::SetKeyPoll(Poll);
  }
  static display::PolledKey Poll();
};

display::PolledKey Script::Poll() {
  if (polls == 0) {
    screen_at_first_poll = RowText(display::Out().LocalRow);
    cursor_shown_while_waiting = pc::M().video.cursor_visible();
  }
  // A runaway loop would poll forever: stop it with a key that ends it.
  if (polls >= keys.size()) return {' ', false};
  int k = keys[polls++];
  if (k < 0) return {0, true};
  return {static_cast<std::uint8_t>(k), false};
}

const std::string kE = "\x1b";

class CodesTest : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }
  // A fresh machine with the fake port, the whole screen as the window and
  // ANSI for the caller; also between the cases of a table.
  static void Fresh() {
    testing_support::FreshMachine();
    FakePort::Install();
    display::SetLocalWindow(1, 25);
    session::Kit().GraphicsMode = "ANS";
    display::SetCurrentAttr(0x07);
    Script::Set({});
  }
  static void Kit(int col, int row) {
    display::Out().LocalCol = static_cast<std::uint8_t>(col);
    display::Out().LocalRow = static_cast<std::uint8_t>(row);
  }
  static std::string RemoteBackground() { return display::Codes().RemoteBackground.str(); }
};

const char kPromptAnsi[] =
    "\x1b[0m\x1b[32m(\x1b[33mPause\x1b[32m)\x1b[34m...\x1b[32mSpace to Resume\x1b[33m:\x1b[37m ";

TEST_F(CodesTest, WorkedExampleInAnsiMode) {
  Kit(1, 4);
  display::WriteCodes("@X06 Nd@X01.");
  EXPECT_EQ(FakePort::sent, kE + "[0m" + kE + "[33m Nd" + kE + "[34m.");
  EXPECT_EQ(display::Codes().ShownCount, 4);
  EXPECT_EQ(RowText(4), " Nd.");
  EXPECT_EQ(pc::M().video.AttrAt(4, 1), 0x06);
  EXPECT_EQ(pc::M().video.AttrAt(4, 3), 0x06);
  EXPECT_EQ(pc::M().video.AttrAt(4, 4), 0x01);
  EXPECT_EQ(display::CurrentAttr(), 0x01);
  EXPECT_EQ(RemoteBackground(), "0");
}

TEST_F(CodesTest, WorkedExampleInAsciiMode) {
  session::Kit().GraphicsMode = "ASC";
  display::SetCurrentAttr(0x1E);
  Kit(1, 4);
  display::WriteCodes("@X06 Nd@X01.");
  EXPECT_EQ(FakePort::sent, " Nd.");
  EXPECT_EQ(display::Codes().ShownCount, 4);
  EXPECT_EQ(display::CurrentAttr(), 0x1E);
  EXPECT_EQ(pc::M().video.AttrAt(4, 2), 0x1E);
  EXPECT_EQ(RemoteBackground(), "");
}

TEST_F(CodesTest, OnlyTheExactModeAnsTranslates) {
  session::Kit().GraphicsMode = "ans";
  display::WriteCodes("@X1Fx");
  EXPECT_EQ(FakePort::sent, "x");
}

TEST_F(CodesTest, TheCaptureFileGetsWhatTheCallerGets) {
  testing_support::TempDir dir;
  session::Door().SetFlag(DoorRecord::kLocalSession, true);
  session::Door().SetFlag(DoorRecord::kCaptureOn, true);
  session::Kit().CaptureFile.Rewrite(dir / "cap");
  display::WriteCodes("@X06 Nd@X01.");
  session::Kit().CaptureFile.Close();
  EXPECT_EQ(testing_support::ReadFile(dir / "cap"), kE + "[0m" + kE + "[33m Nd" + kE + "[34m.");
  EXPECT_EQ(FakePort::sent, "");
}

TEST_F(CodesTest, RemoteBackgroundAcrossCalls) {
  struct Case {
    const char* name;
    const char* start;  // RemoteBackground before; nullptr: empty
    std::vector<std::pair<const char*, std::string>> calls;  // text, bytes sent
  };
  const Case cases[] = {
      {"bright foreground re-arms the background", nullptr,
       {{"@X0E", kE + "[0m" + kE + "[1;33m"}, {"@X0E", kE + "[0m" + kE + "[1;33m"}}},
      {"same background sent once", "3",
       {{"@X07", kE + "[0m" + kE + "[37m"}, {"@X07", kE + "[37m"}}},
      {"first code of the session", nullptr, {{"@X1F", kE + "[0;34;44m" + kE + "[0;1m"}}},
      {"each background", nullptr,
       {{"@X2", ""}, {"@X20", kE + "[0;34;42m" + kE + "[30m"}, {"@X39", kE + "[0;34;46m" + kE + "[1;34m"},
        {"@X48", kE + "[0;34;41m" + kE + "[1;30m"}, {"@X5A", kE + "[0;34;45m" + kE + "[1;32m"},
        {"@X6B", kE + "[0;34;43m" + kE + "[1;36m"}, {"@X7C", kE + "[0;34;47m" + kE + "[1;31m"},
        {"@X0D", kE + "[0m" + kE + "[1;35m"}}},
      {"dark foregrounds keep it", nullptr,
       {{"@X11@X12@X13@X14@X15@X16",
         kE + "[0;34;44m" + kE + "[34m" + kE + "[32m" + kE + "[36m" + kE + "[31m" + kE + "[35m" + kE + "[33m"}}},
      {"an invalid background leaves it", "4", {{"@X93", kE + "[36m"}, {"@X43", kE + "[36m"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    display::ResetCodes();
    if (c.start) display::Codes().RemoteBackground = c.start;
    for (const auto& [text, want] : c.calls) {
      display::WriteCodes(text);
      EXPECT_EQ(FakePort::Take(), want) << text;
      EXPECT_EQ(display::Codes().ShownCount, 0) << text;
    }
  }
}

TEST_F(CodesTest, ColourCodesSetTheLocalAttribute) {
  struct Case {
    const char* text;
    std::uint8_t before, after;
  };
  const Case cases[] = {
      {"@X1E", 0x07, 0x1E}, {"@X0F", 0x97, 0x0F},  // a foreground clears blink
      {"@x47", 0x07, 0x47},                        // lower-case x is accepted
      {"@X4e", 0x02, 0x42},                        // lower-case foreground: background only
      {"@XZ4", 0x17, 0x14},                        // invalid background: foreground only
      {"@X8C", 0x17, 0x1C},                        // 8 is no background either
      {"@XZZ", 0x17, 0x17},
  };
  for (const Case& c : cases) {
    display::ResetCodes();
    display::SetCurrentAttr(c.before);
    display::WriteCodes(c.text);
    EXPECT_EQ(display::CurrentAttr(), c.after) << c.text;
  }
  FakePort::Take();
  display::ResetCodes();
  display::WriteCodes("@x4e");
  EXPECT_EQ(FakePort::Take(), kE + "[0;34;41m");
}

TEST_F(CodesTest, WordsAndPlainText) {
  struct Case {
    const char* text;
    const char* shown;  // sent and drawn
    int count;
  };
  const Case cases[] = {
      {"at @noon", "at @NOON", 8},
      {"at @noon today", "at @NOON today", 14},
      {"@NAME:A20@ x", "@NAME@ x", 8},
      {"@name:b20 x", "@NAME@x", 7},     // the closing space goes with the suffix
      {"@A:Z@", "@A:Z@", 5},             // a colon without A or B: shown whole
      {"@first@last", "@FIRST@last", 11},
      {"a@@b", "a@@b", 4},
      {"end@", "end@", 4},
      {"@", "@", 1},
      {"@CLS x", "@CLS x", 6},
      {"@cls", "@CLS", 4},
      {"\x1b[2Jraw", "\x1b[2Jraw", 7},  // plain text is not interpreted locally
  };
  for (const Case& c : cases) {
    Fresh();
    Kit(1, 2);
    display::WriteCodes(c.text);
    EXPECT_EQ(FakePort::Take(), c.shown) << c.text;
    EXPECT_EQ(RowText(2), c.shown) << c.text;
    EXPECT_EQ(display::Codes().ShownCount, c.count) << c.text;
  }
}

TEST_F(CodesTest, CodesRightAfterEachOther) {
  display::WriteCodes("@X07@X01x");
  EXPECT_EQ(FakePort::sent, kE + "[0m" + kE + "[37m" + kE + "[34mx");
  EXPECT_EQ(display::Codes().ShownCount, 1);
}

TEST_F(CodesTest, ClearScreenCode) {
  session::Door().SetFlag(DoorRecord::kStatusBarOn, true);
  display::SetLocalWindow(3, 25);
  pc::M().video.SetCell(1, 1, 'S', 0x1E);
  pc::M().video.SetCell(12, 12, 'X', 0x07);
  display::SetCurrentAttr(0x17);
  Kit(40, 20);
  display::WriteCodes("@CLS@X07");
  EXPECT_EQ(FakePort::sent, kE + "[2JX07");
  EXPECT_EQ(pc::M().video.CharAt(12, 12), ' ');
  EXPECT_EQ(pc::M().video.AttrAt(12, 12), 0x17);
  EXPECT_EQ(pc::M().video.CharAt(1, 1), 'S');  // the status bar stays
  EXPECT_EQ(RowText(3), "X07");
  EXPECT_EQ(display::Codes().ShownCount, 3);
  EXPECT_EQ(display::Out().LocalCol, 4);
  EXPECT_EQ(display::Out().LocalRow, 3);

  // Any letter case; with the bar off the kit cursor goes to row 1.  The
  // clear is sent in ASC mode too: it is no colour.
  session::Door().SetFlag(DoorRecord::kStatusBarOn, false);
  session::Kit().GraphicsMode = "ASC";
  FakePort::Take();
  Kit(40, 20);
  display::WriteCodes("@cLs@");
  EXPECT_EQ(FakePort::sent, kE + "[2J");
  EXPECT_EQ(display::Out().LocalCol, 1);
  EXPECT_EQ(display::Out().LocalRow, 1);
  EXPECT_EQ(display::Codes().ShownCount, 0);
}

// Decision: a colour code cut off by the end of the text is dropped whole.
TEST_F(CodesTest, AColourCodeCutOffAtTheEndIsDropped) {
  for (const char* text : {"ab@X", "ab@x1", "ab@X1"}) {
    display::ResetCodes();
    FakePort::Take();
    display::SetCurrentAttr(0x07);
    Kit(1, 6);
    display::WriteCodes(text);
    EXPECT_EQ(FakePort::sent, "ab") << text;
    EXPECT_EQ(RowText(6), "ab") << text;
    EXPECT_EQ(display::Codes().ShownCount, 2) << text;
    EXPECT_EQ(display::CurrentAttr(), 0x07) << text;
    EXPECT_EQ(RemoteBackground(), "") << text;
  }
}

TEST_F(CodesTest, TheCursorIsHiddenWhileDrawingAndEndsAtTheKitCursor) {
  Kit(5, 7);
  display::WriteCodes("@X1Eab\r\ncd");
  ASSERT_FALSE(FakePort::cursor_shown.empty());
  for (bool shown : FakePort::cursor_shown) EXPECT_FALSE(shown);
  EXPECT_TRUE(pc::M().video.cursor_visible());
  EXPECT_EQ(pc::M().video.cursor_start(), 6);
  EXPECT_EQ(pc::M().video.cursor_end(), 7);
  EXPECT_EQ(pc::M().video.cursor_row(), 7);  // row 8, 0-based
  EXPECT_EQ(pc::M().video.cursor_col(), 2);
  EXPECT_EQ(display::CursorCol(), 3);

  // An empty text only hides, places and shows the cursor.
  Kit(20, 10);
  FakePort::Take();
  display::WriteCodes("");
  EXPECT_EQ(FakePort::sent, "");
  EXPECT_EQ(pc::M().video.cursor_row(), 9);
  EXPECT_EQ(pc::M().video.cursor_col(), 19);
  EXPECT_TRUE(pc::M().video.cursor_visible());
}

TEST_F(CodesTest, CursorServices) {
  display::HideCursor();
  EXPECT_EQ(pc::M().video.cursor_start(), 0x20);
  EXPECT_EQ(pc::M().video.cursor_end(), 0);
  EXPECT_FALSE(pc::M().video.cursor_visible());
  display::ShowCursor();
  EXPECT_EQ(pc::M().video.cursor_start(), 6);
  EXPECT_EQ(pc::M().video.cursor_end(), 7);
  display::PlaceCursor(80, 25);
  EXPECT_EQ(pc::M().video.cursor_row(), 24);
  EXPECT_EQ(pc::M().video.cursor_col(), 79);
}

TEST_F(CodesTest, WriteCodesLnEndsTheLine) {
  Kit(1, 3);
  display::WriteCodesLn("@X07hi");
  EXPECT_EQ(FakePort::sent, kE + "[0m" + kE + "[37mhi\r\n");
  EXPECT_EQ(display::Out().LocalCol, 1);
  EXPECT_EQ(display::Out().LocalRow, 4);
  EXPECT_EQ(display::Codes().ShownCount, 4);  // CR and LF are characters shown
}

std::string Erased(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "\b \b \b \b";
  return s;
}

TEST_F(CodesTest, PausePromptWaitsForEnterSpaceOrTheSysop) {
  struct Case {
    const char* name;
    std::vector<int> keys;
    std::size_t polls;
  };
  const Case cases[] = {
      {"space after nothing and another key", {0, 'x', 0, ' '}, 4},
      {"enter", {'\r'}, 1},
      {"a sysop action", {0, 'q', -1}, 3},
      {"line feed and escape are other keys", {'\n', 27, '\r'}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::FreshMachine();
    FakePort::Install();
    session::Kit().GraphicsMode = "ANS";
    display::SetLocalWindow(1, 25);
    Kit(10, 5);
    display::PlaceCursor(10, 5);
    Script::Set(c.keys);
    display::PausePrompt();
    EXPECT_EQ(Script::polls, c.polls);
    EXPECT_EQ(Script::screen_at_first_poll, std::string(9, ' ') + "(Pause)...Space to Resume:");
    EXPECT_TRUE(Script::cursor_shown_while_waiting);
    EXPECT_EQ(FakePort::sent, kPromptAnsi + Erased(27));
    EXPECT_EQ(display::Codes().ShownCount, 27);
    EXPECT_EQ(RowText(5), "");
    EXPECT_EQ(display::Out().LocalCol, 10);
    EXPECT_EQ(display::CursorCol(), 10);
  }
}

TEST_F(CodesTest, PausePromptInAsciiModeSendsOnlyItsText) {
  session::Kit().GraphicsMode = "ASC";
  Script::Set({' '});
  display::PausePrompt();
  EXPECT_EQ(FakePort::sent, "(Pause)...Space to Resume: " + Erased(27));
}

TEST_F(CodesTest, APauseCharacterInTheTextStopsItThere) {
  Kit(1, 8);
  Script::Set({0, ' '});
  display::WriteCodes("ab\x01" "cd");
  EXPECT_EQ(Script::polls, 2u);
  EXPECT_EQ(Script::screen_at_first_poll, "ab(Pause)...Space to Resume:");
  EXPECT_EQ(FakePort::sent, std::string("ab") + kPromptAnsi + Erased(27) + "cd");
  EXPECT_EQ(RowText(8), "abcd");
  // The prompt's own count, and the outer call goes on from there.
  EXPECT_EQ(display::Codes().ShownCount, 29);
  // The cursor is hidden again for the rest of the text.
  EXPECT_FALSE(FakePort::cursor_shown.back());
  EXPECT_TRUE(pc::M().video.cursor_visible());
  EXPECT_EQ(display::Out().LocalCol, 5);
}

TEST_F(CodesTest, WithoutAKeyPollThePromptReadsTheLocalKeyboard) {
  display::SetKeyPoll(nullptr);
  pc::M().keyboard.Push(pc::Key{0, 0x20});  // Alt-D: an extended key, its scan code is not a space
  pc::M().keyboard.Push(pc::Key{'\r', 0x1C});
  display::PausePrompt();
  EXPECT_FALSE(pc::M().KeyPressed());
  EXPECT_EQ(FakePort::sent, kPromptAnsi + Erased(27));
}

// ---- text from outside (other nodes' status files), written in pieces

TEST_F(CodesTest, OutsideTextIsShownAsItStandsButForItsColourCodes) {
  struct Case {
    const char* text;
    std::string sent;   // to the caller, from RemoteBackground empty
    const char* shown;  // on the screen
  };
  const Case cases[] = {
      {"at @noon", "at @noon", "at @noon"},  // no upper-casing
      {"@CLS@", "@CLS@", "@CLS@"},           // no clear
      {"@cls@ x", "@cls@ x", "@cls@ x"},
      {"@NAME:A20@", "@NAME:A20@", "@NAME:A20@"},
      {"a@@b", "a@@b", "a@@b"},
      {"Bob@", "Bob@", "Bob@"},
      {"Bob@X", "Bob@X", "Bob@X"},    // a code cut off by the piece's end is text
      {"Bob@X0", "Bob@X0", "Bob@X0"},
      {"@Xylophone", "@Xylophone", "@Xylophone"},  // neither character a colour
      {"\x01pause", "?pause", "?pause"},
      {"\x1b[2J\x07\r\n", "?[2J???", "?[2J???"},
      {"@X0EBob", kE + "[0m" + kE + "[1;33mBob", "Bob"},
      {"@x4zRed", kE + "[0;34;41mRed", "Red"},  // the background alone acts
      {"a@X?Eb", "a" + kE + "[1;33mb", "ab"},  // the foreground alone acts
  };
  for (const Case& c : cases) {
    Fresh();
    Kit(1, 2);
    const display::TextPiece piece[] = {{c.text, true, std::string(c.shown).size()}};
    display::WritePieces(piece);
    EXPECT_EQ(FakePort::Take(), c.sent) << c.text;
    EXPECT_EQ(RowText(2), c.shown) << c.text;
    EXPECT_EQ(display::Codes().ShownCount, std::string(c.shown).size()) << c.text;
    EXPECT_EQ(display::Out().LocalRow, 2) << c.text;
  }
}

TEST_F(CodesTest, PiecesEndWhereTheyEnd) {
  // Coded, the "@" would take the next piece's code as a word and show X01|.
  Kit(1, 4);
  const display::TextPiece pieces[] = {{"@X07", false}, {"Handle@", true, 7}, {"@X01|", false}, {"@X", true, 2},
                                       {"@X01|", false}};
  display::WritePiecesLn(pieces);
  EXPECT_EQ(FakePort::sent, kE + "[0m" + kE + "[37mHandle@" + kE + "[34m|@X" + kE + "[34m|\r\n");
  EXPECT_EQ(RowText(4), "Handle@|@X|");
  EXPECT_EQ(pc::M().video.AttrAt(4, 8), 0x01);
  EXPECT_EQ(display::Out().LocalCol, 1);
  EXPECT_EQ(display::Out().LocalRow, 5);
  // A coded piece ending in a cut-off code no longer reaches the next one.
  Kit(1, 6);
  FakePort::Take();
  const display::TextPiece sysop[] = {{"Name@X0", false}, {"@X01|", false}};
  display::WritePieces(sysop);
  EXPECT_EQ(RowText(6), "Name|");
  // A colour set inside an outside piece is the piece's own: the next coded
  // piece sets its own colour again.
  Kit(1, 7);
  FakePort::Take();
  const display::TextPiece coloured[] = {{"@X4Fred", true, 3}, {"@X01|", false}};
  display::WritePieces(coloured);
  EXPECT_EQ(pc::M().video.AttrAt(7, 1), 0x4F);
  EXPECT_EQ(pc::M().video.AttrAt(7, 4), 0x01);
}

TEST_F(CodesTest, OutsideTextFillsExactlyItsWidthAndItsCodesTakeNoRoom) {
  struct Case {
    const char* text;
    std::size_t width;
    const char* shown;
  };
  const Case cases[] = {
      {"@X0EGoldilocks", 4, "Gold"}, {"ab", 5, "ab   "}, {"", 3, "   "}, {"@X0E@X1Fab@X02", 2, "ab"},
      {"abc@X4", 4, "abc@"},  // cut inside what would have been no code anyway
      {"x", 0, ""},
  };
  for (const Case& c : cases) {
    Kit(1, 9);
    FakePort::Take();
    const display::TextPiece piece[] = {{c.text, true, c.width}, {"|", false}};
    display::WritePieces(piece);
    EXPECT_EQ(RowText(9).substr(0, c.width + 1), std::string(c.shown) + "|") << c.text;
    EXPECT_EQ(display::Out().LocalCol, c.width + 2) << c.text;
  }
  // The padding takes the piece's last colour.
  Kit(1, 10);
  const display::TextPiece piece[] = {{"@X1Eab", true, 6}};
  display::WritePieces(piece);
  EXPECT_EQ(pc::M().video.AttrAt(10, 6), 0x1E);
}

TEST_F(CodesTest, APauseCharacterFromOutsideNeverPauses) {
  Kit(1, 8);
  Script::Set({'x', 'x', 'x'});
  const display::TextPiece piece[] = {{"ab\x01" "cd", true, 5}};
  display::WritePieces(piece);
  EXPECT_EQ(Script::polls, 0u);
  EXPECT_EQ(RowText(8), "ab?cd");
}

}  // namespace
