// The door kit's start-up and shutdown: every start-up failure with its
// screen, diagnostics line and exit code; the session state a successful
// start leaves; the port calls of a non-local session; the cursor placement;
// shutdown's write-back of the door record.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "display/local_window.h"
#include "display/output.h"
#include "pc/machine.h"
#include "records/record_io.h"
#include "rtl/halt.h"
#include "rtl/heap.h"
#include "serial/port_ops.h"
#include "serial/port_record.h"
#include "session/clock.h"
#include "session/kit.h"
#include "session/shutdown.h"
#include "session/startup.h"
#include "support/program_end.h"
#include "support/temp_dir.h"
#include "tools/bbs_builder.h"
#include "support/fresh_machine.h"
#include "support/screen_rows.h"

namespace {

using testing_support::RowText;

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// The machine's clock counts in microseconds, so 10 * 3600 * kSecond in Boot starts the day at ten
// in the morning.
constexpr std::uint64_t kSecond = 1000000;
// One byte in code page 437, the square in front of the kit's messages. Screen rows and log lines
// are compared as raw bytes, so it must not become UTF-8 here.
const std::string kBullet = "\xFE";
// As wide as the banner, whose 75 characters ExpectErrorScreen checks as well.
const std::string kRule(75, '-');

// ---- A scripted serial driver: records the calls the kit makes.

struct FakeDriver {
  // One text per call, in call order with numbers in decimal. Tests compare the whole list, so an
  // extra, missing or swapped call fails them.
  std::vector<std::string> calls;
  serial::PortRecord port;
  int init_calls = 0;
  int fail_init_at = 0;  // the InitPort call (1-based) that fails, 0: none
  std::uint16_t fail_status = 0;
  // The lines as SetModem last left them. GetModem reads them back, so kit code that changes one
  // line and keeps the other sees consistent values.
  bool dtr = false, rts = false;
};
// The operations below are lambdas without captures and can reach only static state, hence one
// shared driver. It outlives each test, so InstallFakeDriver has to reset it.
FakeDriver& Fake() {
  static FakeDriver f;
  return f;
}

// Call this after Boot, which runs serial::InitPortTable, and set fail_init_at or fail_status only
// afterwards, since the reset here wipes them.
void InstallFakeDriver() {
  Fake() = FakeDriver{};
  Fake().port.Options = serial::DefaultPortOptions;
  auto& ops = serial::Table().ops;
  ops.SetPortResources = [](std::uint8_t index, std::uint16_t base, std::uint8_t irq, std::uint8_t vector) {
    Fake().calls.push_back("SetPortResources " + std::to_string(index) + " " + std::to_string(base) + " " +
                           std::to_string(irq) + " " + std::to_string(vector));
    serial::PortStatus() = 0;
  };
  ops.InitPort = [](serial::PortRef& p, std::uint8_t index, std::uint16_t in, std::uint16_t out) {
    Fake().calls.push_back("InitPort " + std::to_string(index) + " " + std::to_string(in) + " " +
                           std::to_string(out));
    // The count goes up before the comparison, so the first call is number 1 and a fail_init_at of
    // 0 matches no call. With 2, the first open succeeds and the second hands back a null port
    // with fail_status.
    if (++Fake().init_calls == Fake().fail_init_at) {
      p = nullptr;
      serial::PortStatus() = Fake().fail_status;
      return;
    }
    // Each successful open restores the default options. A change the kit made after the first
    // open is therefore lost at the second, and the kit must make it again.
    Fake().port.Options = serial::DefaultPortOptions;
    p = &Fake().port;
    serial::PortStatus() = 0;
  };
  ops.DonePort = [](serial::PortRef& p) {
    // The text tells a close of an open port from a close of a null one, so a doubled close shows
    // up in the call list.
    Fake().calls.push_back(p ? "DonePort" : "DonePort (empty)");
    p = nullptr;
    serial::PortStatus() = 0;
  };
  ops.SetLine = [](serial::PortRef, std::int32_t baud, std::uint8_t parity, std::uint8_t data, std::uint8_t stop) {
    Fake().calls.push_back("SetLine " + std::to_string(baud) + " " + std::to_string(parity) + " " +
                           std::to_string(data) + " " + std::to_string(stop));
    serial::PortStatus() = 0;
  };
  // Not recorded: the expected call lists hold no entry for reading the modem lines.
  ops.GetModem = [](serial::PortRef, bool& dtr, bool& rts) {
    dtr = Fake().dtr;
    rts = Fake().rts;
    serial::PortStatus() = 0;
  };
  ops.SetModem = [](serial::PortRef, bool dtr, bool rts) {
    Fake().dtr = dtr;
    Fake().rts = rts;
    // Bit 0 follows DTR and bit 1 follows RTS, while 0x08 is set in either case. DTR alone gives
    // 0x09, both lines give 0x0B.
    Fake().port.McrShadow = static_cast<std::uint8_t>(0x08 | (dtr ? 0x01 : 0) | (rts ? 0x02 : 0));
    // The first digit is DTR and the second RTS. The options are taken at the moment of the call,
    // which lets a test see whether they were changed before the lines went up.
    Fake().calls.push_back(std::string("SetModem ") + (dtr ? "1" : "0") + (rts ? "1" : "0") + " options " +
                           std::to_string(Fake().port.Options));
    serial::PortStatus() = 0;
  };
  ops.BufferCounts = [](serial::PortRef p, std::uint16_t& in_free, std::uint16_t& out_free, std::uint16_t& in_used,
                        std::uint16_t& out_used) {
    // Both buffers look empty with room to spare, so kit code that looks at the counts finds no
    // output left to send and no input waiting.
    in_free = out_free = 1000;
    in_used = out_used = 0;
    (void)p;
  };
}

// ---- The fixture: a BBS tree under drive C and a fresh machine.

class StartupTest : public testing::Test {
 protected:
  // Only folders are made on disk here. A test first adjusts config, door, env and args, then
  // writes the files it wants present, then calls Boot and Start.
  void SetUp() override {
    std::filesystem::create_directories(root / "BBS/NODES");
    std::filesystem::create_directories(root / "BBS/CAPTURE");
    config = bbs::DemoConfig("C:\\BBS\\NODES", "C:\\BBS\\CAPTURE", 8);
    door = bbs::DemoDoor();  // a local session with the status bar on
    env = {{"SYSTEM", "C:\\BBS"}};
    args = {"1"};
  }
  // Runs the exit procedures for tests that start a session without shutting it down. They close a
  // capture file that is still open before the temporary folder goes away.
  void TearDown() override { rtl::RunExitProcs(); }

