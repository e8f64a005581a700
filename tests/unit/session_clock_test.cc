// The session clock: time left, the two-minute warning, the time-out and
// inactivity ends, the once-a-second refresh, and midnight.

#include "session_fixture.h"
#include "session/kit.h"
#include "session/supervision.h"

namespace {

using testing_support::ReadFile;
using testing_support::SessionTest;

// Warnings counts this text in the capture file, so it has to match word for word what the kit
// sends; a changed wording would make every count come out as 0.
constexpr const char* kWarning = "Warning only 2 minutes left!!!";

// Shared base for the clock tests. They set the door record's time, call Start, move the test
// clock in ticks and call Poll; a result of -1 means the program is still running, any other value
// is its exit code. The capture file serves as the witness for what was sent, so the warning can
// be counted after the fact.
class ClockTest : public SessionTest {
 protected:
  // Runs before Start, so the capture is already on when the kit comes up and no early warning can
  // escape the count.
  void SetUp() override { door.SetFlag(records::DoorRecord::kCaptureOn, true); }
  std::string Captured() {
    // The file is read back by its path, apart from the kit's open handle, so text still in the
    // buffer would be missed without the flush.
    session::Kit().CaptureFile.Flush();
    return ReadFile(CapturePath());
  }
  int Warnings() {
    std::string c = Captured();
    int n = 0;
    // Each search resumes one character past the last match, so every occurrence is counted once
    // and the loop ends at npos.
    for (auto p = c.find(kWarning); p != std::string::npos; p = c.find(kWarning, p + 1)) ++n;
    return n;
  }
};

TEST_F(ClockTest, TimeLeftCountsDownFromTheHandedOverSeconds) {
  door.SetTimeLeftSecs(7200);
  ASSERT_EQ(Start(), -1);
  EXPECT_EQ(session::TimeLeft(), 7200);
  AdvanceTicks(TicksFor(3700));
  EXPECT_EQ(session::TimeLeft(), 3500);
  EXPECT_EQ(session::ElapsedSeconds(session::SessionClock().SessionStart), 3700);
}

// The warning belongs to the moment the time left reaches 120, is not repeated by later polls, and
// can come again once time has been added.
TEST_F(ClockTest, WarningAtExactly120SecondsOnceAndReArmedByAddedTime) {
  door.SetTimeLeftSecs(200);
  ASSERT_EQ(Start(), -1);
  AdvanceTicks(TicksFor(79));
  ASSERT_EQ(session::TimeLeft(), 121);
  ASSERT_EQ(Poll(), -1);
  EXPECT_EQ(Warnings(), 0);

  // Subtracting the two totals puts the clock on exactly the tick count for 80 seconds from the
  // start; adding a separately rounded single second could miss that tick.
  AdvanceTicks(TicksFor(80) - TicksFor(79));
  ASSERT_EQ(session::TimeLeft(), 120);
  ASSERT_EQ(Poll(), -1);
  ASSERT_EQ(Poll(), -1);
  // Twenty ticks are a little over a second at 18.2 a second, so this poll sees 119 seconds left
  // and must still stay silent.
  AdvanceTicks(20);
  ASSERT_EQ(Poll(), -1);
  EXPECT_EQ(Warnings(), 1);
  EXPECT_NE(Captured().find("\r\nWarning only 2 minutes left!!!\r\n\n"), std::string::npos);

  PushExtended(73);  // PgUp: +300 re-arms the warning
  ASSERT_EQ(Poll(), -1);
  EXPECT_FALSE(session::SessionClock().WarningGiven);
  // With 300 added, 500 seconds were granted in all. About 331 have passed after this step,
  // leaving 169, so no second warning is due; 50 more leave 119 and bring it. No key has been
  // returned for over 300 seconds by then, hence the space bar.
  AdvanceTicks(TicksFor(250));
  PushKey(' ', 57);  // the caller is still there
  ASSERT_EQ(Poll(), -1);
  EXPECT_EQ(Warnings(), 1);
  AdvanceTicks(TicksFor(50));
  ASSERT_EQ(Poll(), -1);
  EXPECT_EQ(Warnings(), 2);
}

TEST_F(ClockTest, TimeUsedUpEndsTheDoorThroughShutdown) {
  door.SetTimeLeftSecs(30);
  ASSERT_EQ(Start(), -1);
  AdvanceTicks(TicksFor(30));
  EXPECT_EQ(Poll(), 0);
  EXPECT_LE(WrittenDoor().TimeLeftSecs(), 0);
}

// The key takes 300 seconds from 250, and the overdrawn -50 is written to the door record as it
// stands, not raised to zero.
TEST_F(ClockTest, PgDnToZeroEndsTheDoorInTheSamePoll) {
  door.SetTimeLeftSecs(250);
  ASSERT_EQ(Start(), -1);
  PushExtended(81);
  EXPECT_EQ(Poll(), 0);
  EXPECT_EQ(WrittenDoor().TimeLeftSecs(), -50);
}

TEST_F(ClockTest, InactivityEndsTheDoorAfter300SecondsWithoutAReturnedKey) {
  door.SetTimeLeftSecs(5000);
  ASSERT_EQ(Start(), -1);
  AdvanceTicks(TicksFor(200));
  PushExtended(31);  // a hot-key is no activity
  ASSERT_EQ(Poll(), -1);
  // This makes 300 seconds and one tick since start-up but just 100 since the hot-key, so the door
  // would stay open if the hot-key had restarted the count.
  AdvanceTicks(TicksFor(100) + 1);
  EXPECT_EQ(Poll(), 0);
}

TEST_F(ClockTest, AReturnedKeyRestartsTheInactivityCount) {
  door.SetTimeLeftSecs(5000);
  ASSERT_EQ(Start(), -1);
  AdvanceTicks(TicksFor(250));
  PushKey('x', 45);
  std::uint8_t key = 0;
  ASSERT_EQ(Poll(&key), -1);
  EXPECT_EQ(key, 'x');
  // 500 seconds have now passed in all, but 250 since the x was returned, which leaves 300 - 250 =
  // 50.
  AdvanceTicks(TicksFor(250));
  EXPECT_EQ(Poll(), -1);
  EXPECT_EQ(session::IdleLeft(), 50);
}

TEST_F(ClockTest, RefreshMarkIsRetakenOnceASecondWithTheBarHidden) {
  door.SetFlag(records::DoorRecord::kStatusBarOn, false);
  ASSERT_EQ(Start(), -1);
  std::uint32_t first = session::SessionClock().RefreshMark;
  AdvanceTicks(10);
  ASSERT_EQ(Poll(), -1);
  EXPECT_EQ(session::SessionClock().RefreshMark, first);
  // Ten ticks are less than a second, so the mark stayed put. The nineteenth is the first tick
  // past a full second (19 / 18.2 = 1.04), and the mark moves to that tick.
  AdvanceTicks(9);
  ASSERT_EQ(Poll(), -1);
  EXPECT_EQ(session::SessionClock().RefreshMark, first + 19);
  EXPECT_GT(session::RefreshLeft(), 0);
}

TEST_F(ClockTest, ASessionAcrossMidnightKeepsCountingDown) {
  start_of_day = (23ULL * 3600 + 59 * 60) * 1000000;  // 23:59:00
  door.SetTimeLeftSecs(600);
  ASSERT_EQ(Start(), -1);
  AdvanceSeconds(60);  // midnight
  // The tick count starts again at midnight; a small value here proves that the session really
  // crossed it.
  EXPECT_LT(pc::M().TickCount(), 50u);
  AdvanceSeconds(60);
  // 600 - 120 = 480 in exact time; the margins allow for whole ticks and for the change of day.
  std::int32_t left = session::TimeLeft();
  EXPECT_GE(left, 478);
  EXPECT_LE(left, 481);
  // The inactivity end still comes 300 seconds after the last key.
  AdvanceSeconds(170);
  ASSERT_EQ(Poll(), -1);
  // 290 seconds have passed without a key, which is still allowed; 12 more make 302, and about 298
  // of the 600 are left to write back.
  AdvanceSeconds(12);
  EXPECT_EQ(Poll(), 0);
  std::int32_t stored = WrittenDoor().TimeLeftSecs();
  EXPECT_GE(stored, 296);
  EXPECT_LE(stored, 300);
}

TEST_F(ClockTest, AdjustTimeHasNoBounds) {
  door.SetTimeLeftSecs(100);
  ASSERT_EQ(Start(), -1);
  // No poll comes between the two calls, since one would end the door on the negative balance. The
  // extremes of a 16-bit number are applied in full: 100 - 32768 = -32668, then + 32767 = 99.
  session::AdjustTime(-32768);
  EXPECT_EQ(session::Door().TimeLeftSecs(), 100 - 32768);
  session::AdjustTime(32767);
  EXPECT_EQ(session::Door().TimeLeftSecs(), 99);
}

// A poll loop may sleep from one check to the next one the supervision names
// (the tick it gives its pauses).  Visiting only those ticks, every check
// still acts on its own tick: the refresh every 19, the warning, the ends.
struct CheckCase {
  const char* name;
  // Microseconds after midnight at which the test clock begins, so a case can be placed just
  // before the day changes.
  std::uint64_t start_of_day;
  std::int32_t time_left;
  int warning_secs;  // from the session's start; -1: none comes first
  int end_secs;      // from the session's start (no key is ever pressed)
};

class NextCheckTest : public ClockTest, public testing::WithParamInterface<CheckCase> {
 protected:
  // The first tick count since a mark at which whole seconds reach secs.
  static std::uint32_t FirstTickOf(int secs) {
    // Seconds are cut to whole numbers, so for 1 second tick 18 gives 0.98 and counts as 0, while
    // tick 19 gives 1.04 and is the answer.
    std::uint32_t t = 0;
    while (static_cast<int>(static_cast<double>(t) / 18.2) < secs) ++t;
    return t;
  }
  static std::uint32_t Since(std::uint32_t mark, std::uint32_t now) {
    // Adding a day before subtracting keeps the unsigned difference from wrapping when midnight
    // lies between: a mark 5 ticks before the day's end and a count of 3 give 8.
    return (now + pc::kTicksPerDay - mark) % pc::kTicksPerDay;
  }
  void AdvanceToTick(std::uint32_t tick) {
    std::uint64_t tod = (start_of_day + pc::TestClock().NowMicros()) % pc::kMicrosPerDay;
    // Tick 0 is taken at the end of the present day, and a tick that has already begun is taken as
    // tomorrow's, so the step is above zero and the clock moves forward.
    std::uint64_t at = pc::TickStartMicros(tick == 0 ? pc::kTicksPerDay : tick);
    if (at <= tod) at += pc::kMicrosPerDay;
    pc::TestClock().Advance(at - tod);
  }
};

TEST_P(NextCheckTest, HoppingFromCheckToCheckMissesNone) {
  const CheckCase& c = GetParam();
  start_of_day = c.start_of_day;
  door.SetTimeLeftSecs(c.time_left);
  ASSERT_EQ(Start(), -1);
  ASSERT_EQ(Poll(), -1);
  const std::uint32_t start = session::SessionClock().SessionStart;
  std::uint32_t refresh = session::SessionClock().RefreshMark;
  // The limit on polls stops a session that fails to end; the code is then still -1 and fails the
  // check after the loop.
  int code = -1, polls = 0;
  std::int64_t warned_at = -1;
  while (code == -1 && ++polls < 2000) {
    const std::uint32_t due = session::PollQuiet().due_tick;
    // A tick equal to the present one has already begun, so AdvanceToTick would jump on by almost
    // a whole day and hide the missed check.
    ASSERT_NE(due, pc::M().TickCount()) << "a check is due now but did not act";
    AdvanceToTick(due);
    code = Poll();
    const std::uint32_t now = pc::M().TickCount();
    if (code == -1 && session::SessionClock().RefreshMark != refresh) {
      EXPECT_EQ(Since(refresh, session::SessionClock().RefreshMark), 19u);
      refresh = session::SessionClock().RefreshMark;
    }
    // Keeps the tick of the first poll after which the warning is in the capture; later polls
    // leave it alone.
    if (code == -1 && warned_at < 0 && Warnings() > 0) warned_at = Since(start, now);
  }
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Since(start, pc::M().TickCount()), FirstTickOf(c.end_secs));
  if (c.warning_secs >= 0) EXPECT_EQ(warned_at, FirstTickOf(c.warning_secs));
  else EXPECT_EQ(warned_at, -1);
  // About one poll a second, not one a tick.
  EXPECT_LE(polls, c.end_secs + c.end_secs / 10 + 5);
}

// The warning falls 120 seconds before the time is up: 200 - 120 = 80 and 150 - 120 = 30. The last
// case starts at 23:59:30, so its warning is due right at midnight. With 5000 seconds the 300 idle
// seconds run out long before any warning.
INSTANTIATE_TEST_SUITE_P(
    Checks, NextCheckTest,
    testing::Values(CheckCase{"TimeRunsOut", 10ULL * 3600 * 1000000, 200, 80, 200},
                    CheckCase{"Inactivity", 10ULL * 3600 * 1000000, 5000, -1, 300},
                    CheckCase{"InactivityAcrossMidnight", (23ULL * 3600 + 58 * 60) * 1000000, 5000, -1, 300},
                    CheckCase{"TimeRunsOutAcrossMidnight", (23ULL * 3600 + 59 * 60 + 30) * 1000000, 150, 30, 150}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
