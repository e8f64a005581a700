// Drop files as each BBS of today writes them, and the faults a drop file
// can have: each a line of a table.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "bridge/drop_file.h"

namespace {

using bridge::DropFile;
using bridge::DropFileError;
using bridge::ParseDropFile;
using Caller = DropFile::Caller;

// Adds the end after the last line too, so a joined file closes with a line end. Rows that need a
// file without one spell out their bytes.
std::string Join(const std::vector<std::string>& lines, const std::string& end) {
  std::string s;
  for (const std::string& l : lines) s += l + end;
  return s;
}

// DOOR32.SYS with the given comm type and handle, minutes and emulation.
std::vector<std::string> Door32(const std::string& comm, const std::string& handle, const std::string& minutes = "30",
                                const std::string& emulation = "1") {
  return {comm, handle, "38400", "Some BBS 3.1", "17", "Rosalind Quay", "Night Owl", "50", minutes, emulation, "3"};
}

// DOOR.SYS: 52 lines, each with something in it, so that a line read off by
// one shows.
std::vector<std::string> DoorSys52() {
  std::vector<std::string> l(52);
  const std::map<int, std::string> known = {
      {1, "COM1:"},          {2, "57600"},     {3, "8"},          {4, "5"},         {5, "115200"},
      {6, "Y"},              {7, "N"},         {8, "Y"},          {9, "Y"},         {10, "Rosalind Quay"},
      {11, "Harbour Town"},  {12, "555-0100"}, {13, "555-0101"},  {14, "secret"},   {15, "80"},
      {16, "12"},            {17, "01/02/26"}, {18, "15360"},     {19, "256"},      {20, "GR"},
      {21, "25"},            {22, "N"},        {23, "1,2"},       {24, "1"},        {25, "12/31/99"},
      {26, "17"},            {27, "Z"},        {28, "3"},         {29, "4"},        {30, "0"},
      {31, "9999"},          {32, "01/01/80"}, {33, "C:\\MAIN"},  {34, "C:\\GEN"},  {35, "The Sysop"},
      {36, "Night Owl"},     {37, "00:00"},    {38, "Y"},         {39, "N"},        {40, "Y"},
      {41, "7"},             {42, "255"},      {43, "01/02/26"},  {44, "10:11"},    {45, "10:12"},
      {46, "99"},            {47, "0"},        {48, "100"},       {49, "200"},      {50, "hello"},
      {51, "0"},             {52, "0"}};
  for (auto& [n, v] : known) l[static_cast<std::size_t>(n - 1)] = v;
  return l;
}

// Rows fill these fields by position, so a new field or a changed order has to be carried through
// GoodCases. Values are in the parser's units: 30 minutes in a DOOR32.SYS is expected as 30 * 60 =
// 1800 seconds.
struct Good {
  const char* name;
  std::string bytes;
  Caller caller;
  // -1 where the caller comes by no numbered descriptor, as the local and standard I/O rows
  // expect.
  int descriptor;
  bool needs_socket;
  std::int32_t seconds;
  bool ansi;
  std::string alias;
  std::string location;
  int node;
  std::int32_t baud;
  int security;
};

std::vector<Good> GoodCases() {
  std::vector<Good> c;
  c.push_back({"Synchronet socket, LF", Join(Door32("2", "5"), "\n"), Caller::kDescriptor, 5, false, 1800, true,
               "Night Owl", "", 3, 38400, 50});
  c.push_back({"Synchronet standard I/O", Join(Door32("0", "-1"), "\n"), Caller::kLocal, -1, false, 1800, true,
               "Night Owl", "", 3, 38400, 50});
  // Handle 0 is not reported as descriptor 0: it selects standard I/O, and the descriptor comes
  // back as -1, the same as for ENiGMA's handle of -1.
  c.push_back({"Mystic, descriptor 0", Join(Door32("2", "0"), "\n"), Caller::kStdio, -1, false, 1800, true, "Night Owl",
               "", 3, 38400, 50});
  // ENiGMA: CR LF, its fixed 546 minutes, taken as written.
  c.push_back({"ENiGMA, CR LF", Join(Door32("2", "-1", "546"), "\r\n"), Caller::kStdio, -1, false, 546 * 60, true,
               "Night Owl", "", 3, 38400, 50});
  // WWIV: comm type 0 with the socket, and 60 times the minutes: 30 minutes.
  c.push_back({"WWIV socket, 60x minutes", Join(Door32("0", "7", "1800"), "\r\n"), Caller::kDescriptor, 7, true, 1800,
               true, "Night Owl", "", 3, 38400, 50});
  c.push_back({"serial device", Join(Door32("1", "4"), "\n"), Caller::kSerial, 4, false, 1800, true, "Night Owl", "",
               3, 38400, 50});
  // The node's 3 is followed by 1Ah and no line end; the mark has to go before the number is read,
  // or the last line would not be a number. Emulation 4 also counts as ANSI.
  c.push_back({"blanks around values, no last line end, a DOS end mark",
               "  2 \n\t9\t\n38400  \nSome BBS\n17\nRosalind Quay\n  Night Owl  \n 50\n30 \n4\n3\x1A",
               Caller::kDescriptor, 9, false, 1800, true, "Night Owl", "", 3, 38400, 50});
  c.push_back({"emulation 0 is ASCII", Join(Door32("2", "5", "30", "0"), "\n"), Caller::kDescriptor, 5, false, 1800,
               false, "Night Owl", "", 3, 38400, 50});
  {
    auto l = Door32("2", "5");
    l[6] = std::string(40, 'A');  // cut to what the records hold
    l[7] = "300";                 // shown as the highest level a byte holds
    c.push_back({"long alias, high security", Join(l, "\n"), Caller::kDescriptor, 5, false, 1800, true,
                 std::string(30, 'A'), "", 3, 38400, 255});
  }
  {
    auto l = Door32("2", "5");
    l[6] = "N\x82ve\x9A";  // code page 437 bytes pass as they are
    c.push_back({"code page 437 alias", Join(l, "\r\n"), Caller::kDescriptor, 5, false, 1800, true, "N\x82ve\x9A", "",
                 3, 38400, 50});
  }
  c.push_back({"ENiGMA DOOR.SYS, 52 lines", Join(DoorSys52(), "\r\n"), Caller::kStdio, -1, false, 15360, true,
               "Night Owl", "Harbour Town", 5, 57600, 80});
  {
    // Synchronet: the DTE rate on line 2, the 31-line form (no alias: the
    // full name stands for it) padded with 21 empty lines.
    auto l = DoorSys52();
    l[1] = "115200";
    l[19] = "ng";
    l.resize(31);
    for (int i = 0; i < 21; ++i) l.push_back("");
    c.push_back({"Synchronet DOOR.SYS, 31 lines and padding", Join(l, "\n"), Caller::kStdio, -1, false, 15360, false,
                 "Rosalind Quay", "Harbour Town", 5, 115200, 80});
  }
  {
    auto l = DoorSys52();
    l[0] = "COM0:";
    l[19] = "7E";
    l.resize(20);  // the lines after the graphics mode are optional
    c.push_back({"local DOOR.SYS, 20 lines", Join(l, "\n"), Caller::kLocal, -1, false, 15360, false, "Rosalind Quay",
                 "Harbour Town", 5, 57600, 80});
  }
  return c;
}

TEST(DropFileTest, EachBbsAsItWritesThem) {
  for (const Good& g : GoodCases()) {
    SCOPED_TRACE(g.name);
    auto r = ParseDropFile(g.bytes);
    // gtest builds the streamed message only when the check fails, and then the variant holds the
    // error, so std::get does not throw. The ASSERT leaves the test at once, so rows after a file
    // that fails to parse do not run.
    ASSERT_TRUE(std::holds_alternative<DropFile>(r)) << std::get<DropFileError>(r).line << ": "
                                                     << std::get<DropFileError>(r).text;
    const DropFile& d = std::get<DropFile>(r);
    EXPECT_EQ(d.caller, g.caller);
    EXPECT_EQ(d.descriptor, g.descriptor);
    EXPECT_EQ(d.needs_socket, g.needs_socket);
    EXPECT_EQ(d.seconds_left, g.seconds);
    EXPECT_EQ(d.ansi, g.ansi);
    EXPECT_EQ(d.alias, g.alias);
    EXPECT_EQ(d.location, g.location);
    EXPECT_EQ(d.node, g.node);
    EXPECT_EQ(d.baud, g.baud);
    EXPECT_EQ(d.security, g.security);
  }
}

struct Bad {
  const char* name;
  std::string bytes;
  // Counted from 1; 0 where the fault belongs to the file as a whole, as with one that is too
  // large.
  int line;
  const char* says;
};

std::vector<Bad> BadCases() {
  std::vector<Bad> c;
  auto with = [](int n, const std::string& v) {
    auto l = Door32("2", "5");
    l[static_cast<std::size_t>(n - 1)] = v;
    return Join(l, "\n");
  };
  auto cut = [](std::vector<std::string> l, std::size_t n) {
    l.resize(n);
    return Join(l, "\r\n");
  };
  c.push_back({"empty", "", 1, "empty"});
  c.push_back({"blank lines only", "\r\n \n\n", 1, "empty"});
  c.push_back({"cut short", cut(Door32("2", "5"), 8), 9, "missing (the minutes left): the DOOR32.SYS ends after line 8"});
  c.push_back({"no node", cut(Door32("2", "5"), 10), 11, "missing (the node number)"});
  c.push_back({"minutes not a number", with(9, "lots"), 9, "'lots' is not a number (the minutes left)"});
  c.push_back({"node not a number", with(11, "3a"), 11, "'3a' is not a number (the node number)"});
  c.push_back({"handle not a number", with(2, "five"), 2, "not a number (the comm handle)"});
  c.push_back({"node 0", with(11, "0"), 11, "the node number 0 is not 1 to 255"});
  c.push_back({"node 256", with(11, "256"), 11, "is not 1 to 255"});
  c.push_back({"comm type 3", with(1, "3"), 1, "the comm type 3 is not 0 to 2"});
  c.push_back({"emulation 7", with(10, "7"), 10, "the emulation 7 is not 0 to 4"});
  c.push_back({"negative minutes", with(9, "-5"), 9, "is not 0 to"});
  // Twenty nines do not fit in 64 bits; the value must be refused, not wrapped into some other
  // time.
  c.push_back({"huge number", with(9, "99999999999999999999"), 9, "is not a number"});
  c.push_back({"no alias", with(7, "  "), 7, "no alias"});
  c.push_back({"serial without a device", Join(Door32("1", "-1"), "\n"), 2, "needs the device's descriptor"});
  c.push_back({"neither format", "hello\nworld\n", 1, "'hello' is neither a DOOR32.SYS comm type"});
  c.push_back({"binary", "2\n5\n38" + std::string(1, '\0') + "400\n" + std::string(20, '\x01'), 3, "not text (a byte 00h)"});
  c.push_back({"huge", std::string(bridge::kMaxDropFileBytes + 1, '2'), 0, "larger than 64 KiB"});
  {
    auto l = DoorSys52();
    l[19] = "RIP";
    c.push_back({"DOOR.SYS graphics mode", Join(l, "\n"), 20, "'RIP' is not a graphics mode (GR, NG or 7E)"});
  }
  c.push_back({"DOOR.SYS cut short", cut(DoorSys52(), 15), 18, "missing (the seconds left): the DOOR.SYS ends"});
  {
    auto l = DoorSys52();
    l[9] = "";
    l[35] = "";
    c.push_back({"DOOR.SYS without a name", Join(l, "\n"), 36, "no alias or user name"});
  }
  return c;
}

TEST(DropFileTest, EachFaultNamesItsLine) {
  for (const Bad& b : BadCases()) {
    SCOPED_TRACE(b.name);
    auto r = ParseDropFile(b.bytes);
    ASSERT_TRUE(std::holds_alternative<DropFileError>(r));
    const DropFileError& e = std::get<DropFileError>(r);
    EXPECT_EQ(e.line, b.line) << e.text;
    EXPECT_NE(e.text.find(b.says), std::string::npos) << e.text;
  }
}

TEST(DropFileTest, AFaultAfterTheLinesThatPlaceTheCallerStillPlacesThem) {
  auto l = Door32("2", "5");
  l[8] = "soon";
  auto r = ParseDropFile(Join(l, "\n"));
  ASSERT_TRUE(std::holds_alternative<DropFileError>(r));
  const DropFileError& e = std::get<DropFileError>(r);
  EXPECT_TRUE(e.caller_known);
  EXPECT_EQ(e.where.caller, Caller::kDescriptor);
  EXPECT_EQ(e.where.descriptor, 5);
  // A fault in the line that would place the caller leaves the caller unknown.
  l = Door32("2", "x");
  auto r2 = ParseDropFile(Join(l, "\n"));
  ASSERT_TRUE(std::holds_alternative<DropFileError>(r2));
  EXPECT_FALSE(std::get<DropFileError>(r2).caller_known);
}

}  // namespace