  // The node number appears only in the file's extension; the contents are the same for any node.
  void WriteConfig(int node = 1) { bbs::WriteImage(root / ("BBS/CONFIG." + std::to_string(node)), config); }
  void WriteDoor(int node = 1) { bbs::WriteImage(root / ("BBS/NODES/VHDOOR." + std::to_string(node)), door); }
  void WriteTree() {
    WriteConfig();
    WriteDoor();
  }

  // Takes env and args as they are now, so set them first. A second call in one test acts as a
  // restart: the machine is new, but the files under root stay.
  void Boot(int rows = 25) {
    pc::MachineConfig mc;
    mc.env = env;
    mc.args = args;
    mc.drives = {{'C', root.path()}};
    mc.cwd = root.path();
    mc.rows = rows;
    mc.start_of_day_micros = 10 * 3600 * kSecond;
    testing_support::FreshMachine(mc);
    // The log belongs to the fixture and is not emptied by a new Boot. Tests therefore look at the
    // last entry, or clear the log themselves.
    pc::M().SetLogSink([this](std::string_view l) { log.emplace_back(l); });
    serial::InitPortTable();
  }

  // Runs the kit's initialisation; the exit code it ended the program with,
  // or -1 when it returned (the session is ready).
  int Start() {
    return testing_support::ExitCodeOf([] { session::KitInit(); });
  }
  // Gives -1 when DoorShutdown returned normally, otherwise the exit code it ended the program
  // with, as Start does for KitInit.
  int Shutdown() {
    return testing_support::ExitCodeOf([] { session::DoorShutdown(); });
  }

  // The video cursor counts from 0 while the tests and RowText count from 1, so both helpers add
  // one and PlaceCursor takes it off again.
  int CursorRow() { return pc::M().video.cursor_row() + 1; }
  int CursorCol() { return pc::M().video.cursor_col() + 1; }
  // Takes column first, but SetCursor wants the row first, so the arguments change places.
  void PlaceCursor(int col, int row) { pc::M().video.SetCursor(row - 1, col - 1); }

  // The screen of a start-up failure: banner, rule, the message's lines.
  void ExpectErrorScreen(const std::vector<std::string>& message) {
    EXPECT_EQ(RowText(1), session::kKitBanner);
    EXPECT_EQ(RowText(1).size(), 75u);
    EXPECT_EQ(RowText(2), kRule);
    for (std::size_t i = 0; i < message.size(); ++i) EXPECT_EQ(RowText(static_cast<int>(3 + i)), message[i]);
    // The row after the message must be blank and hold the cursor at column 1. A message of one
    // line sits on row 3 and leaves the cursor on row 4.
    EXPECT_EQ(RowText(static_cast<int>(3 + message.size())), "");
    EXPECT_EQ(CursorRow(), static_cast<int>(3 + message.size()));
    EXPECT_EQ(CursorCol(), 1);
  }

