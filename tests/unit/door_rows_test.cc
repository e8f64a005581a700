// Node table rows: the text helpers, the columns chosen from a node's status
// file, the buffer carried from node to node, and the rows as the caller and
// the local screen get them.

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "display/colour_codes.h"
#include "display/output.h"
#include "door/list_files.h"
#include "door/node_rows.h"
#include "door/who_is_online.h"
#include "pc/machine.h"
#include "records/node_record.h"
#include "rtl/halt.h"
#include "rtl/heap.h"
#include "support/temp_dir.h"
#include "tools/bbs_builder.h"
#include "session/kit.h"
#include "support/fresh_machine.h"
#include "support/rows_fixture.h"
#include "support/screen_rows.h"

namespace {

using testing_support::RowChars;

using testing_support::RowsTest;
using testing_support::TempDir;

// ---- text helpers

TEST(RowText, TwoDigits) {
  const std::vector<std::pair<int, std::string>> cases = {
      {1, "01"}, {7, "07"}, {9, "09"}, {10, "10"}, {12, "12"}, {99, "99"}, {100, "100"}, {120, "120"}, {255, "255"}};
  for (auto& [n, want] : cases) EXPECT_EQ(door::TwoDigits(n).str(), want) << n;
}

TEST(RowText, FitText) {
  struct Case {
    std::string s;
    std::size_t w;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", 3, "   "}, {"abc", 3, "abc"}, {"ab", 5, "ab   "}, {"abcdef", 4, "abcd"}, {"x", 0, ""}};
  for (auto& c : cases) EXPECT_EQ(door::FitText(c.s, c.w).str(), c.want) << c.s << "/" << c.w;
}

TEST(RowText, ReplaceAll) {
  struct Case {
    std::string s, token, repl, want;
  };
  const std::vector<Case> cases = {
      {"no token here", "@INFO@", "X", "no token here"},
      {"@INFO@", "@INFO@", "Sysop", "Sysop"},
      {"a @INFO@ b @INFO@ c", "@INFO@", "1", "a 1 b 1 c"},
      {"@INFO@@INFO@", "@INFO@", "", ""},
      {"case @info@ matters", "@INFO@", "X", "case @info@ matters"},
      // Text brought in by a replacement is not scanned again.
      {"<@INFO@>", "@INFO@", "@INFO@@INFO@", "<@INFO@@INFO@>"},
      {"aaa", "a", "aa", "aaaaaa"},
      {"@IN@INFO@FO@", "@INFO@", "-", "@IN-FO@"},
  };
  for (auto& c : cases) {
    rtl::Str s = c.s;
    door::ReplaceAll(s, c.token, c.repl);
    EXPECT_EQ(s.str(), c.want) << c.s;
  }
}

TEST(RowText, ReplaceAllCutsTheResultAt255) {
  rtl::Str s = std::string(10, '@') + "@INFO@ tail";
  door::ReplaceAll(s, "@INFO@", std::string(250, 'r'));
  EXPECT_EQ(s.size(), 255u);
  EXPECT_EQ(s.str(), std::string(10, '@') + std::string(245, 'r'));
}

TEST(RowText, SubstituteInfo) {
  rtl::ResetHeap();
  auto* older = rtl::New<door::InfoEntry>();
  auto* head = rtl::New<door::InfoEntry>();
  ASSERT_TRUE(older && head);
  older->Node = 4;
  older->Text = "Bottom line";
  head->Node = 4;
  head->Text = "Top line";
  head->Next = older;
  struct Case {
    std::string text;
    int node;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"plain", 4, "plain"},
      {"Info: @INFO@", 4, "Info: Bottom line"},  // the head is the file's last line
      {"@INFO@", 5, "N/A"},
      {"@INFO@/@INFO@", 4, "Bottom line/Bottom line"},
  };
  for (auto& c : cases) EXPECT_EQ(door::SubstituteInfo(c.text, c.node, head).str(), c.want) << c.text;
  EXPECT_EQ(door::SubstituteInfo("@INFO@", 4, nullptr), "N/A");
  // An info text that holds the token is put in once, unchanged.
  older->Text = "@INFO@ again";
  EXPECT_EQ(door::SubstituteInfo("[@INFO@]", 4, head), "[@INFO@ again]");
  door::FreeInfoList(head);
}

// ---- rows from node files (the fixture is in support/rows_fixture.h)

TEST_F(RowsTest, WholeRowWithExactWidths) {
  Node(7, {"Night Owl", "Harbour Town", 10, "STARMAP.ZIP", 14400, 0, false});
  const door::NodeRow row = Row(7);
  // The frame and the sysop's action name are coded text; the user's values
  // go out as outside text with their column's width.
  EXPECT_EQ(Joined(row),
            "@X01|@X0307"
            "@X01|@X03 Night Owl"
            "@X01|@X03 Harbour Town"
            "@X01|@X03 Name 10           "
            "@X01|@X03 UL:STARMAP.ZIP"
            "@X01|");
  const auto pieces = row.Pieces();
  EXPECT_EQ(pieces[3].width, 16u);
  EXPECT_EQ(pieces[5].width, 18u);
  EXPECT_EQ(pieces[9].width, 15u);
  EXPECT_EQ(Columns(row),
            (std::vector<std::string>{"07", " Night Owl       ", " Harbour Town      ", " Name 10           ",
                                      " UL:STARMAP.ZIP "}));
}

TEST_F(RowsTest, InfoColumnFollowsTheActionCode) {
  struct Case {
    int action;
    std::int32_t baud;
    std::string text;
    std::string info, name;
    int action_after;
  };
  const std::vector<Case> cases = {
      {1, 19200, "ignored", "Init:19200", "Name 1", 1},
      {1, 0, "", "Init:0", "Name 1", 1},
      {4, 14400, "", "Connect:14400", "Name 4", 4},
      {4, 0, "", "Connect:Local", "Name 4", 4},
      {9, 2400, "not shown", "", "Name 9", 9},
      {10, 0, "UP.ZIP", "UL:UP.ZIP", "Name 10", 10},
      {11, 0, "DOWN.ARJ", "DL:DOWN.ARJ", "Name 11", 11},
      {25, 0, "All users", "To:All users", "Name 25", 25},
      {0, 0, "Idle", "Idle", "Name 0", 0},
      {12, 0, "Area 5", "Area 5", "Name 12", 12},
      {32, 0, "Event", "Event", "Name 32", 32},
      {33, 0, "In a door", "In a door", "Custom", 33},
      {77, 0, "Trade Winds", "Trade Winds", "Custom", 33},
      {255, 0, "Max", "Max", "Custom", 33},
      {10, 0, "A_TWENTY_CHAR_NAME.Z", "UL:A_TWENTY_CHA", "Name 10", 10},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.action);
    bbs::DemoNode n{"User", "Town", static_cast<std::uint8_t>(c.action), c.text, c.baud, 0, false};
    Node(1, n);
    auto cols = Columns(Row(1));
    ASSERT_EQ(cols.size(), 5u);
    EXPECT_EQ(cols[3], door::FitText(" " + c.name, 19).str());
    EXPECT_EQ(cols[4], door::FitText(" " + c.info, 16).str());
    EXPECT_EQ(door::Rows().Buffer.Action(), c.action_after);
  }
}

