// The DOORPC_* settings: what each well-formed value sets, and that a
// malformed value is refused with the variable named.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/settings.h"
#include "support/temp_dir.h"

namespace {

// Feeds made-up lists of NAME=value strings to the settings reader and checks either the settings
// that come back or the refusal it throws. Read hands back the filled settings for field-by-field
// checks, while Refusal turns the outcome into text, so that accepted and refused input can be
// compared alike. The table of malformed entries at the end drives one parameterised test, which
// catches the exception itself. Apart from temporary folders made for the drive settings, the
// tests share no state and can run in any order.
host::Settings Read(std::vector<std::string> env) { return host::ReadSettings(env); }

// The message of the refusal, or "accepted".
std::string Refusal(std::vector<std::string> env) {
  // Only SettingError is turned into text. An exception of another type passes through and fails
  // the calling test, so a crash in parsing can't pass for a refusal.
  try {
    host::ReadSettings(env);
    return "accepted";
  } catch (const host::SettingError& e) {
    return e.what();
  }
}

TEST(SettingsTest, DefaultsWithoutAnyVariable) {
  // None of these is a DOORPC_ setting: the last lacks both the underscore and an equals sign, and
  // must be passed over rather than refused.
  host::Settings s = Read({"PATH=/bin", "SYSTEM=C:\\BBS", "DOORPC"});
  EXPECT_TRUE(s.com.empty());
  EXPECT_EQ(s.console, host::Settings::ConsoleKind::kAuto);
  EXPECT_TRUE(s.drives.empty());
  EXPECT_FALSE(s.clock_start_micros.has_value());
  EXPECT_EQ(s.clock_speed, 1.0);
  EXPECT_EQ(s.rows, 25);
  EXPECT_EQ(s.log_path, "");
  EXPECT_EQ(s.video, pc::Adapter::kVga);
}

TEST(SettingsTest, LinesOfEveryKind) {
  host::Settings s = Read({"DOORPC_COM1=listen 127.0.0.1:2323 telnet utf8",
                           "DOORPC_COM2=connect [::1]:23 chip=16450 base=2F8 irq=3", "DOORPC_COM3=fd 5",
                           "DOORPC_COM4=stdio chip=8250B", "DOORPC_COM8=tty /dev/ttyS0"});
  // An ASSERT, because the at() calls below throw when a line is missing. Lines are keyed by port
  // number with gaps allowed: 1, 2, 3, 4 and 8 make five entries, and 5 to 7 are simply absent.
  ASSERT_EQ(s.com.size(), 5u);
  const host::LineSetting& l1 = s.com.at(1);
  EXPECT_EQ(l1.kind, host::LineSetting::Kind::kListen);
  EXPECT_EQ(l1.host, "127.0.0.1");
  EXPECT_EQ(l1.port, 2323);
  EXPECT_TRUE(l1.telnet);
  EXPECT_TRUE(l1.utf8);
  // No chip word was given for this line, so this is the default.
  EXPECT_EQ(l1.chip, "16550A");
  const host::LineSetting& l2 = s.com.at(2);
  EXPECT_EQ(l2.kind, host::LineSetting::Kind::kConnect);
  // The brackets only keep the colons of the address apart from the one before the port; they are
  // not stored.
  EXPECT_EQ(l2.host, "::1");
  EXPECT_EQ(l2.port, 23);
  EXPECT_EQ(l2.chip, "16450");
  // The base is read as hexadecimal without a prefix, so 2F8 is 0x2F8, or 760. The optional on the
  // right makes the check fail for an unset value as well as for a wrong one.
  EXPECT_EQ(l2.base, std::optional<std::uint16_t>(0x2F8));
  EXPECT_EQ(l2.irq, std::optional<int>(3));
  // The telnet word on COM1 must not carry over to another line.
  EXPECT_FALSE(l2.telnet);
  EXPECT_EQ(s.com.at(3).kind, host::LineSetting::Kind::kFd);
  EXPECT_EQ(s.com.at(3).fd, 5);
  EXPECT_EQ(s.com.at(4).kind, host::LineSetting::Kind::kStdio);
  EXPECT_EQ(s.com.at(4).chip, "8250B");
  EXPECT_EQ(s.com.at(8).kind, host::LineSetting::Kind::kTty);
  EXPECT_EQ(s.com.at(8).path, "/dev/ttyS0");
}

// Words stand between any run of white space, as a shell's would: tabs,
// line ends and doubled spaces, leading or trailing, split alike.
TEST(SettingsTest, WordsSplitOnAnyWhiteSpace) {
  // The carriage return and line feed at the end must not stick to the last word, or it would no
  // longer be the known word telnet. COM2 covers the vertical tab and form feed.
  host::Settings s = Read({"DOORPC_COM1= \tlisten\t\t127.0.0.1:2323  telnet\r\n",
                           "DOORPC_COM2=connect\v[::1]:23\fchip=16450 ", "DOORPC_CONSOLE=\tcontrol /tmp/x\twait"});
  const host::LineSetting& l1 = s.com.at(1);
  EXPECT_EQ(l1.kind, host::LineSetting::Kind::kListen);
  EXPECT_EQ(l1.host, "127.0.0.1");
  EXPECT_EQ(l1.port, 2323);
  EXPECT_TRUE(l1.telnet);
  EXPECT_EQ(s.com.at(2).host, "::1");
  EXPECT_EQ(s.com.at(2).chip, "16450");
  EXPECT_EQ(s.control_path, "/tmp/x");
  EXPECT_TRUE(s.control_wait);
  // White space alone holds no word, so the line has no kind and is refused. Calling rfind with
  // position 0 tests for a prefix: it returns 0 only if the message starts with the name.
  EXPECT_EQ(Refusal({"DOORPC_COM1= \t "}).rfind("DOORPC_COM1", 0), 0u);
}

TEST(SettingsTest, ConsoleDrivesClockRowsLogVideo) {
  // Real folders are needed, since a drive whose folder doesn't exist is refused. They must stay
  // in scope until the settings have been read.
  testing_support::TempDir c, d;
  host::Settings s = Read({"DOORPC_CONSOLE=control /tmp/door.sock wait", "DOORPC_DRIVE_C=" + c.path(),
                           "DOORPC_DRIVE_d=" + d.path(), "DOORPC_CLOCK=start=23:59:30 speed=60", "DOORPC_ROWS=50",
                           "DOORPC_LOG=/tmp/door.log", "DOORPC_VIDEO=mcga"});
  EXPECT_EQ(s.console, host::Settings::ConsoleKind::kControl);
  EXPECT_EQ(s.control_path, "/tmp/door.sock");
  EXPECT_TRUE(s.control_wait);
  EXPECT_EQ(s.drives.at('C'), c.path());
  // The variable was written with a small d; drive letters are stored as capitals.
  EXPECT_EQ(s.drives.at('D'), d.path());
  // 23:59:30 is 82800 + 3540 + 30 = 86370 seconds, or 86370000000 microseconds. That is too large
  // for 32 bits, hence the ULL factor.
  EXPECT_EQ(s.clock_start_micros, std::optional<std::uint64_t>((23 * 3600 + 59 * 60 + 30) * 1000000ULL));
  EXPECT_EQ(s.clock_speed, 60.0);
  EXPECT_EQ(s.rows, 50);
  EXPECT_EQ(s.log_path, "/tmp/door.log");
  EXPECT_EQ(s.video, pc::Adapter::kMcga);
  EXPECT_EQ(Read({"DOORPC_VIDEO=mono"}).video, pc::Adapter::kMono);

  EXPECT_EQ(Read({"DOORPC_CONSOLE=control /tmp/x"}).control_wait, false);
  EXPECT_EQ(Read({"DOORPC_CONSOLE=headless"}).console, host::Settings::ConsoleKind::kHeadless);
  EXPECT_EQ(Read({"DOORPC_CONSOLE=tty"}).console, host::Settings::ConsoleKind::kTty);
  EXPECT_EQ(Read({"DOORPC_ROWS=43"}).rows, 43);
  EXPECT_EQ(Read({"DOORPC_VIDEO=cga"}).video, pc::Adapter::kCga);
  // Midnight is a start time of zero, which must stay distinct from no start time at all, where
  // the optional is empty.
  EXPECT_EQ(Read({"DOORPC_CLOCK=start=00:00:00"}).clock_start_micros, std::optional<std::uint64_t>(0));
}

// One refused entry in full, and the variable name its message must begin with.
struct Malformed {
  const char* entry;
  const char* variable;
};

class MalformedSettingTest : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedSettingTest, IsRefusedNamingTheVariable) {
  try {
    // A valid setting goes first, so the message must name the entry at fault and not just the
    // first one read. In the DOORPC_ROWS cases the name stands twice, and the bad second value
    // must still be refused.
    Read({"DOORPC_ROWS=25", GetParam().entry});
    ADD_FAILURE() << GetParam().entry << " was accepted";
  } catch (const host::SettingError& e) {
    std::string what = e.what();
    // The colon and space are part of the prefix, so a longer name that merely begins with the
    // expected one doesn't match.
    EXPECT_EQ(what.rfind(std::string(GetParam().variable) + ": ", 0), 0u) << what;
  }
}