  // Declared first and so destroyed last: the folder outlives the other members.
  TempDir root;
  records::ConfigRecord config;
  records::DoorRecord door;
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> args;
  std::vector<std::string> log;
};

// ---- Failures

TEST_F(StartupTest, NoArgumentShowsUsageAndDoesNotLookAtTheEnvironment) {
  args = {};
  // With SYSTEM missing too, the usage text can only appear if the argument is checked before the
  // environment.
  env = {};
  Boot();
  // Old text and a cursor in mid-screen prove that the failure screen clears everything and starts
  // at row 1, wherever the cursor was.
  pc::M().crt.Write("left over");
  PlaceCursor(30, 12);
  EXPECT_EQ(Start(), 0);
  ExpectErrorScreen({"Usage  : DOORNAME <Node Number>"});
  for (int r = 5; r <= 25; ++r) EXPECT_EQ(RowText(r), "") << r;  // the screen was cleared
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "Usage  : DOORNAME <Node Number>");
}

class InvalidNodeTest : public StartupTest, public testing::WithParamInterface<const char*> {};

TEST_P(InvalidNodeTest, IsReported) {
  // Node 1's files all exist, so the argument alone can cause the failure.
  WriteTree();
  args = {GetParam()};
  Boot();
  EXPECT_EQ(Start(), 0);
  ExpectErrorScreen({kBullet + " Invalid Node Number!"});
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), kBullet + " Invalid Node Number!");
}

// The range ends at 255: both 256 and its hexadecimal form $100 are refused. A trailing blank is
// refused as well, although AcceptedNodeTest shows that leading blanks pass.
INSTANTIATE_TEST_SUITE_P(Arguments, InvalidNodeTest,
                         testing::Values("0", "256", "-1", "1x", "", "x", "$100", "1 ", "99999999999"));

struct AcceptedNode {
  const char* arg;
  const char* number;
};

class AcceptedNodeTest : public StartupTest, public testing::WithParamInterface<AcceptedNode> {};

TEST_P(AcceptedNodeTest, GoesOnToTheConfigurationFile) {
  // No CONFIG file for the node: the message shows the number taken.
  args = {GetParam().arg};
  Boot();
  EXPECT_EQ(Start(), 0);
  // Two backslashes appear on the screen because SystemDir already ends in one and the file name
  // is joined with another.
  ExpectErrorScreen({kBullet + " File Not Found: C:\\BBS\\\\CONFIG." + GetParam().number});
}

INSTANTIATE_TEST_SUITE_P(Arguments, AcceptedNodeTest,
                         testing::Values(AcceptedNode{"255", "255"}, AcceptedNode{"$0A", "10"},
                                         AcceptedNode{"$ff", "255"}, AcceptedNode{"  7", "7"},
                                         AcceptedNode{"+3", "3"}, AcceptedNode{"007", "7"}));

TEST_F(StartupTest, OnlyTheFirst80CharactersOfTheArgumentCount) {
  // The 79 zeros and the 7 fill the 80 characters, so the x is the 81st and is dropped. If it
  // counted, the number would be invalid instead of 7.
  args = {std::string(79, '0') + "7" + "x"};
  Boot();
  EXPECT_EQ(Start(), 0);
  EXPECT_EQ(RowText(3), kBullet + " File Not Found: C:\\BBS\\\\CONFIG.7");
}

TEST_F(StartupTest, OnlyTheFirstArgumentCounts) {
  WriteTree();
  args = {"1", "junk"};
  Boot();
  EXPECT_EQ(Start(), -1);
  EXPECT_EQ(session::Kit().NodeNumber, 1);
}

TEST_F(StartupTest, SystemUnsetOrEmpty) {
  const std::vector<std::string> message = {
      kBullet + " You Must have enviroment SYSTEM set to point to your bbs path!",
      kBullet + " Example: SET SYSTEM=C:\\BBS\\"};
  for (auto e : {std::vector<std::pair<std::string, std::string>>{},
                 std::vector<std::pair<std::string, std::string>>{{"SYSTEM", ""}}}) {
    WriteTree();
    env = e;
    // Clears the first round's entry, so the check below cannot pass on a message left from it.
    log.clear();
    Boot();
    EXPECT_EQ(Start(), 0);
    ExpectErrorScreen(message);
    ASSERT_FALSE(log.empty());
    // The screen shows two rows, but the log gets both lines as one entry joined by CR LF.
    EXPECT_EQ(log.back(), message[0] + "\r\n" + message[1]);
  }
}