TEST_F(RowsTest, EmptyHandleAndLocationShowTheSubstituteTexts) {
  AddInfo(2, "Dial-in");
  Node(2, {"", "", 0, "", 0, 0, false});
  auto cols = Columns(Row(2));
  EXPECT_EQ(cols[1], " Nobody Dial-in  ");
  EXPECT_EQ(cols[2], " Nowhere           ");
  // The substituted values are left in the buffer.
  EXPECT_EQ(door::Rows().Buffer.Handle(), "Nobody Dial-in");
}

TEST_F(RowsTest, HiddenUserShowsHiddenTextAsHandleAndLocation) {
  struct Case {
    std::uint8_t hidden;
    std::string handle, location;
  };
  const std::vector<Case> cases = {{1, "Hidden N/A", "Hidden N/A"}, {2, "Shadow", "Unknown"}, {0, "Shadow", "Unknown"}};
  for (auto& c : cases) {
    SCOPED_TRACE(int(c.hidden));
    Node(4, {"Shadow", "Unknown", 11, "X.ARJ", 0, c.hidden, false});
    auto cols = Columns(Row(4));
    EXPECT_EQ(cols[1], door::FitText(" " + c.handle, 17).str());
    EXPECT_EQ(cols[2], door::FitText(" " + c.location, 19).str());
  }
  // A hidden user with an empty handle still shows HiddenText.
  Node(4, {"", "", 11, "X.ARJ", 0, 1, false});
  EXPECT_EQ(Columns(Row(4))[1], " Hidden N/A      ");
}