TEST(SettingsTest, AnUnknownNameIsMalformedNamingIt) {
  // Port numbers outside 1 to 8, a drive name that isn't a single letter, an empty name and small
  // letters are all unknown names.
  for (const char* entry : {"DOORPC_COM9=stdio", "DOORPC_COM0=stdio", "DOORPC_COM10=stdio", "DOORPC_ROW=25",
                            "DOORPC_DRIVE_CC=/tmp", "DOORPC_DRIVE_1=/tmp", "DOORPC_LOGFILE=/tmp/x", "DOORPC_=x",
                            "DOORPC_console=tty"}) {
    // Takes the characters before the equals sign, 11 of them for DOORPC_COM9=stdio. An entry
    // added to this list must therefore contain one.
    std::string name(entry, std::string_view(entry).find('='));
    std::string why = Refusal({entry});
    // Only the start of the list of known names is compared, so names after the COM range can
    // change without breaking this test.
    EXPECT_EQ(why.rfind(name + ": unknown setting (known: DOORPC_COM1..DOORPC_COM8, ", 0), 0u) << why;
  }
  // Other programs' variables, and names that only begin alike, are not ours.
  EXPECT_EQ(Refusal({"DOORPCX=1", "doorpc_rows=99", "SYSTEM=C:\\BBS"}), "accepted");
}

