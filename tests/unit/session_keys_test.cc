// DoorReadKey on the local keyboard and the sysop's hot-keys.

#include "display/colour_codes.h"
#include "session_fixture.h"
#include "session/kit.h"

namespace {

using records::DoorRecord;
using testing_support::ReadFile;
using testing_support::SessionTest;

// Each test adjusts the records first, because Start writes them to disk and the kit reads them
// from there. It then pushes keys into the machine's keyboard and polls once per key, since a poll
// takes one key at most. The macro slots are the two ends of each run of ten, plus slot 1 left
// empty.
class KeysTest : public SessionTest {
 protected:
  void SetUp() override {
    door.SetTimeLeftSecs(3000);
    config.SetSysopMacro(0, "@X0EMacro one");
    config.SetSysopMacro(9, "Macro ten");
    config.SetSysopMacro(10, "Macro eleven");
    config.SetSysopMacro(19, "Macro twenty");
    config.SetSysopMacro(1, "");
  }
  std::uint8_t PollKey() {
    // The marker differs from 0, the result for no key. If the poll ended the program, k would
    // never be assigned and 0xEE would come back instead of passing for an empty keyboard.
    std::uint8_t k = 0xEE;
    EXPECT_EQ(Poll(&k), -1);
    return k;
  }
};

TEST_F(KeysTest, AnOrdinaryKeyIsReturnedAndEscOutsideAChatToo) {
  ASSERT_EQ(Start(), -1);
  PushKey('a', 30);
  PushKey(27, 1);
  EXPECT_EQ(PollKey(), 'a');
  EXPECT_TRUE(session::Keys().LastKeyLocal);
  EXPECT_EQ(PollKey(), 27);
  EXPECT_EQ(PollKey(), 0);
}

TEST_F(KeysTest, CursorKeysSetTheirFlagForOnePoll) {
  ASSERT_EQ(Start(), -1);
  struct Case {
    std::uint8_t scan;
    std::size_t flag;
  } cases[] = {{72, session::kCursorUp},   {80, session::kCursorDown}, {75, session::kCursorLeft},
               {77, session::kCursorRight}, {79, session::kCursorEnd}, {71, session::kCursorHome}};
  // The key itself reads as 0, so the flag is the only sign of it. The second poll finds an empty
  // keyboard and must still clear the flag, or one press would count twice.
  for (auto c : cases) {
    PushExtended(c.scan);
    EXPECT_EQ(PollKey(), 0) << int(c.scan);
    for (std::size_t f = 0; f < 6; ++f) EXPECT_EQ(session::Keys().CursorKeys[f], f == c.flag ? 1 : 0) << int(c.scan);
    EXPECT_EQ(PollKey(), 0);
    for (std::size_t f = 0; f < 6; ++f) EXPECT_EQ(session::Keys().CursorKeys[f], 0);
  }
}

TEST_F(KeysTest, UnassignedExtendedKeysAreSwallowedAndDoNotCountAsActivity) {
  ASSERT_EQ(Start(), -1);
  std::uint32_t idle = session::SessionClock().IdleMark;
  // The clock has to move first: with no time passed, a mark wrongly set to the present could
  // equal the old one and the test would prove nothing.
  AdvanceTicks(40);
  for (std::uint8_t scan : {60, 48, 104}) {  // F2, Alt-B, Alt-F1
    PushExtended(scan);
    EXPECT_EQ(PollKey(), 0);
  }
  EXPECT_EQ(session::SessionClock().IdleMark, idle);
}

TEST_F(KeysTest, TogglesFlipTheirFlag) {
  door.SetFlag(DoorRecord::kFlagC, true);
  door.Flag(DoorRecord::kFlagF) = 7;  // any non-zero value is on
  ASSERT_EQ(Start(), -1);
  struct Case {
    std::uint8_t scan;
    std::size_t offset;
    std::uint8_t before, after;
  } cases[] = {{31, DoorRecord::kFlagS, 0, 1}, {46, DoorRecord::kFlagC, 1, 0}, {33, DoorRecord::kFlagF, 7, 0}};
  for (auto c : cases) {
    EXPECT_EQ(session::Door().Flag(c.offset), c.before);
    PushExtended(c.scan);
    EXPECT_EQ(PollKey(), 0);
    EXPECT_EQ(session::Door().Flag(c.offset), c.after) << int(c.scan);
  }
  // Toggling is not a bitwise flip: 5 goes to 0 and then to 1, so the original non-zero value is
  // not restored.
  std::uint8_t f = 5;
  session::Toggle(f);
  EXPECT_EQ(f, 0);
  session::Toggle(f);
  EXPECT_EQ(f, 1);
}

TEST_F(KeysTest, AltATwiceRestoresTheGraphicsModeAndLeavesEmulationAlone) {
  ASSERT_EQ(Start(), -1);
  EXPECT_EQ(session::Kit().GraphicsMode, "ANS");
  PushExtended(30);
  PollKey();
  EXPECT_EQ(session::Kit().GraphicsMode, "ASC");
  PushExtended(30);
  PollKey();
  EXPECT_EQ(session::Kit().GraphicsMode, "ANS");
  EXPECT_EQ(session::Door().Emulation(), "ANS");
}

TEST_F(KeysTest, PgUpAndPgDnAdjustByFiveMinutes) {
  ASSERT_EQ(Start(), -1);
  PushExtended(73);
  PollKey();
  EXPECT_EQ(session::Door().TimeLeftSecs(), 3300);
  // Both keys are queued before either poll, and each poll takes one: 3300 - 300 - 300 = 2700.
  PushExtended(81);
  PushExtended(81);
  PollKey();
  PollKey();
  EXPECT_EQ(session::Door().TimeLeftSecs(), 2700);
}

TEST_F(KeysTest, MacrosGoThroughTheColourCodesAndMarkTheSysopsAction) {
  door.SetFlag(DoorRecord::kCaptureOn, true);
  ASSERT_EQ(Start(), -1);
  struct Case {
    std::uint8_t scan;
    const char* text;
  } cases[] = {{84, "Macro one"}, {93, "Macro ten"}, {94, "Macro eleven"}, {103, "Macro twenty"}};
  for (auto c : cases) {
    PushExtended(c.scan);
    EXPECT_EQ(PollKey(), 0);
    EXPECT_TRUE(session::Keys().SysopActed) << c.text;
    // The capture file is read back through its path, so text still held in the kit's buffer has
    // to be flushed before the search.
    session::Kit().CaptureFile.Flush();
    EXPECT_NE(ReadFile(CapturePath()).find(c.text), std::string::npos) << c.text;
  }
  // The colour code went out as ANSI, not as text.
  EXPECT_NE(ReadFile(CapturePath()).find("\x1b[1;33mMacro one"), std::string::npos);
  EXPECT_EQ(ReadFile(CapturePath()).find("@X0E"), std::string::npos);
  EXPECT_NE(ScreenText().find("Macro one"), std::string::npos);

  // An empty macro sends nothing but still counts as the sysop's action.
  std::string before = ReadFile(CapturePath());
  // Scan 85 follows 84, which is slot 0, so it selects slot 1, the macro that SetUp left empty.
  PushExtended(85);
  EXPECT_EQ(PollKey(), 0);
  EXPECT_TRUE(session::Keys().SysopActed);
  session::Kit().CaptureFile.Flush();
  EXPECT_EQ(ReadFile(CapturePath()), before);
  // The next poll clears it again.
  PollKey();
  EXPECT_FALSE(session::Keys().SysopActed);
}

// The pause prompt waits with the kit's poll, which tells it what that one
// poll did: a flag an earlier poll left does not end the prompt, a macro does.
TEST_F(KeysTest, ThePausePromptEndsOnTheSysopsActionInItsOwnPoll) {
  ASSERT_EQ(Start(), -1);
  session::Keys().SysopActed = true;
  display::PolledKey polled;
  ASSERT_EQ(Run([&] { polled = session::PromptPoll(); }), -1);
  EXPECT_EQ(polled.key, 0);
  EXPECT_FALSE(polled.sysop_acted);

  PushExtended(84);  // Shift-F1, macro one
  PushKey(' ', 57);
  ASSERT_EQ(Run([] { display::PausePrompt(); }), -1);
  // The space was queued behind the macro key. Had the prompt waited for an ordinary key it would
  // have consumed the space, and this poll would return 0.
  EXPECT_EQ(PollKey(), ' ') << "the prompt ended on the macro, before the space";
}

TEST_F(KeysTest, AltQCapturesOnlyWhileOn) {
  ASSERT_EQ(Start(), -1);
  display::WriteCodes("before ");
  PushExtended(16);  // on
  PollKey();
  EXPECT_TRUE(session::Door().CaptureOn());
  display::WriteCodes("first ");
  PushExtended(16);  // off
  PollKey();
  display::WriteCodes("between ");
  PushExtended(16);  // on again: appended
  PollKey();
  display::WriteCodes("second");
  PushExtended(16);
  PollKey();
  // No Flush is needed here: the last Alt-Q turned capture off, and by then the text must be in
  // the file.
  EXPECT_EQ(ReadFile(CapturePath()), "first second");
}

TEST_F(KeysTest, AltXAndAltHEndTheDoorThroughShutdown) {
  for (std::uint8_t scan : {45, 35}) {
    door.SetTimeLeftSecs(1000);
    ASSERT_EQ(Start(), -1);
    PushExtended(73);  // +300
    PollKey();
    // The time written back is 1000 + 300 - 100 = 1200. TicksFor(100) gives 1820 ticks, which is
    // 100 seconds at 18.2 ticks a second.
    AdvanceTicks(TicksFor(100));
    PushExtended(scan);
    EXPECT_EQ(Poll(), 0) << int(scan);
    records::DoorRecord written = WrittenDoor();
    EXPECT_EQ(written.TimeLeftSecs(), 1200);
    // Everything else comes back as the BBS wrote it.
    records::DoorRecord expected = door;
    expected.SetTimeLeftSecs(1200);
    EXPECT_TRUE(written == expected);
  }
}

}  // namespace