TEST_F(RowsTest, SubstituteTextsAreCutTo30BeforeTheColumnWidth) {
  door::ListFiles().HiddenText = std::string(40, 'h');
  Node(1, {"Shadow", "Unknown", 0, "", 0, 1, false});
  Row(1);
  EXPECT_EQ(door::Rows().Buffer.Handle().str(), std::string(30, 'h'));
  EXPECT_EQ(door::Rows().Buffer.Location().str(), std::string(30, 'h'));
}

TEST_F(RowsTest, FirstNodeMissingShowsSubstitutesAndError) {
  auto cols = Columns(Row(1));
  EXPECT_EQ(cols[1], " Nobody N/A      ");
  EXPECT_EQ(cols[2], " Nowhere           ");
  EXPECT_EQ(cols[3], " Custom            ");
  EXPECT_EQ(cols[4], " Error!         ");
}

TEST_F(RowsTest, MissingNodeAfterAHiddenUserCarriesTheBuffer) {
  Node(1, {"Shadow", "Unknown", 11, "X.ARJ", 9600, 1, false});
  Row(1);
  auto cols = Columns(Row(2));  // no NODE.2
  EXPECT_EQ(cols[0], "02");
  EXPECT_EQ(cols[1], " Hidden N/A      ");
  EXPECT_EQ(cols[2], " Hidden N/A        ");
  EXPECT_EQ(cols[4], " Error!         ");
  EXPECT_EQ(door::Rows().Buffer.Hidden(), 1);
  EXPECT_EQ(door::Rows().Buffer.ConnectBaud(), 9600);
}

TEST_F(RowsTest, ThreeDigitNodesMakeTheRowOneCharacterWider) {
  Node(99, {"A", "B", 0, "", 0, 0, false});
  Node(120, {"A", "B", 0, "", 0, 0, false});
  door::NodeRow r99 = Row(99), r120 = Row(120);
  EXPECT_EQ(Columns(r120)[0], "120");
  EXPECT_EQ(Joined(r120).size(), Joined(r99).size() + 1);
}

TEST_F(RowsTest, UsersTextsAreOutsideTextAndTheSysopsAreNot) {
  Node(3, {"Pa\x01use", "Bell\x07Town", 33, "@X0Ecol\x0Dor", 0, 0, false});
  door::NodeRow row = Row(3);
  // The values are kept as written; the writer shows them harmless.
  EXPECT_EQ(row.Handle.str(), "Pa\x01use");
  EXPECT_TRUE(row.HandleOutside);
  EXPECT_TRUE(row.LocationOutside);
  EXPECT_TRUE(row.InfoOutside);
  // Speeds are the program's own text; substitutes the sysop's.
  Node(4, {"", "", 4, "", 0, 0, false});
  row = Row(4);
  EXPECT_FALSE(row.HandleOutside);
  EXPECT_FALSE(row.LocationOutside);
  EXPECT_FALSE(row.InfoOutside);
  // A missing node carries the sysop's substitutes as the sysop's, and a
  // user's handle as the user's.
  row = Row(5);
  EXPECT_FALSE(row.HandleOutside);
  Node(6, {"Quill", "", 0, "x", 0, 0, false});
  Row(6);
  row = Row(7);
  EXPECT_TRUE(row.HandleOutside);
  EXPECT_FALSE(row.LocationOutside);
  Node(8, {"Shadow", "Unknown", 0, "x", 0, 1, false});
  row = Row(8);
  EXPECT_FALSE(row.HandleOutside);
  EXPECT_FALSE(row.LocationOutside);
}