TEST(SettingsTest, ADriveFolderThatDoesNotExistIsRefused) {
  testing_support::TempDir dir;
  // An ordinary file at the path shows that existing isn't enough: it must be a folder.
  testing_support::WriteFile(dir / "file", "x");
  EXPECT_EQ(Refusal({"DOORPC_DRIVE_C=" + (dir / "gone")}), "DOORPC_DRIVE_C: no such folder: " + (dir / "gone"));
  EXPECT_EQ(Refusal({"DOORPC_DRIVE_D=" + (dir / "file")}), "DOORPC_DRIVE_D: no such folder: " + (dir / "file"));
  EXPECT_EQ(Refusal({"DOORPC_DRIVE_E=" + dir.path()}), "accepted");
}

TEST(SettingsTest, RowsTheAdapterCannotShowAreRefused) {
  struct Case {
    const char* video;
    int rows;
    bool shown;
  };
  // 25 rows suit cga and mono alone, ega goes up to 43, and vga and mcga reach 50.
  const Case cases[] = {{"cga", 25, true},  {"cga", 43, false}, {"cga", 50, false}, {"mono", 25, true},
                        {"mono", 43, false}, {"mono", 50, false}, {"ega", 25, true},  {"ega", 43, true},
                        {"ega", 50, false},  {"vga", 43, true},   {"vga", 50, true},  {"mcga", 50, true}};
  for (const Case& c : cases) {
    // The rows come before the adapter here, so they can't be judged as soon as they are read: cga
    // with 43 would be checked against the default VGA and wrongly pass.
    std::string why = Refusal({"DOORPC_ROWS=" + std::to_string(c.rows), std::string("DOORPC_VIDEO=") + c.video});
    if (c.shown) {
      EXPECT_EQ(why, "accepted") << c.video << " " << c.rows;
    } else {
      // The pair is at fault, but the refusal is put down to DOORPC_ROWS and names the adapter as
      // it was written.
      EXPECT_EQ(why.rfind("DOORPC_ROWS: " + std::to_string(c.rows) + " rows cannot be shown by the " + c.video, 0), 0u)
          << why;
    }
  }
  // The default adapter is VGA; the default rows fit every adapter.
  EXPECT_EQ(Refusal({"DOORPC_VIDEO=mono"}), "accepted");
  EXPECT_EQ(Refusal({"DOORPC_ROWS=50"}), "accepted");
}

