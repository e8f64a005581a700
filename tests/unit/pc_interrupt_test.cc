// Interrupts on the machine: the flag, the vector table, delivery at safe
// points; the BIOS identification; machine time at safe points (the pump
// interval, the manual clock under a spinning program) and the descriptors a
// pause wakes on.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "pc/machine.h"
#include "support/script_line.h"
#include "support/fresh_machine.h"

namespace {

using namespace pc::uart;

// An interrupt routine that records how it was called.
struct Recorder {
  static void Run(void* self) { static_cast<Recorder*>(self)->Called(); }
  void Called() {
    ++calls;
    flag_inside = pc::M().InterruptsEnabled();
    if (eoi) pc::M().Out8(0x20, 0x20);
  }
  pc::InterruptRoutine routine() { return {&Recorder::Run, this}; }
  int calls = 0;
  bool flag_inside = true;
  bool eoi = true;
};

class InterruptTest : public testing::Test {
 protected:
  void SetUp() override { m = &testing_support::FreshMachine(); }
  // Raises IRQ 4 at the PIC, unmasked, the way a serial board would.
  void RaiseIrq4() {
    m->Out8(0x21, m->In8(0x21) & ~0x10);
    m->pic.SetIrq(4, true);
  }
  pc::Machine* m = nullptr;
  Recorder rec;
};

TEST_F(InterruptTest, VectorsHoldRoutinesThatCompareAndRestore) {
  Recorder other;
  const pc::InterruptRoutine before = m->vectors.Get(0x0C);
  EXPECT_FALSE(before);
  m->vectors.Set(0x0C, rec.routine());
  EXPECT_EQ(m->vectors.Get(0x0C), rec.routine());
  EXPECT_NE(m->vectors.Get(0x0C), other.routine());
  EXPECT_NE(m->vectors.Get(0x0C), (pc::InterruptRoutine{&Recorder::Run, &other}));
  m->vectors.Set(0x0C, before);
  EXPECT_EQ(m->vectors.Get(0x0C), before);
  m->vectors.Set(0xFF, other.routine());
  EXPECT_EQ(m->vectors.Get(0xFF), other.routine());
}

TEST_F(InterruptTest, ARequestIsTakenAtTheNextSafePointWithTheFlagClearInside) {
  m->vectors.Set(0x0C, rec.routine());
  RaiseIrq4();
  EXPECT_EQ(rec.calls, 0) << "nothing runs between safe points";
  m->TickCount();
  EXPECT_EQ(rec.calls, 1);
  EXPECT_FALSE(rec.flag_inside);
  EXPECT_TRUE(m->InterruptsEnabled()) << "IRET sets it again";
  EXPECT_EQ(m->pic.master.isr(), 0);
}

TEST_F(InterruptTest, WithTheFlagClearItWaitsForEnableOrRestore) {
  m->vectors.Set(0x0C, rec.routine());
  m->DisableInterrupts();
  RaiseIrq4();
  m->TickCount();
  m->In8(0x3F8);
  m->Delay(5);
  EXPECT_EQ(rec.calls, 0);
  bool saved = m->SaveInterruptFlag();
  EXPECT_FALSE(saved);
  m->RestoreInterruptFlag(saved);
  EXPECT_EQ(rec.calls, 0);
  m->EnableInterrupts();
  EXPECT_EQ(rec.calls, 1);

  // The save-and-restore form: a section that disables and puts back a set
  // flag takes what came meanwhile at the restore.
  saved = m->SaveInterruptFlag();
  m->DisableInterrupts();
  m->pic.SetIrq(4, false);
  m->pic.SetIrq(4, true);
  m->TickCount();
  EXPECT_EQ(rec.calls, 1);
  m->RestoreInterruptFlag(saved);
  EXPECT_EQ(rec.calls, 2);
}

TEST_F(InterruptTest, ARoutineThatDoesNotEndTheInterruptBlocksItsLevel) {
  rec.eoi = false;
  m->vectors.Set(0x0C, rec.routine());
  RaiseIrq4();
  m->TickCount();
  m->pic.SetIrq(4, false);
  m->pic.SetIrq(4, true);
  m->TickCount();
  EXPECT_EQ(rec.calls, 1);
  m->Out8(0x20, 0x20);  // the EOI comes late, from the main program
  EXPECT_EQ(rec.calls, 2) << "answered right after the write";
}

TEST_F(InterruptTest, AnIrqNobodyHookedIsMaskedAndEnded) {
  m->Out8(0xA1, m->In8(0xA1) & ~0x08);  // IRQ 11
  m->pic.SetIrq(11, true);
  m->TickCount();
  EXPECT_NE(m->In8(0xA1) & 0x08, 0);
  EXPECT_EQ(m->pic.master.isr(), 0);
  EXPECT_EQ(m->pic.slave.isr(), 0);
}

// A board's request that went away while the flag was clear: the
// controller answers with its default IR7 and the IRQ's routine does not
// run, nor is anything masked or ended for it (the AT BIOS finds IR7 not in
// service), so the port's next request is heard.
TEST_F(InterruptTest, ARequestGoneBeforeTheAcknowledgeIsTheDefaultIr7AndMasksNothing) {
  m->vectors.Set(0x0C, rec.routine());
  m->DisableInterrupts();
  RaiseIrq4();
  m->pic.SetIrq(4, false);
  const std::uint8_t mask = m->In8(0x21);
  m->EnableInterrupts();
  EXPECT_EQ(rec.calls, 0) << "the IRQ's routine ran for a request that was gone";
  EXPECT_EQ(m->In8(0x21), mask);
  EXPECT_EQ(m->pic.master.isr(), 0);
  m->pic.SetIrq(4, true);
  m->TickCount();
  EXPECT_EQ(rec.calls, 1);
  // Unhooked, the same: nothing is masked for the default IR7.
  m->vectors.Set(0x0C, {});
  m->DisableInterrupts();
  m->pic.SetIrq(4, false);
  m->pic.SetIrq(4, true);
  m->pic.SetIrq(4, false);
  m->EnableInterrupts();
  EXPECT_EQ(m->In8(0x21), mask);
}

TEST_F(InterruptTest, APendingInterruptComesBeforeAPortRead) {
  // The routine changes what the read returns: it must run first.
  struct Writer {
    static void Run(void*) {
      pc::M().Out8(0x3F8 + kScr, 0x77);
      pc::M().Out8(0x20, 0x20);
    }
  };
  m->AttachCom(0x3F8, 4, pc::UartChip::k16450, nullptr);
  m->vectors.Set(0x0C, {&Writer::Run, nullptr});
  m->Out8(0x21, m->In8(0x21) & ~0x10);
  m->io.Out(0x3F8 + kScr, 0x11);
  m->pic.SetIrq(4, true);  // between safe points
  EXPECT_EQ(m->io.In(0x3F8 + kScr), 0x11);
  EXPECT_EQ(m->In8(0x3F8 + kScr), 0x77);
}

// On a clock with a pump interval most port accesses take the machine's fast
// path, which looks at the boards and the PIC only when something asked it
// to; on the manual clock every access is a whole safe point.  The same
// program, a long mix of what a driver and its routines do (and what they do
// wrong: late EOIs, masks, the flag left off), must see every interrupt at
// the same access on both.
class PacedClock : public pc::Clock {
 public:
  std::uint64_t NowMicros() override { return now_; }
  void Sleep(std::uint64_t until, std::span<const int>, std::span<const int>) override {
    now_ = std::max(now_, until);
  }
  std::uint64_t PumpIntervalMicros() const override { return 1000; }