TEST_F(RowsTest, ShortStatusFileIsReadAgainThenShownAsUnreadable) {
  Node(1, {"Quill", "Fenwick", 5, "Chat", 0, 0, false});
  Row(1);
  testing_support::WriteFile(dir / "NODE.2", std::string(50, 'x'));
  std::uint64_t before = pc::TestClock().NowMicros();
  auto cols = Columns(Row(2));
  EXPECT_EQ(cols[1], " Quill           ");
  EXPECT_EQ(cols[4], " Error!         ");
  // Each retry waited a pause first.
  EXPECT_EQ(pc::TestClock().NowMicros() - before, door::kShortReadRetries * 1000u);
  testing_support::WriteFile(dir / "NODE.2", "");
  EXPECT_EQ(Columns(Row(2))[4], " Error!         ");
}

// Writes the node's whole record at the first pause: a file that its node
// had just truncated when the table came to it.
class CompleteOnPause : public pc::Wiring {
 public:
  CompleteOnPause(std::string path, records::NodeRecord r) : path_(std::move(path)), record_(r) {}
  void Pump(pc::Machine&) override {
    if (done_) return;
    done_ = true;
    bbs::WriteImage(path_, record_);
  }

 private:
  std::string path_;
  records::NodeRecord record_;
  bool done_ = false;
};

TEST_F(RowsTest, EmptyStatusFileBeingRewrittenIsFoundWholeOnRetry) {
  testing_support::WriteFile(dir / "NODE.5", "");
  CompleteOnPause writer(dir / "NODE.5", bbs::MakeNode({"Marigold", "Saltmarsh", 10, "NEW.ZIP", 0, 0, false}));
  pc::M().AddWiring(&writer);
  auto cols = Columns(Row(5));
  pc::M().RemoveWiring(&writer);
  EXPECT_EQ(cols[1], " Marigold        ");
  EXPECT_EQ(cols[4], " UL:NEW.ZIP     ");
}

// A node's record read while its node rewrote it in place: the first half
// the old record, the rest the new.  It changed since the last drawing, so
// it is read again a moment later, when the writer has finished, and the
// row shows the new record.  A record as it was costs no second look, and a
// node never read before is looked at again at once, without a pause.
TEST_F(RowsTest, ARecordReadInTheMiddleOfItsRewriteIsReadAgainAMomentLater) {
  const records::NodeRecord before = bbs::MakeNode({"Alpha Caller", "Anchorage", 11, "AAAA.ZIP", 0, 0, false});
  const records::NodeRecord after = bbs::MakeNode({"Bravo Visitor", "Bristol", 11, "BBBB.ARJ", 0, 0, false});
  bbs::WriteImage(dir / "NODE.4", before);
  EXPECT_EQ(Columns(Row(4))[1], " Alpha Caller    ");
  records::NodeRecord mixed = before;
  std::copy(after.bytes.begin() + 40, after.bytes.end(), mixed.bytes.begin() + 40);
  bbs::WriteImage(dir / "NODE.4", mixed);
  CompleteOnPause writer(dir / "NODE.4", after);
  pc::M().AddWiring(&writer);
  std::uint64_t t0 = pc::TestClock().NowMicros();
  auto cols = Columns(Row(4));
  pc::M().RemoveWiring(&writer);
  EXPECT_EQ(cols[1], " Bravo Visitor   ");
  EXPECT_EQ(cols[2], " Bristol           ");
  EXPECT_EQ(cols[4], " DL:BBBB.ARJ    ");
  EXPECT_GT(pc::TestClock().NowMicros(), t0);
  t0 = pc::TestClock().NowMicros();
  Row(4);
  bbs::WriteImage(dir / "NODE.6", after);
  EXPECT_EQ(Columns(Row(6))[1], " Bravo Visitor   ");
  EXPECT_EQ(pc::TestClock().NowMicros(), t0) << "a pause for a record that did not change, or a first one";
}

// Rewrites the node's file at every pause, the two records in turn: a node
// that never holds still.
class AlternateOnPause : public pc::Wiring {
 public:
  AlternateOnPause(std::string path, records::NodeRecord a, records::NodeRecord b)
      : path_(std::move(path)), records_{a, b} {}
  void Pump(pc::Machine&) override { bbs::WriteImage(path_, records_[n_++ % 2]); }

 private:
  std::string path_;
  records::NodeRecord records_[2];
  unsigned n_ = 0;
};