// Several entries sit just past a limit: port 70000 exceeds 65535, base 10000 is hexadecimal for
// 65536 and so one too large for 16 bits, and irq stops at 15. Others pin the exact form: clock
// fields need two digits, adapter names are in small letters, and DOORPC_ROWS refuses a trailing
// space although the line settings split on it. Cases are numbered by position, so inserting one
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Values, MalformedSettingTest,
    testing::Values(Malformed{"DOORPC_COM1=", "DOORPC_COM1"}, Malformed{"DOORPC_COM1=modem", "DOORPC_COM1"},
                    Malformed{"DOORPC_COM2=listen", "DOORPC_COM2"},
                    Malformed{"DOORPC_COM2=listen 2323", "DOORPC_COM2"},
                    Malformed{"DOORPC_COM2=listen :2323", "DOORPC_COM2"},
                    Malformed{"DOORPC_COM2=connect host:http", "DOORPC_COM2"},
                    Malformed{"DOORPC_COM2=connect host:70000", "DOORPC_COM2"},
                    Malformed{"DOORPC_COM3=fd", "DOORPC_COM3"}, Malformed{"DOORPC_COM3=fd -1", "DOORPC_COM3"},
                    Malformed{"DOORPC_COM3=fd 3x", "DOORPC_COM3"}, Malformed{"DOORPC_COM4=tty", "DOORPC_COM4"},
                    Malformed{"DOORPC_COM5=stdio chip=16551", "DOORPC_COM5"},
                    Malformed{"DOORPC_COM5=stdio base=XYZ", "DOORPC_COM5"},
                    Malformed{"DOORPC_COM5=stdio base=10000", "DOORPC_COM5"},
                    Malformed{"DOORPC_COM5=stdio irq=16", "DOORPC_COM5"},
                    Malformed{"DOORPC_COM5=stdio irq=four", "DOORPC_COM5"},
                    Malformed{"DOORPC_COM6=stdio telnett", "DOORPC_COM6"},
                    Malformed{"DOORPC_CONSOLE=", "DOORPC_CONSOLE"},
                    Malformed{"DOORPC_CONSOLE=screen", "DOORPC_CONSOLE"},
                    Malformed{"DOORPC_CONSOLE=control", "DOORPC_CONSOLE"},
                    Malformed{"DOORPC_CONSOLE=control /x later", "DOORPC_CONSOLE"},
                    Malformed{"DOORPC_DRIVE_C=", "DOORPC_DRIVE_C"},
                    Malformed{"DOORPC_CLOCK=start=24:00:00", "DOORPC_CLOCK"},
                    Malformed{"DOORPC_CLOCK=start=1:2:3", "DOORPC_CLOCK"},
                    Malformed{"DOORPC_CLOCK=start=12:60:00", "DOORPC_CLOCK"},
                    Malformed{"DOORPC_CLOCK=start=12:00:00x", "DOORPC_CLOCK"},
                    Malformed{"DOORPC_CLOCK=speed=0", "DOORPC_CLOCK"},
                    Malformed{"DOORPC_CLOCK=speed=-2", "DOORPC_CLOCK"},
                    Malformed{"DOORPC_CLOCK=speed=fast", "DOORPC_CLOCK"},
                    Malformed{"DOORPC_CLOCK=speed=2x", "DOORPC_CLOCK"},
                    Malformed{"DOORPC_CLOCK=slow", "DOORPC_CLOCK"}, Malformed{"DOORPC_ROWS=24", "DOORPC_ROWS"},
                    Malformed{"DOORPC_ROWS=", "DOORPC_ROWS"}, Malformed{"DOORPC_ROWS=25 ", "DOORPC_ROWS"},
                    Malformed{"DOORPC_LOG=", "DOORPC_LOG"}, Malformed{"DOORPC_LOG=/dev/null", "DOORPC_LOG"},
                    Malformed{"DOORPC_VIDEO=VGA", "DOORPC_VIDEO"},
                    Malformed{"DOORPC_VIDEO=hercules", "DOORPC_VIDEO"},
                    // An address whose bracket is never closed, or closed before no port.
                    Malformed{"DOORPC_COM1=listen [::1", "DOORPC_COM1"},
                    Malformed{"DOORPC_COM1=listen [::1:2323", "DOORPC_COM1"},
                    Malformed{"DOORPC_COM1=connect [::1]2323", "DOORPC_COM1"},
                    Malformed{"DOORPC_COM1=listen []:2323", "DOORPC_COM1"},
                    // A word said twice is a slip (which one was meant?), as is a clock with no word.
                    Malformed{"DOORPC_COM1=stdio telnet telnet", "DOORPC_COM1"},
                    Malformed{"DOORPC_COM1=stdio utf8 utf8", "DOORPC_COM1"},
                    Malformed{"DOORPC_COM1=stdio chip=16450 chip=16550A", "DOORPC_COM1"},
                    Malformed{"DOORPC_COM1=stdio base=3F8 base=2F8", "DOORPC_COM1"},
                    Malformed{"DOORPC_COM1=stdio irq=4 irq=3", "DOORPC_COM1"},
                    Malformed{"DOORPC_CLOCK=speed=2 speed=3", "DOORPC_CLOCK"},
                    Malformed{"DOORPC_CLOCK=start=10:00:00 start=11:00:00", "DOORPC_CLOCK"},
                    Malformed{"DOORPC_CLOCK=", "DOORPC_CLOCK"}, Malformed{"DOORPC_CLOCK=  ", "DOORPC_CLOCK"}));

}  // namespace
