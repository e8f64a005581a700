// The BBS's record images: fields at their fixed offsets (little-endian
// integers, IEEE doubles, length-prefixed texts) and every other byte carried
// unchanged through a read and a write.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "records/config_record.h"
#include "records/door_record.h"
#include "records/node_record.h"
#include "records/record_io.h"
#include "rtl/halt.h"
#include "support/program_end.h"
#include "support/temp_dir.h"
#include "support/fresh_machine.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Fills n bytes by a fixed formula, so the same seed gives the same text again. With seed 1, byte
// 0 is 1 and byte 1 is 132. Multiplying by 131 alone would repeat after 256 bytes; mixing in i >>
// 3 makes bytes 256 apart differ, so a block shifted by that much fails the comparison.
std::string Pattern(std::size_t n, int seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) ^ (i >> 3));
  return s;
}

class RecordsTest : public testing::Test {
 protected:
  // Maps drive C to the test's temporary folder, so a DOS path such as C:\NODE.1 and the host path
  // dir / "NODE.1" name the same file. The empty log sink keeps the fatal error report out of the
  // test output.
  void SetUp() override {
    pc::MachineConfig config;
    config.drives = {{'C', dir.path()}};
    testing_support::FreshMachine(config);
    pc::M().SetLogSink([](std::string_view) {});
  }

  // Takes an image from the host file through ReadRecord and back through WriteRecord. The seed
  // differs for each record type, so their contents differ too.
  template <typename Image>
  void RoundTrip(const std::string& name, int seed) {
    std::string original = Pattern(Image::kSize, seed);
    WriteFile(dir / name, original);
    Image image;
    records::ReadRecord("C:\\" + name, rtl::OpenMode::kReadWrite, image);
    EXPECT_EQ(std::memcmp(image.bytes.data(), original.data(), Image::kSize), 0);
    // Emptying the file first means the last comparison can succeed only on bytes that WriteRecord
    // put there, not on what was left from the setup.
    WriteFile(dir / name, "");
    // The drive letter is lower case here and upper case in the read: both must reach the same
    // file.
    records::WriteRecord("c:\\" + name, image);
    EXPECT_EQ(ReadFile(dir / name), original) << name;
  }

  TempDir dir;
};

TEST_F(RecordsTest, UnknownBytesSurviveAReadAndAWrite) {
  RoundTrip<records::ConfigRecord>("CONFIG.1", 1);
  RoundTrip<records::DoorRecord>("VHDOOR.1", 2);
  RoundTrip<records::NodeRecord>("NODE.1", 3);
}

TEST_F(RecordsTest, ReadTakesOnlyTheRecordsBytesOfALongerFile) {
  // 1453 is the size of the door record, followed by 50 bytes that the read must leave alone
  // without treating the longer file as an error.
  std::string original = Pattern(1453 + 50, 9);
  WriteFile(dir / "VHDOOR.3", original);
  records::DoorRecord d;
  records::ReadRecord("C:\\VHDOOR.3", rtl::OpenMode::kReadWrite, d);
  EXPECT_EQ(std::memcmp(d.bytes.data(), original.data(), 1453), 0);
}

TEST_F(RecordsTest, AShortFileIsFatalError100) {
  WriteFile(dir / "CONFIG.1", std::string(9999, 'x'));
  records::ConfigRecord c;
  // ReadRecord has no error result to check: a short file ends the program, and ExitCodeOf runs
  // the call and hands back the exit code.
  EXPECT_EQ(testing_support::ExitCodeOf(
                [&] { records::ReadRecord("C:\\CONFIG.1", rtl::OpenMode::kReadWriteDenyNone, c); }),
            100);
}

// The little-endian bytes of v.
std::vector<std::uint8_t> Le32(std::int32_t v) {
  // The shifts work on the unsigned value, so negative numbers split cleanly: -2 becomes FE FF FF
  // FF.
  auto u = static_cast<std::uint32_t>(v);
  return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u >> 16),
          static_cast<std::uint8_t>(u >> 24)};
}

// Copies n raw bytes starting at off. There is no range check, so off + n must not exceed N.
template <std::size_t N>
std::vector<std::uint8_t> At(const records::ByteImage<N>& r, std::size_t off, std::size_t n) {
  return std::vector<std::uint8_t>(r.bytes.begin() + off, r.bytes.begin() + off + n);
}

// Reads a text straight from the image, its length byte at off and its characters from off + 1, so
// the setters are checked without relying on the getters. The length is taken as it stands, with
// no cut to a field size.
template <std::size_t N>
std::vector<std::uint8_t> Text(const records::ByteImage<N>& r, std::size_t off) {
  return At(r, off + 1, r.bytes[off]);
}