TEST_F(StartupTest, SystemWithOrWithoutBackslashGivesTheSamePath) {
  for (const char* system : {"C:\\BBS", "C:\\BBS\\", "c:\\bbs"}) {
    env = {{"SYSTEM", system}};
    args = {"9"};
    Boot();
    EXPECT_EQ(Start(), 0) << system;
    EXPECT_EQ(RowText(3), kBullet + " File Not Found: C:\\BBS\\\\CONFIG.9") << system;
    EXPECT_EQ(session::Kit().SystemDir.back(), '\\');
  }
  // The same three spellings again, now with the files in place: the path with the doubled
  // backslash must also open, not just read the same in the message.
  WriteTree();
  args = {"1"};
  for (const char* system : {"C:\\BBS", "C:\\BBS\\", "c:\\bbs"}) {
    env = {{"SYSTEM", system}};
    Boot();
    EXPECT_EQ(Start(), -1) << system;
    EXPECT_EQ(session::Config(), config) << system;
  }
}

TEST_F(StartupTest, SystemNameIsMatchedWithoutCase) {
  WriteTree();
  env = {{"System", "C:\\BBS"}};
  Boot();
  EXPECT_EQ(Start(), -1);
  EXPECT_EQ(session::Kit().SystemDir, "C:\\BBS\\");
}

TEST_F(StartupTest, SystemDirIsCutTo80Characters) {
  std::string long_dir = "C:\\" + std::string(85, 'D');
  env = {{"SYSTEM", long_dir}};
  Boot();
  EXPECT_EQ(Start(), 0);
  // 80 characters and no room left for the backslash.
  EXPECT_EQ(session::Kit().SystemDir, long_dir.substr(0, 80));
  // The bullet and the words before the path take 18 columns, so 62 characters of the path fill
  // the 80-column row. The file name would come later and does not show on this row.
  EXPECT_EQ(RowText(3), kBullet + " File Not Found: " + long_dir.substr(0, 62));
}

TEST_F(StartupTest, MissingDoorRecordIsReportedWithTheNodeFilesDirUpperCased) {
  // The lower-case folder comes back in upper case in the message. Unlike the CONFIG path, this
  // one has a single backslash before the file name.
  config.SetNodeFilesDir("c:\\bbs\\nodes");
  WriteConfig();
  Boot();
  EXPECT_EQ(Start(), 0);
  ExpectErrorScreen({kBullet + " File Not Found: C:\\BBS\\NODES\\VHDOOR.1"});
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), kBullet + " File Not Found: C:\\BBS\\NODES\\VHDOOR.1");
}

TEST_F(StartupTest, DoorRecordIsLookedForOnlyWhenTheConfigurationExists) {
  Boot();  // neither file
  EXPECT_EQ(Start(), 0);
  EXPECT_EQ(RowText(3), kBullet + " File Not Found: C:\\BBS\\\\CONFIG.1");
}

TEST_F(StartupTest, AFolderIsNotAConfigurationFile) {
  std::filesystem::create_directories(root / "BBS/CONFIG.1");
  Boot();
  EXPECT_EQ(Start(), 0);
  EXPECT_EQ(RowText(3), kBullet + " File Not Found: C:\\BBS\\\\CONFIG.1");
}

TEST_F(StartupTest, ShortConfigurationIsFatalError100) {
  WriteFile(root / "BBS/CONFIG.1", std::string(9999, 'c'));
  WriteDoor();
  Boot();
  EXPECT_EQ(Start(), 100);
  ASSERT_FALSE(log.empty());
  // Finding the text at position 0 means the entry starts with it; what follows the prefix is left
  // open.
  EXPECT_EQ(log.back().rfind("Runtime error 100: ", 0), 0u) << log.back();
  EXPECT_NE(RowText(1), session::kKitBanner);  // no start-up message
}

TEST_F(StartupTest, ShortDoorRecordIsFatalError100) {
  WriteConfig();
  WriteFile(root / "BBS/NODES/VHDOOR.1", std::string(1452, 'd'));
  Boot();
  EXPECT_EQ(Start(), 100);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().rfind("Runtime error 100: ", 0), 0u) << log.back();
}

TEST_F(StartupTest, ConfigurationLongerThanTheRecordIsReadInPart) {
  std::string bytes(reinterpret_cast<const char*>(config.bytes.data()), config.bytes.size());
  // Extra bytes at the end are no error, while a file that is too short ends the program with code
  // 100.
  WriteFile(root / "BBS/CONFIG.1", bytes + "trailing bytes of a newer BBS");
  WriteDoor();
  Boot();
  EXPECT_EQ(Start(), -1);
  EXPECT_EQ(session::Config(), config);
}

