// Pauses on a clock that allows slack: the pacer's decisions by table, and
// the machine's pauses that act on them.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "pc/machine.h"
#include "pc/pacer.h"
#include "support/script_line.h"
#include "rtl/files.h"
#include "support/scratch_mount.h"
#include "support/slack_clock.h"
#include "support/temp_dir.h"
#include "support/fresh_machine.h"

namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

using testing_support::SlackClock;

constexpr std::uint64_t kTickMicros = 54926;  // a BIOS tick, rounded up

// The pacer by transition table: each step is one question the machine asks
// it at a safe point, a pause or an idle wait, at the time the step gives,
// and the table gives the answer.  Times are machine microseconds.
enum class PaceOp { kPump, kPorts, kBegin, kOver, kSleep, kWoke, kIdle, kIdleSlept, kNextTick };

struct PaceStep {
  PaceOp op;
  std::uint64_t now = 0;     // kPump, kBegin, kOver, kWoke, kNextTick
  std::uint64_t a = 0;       // kBegin: ms; kSleep: arrivals; kWoke: until; kPorts: accesses; kIdle(Slept): activity
  std::uint64_t expect = 0;  // kPump, kOver, kIdle: 1 or 0; kSleep, kNextTick: a time; kPorts: clock reads
  bool force = false;        // kPump
  std::optional<pc::Quiet> quiet = std::nullopt;  // kBegin
};

PaceStep Pump(std::uint64_t now, bool due, bool force = false) { return {PaceOp::kPump, now, 0, due, force}; }
PaceStep Ports(std::uint64_t accesses, std::uint64_t clock_reads) { return {PaceOp::kPorts, 0, accesses, clock_reads}; }
PaceStep Begin(std::uint64_t now, unsigned ms) { return {PaceOp::kBegin, now, ms}; }
PaceStep Begin(std::uint64_t now, unsigned ms, std::uint32_t pause_ms, std::uint32_t due_tick) {
  return {PaceOp::kBegin, now, ms, 0, false, pc::Quiet{pause_ms, due_tick}};
}
PaceStep Over(std::uint64_t now, bool over) { return {PaceOp::kOver, now, 0, over}; }
PaceStep Sleep(std::uint64_t arrivals, std::uint64_t until) { return {PaceOp::kSleep, 0, arrivals, until}; }
PaceStep Woke(std::uint64_t now, std::uint64_t until) { return {PaceOp::kWoke, now, until}; }
PaceStep Idle(std::uint64_t activity, bool sleeps) { return {PaceOp::kIdle, 0, activity, sleeps}; }
PaceStep IdleSlept(std::uint64_t activity) { return {PaceOp::kIdleSlept, 0, activity}; }
PaceStep NextTick(std::uint64_t now, std::uint64_t at) { return {PaceOp::kNextTick, now, 0, at}; }

// The clock's slack and pump interval, and the time of day at power-on.
struct PaceClock {
  std::uint64_t slack, pump_interval, start_of_day;
};

struct PaceTable {
  const char* name;
  PaceClock clock;
  std::vector<PaceStep> steps;
};
void PrintTo(const PaceTable& t, std::ostream* os) { *os << t.name; }

class PacerTest : public testing::TestWithParam<PaceTable> {};

TEST_P(PacerTest, EachStepAnswersAsTheTableSays) {
  const PaceTable& t = GetParam();
  pc::Pacer pacer(t.clock.slack, t.clock.pump_interval, t.clock.start_of_day);
  int n = 0;
  std::uint32_t port_count = pc::Pacer::kFirstPortCount;
  for (const PaceStep& s : t.steps) {
    ++n;
    switch (s.op) {
      case PaceOp::kPump:
        EXPECT_EQ(pacer.PumpDue(s.now, s.force), s.expect != 0) << "step " << n;
        break;
      case PaceOp::kPorts: {
        std::uint64_t reads = 0;
        for (std::uint64_t i = 0; i < s.a; ++i) reads += pacer.PortAccessReadsClock(++port_count);
        EXPECT_EQ(reads, s.expect) << "step " << n;
        break;
      }
      case PaceOp::kBegin:
        pacer.BeginPause(s.now, static_cast<unsigned>(s.a), s.quiet ? &*s.quiet : nullptr);
        break;
      case PaceOp::kOver:
        EXPECT_EQ(pacer.PauseOver(s.now), s.expect != 0) << "step " << n;
        break;
      case PaceOp::kSleep:
        EXPECT_EQ(pacer.PauseSleepUntil(s.a), s.expect) << "step " << n;
        break;
      case PaceOp::kWoke:
        pacer.PauseWoke(s.now, s.a);
        break;
      case PaceOp::kIdle:
        EXPECT_EQ(pacer.IdleSleeps(s.a), s.expect != 0) << "step " << n;
        break;
      case PaceOp::kIdleSlept:
        pacer.IdleSlept(s.a);
        break;
      case PaceOp::kNextTick:
        EXPECT_EQ(pacer.NextTick(s.now), s.expect) << "step " << n;
        break;
    }
  }
}