std::vector<std::uint8_t> Bytes(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

// Goes one way at a time: setters against raw bytes first, then raw bytes against getters. A
// setter and getter that shared the same wrong offset would pass a plain set-and-get test, but not
// this one.
TEST(DoorRecordTest, FieldsAtTheirOffsets) {
  records::DoorRecord d;
  d.SetHandle("Night Owl");
  d.SetLocation("Harbour Town");
  d.SetConfAccess("abc");
  d.SetRelayLong1(-2);
  d.SetSecLevel(200);
  d.SetUploadCount(0x01020304);
  d.SetDownloadCount(40);
  d.SetUploadAmount(2048.5);
  d.SetDownloadAmount(-1.0);
  d.SetTimeLeftSecs(3600);
  d.SetRelayLong2(2002);
  d.SetRelayByte(7);
  d.SetEmulation("ANS");
  d.SetBaud(28800);
  d.SetHidden(1);
  EXPECT_EQ(d.bytes[0], 9);
  EXPECT_EQ(Text(d, 0), Bytes("Night Owl"));
  EXPECT_EQ(Text(d, 31), Bytes("Harbour Town"));
  EXPECT_EQ(Text(d, 202), Bytes("abc"));
  EXPECT_EQ(At(d, 206, 4), Le32(-2));
  EXPECT_EQ(d.bytes[214], 200);
  // All four bytes differ, so a wrong byte order can't go unnoticed.
  EXPECT_EQ(At(d, 227, 4), (std::vector<std::uint8_t>{4, 3, 2, 1}));
  EXPECT_EQ(At(d, 231, 4), Le32(40));
  // 2048.5 = 40A0 0100 0000 0000h, stored low byte first.
  EXPECT_EQ(At(d, 235, 8), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0x01, 0xA0, 0x40}));
  // -1.0 is BFF0 0000 0000 0000h, so the sign and exponent land in the last two bytes.
  EXPECT_EQ(At(d, 243, 8), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0xF0, 0xBF}));
  EXPECT_EQ(At(d, 368, 4), Le32(3600));
  EXPECT_EQ(At(d, 384, 4), Le32(2002));
  EXPECT_EQ(d.bytes[525], 7);
  EXPECT_EQ(Text(d, 761), Bytes("ANS"));
  EXPECT_EQ(At(d, 1114, 4), Le32(28800));
  EXPECT_EQ(d.bytes[1119], 1);

  // And read back from raw bytes.
  records::DoorRecord r;
  // Copying just the bytes shows that these getters need nothing else from the first record.
  r.bytes = d.bytes;
  EXPECT_EQ(r.Handle(), "Night Owl");
  EXPECT_EQ(r.UploadCount(), 0x01020304);
  EXPECT_EQ(r.UploadAmount(), 2048.5);
  EXPECT_EQ(r.DownloadAmount(), -1.0);
  EXPECT_EQ(r.RelayLong1(), -2);
  EXPECT_EQ(r.TimeLeftSecs(), 3600);
}

TEST(DoorRecordTest, FlagsAreNonZeroBytesAndStoreOne) {
  struct Flag {
    std::size_t off;
    bool (records::DoorRecord::*get)() const;
  };
  // Pairs each flag's offset with its getter, so a new flag needs one more row here.
  const Flag flags[] = {{737, &records::DoorRecord::SysopChatted}, {740, &records::DoorRecord::CarrierLost},
                        {754, &records::DoorRecord::FlagS},        {755, &records::DoorRecord::FlagC},
                        {756, &records::DoorRecord::StatusBarOn},  {757, &records::DoorRecord::CaptureOn},
                        {758, &records::DoorRecord::FlagF},        {760, &records::DoorRecord::PageAlert},
                        {765, &records::DoorRecord::LocalSession}};
  for (const Flag& f : flags) {
    records::DoorRecord d;
    EXPECT_FALSE((d.*f.get)()) << f.off;
    // 0x80 has its lowest bit clear and isn't 1, so a getter that tested bit 0 or compared with 1
    // would fail.
    d.bytes[f.off] = 0x80;
    EXPECT_TRUE((d.*f.get)()) << f.off;
    d.SetFlag(f.off, false);
    EXPECT_EQ(d.bytes[f.off], 0) << f.off;
    d.SetFlag(f.off, true);
    EXPECT_EQ(d.bytes[f.off], 1) << f.off;
    // Only this byte changed.
    records::DoorRecord expect;
    expect.bytes[f.off] = 1;
    EXPECT_TRUE(d == expect) << f.off;
  }
}