TEST_F(StartupTest, NonLocalSessionWithoutADriverFailsToOpenThePort) {
  door.SetFlag(records::DoorRecord::kLocalSession, false);
  WriteTree();
  Boot();
  // No fake driver is installed, so the port table that Boot set up refuses the open. The program
  // still ends with code 0, as for the other reported start-up failures.
  EXPECT_EQ(Start(), 0);
  // Written at the cursor, without banner or clearing.
  EXPECT_EQ(RowText(1), kBullet + " Failed to open port: 8905");
  EXPECT_EQ(RowText(2), "");
  EXPECT_EQ(CursorRow(), 2);
  EXPECT_EQ(CursorCol(), 1);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), kBullet + " Failed to open port: 8905");
  EXPECT_EQ(session::Kit().PortError, 8905);
}

TEST_F(StartupTest, CaptureFolderMissingIsFatal) {
  door.SetFlag(records::DoorRecord::kCaptureOn, true);
  config.SetCaptureDir("C:\\BBS\\NOCAPTURE");
  WriteTree();
  Boot();
  EXPECT_EQ(Start(), 3);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().rfind("Runtime error 3: ", 0), 0u) << log.back();
}

// ---- A successful start

TEST_F(StartupTest, LocalStartLeavesTheSessionReady) {
  WriteTree();
  Boot();
  // Moves the tick count on from its value at boot, so a session mark merely left at that value
  // would not match. The tick count read next must equal all three marks exactly.
  pc::TestClock().Advance(5 * kSecond);
  std::uint32_t before = pc::M().TickCount();
  EXPECT_EQ(Start(), -1);
  EXPECT_TRUE(log.empty());
  auto& kit = session::Kit();
  EXPECT_EQ(kit.NodeNumber, 1);
  EXPECT_EQ(kit.SystemDir, "C:\\BBS\\");
  EXPECT_EQ(session::Config(), config);
  EXPECT_EQ(session::Door(), door);
  EXPECT_EQ(session::Kit().GraphicsMode, "ANS");
  EXPECT_EQ(session::Kit().PortHandle, nullptr);
  EXPECT_EQ(display::Out().ScreenRows, 25);
  // The status bar takes rows 1 and 2, so the window starts at row 3. With the bar off it starts
  // at row 1.
  EXPECT_EQ(display::WindowTop(), 3);
  EXPECT_EQ(display::WindowBottom(), 25);
  EXPECT_EQ(session::SessionClock().SessionStart, before);
  EXPECT_EQ(session::SessionClock().IdleMark, before);
  EXPECT_EQ(session::SessionClock().RefreshMark, before);
  EXPECT_FALSE(session::SessionClock().WarningGiven);
  EXPECT_FALSE(session::Kit().CaptureFile.is_open());
  EXPECT_EQ(session::DoorRecordPath(), "C:\\BBS\\NODES\\VHDOOR.1");
  EXPECT_EQ(session::NodeStatusPath(12), "C:\\BBS\\NODES\\NODE.12");
}

TEST_F(StartupTest, LocalStartUsesNoPortOperation) {
  WriteTree();
  Boot();
  InstallFakeDriver();
  EXPECT_EQ(Start(), -1);
  EXPECT_EQ(Shutdown(), -1);
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(Fake().calls.empty()) << Fake().calls.front();
}

TEST_F(StartupTest, OnlyTheExactTextAnsSelectsAnsi) {
  // The comparison is by exact case and length: "ans" and "AN" both fall back to ASC, as does an
  // empty text.
  for (auto [emulation, mode] : {std::pair{"ANS", "ANS"}, std::pair{"ans", "ASC"}, std::pair{"", "ASC"},
                                 std::pair{"ASC", "ASC"}, std::pair{"AN", "ASC"}}) {
    door.SetEmulation(emulation);
    WriteTree();
    Boot();
    EXPECT_EQ(Start(), -1);
    EXPECT_EQ(session::Kit().GraphicsMode, mode) << emulation;
  }
}

TEST_F(StartupTest, WindowAndScreenRowsFollowTheScreen) {
  door.SetFlag(records::DoorRecord::kStatusBarOn, false);
  WriteTree();
  Boot(43);
  EXPECT_EQ(Start(), -1);
  EXPECT_EQ(display::Out().ScreenRows, 43);
  EXPECT_EQ(display::WindowTop(), 1);
  EXPECT_EQ(display::WindowBottom(), 43);
}