// Tick k's first moment from midnight; the machine starts at midnight unless
// a table says otherwise.
std::uint64_t T(std::uint64_t k) { return pc::TickStartMicros(k); }
// Exact pauses (test time); pauses that may sleep ahead (host time's
// slack); a clock that pumps the host once a millisecond.
constexpr std::uint64_t kSlackMicros = 3000;
constexpr PaceClock kExact{0, 0, 0}, kSlack{kSlackMicros, 0, 0}, kPumped{0, 1000, 0};
constexpr std::uint64_t kNoon = 12 * 3600 * 1000000ULL;
constexpr std::uint32_t kNoBound = pc::Quiet::kNoPauseBound;
constexpr std::uint32_t kNoTick = pc::kTicksPerDay;

INSTANTIATE_TEST_SUITE_P(
    Tables, PacerTest,
    testing::Values(
        // The host wiring is pumped at the first safe point, at a forced one,
        // and then an interval after the last; without an interval, always.
        PaceTable{"PumpsOnceAnInterval",
                  kPumped,
                  {Pump(500, true), Pump(1499, false), Pump(1499, true, true), Pump(2498, false), Pump(2499, true),
                   Pump(2499, false)}},
        PaceTable{"PumpsAtEverySafePointWithoutAnInterval", kExact, {Pump(0, true), Pump(0, true), Pump(1, true)}},
        // Port accesses read the clock once in 512 with an interval, the
        // first at once; every time without one.
        PaceTable{"PortAccessesReadTheClockOnceIn512",
                  kPumped,
                  {Ports(1, 1), Ports(511, 0), Ports(1, 1), Ports(1024, 2)}},
        PaceTable{"PortAccessesReadTheClockEveryTimeWithoutAnInterval", kExact, {Ports(10, 10)}},
        // Without slack each pause sleeps to its own end and no further.
        PaceTable{"WithoutSlackEveryPauseIsExact",
                  kExact,
                  {Begin(0, 2), Over(0, false), Sleep(0, 2000), Woke(2000, 2000), Over(2000, true), Begin(2000, 2),
                   Over(2000, false), Sleep(0, 4000)}},
        // With slack a pause sleeps on to the next tick after its end, and
        // the pauses after it return at once until their sum catches up.
        PaceTable{"AShortPauseSleepsToTheTickAndThePausesAfterItAreAlreadyPaid",
                  kSlack,
                  {Begin(0, 1), Over(0, false), Sleep(0, T(1)), Woke(T(1), T(1)), Over(T(1), true), Begin(T(1), 53),
                   Over(T(1), true), Begin(T(1), 1), Over(T(1), false), Sleep(0, T(2))}},
        // From a time of day off the tick: the sleep ends where the count
        // changes, not a tick's length later.
        PaceTable{
            "TheNextTickCountsFromTheTimeOfDay",
            {kSlackMicros, 0, kNoon + 123456},
            {Begin(0, 1), Over(0, false), Sleep(0, T(pc::TicksAtTimeOfDay(kNoon + 124456) + 1) - kNoon - 123456)}},
        // Polls between pauses are credited to them up to the slack: 50 ms
        // spent drawing pays 3 ms of the pauses, no more.
        PaceTable{
            "TimeSpentElsewhereIsCreditedUpToTheSlack",
            kSlack,
            {Begin(0, 1), Over(0, false), Sleep(0, T(1)), Woke(T(1), T(1)), Over(T(1), true), Begin(T(1) + 50000, 3),
             Over(T(1) + 50000, true), Begin(T(1) + 50000, 1), Over(T(1) + 50000, false), Sleep(0, T(2))}},
        PaceTable{"PausesPaidAheadStayPaidWhilePollsInBetweenStayWithinTheSlack",
                  kSlack,
                  {Begin(0, 1), Over(0, false), Sleep(0, T(1)), Woke(T(1), T(1)), Over(T(1), true),
                   Begin(T(1) + 2000, 1), Over(T(1) + 2000, true), Begin(T(1) + 4000, 1), Over(T(1) + 4000, true),
                   Begin(T(1) + 6000, 1), Over(T(1) + 6000, true)}},
        // Input taken in since the last sleep, or input that wakes a sleep,
        // ends the pause on its own time.
        PaceTable{"InputTakenInBeforeTheSleepKeepsThePauseToItsOwnEnd",
                  kSlack,
                  {Begin(0, 1), Over(0, false), Sleep(1, 1000), Woke(1000, 1000), Over(1000, true), Begin(1000, 1),
                   Over(1000, false), Sleep(1, T(1))}},
        PaceTable{"InputThatWakesTheSleepEndsThePauseOnItsOwnTime",
                  kSlack,
                  {Begin(0, 1), Over(0, false), Sleep(0, T(1)), Woke(500, T(1)), Over(500, false), Sleep(0, 1000)}},
        // A wake-up at the time asked for (hardware's own, sooner than the
        // pacer's) is no input: the pause sleeps on.
        PaceTable{"AWakeUpOnTimeKeepsTheSleepAhead",
                  kSlack,
                  {Begin(0, 30), Over(0, false), Sleep(0, T(1)), Woke(20000, 20000), Over(20000, false), Sleep(0, T(1)),
                   Woke(25000, T(1)), Over(25000, false), Sleep(0, 30000)}},
        // A quiet: on to its due tick, cut by the pause bound (counted from
        // where the pauses before end) and by the cap; a due tick now, past
        // or unknown keeps the pause to the next tick.
        PaceTable{"AQuietSleepsToItsDueTick", kSlack, {Begin(0, 1, kNoBound, 19), Over(0, false), Sleep(0, T(19))}},
        PaceTable{"AQuietEndsWhereItsPausesAddUp",
                  kSlack,
                  {Begin(0, 1, 300, 1000), Over(0, false), Sleep(0, 300000), Woke(300000, 300000), Over(300000, true),
                   Begin(300000, 1, 10, 1000), Over(300000, true), Begin(300000, 1, 9, 1000), Over(300000, true)}},
        PaceTable{"AQuietSleepsBeforeTheNextTickWhenItEndsSooner",
                  kSlack,
                  {Begin(0, 1, 10, 1000), Over(0, false), Sleep(0, 10000)}},
        PaceTable{"AQuietSleepsNoMoreThanTheCapAhead",
                  kSlack,
                  {Begin(0, 1, kNoBound, 200), Over(0, false), Sleep(0, 1000 + pc::Pacer::kMaxSleepAheadMicros)}},
        PaceTable{"AQuietThatIsDueOrUnknownKeepsThePauseToTheNextTick",
                  {kSlackMicros, 0, T(100)},
                  {Begin(0, 1, kNoBound, 100), Over(0, false), Sleep(0, T(101) - T(100)), Begin(0, 1, kNoBound, 95),
                   Over(0, false), Sleep(0, T(101) - T(100)), Begin(0, 1, kNoBound, kNoTick), Over(0, false),
                   Sleep(0, T(101) - T(100))}},
        PaceTable{"AQuietsDueTickAfterMidnightIsReachedAcrossIt",
                  {kSlackMicros, 0, pc::kMicrosPerDay - 700000},
                  {Begin(0, 1, kNoBound, 5), Over(0, false), Sleep(0, 700000 + T(5))}},
        // A quiet given no sleep ahead (no slack) changes nothing.
        PaceTable{
            "WithoutSlackAQuietChangesNothing", kExact, {Begin(0, 1, kNoBound, 19), Over(0, false), Sleep(0, 1000)}},
        // An idle wait sleeps only when nothing moved since its last look,
        // and only with slack.
        PaceTable{
            "AnIdleWaitSleepsOnlyWhenNothingMoved",
            kSlack,
            {Idle(0, true), IdleSlept(0), Idle(0, true), IdleSlept(2), Idle(3, false), Idle(3, true), Idle(4, false)}},
        PaceTable{"WithoutSlackAnIdleWaitNeverSleeps", kExact, {Idle(0, false), Idle(0, false)}},
        // An idle wait sleeps to the next change of the count, which the last
        // moments before midnight make at midnight.
        PaceTable{"TheNextTickOfAnIdleWait",
                  kSlack,
                  {NextTick(0, T(1)), NextTick(T(1) - 1, T(1)), NextTick(T(1), T(2)),
                   NextTick(pc::kMicrosPerDay - 1, pc::kMicrosPerDay),
                   NextTick(pc::kMicrosPerDay, pc::kMicrosPerDay + T(1))}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(PauseTest, ARunOfShortPausesSleepsAheadButAddsUpToWhatWasAsked) {
  auto owned = std::make_unique<SlackClock>();
  SlackClock* clock = owned.get();
  pc::Machine& m = testing_support::FreshMachine({}, std::move(owned));
  for (int i = 0; i < 1000; ++i) m.Delay(1);
  // A thousand 1 ms pauses take a second, up to a tick more, in one sleep a
  // tick.
  EXPECT_GE(clock->NowMicros(), 1000000u);
  EXPECT_LE(clock->NowMicros(), 1000000u + kTickMicros);
  EXPECT_LE(clock->sleeps, 20);
  EXPECT_GE(clock->sleeps, 18);
}

TEST(PauseTest, APollAfterEachPauseSeesEveryTickWhenItComes) {
  auto owned = std::make_unique<SlackClock>();
  SlackClock* clock = owned.get();
  pc::MachineConfig c;
  c.start_of_day_micros = 12 * 3600 * 1000000ULL + 123456;  // not on a tick
  pc::Machine& m = testing_support::FreshMachine(c, std::move(owned));
  std::uint32_t last = m.TickCount();
  int changes = 0;
  for (int i = 0; i < 3000; ++i) {
    m.Delay(1);
    std::uint32_t t = m.TickCount();
    if (t == last) continue;
    ++changes;
    // The first moment of tick t: seen within a millisecond of it.
    std::uint64_t tod = (c.start_of_day_micros + clock->NowMicros()) % pc::kMicrosPerDay;
    std::uint64_t from = pc::TickStartMicros(t);
    EXPECT_LE(tod - from, 1000u) << "tick " << t;
    last = t;
  }
  EXPECT_GE(changes, 54);
}

TEST(PauseTest, InputEndsASleepAheadAndThePauseEndsOnItsOwnTime) {
  auto owned = std::make_unique<SlackClock>();
  SlackClock* clock = owned.get();
  pc::Machine& m = testing_support::FreshMachine({}, std::move(owned));
  for (int i = 0; i < 10; ++i) m.Delay(1);
  // The sleep ahead after the tenth pause is cut by a key at 20 ms; the
  // pause then asked for ends a millisecond later, not on the next tick.
  clock->input_at = 20000;
  for (int i = 0; i < 20 && clock->NowMicros() < 20000; ++i) m.Delay(1);
  EXPECT_GE(clock->NowMicros(), 20000u);
  std::uint64_t key_seen = clock->NowMicros();
  m.Delay(1);
  EXPECT_LE(clock->NowMicros() - key_seen, 1000u);
}

// Input that comes while the program is busy is taken by the pump a pause
// runs before it sleeps; its descriptor is quiet by then, so nothing would
// wake a sleep ahead.  The pause ends on its own time, as when input wakes it.
enum class Arrival { kNone, kKey, kLineByte };

class ArrivalWiring : public pc::Wiring {
 public:
  ArrivalWiring(Arrival what, testing_support::ScriptLine& line) : what_(what), line_(line) {}
  void Pump(pc::Machine& m) override {
    if (!armed) return;
    armed = false;
    if (what_ == Arrival::kKey) m.keyboard.Push(pc::Key{'q', 16});
    if (what_ == Arrival::kLineByte) line_.Type("q");
  }
  bool armed = false;

 private:
  Arrival what_;
  testing_support::ScriptLine& line_;
};

class PauseArrivalTest : public testing::TestWithParam<Arrival> {};

TEST_P(PauseArrivalTest, InputTakenJustBeforeASleepKeepsThePauseFromSleepingAhead) {
  auto owned = std::make_unique<SlackClock>();
  SlackClock* clock = owned.get();
  pc::Machine& m = testing_support::FreshMachine({}, std::move(owned));
  testing_support::ScriptLine line;
  m.AttachCom(0x3F8, 4, pc::UartChip::k16550A, &line);
  ArrivalWiring wiring(GetParam(), line);
  m.AddWiring(&wiring);
  // Settled: a run of pauses sleeps ahead to a tick and the sum catches up.
  while (clock->NowMicros() < 2 * kTickMicros) m.Delay(1);
  int sleeps = clock->sleeps;
  while (clock->sleeps == sleeps) m.Delay(1);
  // The next pause that sleeps; the input (if any) comes at its first pump.
  sleeps = clock->sleeps;
  wiring.armed = true;
  std::uint64_t before = clock->NowMicros();
  while (clock->sleeps == sleeps) m.Delay(1);
  std::uint64_t slept = clock->NowMicros() - before;
  if (GetParam() == Arrival::kNone) {
    EXPECT_GT(slept, 10000u) << "no input: the pause sleeps on to the tick";
  } else {
    // Its own millisecond (and the manual clock's steps at safe points).
    EXPECT_LE(slept, 2000u);
  }
  m.RemoveWiring(&wiring);
}

INSTANTIATE_TEST_SUITE_P(Inputs, PauseArrivalTest, testing::Values(Arrival::kNone, Arrival::kKey, Arrival::kLineByte));

TEST(PauseTest, ANapIsExactEvenAfterAPauseSleptAhead) {
  auto owned = std::make_unique<SlackClock>();
  SlackClock* clock = owned.get();
  pc::Machine& m = testing_support::FreshMachine({}, std::move(owned));
  m.Delay(1);
  for (int i = 0; i < 5; ++i) {
    std::uint64_t before = clock->NowMicros();
    m.Nap(1);
    EXPECT_EQ(clock->NowMicros() - before, 1000u);
  }
}

TEST(PauseTest, TimeSpentElsewhereIsNotCreditedBeyondTheSlack) {
  auto owned = std::make_unique<SlackClock>();
  SlackClock* clock = owned.get();
  pc::Machine& m = testing_support::FreshMachine({}, std::move(owned));
  m.Delay(1);
  clock->Advance(50000);  // the program drew for 50 ms
  std::uint64_t before = clock->NowMicros();
  for (int i = 0; i < 10; ++i) m.Delay(1);
  EXPECT_GE(clock->NowMicros() - before, 7000u);
}

TEST(PauseTest, WithoutSlackEveryPauseIsExact) {
  pc::Machine& m = testing_support::FreshMachine();
  for (int i = 0; i < 5; ++i) {
    std::uint64_t before = pc::TestClock().NowMicros();
    m.Delay(2);
    EXPECT_EQ(pc::TestClock().NowMicros() - before, 2000u);
  }
}

// A program waiting for input says what it knows of its next need; a run of
// pauses then sleeps to it in one go, and still sees it when it comes.
class QuietPauseTest : public testing::Test {
 protected:
  pc::Machine& Start(std::uint64_t power_on) {
    auto owned = std::make_unique<SlackClock>();
    clock = owned.get();
    pc::MachineConfig c;
    c.start_of_day_micros = power_on;
    return testing_support::FreshMachine(c, std::move(owned));
  }
  std::uint64_t TimeOfDay() const { return (start_of_day + clock->NowMicros()) % pc::kMicrosPerDay; }
  // Pauses with that quiet until the tick count reads due; the time of day
  // then.
  std::uint64_t PauseUntilTick(pc::Machine& m, std::uint32_t due) {
    for (int i = 0; i < 100000 && m.TickCount() != due; ++i) m.Delay(1, {pc::Machine::Quiet::kNoPauseBound, due});
    EXPECT_EQ(m.TickCount(), due);
    return TimeOfDay();
  }
  std::uint64_t start_of_day = 12 * 3600 * 1000000ULL + 123456;  // not on a tick
  SlackClock* clock = nullptr;
};

TEST_F(QuietPauseTest, ARunOfPausesSleepsToTheDueTickAtOnceAndSeesItWhenItComes) {
  pc::Machine& m = Start(start_of_day);
  const std::uint32_t due = m.TickCount() + 19;
  const int sleeps = clock->sleeps;
  const std::uint64_t seen = PauseUntilTick(m, due);
  EXPECT_LE(clock->sleeps - sleeps, 2);
  EXPECT_GE(seen, pc::TickStartMicros(due));
  EXPECT_LE(seen - pc::TickStartMicros(due), 1000u);
}

TEST_F(QuietPauseTest, ThePauseBoundEndsTheQuietWhenThePausesAddUpToIt) {
  // Longer than a tick and shorter: either way the run ends when its pauses
  // add up, in one sleep, not on a later tick or a second later (the manual
  // clock steps 100 us per ten safe points that find it unmoved).
  for (std::uint32_t pauses : {300u, 10u}) {
    SCOPED_TRACE(pauses);
    pc::Machine& m = Start(start_of_day);
    const std::uint32_t far = m.TickCount() + 1000;
    const std::uint64_t from = clock->NowMicros();
    for (std::uint32_t left = pauses; left > 0; --left) m.Delay(1, {left, far});
    EXPECT_GE(clock->NowMicros() - from, pauses * 1000 - 1000);
    EXPECT_LE(clock->NowMicros() - from, pauses * 1000 + 5000);
    EXPECT_LE(clock->sleeps, 2);
  }
}

TEST_F(QuietPauseTest, InputEndsTheSleepAtOnce) {
  pc::Machine& m = Start(start_of_day);
  const std::uint32_t far = m.TickCount() + 18;
  clock->input_at = clock->NowMicros() + 100000;
  const std::uint64_t key_at = clock->input_at;
  while (clock->NowMicros() < key_at) m.Delay(1, {pc::Machine::Quiet::kNoPauseBound, far});
  EXPECT_EQ(clock->NowMicros(), key_at);
  m.Delay(1, {pc::Machine::Quiet::kNoPauseBound, far});
  EXPECT_LE(clock->NowMicros() - key_at, 1000u);
}

TEST_F(QuietPauseTest, AQuietThatIsOverOrUnknownKeepsThePausesToTheNextTick) {
  for (int ago : {0, 5, -1}) {
    SCOPED_TRACE(ago);
    pc::Machine& m = Start(start_of_day);
    const std::uint32_t now = m.TickCount();
    const std::uint32_t due = ago < 0 ? pc::kTicksPerDay : now - static_cast<std::uint32_t>(ago);
    for (int i = 0; i < 500; ++i) m.Delay(1, {pc::Machine::Quiet::kNoPauseBound, due});
    EXPECT_LE(clock->longest_sleep, kTickMicros + 1000);
    EXPECT_GE(clock->sleeps, 8);
  }
}

TEST_F(QuietPauseTest, NoSleepRunsMoreThanTheCapAhead) {
  pc::Machine& m = Start(start_of_day);
  const std::uint32_t due = m.TickCount() + 200;  // 11 s away
  for (int i = 0; i < 5000; ++i) m.Delay(1, {pc::Machine::Quiet::kNoPauseBound, due});
  EXPECT_LE(clock->longest_sleep, pc::Machine::kMaxSleepAheadMicros + kTickMicros);
  EXPECT_GE(clock->longest_sleep, pc::Machine::kMaxSleepAheadMicros - kTickMicros);
}

TEST_F(QuietPauseTest, ADueTickAfterMidnightIsReachedAcrossIt) {
  start_of_day = pc::kMicrosPerDay - 700000;  // 23:59:59.3
  pc::Machine& m = Start(start_of_day);
  ASSERT_GT(m.TickCount(), 1573000u);
  const std::uint64_t seen = PauseUntilTick(m, 5);
  EXPECT_LE(clock->sleeps, 3);
  EXPECT_GE(seen, pc::TickStartMicros(5));
  EXPECT_LE(seen - pc::TickStartMicros(5), 1000u);
}

}  // namespace
