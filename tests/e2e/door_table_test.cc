// The door program on a demo BBS, watched through the control socket: the
// whole table as the sysop sees it, redraws in place, the end on a key, the
// exit codes of the list files.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/remote_bbs.h"
#include "records/door_record.h"
#include "records/node_record.h"
#include "support/temp_dir.h"
#include "tools/bbs_builder.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

class DoorTableTest : public testing::Test {
 protected:
  void SetUp() override {
    bbs::WriteDemo(root.path(), 8, 200);
    // The sysop's screen without the status bar: the table starts on row 1.
    EditDoor([](records::DoorRecord& d) { d.SetFlag(records::DoorRecord::kStatusBarOn, false); });
  }
  std::string Nodes() const { return root / "BBS/NODES"; }
  std::string DoorDir() const { return root / "BBS/DOORS/PELORIND"; }
  template <typename F>
  void EditDoor(F f) {
    bbs::EditImage<records::DoorRecord>(Nodes() + "/VHDOOR.1", f);
  }
  e2e::RunOptions Options() const {
    e2e::RunOptions o;
    o.args = {"1"};
    o.env = {{"DOORPC_DRIVE_C", root.path()}, {"SYSTEM", "C:\\BBS"}};
    o.cwd = DoorDir();
    return o;
  }
  static std::vector<std::string> Trimmed(const std::vector<std::string>& rows, std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n && i < rows.size(); ++i) out.push_back(e2e::Trim(rows[i]));
    return out;
  }
  records::NodeRecord NodeFile(int n) {
    return bbs::ReadImage<records::NodeRecord>(Nodes() + "/NODE." + std::to_string(n));
  }

  TempDir root;
};

// The demo BBS's table as a terminal shows it.
const std::vector<std::string>& kDemoTable = e2e::RemoteBbs::ShownTable();

// Expected attributes, one hex pair per cell of the table's text.
std::string AttrsOf(const std::string& row, int line) {
  std::string out;
  auto hex = [&](int a) {
    static const char* d = "0123456789ABCDEF";
    out += d[a >> 4];
    out += d[a & 15];
  };
  if (line == 0) {
    for (char c : row) hex(c == '.' ? 0x01 : 0x06);
  } else if (line == 1 || line == 10) {
    for (std::size_t i = 0; i < row.size(); ++i) hex(0x01);
  } else if (line == 11) {
    // " |" and the underscores and a space in 01, the version in 07, the
    // sign in 03, the names in 05, "__|" in 01.
    for (int i = 0; i < 45; ++i) hex(0x01);
    for (int i = 0; i < 14; ++i) hex(0x07);
    hex(0x03);
    for (int i = 0; i < 15; ++i) hex(0x05);
    for (int i = 0; i < 3; ++i) hex(0x01);
  } else {
    for (char c : row) hex(c == '|' ? 0x01 : 0x03);
  }
  return out;
}

TEST_F(DoorTableTest, WholeTableTextAndColours) {
  e2e::Door door(Options());
  ASSERT_TRUE(door.WaitForText("velkamor/tind"));
  auto screen = door.Screen();
  EXPECT_EQ(Trimmed(screen, 13), [] {
    auto t = kDemoTable;
    t.push_back("");
    return t;
  }());
  auto attrs = door.Attrs();
  ASSERT_GE(attrs.size(), 12u);
  for (std::size_t line = 0; line < kDemoTable.size(); ++line) {
    SCOPED_TRACE(line);
    // Count cells, not bytes: the footer holds one three-byte glyph.
    std::string cells = kDemoTable[line];
    if (line == 11) cells.replace(cells.find("\u2310"), 3, 1, '~');
    std::string want = AttrsOf(cells, static_cast<int>(line));
    EXPECT_EQ(attrs[line].substr(0, want.size()), want);
  }
  door.Type("x");
  EXPECT_EQ(door.WaitEnd(), 0);
}

TEST_F(DoorTableTest, RedrawLandsInPlace) {
  e2e::Door door(Options());
  ASSERT_TRUE(door.WaitForText("General chat"));
  bbs::WriteImage(Nodes() + "/NODE.3", bbs::MakeNode({"Quill", "Lower Fenwick", 25, "All users", 0, 0, false}));
  ASSERT_TRUE(door.WaitForText("To:All users"));
  auto screen = Trimmed(door.Screen(), 14);
  EXPECT_EQ(screen[4], "|03| Quill           | Lower Fenwick     | Sending message   | To:All users   |");
  EXPECT_EQ(screen[0], kDemoTable[0]);
  EXPECT_EQ(screen[11], kDemoTable[11]);
  EXPECT_EQ(screen[12], "");
  EXPECT_EQ(screen[13], "");
  // The cursor waits under the table.
  EXPECT_EQ(door.Cursor().substr(0, 5), "1 13 ");
  door.Type("x");
  EXPECT_EQ(door.WaitEnd(), 0);
}