TEST_F(StartupTest, CaptureOnCreatesOrAppendsTheNodesFile) {
  door.SetFlag(records::DoorRecord::kCaptureOn, true);
  WriteConfig(12);
  WriteDoor(12);
  args = {"12"};
  Boot();
  EXPECT_EQ(Start(), -1);
  ASSERT_TRUE(session::Kit().CaptureFile.is_open());
  session::Kit().CaptureFile.Write("first session ");
  EXPECT_EQ(Shutdown(), -1);
  EXPECT_EQ(ReadFile(root / "BBS/CAPTURE/VHCAP12.CAP"), "first session ");

  // A restart over the same tree. The text from the first session must still be in front, so the
  // file is opened for appending when it exists.
  Boot();
  EXPECT_EQ(Start(), -1);
  session::Kit().CaptureFile.Write("second");
  EXPECT_EQ(Shutdown(), -1);
  EXPECT_EQ(ReadFile(root / "BBS/CAPTURE/VHCAP12.CAP"), "first session second");
}

// ---- The serial port of a non-local session

TEST_F(StartupTest, NonLocalStartOpensThePortTwiceAndRaisesDtrAndRts) {
  door.SetFlag(records::DoorRecord::kLocalSession, false);
  door.SetBaud(19200);
  config.SetComPort(2);
  config.SetPortBase("$2F8");
  config.SetPortIrq(3);
  config.SetPortVector("11");
  WriteTree();
  Boot();
  InstallFakeDriver();
  EXPECT_EQ(Start(), -1);
  // Options 77h less 30h = 47h while DTR and RTS go up.
  EXPECT_EQ(Fake().calls, (std::vector<std::string>{"SetPortResources 1 760 3 11", "InitPort 1 2148 4096",
                                                    "SetModem 10 options 71", "SetModem 11 options 71", "DonePort",
                                                    "InitPort 1 1000 1000", "SetLine 19200 0 8 1",
                                                    "SetModem 11 options 71", "SetModem 11 options 71"}));
  EXPECT_EQ(session::Kit().PortHandle, &Fake().port);
  EXPECT_EQ(Fake().port.Options, 0x47);
  EXPECT_EQ(session::Kit().PortSlot, 1);
  EXPECT_EQ(session::Kit().PortError, 0);

  // Drops the start-up calls, so the list that follows holds only what shutdown does: one close,
  // with no modem lines lowered first.
  Fake().calls.clear();
  EXPECT_EQ(Shutdown(), -1);
  EXPECT_EQ(Fake().calls, (std::vector<std::string>{"DonePort"}));
}

struct Resources {
  std::uint8_t com_port;
  const char* base;
  const char* vector;
  // The full text of the first recorded call: index, base, interrupt and vector, all in decimal.
  const char* expected;
};

class PortResourcesTest : public StartupTest, public testing::WithParamInterface<Resources> {};

TEST_P(PortResourcesTest, TextsAreConvertedAndCut) {
  door.SetFlag(records::DoorRecord::kLocalSession, false);
  config.SetComPort(GetParam().com_port);
  config.SetPortBase(GetParam().base);
  config.SetPortVector(GetParam().vector);
  config.SetPortIrq(0);
  WriteTree();
  Boot();
  InstallFakeDriver();
  EXPECT_EQ(Start(), -1);
  // An assertion that stops the test, because the next line indexes the first element.
  ASSERT_FALSE(Fake().calls.empty());
  EXPECT_EQ(Fake().calls[0], GetParam().expected);
}

// Numbers too large for their field keep only the low bits: $103F8 becomes 3F8h, which is 1016,
// and 267 becomes 11. Text that does not convert, such as "760 " or "2F8" without the dollar sign,
// gives 0. COM port 0 less one wraps to 255.
INSTANTIATE_TEST_SUITE_P(
    Config, PortResourcesTest,
    testing::Values(Resources{1, "760", "11", "SetPortResources 0 760 0 11"},
                    Resources{1, "  760", "", "SetPortResources 0 760 0 0"},
                    Resources{1, "760 ", "256", "SetPortResources 0 0 0 0"},
                    Resources{1, "2F8", "$0B", "SetPortResources 0 0 0 11"},
                    Resources{1, "$103F8", "267", "SetPortResources 0 1016 0 11"},
                    Resources{0, "", "", "SetPortResources 255 0 0 0"}));

TEST_F(StartupTest, PortRefusedOnEitherOpen) {
  for (int which : {1, 2}) {
    door.SetFlag(records::DoorRecord::kLocalSession, false);
    WriteTree();
    Boot();
    InstallFakeDriver();
    // Set after the install, which would reset it. Run 1 fails the first open, and run 2 fails the
    // reopening after the first port was closed.
    Fake().fail_init_at = which;
    Fake().fail_status = 12903;
    // The message goes where the cursor stands, so it must turn up on row 5 with row 1 left blank.
    PlaceCursor(1, 5);
    EXPECT_EQ(Start(), 0) << which;
    EXPECT_EQ(RowText(5), kBullet + " Failed to open port: 12903") << which;
    EXPECT_EQ(RowText(1), "") << which;  // no banner
    EXPECT_EQ(session::Kit().PortError, 12903);
  }
}