TEST_F(RowsTest, ARecordThatNeverHoldsStillCostsABoundedWait) {
  const records::NodeRecord a = bbs::MakeNode({"Alpha Caller", "Anchorage", 11, "AAAA.ZIP", 0, 0, false});
  const records::NodeRecord b = bbs::MakeNode({"Bravo Visitor", "Bristol", 11, "BBBB.ARJ", 0, 0, false});
  bbs::WriteImage(dir / "NODE.4", b);
  Row(4);
  bbs::WriteImage(dir / "NODE.4", a);
  AlternateOnPause writer(dir / "NODE.4", b, a);
  pc::M().AddWiring(&writer);
  std::uint64_t t0 = pc::TestClock().NowMicros();
  std::string handle = Columns(Row(4))[1];
  pc::M().RemoveWiring(&writer);
  EXPECT_TRUE(handle == " Alpha Caller    " || handle == " Bravo Visitor   ") << handle;
  EXPECT_LE(pc::TestClock().NowMicros() - t0, door::kChangedReadRetries * 1000u);
}

// ---- what the caller gets and what the sysop sees

class RowsOutputTest : public RowsTest {
 protected:
  void SetUp() override {
    RowsTest::SetUp();
    auto& door = session::Door();
    door.SetFlag(records::DoorRecord::kLocalSession, true);
    door.SetFlag(records::DoorRecord::kCaptureOn, true);
    session::Kit().GraphicsMode = "ANS";
    session::Kit().CaptureFile.Rewrite(dir / "cap.txt");
  }
  std::string Captured() {
    session::Kit().CaptureFile.Close();
    return testing_support::ReadFile(dir / "cap.txt");
  }
};

TEST_F(RowsOutputTest, RowReachesTheCallerAsAnsiAndTheScreenInColour) {
  Node(2, {"Night Owl", "Harbour Town", 4, "", 14400, 0, false});
  door::WriteNodeRow(2, dir.path(), list);
  const std::string bar = "\x1b[34m|\x1b[36m";
  EXPECT_EQ(Captured(), "\x1b[0m" + bar + "02" + bar + " Night Owl       " + bar + " Harbour Town      " + bar +
                            " Name 4            " + bar + " Connect:14400  \x1b[34m|\r\n");
  const std::string shown =
      "|02| Night Owl       | Harbour Town      | Name 4            | Connect:14400  |";
  ASSERT_EQ(shown.size(), 79u);
  EXPECT_EQ(RowChars(1, 1, 79), shown);
  for (int col = 1; col <= 79; ++col)
    EXPECT_EQ(pc::M().video.AttrAt(1, col), shown[col - 1] == '|' ? 0x01 : 0x03) << col;
  // The line end took the kit cursor to the next row.
  EXPECT_EQ(display::Out().LocalRow, 2);
  EXPECT_EQ(display::Out().LocalCol, 1);
}

// The caller's bytes with the colour sequences taken out.
std::string WithoutSgr(const std::string& sent) {
  std::string out;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (sent[i] == '\x1b' && i + 1 < sent.size() && sent[i + 1] == '[') {
      std::size_t end = sent.find_first_not_of("0123456789;", i + 2);
      if (end != std::string::npos && sent[end] == 'm') {
        i = end;
        continue;
      }
    }
    out += sent[i];
  }
  return out;
}

TEST_F(RowsOutputTest, ControlCharactersFromOtherNodesAreShownAsStandIns) {
  Node(1, {"Esc\x1B[2J", "Pause\x01Here", 33, "Bell\x07\x0D", 0, 0, false});
  door::WriteNodeRow(1, dir.path(), list);
  const std::string sent = WithoutSgr(Captured());
  // No ESC but the colour sequences', no 01h (which would stop the table
  // with a pause prompt), no bell, no CR but the line end's.
  EXPECT_EQ(sent, "|01| Esc?[2J         | Pause?Here        | Custom            | Bell??         |\r\n");
  EXPECT_EQ(RowChars(1, 1, 79), "|01| Esc?[2J         | Pause?Here        | Custom            | Bell??         |");
}