 private:
  std::uint64_t now_ = 0;
};

struct Taken {
  int op, irq;
  std::uint8_t iir, lsr;
  friend bool operator==(const Taken&, const Taken&) = default;
};

std::vector<Taken> RunDriverMix(pc::Machine& m) {
  static std::vector<Taken>* log;
  static int op;
  static int calls;
  std::vector<Taken> taken;
  log = &taken;
  op = calls = 0;
  constexpr std::uint16_t kBase = 0x3F8;
  m.AttachCom(kBase, 4, pc::UartChip::k16550A, nullptr);
  struct Routine {
    static void Run(void* irq) {
      pc::Machine& mm = pc::M();
      const int n = static_cast<int>(reinterpret_cast<std::intptr_t>(irq));
      const std::uint8_t iir = mm.In8(kBase + kIir);
      const std::uint8_t lsr = mm.In8(kBase + kLsr);
      if (lsr & lsr::kDataReady) mm.In8(kBase + kRbr);
      log->push_back({op, n, iir, lsr});
      if (++calls % 5 != 0) mm.Out8(0x20, 0x20);  // now and then the EOI comes late
    }
  };
  m.vectors.Set(0x0C, {&Routine::Run, reinterpret_cast<void*>(std::intptr_t{4})});
  m.vectors.Set(0x0B, {&Routine::Run, reinterpret_cast<void*>(std::intptr_t{3})});
  std::uint32_t seed = 12345;
  auto next = [&](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  bool saved = true, irq3 = false;
  for (op = 0; op < 20000; ++op) {
    switch (next(12)) {
      case 0: m.In8(static_cast<std::uint16_t>(kBase + next(8))); break;
      case 1: m.Out8(kBase + kIer, static_cast<std::uint8_t>(next(16))); break;
      case 2:
      case 3: m.Out8(kBase + kThr, static_cast<std::uint8_t>(next(256))); break;
      case 4: m.Out8(kBase + kMcr, static_cast<std::uint8_t>(mcr::kOut2 | (next(4) == 0 ? mcr::kLoopback : 0))); break;
      case 5: saved = m.SaveInterruptFlag(); m.DisableInterrupts(); break;
      case 6: m.RestoreInterruptFlag(saved); break;
      case 7: if (next(3) == 0) m.EnableInterrupts(); break;
      case 8: m.Out8(0x21, static_cast<std::uint8_t>(0xB8 & ~(next(4) << 3))); break;
      case 9: m.Out8(0x20, 0x20); break;
      case 10: irq3 = !irq3; m.pic.SetIrq(3, irq3); break;
      default: m.Out8(kBase + kFcr, static_cast<std::uint8_t>(next(2) ? 0x01 : 0xC7)); break;
    }
  }
  m.EnableInterrupts();
  log->push_back({op, -1, m.In8(kBase + kIir), m.In8(kBase + kLsr)});
  log->push_back({m.pic.master.irr(), m.pic.master.isr(), m.pic.master.imr(), m.In8(kBase + kIer)});
  return taken;
}

TEST(FastPathTest, InterruptsComeAtTheSameAccessAsWhenEveryAccessIsASafePoint) {
  testing_support::FreshMachine();
  pc::TestClock().SetSpinStep(0);
  const std::vector<Taken> every = RunDriverMix(pc::M());
  ASSERT_GT(every.size(), 200u) << "the mix raises interrupts";
  testing_support::FreshMachine({}, std::make_unique<PacedClock>());
  const std::vector<Taken> paced = RunDriverMix(pc::M());
  ASSERT_EQ(paced.size(), every.size());
  for (std::size_t i = 0; i < every.size(); ++i)
    ASSERT_EQ(paced[i], every[i]) << "interrupt " << i << " (op " << every[i].op << ")";
}

// OUT2 gates the board's IRQ line as the MCR write leaves it: entering
// loopback forces OUT2 off, so the modem status change that the same write
// makes (DTR looped back to DSR) reaches no controller, even for a moment,
// and leaving loopback with OUT2 set lets the pending change through.
TEST(BoardIrqTest, AnMcrWriteGatesTheInterruptItRaisesByTheOut2ItLeaves) {
  pc::Machine& m = testing_support::FreshMachine();
  constexpr std::uint16_t kBase = 0x3F8;
  m.AttachCom(kBase, 4, pc::UartChip::k16550A, nullptr);
  m.DisableInterrupts();
  m.Out8(0x21, static_cast<std::uint8_t>(m.In8(0x21) & ~0x10));
  m.Out8(kBase + kMcr, mcr::kOut2);
  m.Out8(kBase + kIer, ier::kModemStatus);
  m.In8(kBase + kMsr);  // nothing changed is left to report
  ASSERT_EQ(m.pic.master.irr() & 0x10, 0);
  m.Out8(kBase + kMcr, mcr::kOut2 | mcr::kLoopback | mcr::kDtr);
  EXPECT_EQ(m.In8(kBase + kIir) & 0x0F, iir::kModemStatus) << "the chip has the change pending";
  EXPECT_EQ(m.pic.master.irr() & 0x10, 0) << "OUT2 is off in loopback: no request, not even an edge";
  m.Out8(kBase + kMcr, mcr::kOut2 | mcr::kDtr);
  EXPECT_EQ(m.pic.master.irr() & 0x10, 0x10) << "out of loopback OUT2 lets the pending change through";
}

// --- BIOS -------------------------------------------------------------------

TEST(BiosTest, AnAtByDefault) {
  pc::Machine& m = testing_support::FreshMachine();
  EXPECT_EQ(m.BiosModelByte(), 0xFC);
  EXPECT_TRUE(m.Int15GetConfiguration().carry);
}

TEST(BiosTest, AConfiguredMachineAnswersWithItsTable) {
  pc::MachineConfig c;
  c.model_byte = 0xFC;
  c.has_config_table = true;
  c.config_model = 0xFC;
  c.config_submodel = 0x04;  // a PS/2 Model 50
  pc::Machine& m = testing_support::FreshMachine(c);
  pc::SystemConfig s = m.Int15GetConfiguration();
  EXPECT_FALSE(s.carry);
  EXPECT_EQ(s.model, 0xFC);
  EXPECT_EQ(s.submodel, 0x04);
  c.model_byte = 0xFF;  // an original PC
  c.has_config_table = false;
  EXPECT_EQ(testing_support::FreshMachine(c).BiosModelByte(), 0xFF);
  EXPECT_TRUE(pc::M().Int15GetConfiguration().carry);
}

// --- machine time at safe points --------------------------------------------

TEST(SpinTest, ABusyWaitOnTheTickCountEndsOnTheManualClock) {
  pc::Machine& m = testing_support::FreshMachine();
  std::uint32_t start = m.TickCount();
  long polls = 0;
  while (m.TickCount() - start < 100) ++polls;  // about 5.5 s
  // Ten polls in a row cost 100 us: 5.5 s is some 550 000 polls.
  EXPECT_GT(polls, 540000);
  EXPECT_LT(polls, 560000);
  EXPECT_GE(pc::TestClock().NowMicros(), 5490000u);
}

TEST(SpinTest, ABusyWaitOnAStatusRegisterEnds) {
  // A tty-like line that takes a byte once 1 ms of machine time has passed
  // since the last one: a wait for THRE polls until it has.
  struct SlowLine : testing_support::ScriptLine {
    bool CanSend() override { return pc::M().clock().NowMicros() >= next; }
    bool Send(std::uint8_t b) override {
      ScriptLine::Send(b);
      next = pc::M().clock().NowMicros() + 1000;
      return false;
    }
    std::uint64_t next = 0;
  } line;
  pc::Machine& m = testing_support::FreshMachine();
  m.AttachCom(0x3F8, 4, pc::UartChip::k16450, &line);
  for (char c : std::string("slow")) {
    while (!(m.In8(0x3F8 + kLsr) & lsr::kThre)) {
    }
    m.Out8(0x3F8 + kThr, static_cast<std::uint8_t>(c));
  }
  while (!(m.In8(0x3F8 + kLsr) & lsr::kTemt)) {
  }
  EXPECT_EQ(line.sent, "slow");
  EXPECT_GE(pc::TestClock().NowMicros(), 3000u);
}

TEST(SpinTest, CodeThatDoesNotSpinKeepsExactTimes) {
  pc::Machine& m = testing_support::FreshMachine();
  for (int i = 0; i < 9; ++i) m.TickCount();
  EXPECT_EQ(pc::TestClock().NowMicros(), 0u);
  pc::TestClock().Advance(7);
  for (int i = 0; i < 9; ++i) m.In8(0x3F8);
  EXPECT_EQ(pc::TestClock().NowMicros(), 7u);
  m.Delay(3);
  EXPECT_EQ(pc::TestClock().NowMicros(), 3007u);
  pc::TestClock().SetSpinStep(0);
  for (int i = 0; i < 1000; ++i) m.TickCount();
  EXPECT_EQ(pc::TestClock().NowMicros(), 3007u);
}

// A wiring that counts its pumps.
struct CountingWiring : pc::Wiring {
  void Pump(pc::Machine&) override { ++pumps; }
  void WakeFds(std::vector<int>& fds) const override { fds.push_back(read_fd); }
  void WriteWakeFds(std::vector<int>& fds) const override { fds.push_back(write_fd); }
  int pumps = 0;
  int read_fd = 41, write_fd = 42;
};

TEST(PumpTest, TheManualClockPumpsAtEverySafePoint) {
  pc::Machine& m = testing_support::FreshMachine();
  CountingWiring w;
  m.AddWiring(&w);
  m.TickCount();
  m.In8(0x3F8);
  m.Out8(0x3F8, 0);
  m.KeyPressed();
  EXPECT_EQ(w.pumps, 4);
  m.RemoveWiring(&w);
}

// A clock that pumps the host wiring once a millisecond and records sleeps.
class IntervalClock : public pc::ManualClock {
 public:
  std::uint64_t PumpIntervalMicros() const override { return 1000; }
  void Sleep(std::uint64_t until, std::span<const int> readable, std::span<const int> writable) override {
    untils.push_back(until);
    last_readable.assign(readable.begin(), readable.end());
    last_writable.assign(writable.begin(), writable.end());
    ManualClock::Sleep(until, readable, writable);
  }
  std::vector<int> last_readable, last_writable;
  std::vector<std::uint64_t> untils;
};

TEST(PumpTest, AnIntervalThrottlesHostPumpingButNotTheBoardsOrInterrupts) {
  auto owned = std::make_unique<IntervalClock>();
  IntervalClock* clock = owned.get();
  pc::Machine& m = testing_support::FreshMachine({}, std::move(owned));
  clock->SetSpinStep(0);
  CountingWiring w;
  m.AddWiring(&w);
  testing_support::ScriptLine line;
  m.AttachCom(0x3F8, 4, pc::UartChip::k16450, &line);
  m.TickCount();
  int first = w.pumps;
  line.Type("ab");
  EXPECT_EQ(m.In8(0x3F8 + kRbr), 'a');
  clock->Advance(87);  // a character time at 115200 bits/s, within the interval
  EXPECT_EQ(m.In8(0x3F8 + kRbr), 'b') << "the board moved the next byte in at the read";
  EXPECT_EQ(w.pumps, first) << "host wiring waits for its interval";
  clock->Advance(1000);
  m.TickCount();
  EXPECT_EQ(w.pumps, first + 1);
  // A key test within the interval does not pump: a key wakes the pause,
  // whose pump brings it in.  A poll loop that never pauses pumps on time.
  m.KeyPressed();
  EXPECT_EQ(w.pumps, first + 1);
  clock->Advance(1000);
  m.KeyPressed();
  EXPECT_EQ(w.pumps, first + 2);
  m.RemoveWiring(&w);
}

// A driver's port accesses on the interval clock, the host pumped once: how
// many of `access` (given its count) bring the next pump once the interval
// has passed, counting at most 1000; `pumps` is how many came of them.
struct PortAccessPumps {
  int accesses = 0;
  int pumps = 0;
};
template <class Access>
PortAccessPumps PumpsAfterTheInterval(Access access, int accesses_before = 0) {
  auto owned = std::make_unique<IntervalClock>();
  IntervalClock* clock = owned.get();
  pc::Machine& m = testing_support::FreshMachine({}, std::move(owned));
  clock->SetSpinStep(0);
  CountingWiring w;
  m.AddWiring(&w);
  m.TickCount();
  const int first = w.pumps;
  for (int i = 0; i < accesses_before; ++i) m.In8(0x3F8 + kLsr);
  EXPECT_EQ(w.pumps, first) << "no pump before the interval has passed";
  clock->Advance(1000);
  PortAccessPumps got;
  for (; w.pumps == first && got.accesses < 1000; ++got.accesses) access(m, got.accesses);
  got.pumps = w.pumps - first;
  m.RemoveWiring(&w);
  return got;
}

TEST(PumpTest, PortAccessesPumpTheHostSoonAfterTheInterval) {
  // A driver that only touches its ports, never pausing or reading the
  // tick count, still lets the host in on time.
  const PortAccessPumps got = PumpsAfterTheInterval(
      [](pc::Machine& m, int i) {
        if (i % 2) m.Out8(0x3F8 + kScr, 0);
        else m.RestoreInterruptFlag(true);
      },
      200);
  EXPECT_EQ(got.pumps, 1);
  EXPECT_LE(got.accesses, 512);
}

TEST(PumpTest, PortAccessesThatEachAskForALookStillPumpTheHostOnTime) {
  // Every access here has something asked for (the flag coming on again):
  // the look that answers it must count the access all the same.
  const PortAccessPumps got = PumpsAfterTheInterval([](pc::Machine& m, int) {
    m.DisableInterrupts();
    m.RestoreInterruptFlag(true);
  });
  EXPECT_EQ(got.pumps, 1);
  EXPECT_LE(got.accesses, 512);
}

TEST(IoBusTest, TheRangeMappedFirstAnswersWhereRangesOverlap) {
  pc::IoBus bus;
  bus.Reset();
  EXPECT_EQ(bus.In(0x100), 0xFF);
  std::vector<std::pair<int, int>> writes;  // (range, port offset)
  bus.Map(0x100, 8, [](std::uint16_t off) { return static_cast<std::uint8_t>(0xA0 + off); },
          [&](std::uint16_t off, std::uint8_t) { writes.push_back({1, off}); });
  bus.Map(0x104, 8, [](std::uint16_t off) { return static_cast<std::uint8_t>(0xB0 + off); },
          [&](std::uint16_t off, std::uint8_t) { writes.push_back({2, off}); });
  // Read-only, over both: writes go on to the ranges beneath.
  bus.Map(0x0FF, 3, [](std::uint16_t off) { return static_cast<std::uint8_t>(0xC0 + off); }, nullptr);
  struct Case {
    std::uint16_t port;
    std::uint8_t reads;
  };
  for (const Case& c : {Case{0x0FE, 0xFF}, Case{0x0FF, 0xC0}, Case{0x101, 0xA1}, Case{0x102, 0xA2},
                        Case{0x107, 0xA7}, Case{0x108, 0xB4}, Case{0x10B, 0xB7}, Case{0x10C, 0xFF}})
    EXPECT_EQ(bus.In(c.port), c.reads) << std::hex << c.port;
  for (std::uint16_t port : {0x0FF, 0x101, 0x107, 0x108, 0x10C}) bus.Out(port, 0);
  EXPECT_EQ(writes, (std::vector<std::pair<int, int>>{{1, 1}, {1, 7}, {2, 4}}));
  bus.Unmap(0x100);
  EXPECT_EQ(bus.In(0x104), 0xB0);
  EXPECT_EQ(bus.In(0x101), 0xC2);
  EXPECT_EQ(bus.In(0x102), 0xFF);
  bus.Map(0x104, 2, [](std::uint16_t) { return std::uint8_t{0x11}; }, nullptr);  // replaces the range at 104h
  EXPECT_EQ(bus.In(0x105), 0x11);
  EXPECT_EQ(bus.In(0x106), 0xFF);
  // Ports above the ten address lines most cards decode, by the same rules.
  bus.Map(0xFFFE, 2, [](std::uint16_t off) { return static_cast<std::uint8_t>(0xD0 + off); },
          [&](std::uint16_t off, std::uint8_t) { writes.push_back({3, off}); });
  bus.Map(0xFFFF, 1, [](std::uint16_t) { return std::uint8_t{0xEE}; }, nullptr);
  EXPECT_EQ(bus.In(0xFFFD), 0xFF);
  EXPECT_EQ(bus.In(0xFFFE), 0xD0);
  EXPECT_EQ(bus.In(0xFFFF), 0xD1);
  bus.Out(0xFFFF, 0);
  EXPECT_EQ(writes.back(), (std::pair<int, int>{3, 1}));
  bus.Unmap(0xFFFE);
  EXPECT_EQ(bus.In(0xFFFF), 0xEE);
}

TEST(IoBusTest, APortReadFromOneRangeAndWrittenToAnotherTellsEachItsOwnOffset) {
  // A read-only range mapped first over a range that reads and writes: at
  // the ports they share, reads go to the first and writes to the second,
  // each told the offset into its own range.
  pc::IoBus bus;
  bus.Reset();
  std::vector<int> reads, writes;
  bus.Map(0x2F9, 2, [&](std::uint16_t off) { reads.push_back(0x10 + off); return std::uint8_t{0x5A}; }, nullptr);
  bus.Map(0x2F8, 8, [&](std::uint16_t off) { reads.push_back(0x20 + off); return std::uint8_t{0xA5}; },
          [&](std::uint16_t off, std::uint8_t v) { writes.push_back(off * 0x100 + v); });
  for (std::uint16_t port = 0x2F8; port < 0x2FC; ++port) {
    bus.In(port);
    bus.Out(port, static_cast<std::uint8_t>(port & 0xFF));
  }
  EXPECT_EQ(reads, (std::vector<int>{0x20, 0x10, 0x11, 0x23}));
  EXPECT_EQ(writes, (std::vector<int>{0x0F8, 0x1F9, 0x2FA, 0x3FB}));
}

TEST(IoBusTest, ARegisterAtABaseIsThePortOfTheirSixteenBitSum) {
  // Below 400h, across it, and wrapping past FFFFh, reads and writes find
  // the port the sum names, as a plain access to it does.
  pc::IoBus bus;
  bus.Reset();
  std::vector<std::pair<int, int>> writes;  // (range, offset)
  for (std::uint16_t first : {0x001, 0x3FC, 0xFFFE})
    bus.Map(first, 8, [first](std::uint16_t off) { return static_cast<std::uint8_t>((first >> 4) + off); },
            [&writes, first](std::uint16_t off, std::uint8_t) { writes.push_back({first, off}); });
  struct Case {
    std::uint16_t base, offset, port;
  };
  for (const Case& c : {Case{0x000, 3, 0x003}, Case{0x3F8, 7, 0x3FF}, Case{0x3FE, 4, 0x402}, Case{0xFFFC, 3, 0xFFFF},
                        Case{0xFFFF, 2, 0x001}, Case{0xFFFB, 9, 0x004}, Case{0x3F0, 0x20, 0x410}}) {
    EXPECT_EQ(bus.In(c.base, c.offset), bus.In(c.port)) << std::hex << c.port;
    writes.clear();
    bus.Out(c.base, c.offset, 0);
    const auto by_sum = writes;
    writes.clear();
    bus.Out(c.port, 0);
    EXPECT_EQ(by_sum, writes) << std::hex << c.port;
  }
  EXPECT_EQ(bus.In(0xFFFF, 2), 0x00);  // port 1: offset 0 of the range at 1
  EXPECT_EQ(bus.In(0x3FE, 4), 0x3F + 6);
}

TEST(PumpTest, APauseWakesOnWritableAsWellAsReadableDescriptors) {
  struct FdLine : testing_support::ScriptLine {
    void WakeFds(std::vector<int>& r, std::vector<int>& w) const override {
      r.push_back(51);
      w.push_back(52);
    }
  } line;
  auto owned = std::make_unique<IntervalClock>();
  IntervalClock* clock = owned.get();
  pc::Machine& m = testing_support::FreshMachine({}, std::move(owned));
  CountingWiring w;
  m.AddWiring(&w);
  m.AttachCom(0x2F8, 3, pc::UartChip::k16550A, &line);
  m.Delay(10);
  EXPECT_EQ(clock->last_readable, (std::vector<int>{41, 51}));
  EXPECT_EQ(clock->last_writable, (std::vector<int>{42, 52}));
  m.RemoveWiring(&w);
}

TEST(PumpTest, WhatWasSentReachesTheHostBeforeAPauseSleeps) {
  // A line whose host side takes what the chip sent only when pumped.
  struct HostLine : testing_support::ScriptLine {
    void Pump(std::uint64_t) override { flushed = sent.size(); }
    std::size_t flushed = 0;
  } line;
  struct SleepClock : IntervalClock {
    void Sleep(std::uint64_t until, std::span<const int> r, std::span<const int> w) override {
      flushed_at_sleep.push_back(line->flushed);
      IntervalClock::Sleep(until, r, w);
    }
    HostLine* line = nullptr;
    std::vector<std::size_t> flushed_at_sleep;
  };
  auto owned = std::make_unique<SleepClock>();
  SleepClock* clock = owned.get();
  clock->line = &line;
  clock->SetSpinStep(0);
  pc::Machine& m = testing_support::FreshMachine({}, std::move(owned));
  m.AttachCom(0x3F8, 4, pc::UartChip::k16450, &line);
  m.TickCount();
  m.Out8(0x3F8 + kThr, 'o');
  m.Out8(0x3F8 + kThr, 'k');
  ASSERT_EQ(line.sent, "ok");
  EXPECT_EQ(line.flushed, 0u) << "within the pump interval";
  m.Delay(10);
  EXPECT_EQ(clock->flushed_at_sleep, (std::vector<std::size_t>{2}));
}

TEST(PumpTest, APauseWakesForTheFifoTimeoutAndForAPacedLine) {
  struct PacedLine : testing_support::ScriptLine {
    std::uint64_t SendableAtMicros() const override { return at; }
    std::uint64_t at = pc::Line::kNever;
  } line;
  auto owned = std::make_unique<IntervalClock>();
  IntervalClock* clock = owned.get();
  clock->SetSpinStep(0);
  pc::Machine& m = testing_support::FreshMachine({}, std::move(owned));
  m.AttachCom(0x3F8, 4, pc::UartChip::k16550A, &line);  // 115200 bits/s: 87 us a character
  m.Out8(0x3F8 + kFcr, 0xC1);
  m.Out8(0x3F8 + kIer, ier::kReceivedData);
  clock->Set(1000);
  line.Type("k");
  m.TickCount();  // the key enters the FIFO, below its trigger
  m.Delay(20);
  ASSERT_FALSE(clock->untils.empty());
  EXPECT_EQ(clock->untils.front(), 1000u + 4 * 87) << "the time-out, not the pause's end";

  // The chip holds a character the line will take at 30 ms.
  m.In8(0x3F8 + kRbr);
  clock->untils.clear();
  line.can_send = false;
  line.at = 30000;
  m.Out8(0x3F8 + kThr, 'x');
  m.Delay(20);
  EXPECT_EQ(clock->untils, (std::vector<std::uint64_t>{30000, 41000}));
}

}  // namespace