TEST_F(StartupTest, SetLineRefusalIsNotReported) {
  door.SetFlag(records::DoorRecord::kLocalSession, false);
  door.SetBaud(50);
  WriteTree();
  Boot();
  InstallFakeDriver();
  // Replaces one operation of the installed fake, leaving an error status behind. The start must
  // still succeed, as the kit does not treat a refused line setting as a failure.
  serial::Table().ops.SetLine = [](serial::PortRef, std::int32_t, std::uint8_t, std::uint8_t, std::uint8_t) {
    serial::PortStatus() = 12345;
  };
  EXPECT_EQ(Start(), -1);
  // Only the status bar is on the screen: no message.
  EXPECT_EQ(RowText(1).substr(0, 9), "The Sysop");
  for (int r = 3; r <= 25; ++r) EXPECT_EQ(RowText(r), "") << r;
}

// ---- Where the cursor ends

struct CursorCase {
  bool bar;
  int col, row;          // screen cursor before start-up
  int end_col, end_row;  // after
};

// Column and row count from 1. Each case gives the cursor before the start and the place where the
// screen cursor must end.
class CursorPlacementTest : public StartupTest, public testing::WithParamInterface<CursorCase> {};

TEST_P(CursorPlacementTest, EndsOnTheSameScreenRowOrTheNextLine) {
  const CursorCase& c = GetParam();
  door.SetFlag(records::DoorRecord::kStatusBarOn, c.bar);
  WriteTree();
  Boot();
  PlaceCursor(c.col, c.row);
  EXPECT_EQ(Start(), -1);
  EXPECT_EQ(CursorCol(), c.end_col);
  EXPECT_EQ(CursorRow(), c.end_row);
  // The kit cursor keeps the start position, except that one on the status
  // bar's rows follows the screen cursor into the window.
  bool moved = c.bar && c.row < 3;
  EXPECT_EQ(display::Out().LocalCol, moved ? c.end_col : c.col);
  EXPECT_EQ(display::Out().LocalRow, moved ? c.end_row : c.row);
}

// With the bar on, a cursor inside the window stays put and one on rows 1 or 2 goes to the start
// of row 3. With the bar off it ends in column 1: row 10 stays row 10, but row 1 becomes row 2
// because there is no row above to step back to.
INSTANTIATE_TEST_SUITE_P(Starts, CursorPlacementTest,
                         testing::Values(CursorCase{true, 7, 10, 7, 10}, CursorCase{false, 7, 10, 1, 10},
                                         CursorCase{false, 1, 1, 1, 2}, CursorCase{false, 40, 1, 1, 2},
                                         CursorCase{true, 7, 2, 1, 3}, CursorCase{true, 80, 25, 80, 25},
                                         CursorCase{true, 1, 3, 1, 3}, CursorCase{true, 30, 1, 1, 3}));

TEST_F(StartupTest, LineEndOnTheLastRowScrollsTheWindow) {
  door.SetFlag(records::DoorRecord::kStatusBarOn, false);
  WriteTree();
  Boot();
  // Marks on the first and last rows reveal a scroll: it would push T off the screen and move B
  // up.
  pc::M().video.SetCell(1, 1, 'T', 0x07);
  pc::M().video.SetCell(25, 1, 'B', 0x07);
  PlaceCursor(5, 25);
  EXPECT_EQ(Start(), -1);
  // MoveCursor(5, 24), then a line end from row 24: no scroll.
  EXPECT_EQ(CursorRow(), 25);
  EXPECT_EQ(RowText(1), "T");
  EXPECT_EQ(RowText(25), "B");
}

// ---- Shutdown

TEST_F(StartupTest, ShutdownStoresTheTimeLeftAndKeepsEveryOtherByte) {
  door.SetTimeLeftSecs(600);
  WriteTree();
  Boot();
  EXPECT_EQ(Start(), -1);
  // 100 seconds of ticks (1820 of them) later.
  std::uint32_t start = pc::M().TickCount();
  while (pc::M().TickCount() - start < 1820) pc::TestClock().Advance(1000);
  // The PC timer gives about 18.2 ticks a second, so 1820 ticks are 100 seconds and 600 becomes
  // 500. Stepping the clock by a millisecond stops the loop close behind the last tick needed.
  ASSERT_EQ(session::TimeLeft(), 500);
  EXPECT_EQ(Shutdown(), -1);
  // A copy of the record as written, with only the time changed. Comparing all bytes then catches
  // shutdown touching any other field.
  records::DoorRecord expect = door;
  expect.SetTimeLeftSecs(500);
  std::string written = ReadFile(root / "BBS/NODES/VHDOOR.1");
  EXPECT_EQ(written, std::string(reinterpret_cast<const char*>(expect.bytes.data()), expect.bytes.size()));
  EXPECT_EQ(session::Door().TimeLeftSecs(), 500);
}