TEST_F(DoorTableTest, WithTheStatusBarOnTheTableAndItsRedrawsStayBelowTheBarRows) {
  // The emulated PC starts with the cursor on row 1, on the bar's rows: the
  // table must still start on row 3, and redraws must land there too.
  EditDoor([](records::DoorRecord& d) { d.SetFlag(records::DoorRecord::kStatusBarOn, true); });
  e2e::Door door(Options());
  ASSERT_TRUE(door.WaitForText("General chat"));
  bbs::WriteImage(Nodes() + "/NODE.3", bbs::MakeNode({"Quill", "Lower Fenwick", 25, "All users", 0, 0, false}));
  ASSERT_TRUE(door.WaitForText("To:All users"));
  auto screen = Trimmed(door.Screen(), 16);
  // The bar's two rows hold the bar, not the table.
  EXPECT_EQ(screen[0].substr(0, 42), "The Sysop                    SecLvl:[255] ");
  EXPECT_EQ(screen[1].substr(0, 42), "Local console                CnfAxs:[ABC] ");
  EXPECT_EQ(screen[2], kDemoTable[0]);
  EXPECT_EQ(screen[6], "|03| Quill           | Lower Fenwick     | Sending message   | To:All users   |");
  EXPECT_EQ(screen[13], kDemoTable[11]);
  EXPECT_EQ(screen[14], "");
  EXPECT_EQ(door.Cursor().substr(0, 5), "1 15 ");
  door.Type("x");
  EXPECT_EQ(door.WaitEnd(), 0);
}

TEST_F(DoorTableTest, KeyEndsWithCode0AndLeavesTheDoorRecord) {
  std::string door_record = ReadFile(Nodes() + "/VHDOOR.1");
  e2e::Door door(Options());
  ASSERT_TRUE(door.WaitForText("velkamor/tind"));
  records::NodeRecord r = NodeFile(1);
  EXPECT_EQ(r.Action(), 33);
  EXPECT_EQ(r.ActionText(), "PELORIND v1.1");
  ASSERT_TRUE(door.Type("x"));
  EXPECT_EQ(door.WaitEnd(), 0);
  EXPECT_EQ(ReadFile(Nodes() + "/VHDOOR.1"), door_record);
  r = NodeFile(1);
  EXPECT_EQ(r.Action(), 33);
  EXPECT_EQ(r.ActionText(), "PELORIND v1.1");
  EXPECT_EQ(r.Handle(), "The Sysop");
  EXPECT_EQ(r.Location(), "Local console");
}

TEST_F(DoorTableTest, ControlCharactersInAnotherNodesFileDoNotStallTheTable) {
  // A pause character would stop every drawing at a prompt that only Enter
  // or Space leaves; an escape would reach the caller's terminal.
  bbs::WriteImage(Nodes() + "/NODE.3",
                  bbs::MakeNode({"Pa\x01use", "Esc\x1b[2J", 33, "Bell\x07\x01", 0, 0, false}));
  e2e::Door door(Options());
  ASSERT_TRUE(door.WaitForText("velkamor/tind"));
  auto screen = Trimmed(door.Screen(), 12);
  EXPECT_EQ(screen[4], "|03| Pa?use          | Esc?[2J           | Dial-in 28.8k     | Bell??         |");
  for (auto& line : door.Screen()) EXPECT_EQ(line.find("Space to Resume"), std::string::npos);
  ASSERT_TRUE(door.Type("x"));
  EXPECT_EQ(door.WaitEnd(), 0);
}

TEST_F(DoorTableTest, MissingInfoFileEndsWithCode1AndAMessage) {
  std::filesystem::remove(DoorDir() + "/Pelorind.Nde");
  e2e::Door door(Options());
  EXPECT_EQ(door.WaitEnd(), 1);
  bool shown = false;
  for (auto& line : door.final_screen())
    shown |= line.find("* ERROR * Pelorind.Nde not found. Please leave mail to sysop.") != std::string::npos;
  EXPECT_TRUE(shown);
}

TEST_F(DoorTableTest, SettingsFileErrorsEndWithTheirIoErrorNumbers) {
  struct Case {
    const char* name;
    bool present;
    std::string content;
    int code;
  };
  const std::vector<Case> cases = {{"missing", false, "", 2}, {"malformed pause", true, "soon\r\n", 106}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(DoorDir() + "/pelorind.cnf");
    if (c.present) WriteFile(DoorDir() + "/pelorind.cnf", c.content);
    e2e::Door door(Options());
    EXPECT_EQ(door.WaitEnd(), c.code);
    for (auto& line : door.final_screen()) EXPECT_EQ(line.find("Misc Info"), std::string::npos);
    EXPECT_NE(door.Stderr().find("Runtime error " + std::to_string(c.code)), std::string::npos) << door.Stderr();
  }
  // A malformed node number in the info file.
  WriteFile(DoorDir() + "/pelorind.cnf", bbs::DemoCnf(200));
  WriteFile(DoorDir() + "/Pelorind.Nde", "1 Fine\r\nnode2 Bad\r\n");
  e2e::Door door(Options());
  EXPECT_EQ(door.WaitEnd(), 106);
}

}  // namespace