TEST(DoorRecordTest, TextsLongerThanTheirFieldAreCutAndNeighboursKept) {
  records::DoorRecord d;
  // A filler other than zero makes any stray write, including zero padding, visible in the bytes
  // around the fields.
  d.bytes.fill(0xCC);
  d.SetHandle(std::string(40, 'h'));
  // The handle has 30 characters in bytes 1 to 30, so 10 of the 40 are dropped; the next field
  // starts at 31.
  EXPECT_EQ(d.bytes[0], 30);
  EXPECT_EQ(d.bytes[31], 0xCC);  // the location's length byte is untouched
  d.SetEmulation("");
  EXPECT_EQ(d.bytes[761], 0);
  EXPECT_EQ(d.bytes[762], 0xCC);  // characters past the length are left
  // A length byte larger than the field reads at most the field.
  d.bytes[761] = 200;
  // The field's three characters are bytes 762 to 764. Byte 765 is already the LocalSession flag,
  // which an uncut read would take in as text.
  EXPECT_EQ(d.Emulation().size(), 3u);
}

TEST(ConfigRecordTest, FieldsAtTheirOffsets) {
  records::ConfigRecord c;
  c.SetNodeFilesDir("C:\\BBS\\NODES");
  c.SetCaptureDir("C:\\BBS\\CAP");
  c.SetPortIrq(5);
  c.SetPortVector("11");
  c.SetPortBase("$2F8");
  c.SetComPort(2);
  c.SetNodeCount(12);
  c.SetStatusFore(14);
  c.SetStatusBack(1);
  c.SetAlertFore(12);
  c.SetLocalNoColor(1);
  c.SetSysopMacro(0, "first");
  // Macros count from 0 and lie 66 bytes apart, so number 19 starts at 2313 + 66 * 19 = 3567.
  c.SetSysopMacro(19, "last");
  EXPECT_EQ(Text(c, 174), Bytes("C:\\BBS\\NODES"));
  EXPECT_EQ(Text(c, 723), Bytes("C:\\BBS\\CAP"));
  EXPECT_EQ(c.bytes[845], 5);
  EXPECT_EQ(Text(c, 846), Bytes("11"));
  EXPECT_EQ(Text(c, 850), Bytes("$2F8"));
  EXPECT_EQ(c.bytes[857], 2);
  EXPECT_EQ(c.bytes[1539], 12);
  EXPECT_EQ(c.bytes[1546], 14);
  EXPECT_EQ(c.bytes[1547], 1);
  EXPECT_EQ(c.bytes[1548], 12);
  EXPECT_EQ(c.bytes[1553], 1);
  EXPECT_EQ(Text(c, 2313), Bytes("first"));
  EXPECT_EQ(Text(c, 2313 + 66 * 19), Bytes("last"));
  EXPECT_EQ(c.SysopMacro(19), "last");
  // Macro 1 was never set and lies right after macro 0, so it must still read as empty.
  EXPECT_EQ(c.SysopMacro(1), "");
}

TEST(ConfigRecordTest, NodeFilesDirReadsUpTo255Characters) {
  records::ConfigRecord c;
  std::string dir(255, 'd');
  c.SetNodeFilesDir(dir);
  // 255 is the most a single length byte can state, so the text can't be longer even though its
  // region has room.
  EXPECT_EQ(c.bytes[174], 255);
  EXPECT_EQ(c.NodeFilesDir(), dir);
  EXPECT_EQ(c.bytes[845], 0);  // still inside its 549-byte region
}

// The two relay numbers stand in the opposite order to the door record: here RelayLong2 is at 97
// and RelayLong1 at 101. Their different values would expose a swap, as would those of the two
// baud rates.
TEST(NodeRecordTest, FieldsAtTheirOffsets) {
  records::NodeRecord n;
  n.SetHandle("Quill");
  n.SetLocation("Lower Fenwick");
  n.SetConnectBaud(28800);
  n.SetInitBaud(19200);
  n.SetRelayByte(7);
  n.SetAction(33);
  n.SetActionText(std::string(25, 'a'));
  n.SetTimeLeftSecs(-5);
  n.SetRelayLong2(2002);
  n.SetRelayLong1(1001);
  n.SetHidden(2);
  EXPECT_EQ(Text(n, 0), Bytes("Quill"));
  EXPECT_EQ(Text(n, 31), Bytes("Lower Fenwick"));
  EXPECT_EQ(At(n, 62, 4), Le32(28800));
  EXPECT_EQ(At(n, 66, 4), Le32(19200));
  EXPECT_EQ(n.bytes[70], 7);
  EXPECT_EQ(n.bytes[71], 33);
  // The length byte at 72 and 20 characters end at byte 92, just before the time left at 93.
  EXPECT_EQ(n.bytes[72], 20);  // cut to its 20 characters
  EXPECT_EQ(At(n, 93, 4), Le32(-5));
  EXPECT_EQ(At(n, 97, 4), Le32(2002));
  EXPECT_EQ(At(n, 101, 4), Le32(1001));
  EXPECT_EQ(n.bytes[105], 2);
}

}  // namespace