TEST_F(StartupTest, ShutdownAfterTheTimeRanOutStoresANegativeTime) {
  door.SetTimeLeftSecs(10);
  WriteTree();
  Boot();
  EXPECT_EQ(Start(), -1);
  pc::TestClock().Advance(30 * kSecond);
  EXPECT_EQ(Shutdown(), -1);
  records::DoorRecord back;
  records::ReadRecord("C:\\BBS\\NODES\\VHDOOR.1", rtl::OpenMode::kReadOnly, back);
  // Ten seconds less thirty is about -20. The limits leave room for the rounding between ticks and
  // seconds, and the stored value must not be held at zero.
  EXPECT_LT(back.TimeLeftSecs(), -18);
  EXPECT_GT(back.TimeLeftSecs(), -22);
}

TEST_F(StartupTest, FailedWriteBackKeepsTheOldRecordAfterClosingTheCapture) {
  door.SetFlag(records::DoorRecord::kLocalSession, false);
  door.SetFlag(records::DoorRecord::kCaptureOn, true);
  WriteTree();
  std::string old_record = ReadFile(root / "BBS/NODES/VHDOOR.1");
  Boot();
  InstallFakeDriver();
  EXPECT_EQ(Start(), -1);
  session::Kit().CaptureFile.Write("captured text");
  // From here on, the list shows only what the failing shutdown does with the port.
  Fake().calls.clear();

  // A file-size limit below the record's size fails the write as a full disk
  // would; it holds for root too, unlike a read-only folder.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit;
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // Only the soft limit is lowered, so it can be raised again without privileges. The short
  // capture text fits under 1024 bytes and still reaches its file.
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and the limit put back before any check, so a failing check cannot leave
  // the test process with the small limit.
  int code = Shutdown();
  ::setrlimit(RLIMIT_FSIZE, &old_limit);

  EXPECT_EQ(code, 101);
  EXPECT_EQ(ReadFile(root / "BBS/NODES/VHDOOR.1"), old_record);
  EXPECT_EQ(ReadFile(root / "BBS/CAPTURE/VHCAP1.CAP"), "captured text");
  EXPECT_FALSE(session::Kit().CaptureFile.is_open());
  // The session has an open port, yet no DonePort is recorded: the failed write ends the program
  // before the close that a normal shutdown makes.
  EXPECT_TRUE(Fake().calls.empty()) << "the kit neither drains nor closes the port";
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().rfind("Runtime error 101: ", 0), 0u) << log.back();
  // Only the old door record may remain in the folder; a leftover from the failed write would make
  // the count 2.
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(root / "BBS/NODES")) files += e.is_regular_file();
  EXPECT_EQ(files, 1) << "no temporary file is left behind";
}

TEST_F(StartupTest, ShutdownIntoAMissingFolderIsFatalError3) {
  WriteTree();
  Boot();
  EXPECT_EQ(Start(), -1);
  // Changes the configuration in memory after the start, which shows that shutdown works out the
  // door record's path from the live record.
  session::Config().SetNodeFilesDir("C:\\BBS\\GONE");
  EXPECT_EQ(Shutdown(), 3);
}

TEST_F(StartupTest, ProgramEndWithoutShutdownClosesTheCapture) {
  door.SetFlag(records::DoorRecord::kCaptureOn, true);
  WriteTree();
  Boot();
  EXPECT_EQ(Start(), -1);
  session::Kit().CaptureFile.Write("buffered");
  // Stands for a program that ends without calling DoorShutdown. The exit procedures alone must
  // flush and close the capture file, and they do not write the door record.
  rtl::RunExitProcs();
  EXPECT_FALSE(session::Kit().CaptureFile.is_open());
  EXPECT_EQ(ReadFile(root / "BBS/CAPTURE/VHCAP1.CAP"), "buffered");
  // The door record is left as the BBS wrote it.
  EXPECT_EQ(ReadFile(root / "BBS/NODES/VHDOOR.1"),
            std::string(reinterpret_cast<const char*>(door.bytes.data()), door.bytes.size()));
}

}  // namespace
