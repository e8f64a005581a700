// The BIOS tick count of the emulated PC: ticks since local midnight from the
// machine clock, the wrap at 1800B0h, and whole seconds measured in ticks
// across midnight.

#include <gtest/gtest.h>

#include <cstdint>

#include "display/output.h"
#include "pc/machine.h"
#include "session/clock.h"
#include "session/kit.h"
#include "support/fresh_machine.h"

namespace {

constexpr std::uint64_t kSecond = 1000000;

pc::Machine& PowerOnAt(std::uint64_t micros_since_midnight) {
  pc::MachineConfig config;
  config.start_of_day_micros = micros_since_midnight;
  return testing_support::FreshMachine(config);
}

struct TickCase {
  std::uint64_t micros;
  std::uint32_t ticks;
};

class TickCountTest : public testing::TestWithParam<TickCase> {};

TEST_P(TickCountTest, IsSecondsTimes1193182Over65536) {
  EXPECT_EQ(pc::TicksAtTimeOfDay(GetParam().micros), GetParam().ticks) << GetParam().micros << " us";
}

INSTANTIATE_TEST_SUITE_P(
    TimesOfDay, TickCountTest,
    testing::Values(TickCase{0, 0}, TickCase{54925, 0}, TickCase{54926, 1}, TickCase{kSecond, 18},
                    TickCase{10 * kSecond, 182}, TickCase{3600 * kSecond, 65543},
                    TickCase{43200 * kSecond, 786521},  // noon: 43200 x 1193182 / 65536
                    TickCase{86399 * kSecond, 1573024},
                    // 1573039 is the last count of a day; 1573040 is never seen.
                    TickCase{86399 * kSecond + 853031, 1573039}, TickCase{86399 * kSecond + 853032, 0},
                    TickCase{86399 * kSecond + 999999, 0}, TickCase{86400 * kSecond, 0},
                    TickCase{86401 * kSecond, 18}));

// The first moment of a tick: the count reads it there and not a microsecond
// before, through the day and at its last tick.
TEST(TickStartTest, IsTheFirstMomentTheCountReadsTheTick) {
  for (std::uint64_t t : {1ull, 18ull, 19ull, 65543ull, 786521ull, 1573039ull}) {
    const std::uint64_t at = pc::TickStartMicros(t);
    EXPECT_EQ(pc::TicksAtTimeOfDay(at), t) << t;
    EXPECT_EQ(pc::TicksAtTimeOfDay(at - 1), t - 1) << t;
  }
  EXPECT_EQ(pc::TickStartMicros(0), 0u);
  EXPECT_EQ(pc::TickStartMicros(1), 54926u);
}

TEST(MachineTickTest, FollowsTheManualClockFromTheStartOfDay) {
  pc::Machine& m = PowerOnAt(12 * 3600 * kSecond);
  EXPECT_EQ(m.TickCount(), 786521u);
  pc::TestClock().Advance(kSecond);
  EXPECT_EQ(m.TickCount(), pc::TicksAtTimeOfDay(43201 * kSecond));
  // A pause moves a manual clock by exactly its length.
  m.Delay(250);
  EXPECT_EQ(pc::TestClock().NowMicros(), kSecond + 250000);
}

TEST(MachineTickTest, WrapsToZeroAtMidnight) {
  pc::Machine& m = PowerOnAt(86399 * kSecond);  // 23:59:59
  std::uint32_t before = m.TickCount();
  EXPECT_EQ(before, 1573024u);
  pc::TestClock().Advance(kSecond);
  EXPECT_EQ(m.TickCount(), 0u);
  pc::TestClock().Advance(2 * kSecond);
  EXPECT_EQ(m.TickCount(), 36u);
  // Every count stays below one day's ticks on the way.
  PowerOnAt(86390 * kSecond);
  std::uint32_t last = 0;
  int wraps = 0;
  for (int i = 0; i < 400; ++i) {
    std::uint32_t t = pc::M().TickCount();
    EXPECT_LT(t, pc::kTicksPerDay);
    if (t < last) ++wraps;
    last = t;
    pc::TestClock().Advance(50000);
  }
  EXPECT_EQ(wraps, 1);
}

// Machine time that moves the tick count by exactly n from a tick boundary.
std::uint64_t MicrosOfTicks(std::uint64_t n) { return (n * 65536 * kSecond + 1193181) / 1193182; }

// Each case powers on its own machine at the time of day it needs.
class ElapsedTest : public testing::Test {};

TEST_F(ElapsedTest, WholeSecondsTruncatedFromTicksOver18Point2) {
  PowerOnAt(MicrosOfTicks(655440));  // about 10:00, on a tick
  std::uint32_t mark = pc::M().TickCount();
  ASSERT_EQ(mark, 655440u);
  EXPECT_EQ(session::ElapsedSeconds(mark), 0);
  pc::TestClock().Set(MicrosOfTicks(655440 + 18) - MicrosOfTicks(655440));
  EXPECT_EQ(session::ElapsedSeconds(mark), 0);  // 18 / 18.2
  pc::TestClock().Set(MicrosOfTicks(655440 + 19) - MicrosOfTicks(655440));
  EXPECT_EQ(session::ElapsedSeconds(mark), 1);  // 19 / 18.2
  pc::TestClock().Set(MicrosOfTicks(655440 + 67340) - MicrosOfTicks(655440));
  EXPECT_EQ(session::ElapsedSeconds(mark), 3700);  // 67340 / 18.2
}

TEST_F(ElapsedTest, CountsOnAcrossMidnight) {
  PowerOnAt(86390 * kSecond);  // 23:59:50
  std::uint32_t mark = pc::M().TickCount();
  pc::TestClock().Advance(20500000);  // 00:00:10.5
  ASSERT_LT(pc::M().TickCount(), mark);
  EXPECT_EQ(session::ElapsedSeconds(mark), 20);
  pc::TestClock().Advance(600 * kSecond);
  EXPECT_EQ(session::ElapsedSeconds(mark), 620);
}

TEST_F(ElapsedTest, TimeLeftFallsByTheElapsedSeconds) {
  PowerOnAt(MicrosOfTicks(655440));
  session::Door().SetTimeLeftSecs(7200);
  session::SessionClock().SessionStart = pc::M().TickCount();
  pc::TestClock().Set(MicrosOfTicks(655440 + 67340) - MicrosOfTicks(655440));
  EXPECT_EQ(session::TimeLeft(), 3500);
}

TEST_F(ElapsedTest, TimeLeftAcrossMidnightKeepsFalling) {
  PowerOnAt(86340 * kSecond);  // 23:59:00
  session::Door().SetTimeLeftSecs(7200);
  session::SessionClock().SessionStart = pc::M().TickCount();
  pc::TestClock().Advance(120500000);  // 00:01:00.5
  EXPECT_EQ(session::TimeLeft(), 7080);
  pc::TestClock().Advance(3610 * kSecond);
  EXPECT_EQ(session::TimeLeft(), 3469);  // 3731.7 seconds in ticks / 18.2
}

}  // namespace