TEST_F(RowsOutputTest, TheSysopsTextsAreShownAsTheSysopWroteThem) {
  // A Pelorind.Nde text brought in by the hidden text (handle and location)
  // and by an action name shows the same in every column.
  AddInfo(1, "\x04Gem\x0F");
  auto& set = door::ListFiles();
  set.HiddenText = "@INFO@";
  set.ActionNames[11] = "@X0E@INFO@";
  set.NoHandleText = "\x03Nobody";
  Node(1, {"Shadow", "Unknown", 11, "X.ARJ", 0, 1, false});
  Node(2, {"", "Town", 11, "X.ARJ", 0, 0, false});
  door::WriteNodeRow(1, dir.path(), list);
  door::WriteNodeRow(2, dir.path(), list);
  const std::string sent = WithoutSgr(Captured());
  // (The action name's colour code counts in its width, as the sysop's codes do.)
  EXPECT_NE(sent.find("|01| \x04Gem\x0F           | \x04Gem\x0F             | \x04Gem\x0F         |"),
            std::string::npos)
      << sent;
  EXPECT_NE(sent.find("|02| \x03Nobody         |"), std::string::npos) << sent;
  EXPECT_EQ(RowChars(1, 5, 7), " \x04Gem\x0F ");
  EXPECT_EQ(RowChars(1, 43, 7), " \x04Gem\x0F ");
  EXPECT_EQ(pc::M().video.AttrAt(1, 44), 0x0E);  // the sysop's colour code acts
  EXPECT_EQ(RowChars(2, 5, 9), " \x03Nobody ");
}

TEST_F(RowsOutputTest, AtSignsFromOtherNodesStayInTheirColumn) {
  // A 16-character handle ending in "@" (it would join the bar's colour code
  // and push the row past 80 columns), "@CLS@" (it would clear the screen),
  // "@X" at a column's end (it would eat the bar), and a word that would be
  // upper-cased.
  pc::M().video.SetCell(10, 10, 'K', 0x07);
  Node(1, {"ABCDEFGHIJKLMNO@", "Meet @noon here", 10, "A@X", 0, 0, false});
  Node(2, {"@CLS@", "0123456789abcdef@X", 33, "@cls@", 0, 0, false});
  door::WriteNodeRow(1, dir.path(), list);
  door::WriteNodeRow(2, dir.path(), list);
  const std::string rows[] = {
      "|01| ABCDEFGHIJKLMNO@| Meet @noon here   | Name 10           | UL:A@X         |",
      "|02| @CLS@           | 0123456789abcdef@X| Custom            | @cls@          |"};
  EXPECT_EQ(WithoutSgr(Captured()), rows[0] + "\r\n" + rows[1] + "\r\n");
  for (int r = 1; r <= 2; ++r) {
    EXPECT_EQ(RowChars(r), rows[r - 1] + " ") << r;
    for (int col : {1, 4, 22, 42, 62, 79}) EXPECT_EQ(pc::M().video.AttrAt(r, col), 0x01) << r << "/" << col;
  }
  EXPECT_EQ(pc::M().video.CharAt(10, 10), 'K');  // nothing was cleared
  EXPECT_EQ(display::Out().LocalRow, 3);
  EXPECT_EQ(display::Out().LocalCol, 1);
}

TEST_F(RowsOutputTest, ColourCodesFromOtherNodesColourOnlyTheirOwnColumn) {
  Node(1, {"@X0EGold", "@X4FRed town", 33, "@X0Cx", 0, 0, false});
  door::WriteNodeRow(1, dir.path(), list);
  const std::string sent = Captured();
  EXPECT_NE(sent.find("\x1b[1;33mGold    "), std::string::npos);
  EXPECT_EQ(WithoutSgr(sent),
            "|01| Gold            | Red town          | Custom            | x              |\r\n");
  // The value and the rest of its column in its own colour, the bars and the
  // next column in the table's.
  EXPECT_EQ(pc::M().video.AttrAt(1, 6), 0x0E);
  EXPECT_EQ(pc::M().video.AttrAt(1, 21), 0x0E);
  EXPECT_EQ(pc::M().video.AttrAt(1, 22), 0x01);
  EXPECT_EQ(pc::M().video.AttrAt(1, 24), 0x4F);
  EXPECT_EQ(pc::M().video.AttrAt(1, 42), 0x01);
  EXPECT_EQ(pc::M().video.AttrAt(1, 44), 0x03);
  EXPECT_EQ(pc::M().video.AttrAt(1, 64), 0x0C);
  EXPECT_EQ(pc::M().video.AttrAt(1, 79), 0x01);
}

}  // namespace
