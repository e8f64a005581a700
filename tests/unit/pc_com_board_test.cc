// A COM board on the machine's bus: the chip mapped at its base, its IRQ
// through OUT2 to the PIC and on to the routine at the vector, and the
// cable's traffic moved at safe points.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "support/script_line.h"
#include "support/fresh_machine.h"

namespace {

using namespace pc::uart;
using testing_support::ScriptLine;

constexpr std::uint16_t kBase = 0x3F8;
constexpr std::uint8_t kIrq = 4, kVector = 0x0C;

// A small interrupt-driven driver of the kind the chip is built for: it
// services every source IIR names until none is left, then ends the
// interrupt at the PIC.
class ComBoardTest : public testing::Test {
 protected:
  void SetUp() override {
    m = &testing_support::FreshMachine();
    board = &m->AttachCom(kBase, kIrq, pc::UartChip::k16550A, &line);
  }

  void Hook() {
    m->vectors.Set(kVector, pc::InterruptRoutine{&ComBoardTest::Isr, this});
    m->Out8(0x21, m->In8(0x21) & ~(1u << kIrq));
    m->Out8(kBase + kMcr, mcr::kDtr | mcr::kRts | mcr::kOut2);
    m->Out8(kBase + kIer, ier::kReceivedData | ier::kLineStatus | ier::kModemStatus);
  }

  // Queues bytes and starts the transmitter by enabling THRE.
  void Send(const std::string& s) {
    m->DisableInterrupts();
    out += s;
    m->Out8(kBase + kIer, m->In8(kBase + kIer) | ier::kThre);
    m->EnableInterrupts();
  }

  static void Isr(void* self) { static_cast<ComBoardTest*>(self)->Service(); }
  void Service() {
    ++interrupts;
    const std::size_t before = received.size();
    flag_in_isr = m->InterruptsEnabled();
    for (std::uint8_t iir; !((iir = m->In8(kBase + kIir)) & iir::kNonePending);) {
      switch (iir & iir::kIdMask) {
        case iir::kLineStatus:
          lsr_seen |= m->In8(kBase + kLsr);
          break;
        case iir::kReceivedData:
        case iir::kTimeout:
          // Each LSR read clears its error bits: keep what it showed.
          while ((lsr_seen |= m->In8(kBase + kLsr)) & lsr::kDataReady) {
            received.push_back(static_cast<char>(m->In8(kBase + kRbr)));
            lsr_seen &= ~lsr::kDataReady;
          }
          break;
        case iir::kThre:
          if (out.empty()) {
            m->Out8(kBase + kIer, m->In8(kBase + kIer) & ~ier::kThre);
          } else {
            m->Out8(kBase + kThr, static_cast<std::uint8_t>(out.front()));
            out.erase(0, 1);
          }
          break;
        default:
          msr_seen |= m->In8(kBase + kMsr);
      }
    }
    m->Out8(0x20, 0x20);
    most_in_one_interrupt = std::max(most_in_one_interrupt, received.size() - before);
  }
  void SetDivisor(std::uint16_t divisor) {
    m->Out8(kBase + kLcr, lcr::kDlab);
    m->Out8(kBase + kDll, static_cast<std::uint8_t>(divisor));
    m->Out8(kBase + kDlm, static_cast<std::uint8_t>(divisor >> 8));
    m->Out8(kBase + kLcr, lcr::kEightDataBits);
  }

  pc::Machine* m = nullptr;
  pc::ComBoard* board = nullptr;
  ScriptLine line;
  std::string out, received;
  int interrupts = 0;
  std::size_t most_in_one_interrupt = 0;
  bool flag_in_isr = true;
  std::uint8_t lsr_seen = 0, msr_seen = 0;
};

TEST_F(ComBoardTest, TheChipAnswersAtItsBaseAndNothingElseDoes) {
  EXPECT_EQ(m->In8(kBase + kIer) & 0xF0, 0);
  EXPECT_EQ(m->In8(kBase + kIir) & 0x30, 0);
  EXPECT_EQ(m->In8(kBase + kMcr) & 0xE0, 0);
  m->Out8(kBase + kScr, 0x5A);
  EXPECT_EQ(m->In8(kBase + kScr), 0x5A);
  EXPECT_EQ(m->In8(0x2F8 + kIer), 0xFF);
  EXPECT_EQ(m->In8(0x2F8 + kIir), 0xFF);
  EXPECT_EQ(m->FindCom(kBase), board);
  EXPECT_EQ(m->FindCom(0x2F8), nullptr);
}

TEST_F(ComBoardTest, StartsAsTheBbsLeftItAndTellsTheLine) {
  EXPECT_EQ(m->In8(kBase + kLcr), 0x03);
  EXPECT_EQ(m->In8(kBase + kMcr), mcr::kDtr | mcr::kRts);
  EXPECT_TRUE(line.dtr);
  EXPECT_TRUE(line.rts);
  EXPECT_EQ(line.format, (pc::LineFormat{1, 0x03}));
}

TEST_F(ComBoardTest, EnablingThreIsAnsweredRightAfterTheWrite) {
  Hook();
  EXPECT_EQ(interrupts, 0);
  m->Out8(kBase + kIer, ier::kThre);
  EXPECT_EQ(interrupts, 1);  // before any further instruction
  EXPECT_FALSE(flag_in_isr);
  EXPECT_TRUE(m->InterruptsEnabled());
  EXPECT_EQ(m->pic.master.isr(), 0);
}

TEST_F(ComBoardTest, NoInterruptWithOut2OffOrTheIrqMaskedOrTheFlagClear) {
  Hook();
  m->Out8(kBase + kMcr, mcr::kDtr | mcr::kRts);  // OUT2 off
  m->Out8(kBase + kIer, ier::kThre);
  EXPECT_EQ(interrupts, 0);
  EXPECT_EQ(m->pic.master.irr() & (1u << kIrq), 0);
  m->Out8(0x21, m->In8(0x21) | (1u << kIrq));
  m->Out8(kBase + kMcr, mcr::kDtr | mcr::kRts | mcr::kOut2);  // the edge reaches IRR, masked
  EXPECT_EQ(interrupts, 0);
  EXPECT_NE(m->pic.master.irr() & (1u << kIrq), 0);
  m->DisableInterrupts();
  m->Out8(0x21, m->In8(0x21) & ~(1u << kIrq));
  EXPECT_EQ(interrupts, 0);
  m->EnableInterrupts();  // STI is where it is taken
  EXPECT_EQ(interrupts, 1);
}

TEST_F(ComBoardTest, ABurstFromTheLineIsNeverLostByTheEmulation) {
  Hook();
  std::string burst;
  for (int i = 0; i < 3000; ++i) burst.push_back(static_cast<char>('!' + i % 90));
  line.Type(burst);
  for (int i = 0; i < 10000 && received.size() < burst.size(); ++i) m->TickCount();
  EXPECT_EQ(received, burst);
  EXPECT_EQ(lsr_seen & lsr::kOverrun, 0);
}

TEST_F(ComBoardTest, InputEntersTheChipAtTheLinesSpeed) {
  Hook();
  m->Out8(kBase + kFcr, fcr::kEnable);  // an interrupt for every byte
  SetDivisor(12);                       // 9600 8N1: 1041 us a character
  pc::TestClock().SetSpinStep(0);
  line.Type(std::string(100, 'x'));
  // However much the host has read ahead: the first at once, then one a
  // character time; a program that looks seldom finds a FIFO's worth at
  // most (a chip would have overrun), the rest still on the line.
  struct Step {
    std::uint64_t advance;
    std::size_t received;
  } steps[] = {{0, 1}, {1000, 1}, {41, 2}, {1041 * 9, 11}, {5000, 15}, {30000, 15 + 16}, {1041, 32}};
  for (const Step& st : steps) {
    pc::TestClock().Advance(st.advance);
    m->TickCount();
    EXPECT_EQ(received.size(), st.received) << st.advance;
  }
  // A pause wakes for what may enter, a few characters at a time.
  const std::uint64_t wake = board->WakeAtMicros() - pc::TestClock().NowMicros();
  EXPECT_GT(wake, 0u);
  EXPECT_LE(wake, 8u * 1041);
}

TEST_F(ComBoardTest, InputWaitsOnTheLineWhileTheDriverHoldsRtsOff) {
  Hook();
  m->Out8(kBase + kMcr, mcr::kDtr | mcr::kOut2);
  line.Type("abc");
  for (int i = 0; i < 1000; ++i) m->TickCount();
  EXPECT_EQ(received, "");
  EXPECT_EQ(line.in.size(), 3u);
  m->Out8(kBase + kMcr, mcr::kDtr | mcr::kRts | mcr::kOut2);
  for (int i = 0; i < 1000; ++i) m->TickCount();
  EXPECT_EQ(received, "abc");
}

TEST_F(ComBoardTest, AFloodOnASlowHostEndsEachInterruptWithinAFifo) {
  // Each safe point takes longer than a character at 115200 bits/s: a
  // routine that reads while data is ready would never end if the reads
  // refilled the chip.
  pc::TestClock().SetSpinStep(1000);
  Hook();
  m->Out8(kBase + kFcr, fcr::kEnable | 0x80);  // 8 bytes before an interrupt
  line.Type(std::string(200000, 'f'));
  int polls = 0;
  for (; polls < 1000; ++polls) m->TickCount();
  EXPECT_EQ(polls, 1000) << "the program ran between the interrupts";
  EXPECT_GT(received.size(), 1000u);
  EXPECT_LT(received.size(), 200000u);
  EXPECT_LE(most_in_one_interrupt, pc::uart::kFifoSize);
}

TEST_F(ComBoardTest, ADriverThatDoesNotReadLeavesTheRestOnTheLine) {
  // Nothing services the chip: it holds one byte, the line keeps the rest,
  // and nothing is overrun.
  line.Type("abc");
  for (int i = 0; i < 50; ++i) m->TickCount();
  EXPECT_EQ(line.in.size(), 2u);
  EXPECT_EQ(m->In8(kBase + kLsr) & (lsr::kDataReady | lsr::kOverrun), lsr::kDataReady);
  EXPECT_EQ(m->In8(kBase + kRbr), 'a');
  EXPECT_EQ(m->In8(kBase + kRbr), 'b');
  EXPECT_EQ(m->In8(kBase + kRbr), 'c');
}

TEST_F(ComBoardTest, BytesSentReachTheLineAsItTakesThem) {
  Hook();
  line.can_send = false;
  Send("hello, caller");
  for (int i = 0; i < 100; ++i) m->TickCount();
  EXPECT_EQ(line.sent, "");
  line.can_send = true;
  for (int i = 0; i < 100 && !out.empty(); ++i) m->TickCount();
  for (int i = 0; i < 5; ++i) m->TickCount();
  EXPECT_EQ(line.sent, "hello, caller");
  EXPECT_NE(m->In8(kBase + kLsr) & lsr::kTemt, 0);
}

TEST_F(ComBoardTest, ModemLinesAndFormatCrossTheCable) {
  Hook();
  line.inputs.dcd = false;
  m->TickCount();
  EXPECT_EQ(msr_seen & (msr::kDeltaDcd | msr::kDcd), msr::kDeltaDcd);
  m->Out8(kBase + kMcr, mcr::kOut2);
  EXPECT_FALSE(line.dtr);
  EXPECT_FALSE(line.rts);
  m->Out8(kBase + kLcr, lcr::kDlab);
  m->Out8(kBase + kDll, 12);
  m->Out8(kBase + kDlm, 0);
  m->Out8(kBase + kLcr, 0x1A);  // 7 data bits, even parity
  EXPECT_EQ(line.format, (pc::LineFormat{12, 0x1A}));
  m->Out8(kBase + kLcr, 0x1A | lcr::kBreak);
  m->Out8(kBase + kLcr, 0x1A);
  EXPECT_EQ(line.breaks, (std::vector<bool>{true, false}));
}

TEST_F(ComBoardTest, ABreakFromTheCallerArrivesAfterTheBytesBeforeIt) {
  Hook();
  line.Type("xy");
  line.SendBreakToChip();
  for (int i = 0; i < 20; ++i) m->TickCount();
  EXPECT_EQ(received, std::string("xy\0", 3));
  EXPECT_NE(lsr_seen & lsr::kBreak, 0);
}

// A routine that only counts and ends the interrupt, leaving the chips'
// requests standing.
struct EdgeCounter {
  static void Run(void* self) {
    ++static_cast<EdgeCounter*>(self)->edges;
    pc::M().Out8(0x20, 0x20);
  }
  int edges = 0;
};

TEST_F(ComBoardTest, TwoBoardsOnOneIrqDriveOneLine) {
  m->AttachCom(0x3E8, kIrq, pc::UartChip::k16450, nullptr);
  EdgeCounter counter;
  m->vectors.Set(kVector, pc::InterruptRoutine{&EdgeCounter::Run, &counter});
  m->Out8(0x21, m->In8(0x21) & ~(1u << kIrq));
  m->Out8(0x3E8 + kMcr, mcr::kOut2);
  m->Out8(kBase + kMcr, mcr::kOut2);
  m->Out8(0x3E8 + kIer, ier::kThre);  // COM3 drives the line high
  EXPECT_EQ(counter.edges, 1);
  // COM1 raising and dropping its request while COM3 holds the line makes
  // no edge: the bus line is the OR of both.
  m->Out8(kBase + kIer, ier::kThre);
  m->Out8(kBase + kIer, 0);
  m->Out8(kBase + kIer, ier::kThre);
  EXPECT_EQ(counter.edges, 1);
  m->Out8(0x3E8 + kIer, 0);  // COM1 still holds it
  EXPECT_EQ(counter.edges, 1);
  m->Out8(kBase + kIer, 0);  // now it falls...
  m->Out8(kBase + kIer, ier::kThre);  // ...and rises
  EXPECT_EQ(counter.edges, 2);
}

// Wherever a board's IRQ line ends: a master input, IRQ 2 (the slave's IR1
// on an AT), a slave input through the cascade, or no line of the bus.
TEST(ComBoardIrqTest, ABoardsRequestReachesTheInputOfItsIrq) {
  struct Case {
    std::uint8_t irq;
    int master_irr, slave_irr;  // as the board's request leaves them
    int vector;                 // -1: nothing delivered
  };
  const Case kCases[] = {
      {3, 0x08, 0x00, 0x0B}, {7, 0x80, 0x00, 0x0F}, {2, 0x04, 0x02, 0x71},
      {9, 0x04, 0x02, 0x71}, {10, 0x04, 0x04, 0x72}, {15, 0x04, 0x80, 0x77},
      {16, 0x00, 0x00, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.irq));
    pc::Machine& m = testing_support::FreshMachine();
    m.AttachCom(0x2F8, c.irq, pc::UartChip::k16450, nullptr);
    int delivered = -1;
    struct Hook {
      static void Run(void* self) {
        auto& h = *static_cast<Hook*>(self);
        *h.delivered = h.vector;
        pc::M().In8(0x2F8 + kIir);  // THRE acknowledged: the board lets go
        if (h.vector >= 0x70) pc::M().Out8(0xA0, 0x20);
        pc::M().Out8(0x20, 0x20);
      }
      int* delivered;
      int vector;
    };
    std::vector<Hook> hooks;
    hooks.reserve(256);
    for (int v = 0; v < 256; ++v) hooks.push_back({&delivered, v});
    for (int v = 0; v < 256; ++v)
      m.vectors.Set(static_cast<std::uint8_t>(v), pc::InterruptRoutine{&Hook::Run, &hooks[static_cast<std::size_t>(v)]});
    m.Out8(0x21, 0x00);
    m.Out8(0xA1, 0x00);
    m.Out8(0x2F8 + kMcr, mcr::kOut2);
    m.DisableInterrupts();
    m.Out8(0x2F8 + kIer, ier::kThre);
    EXPECT_EQ(m.pic.master.irr(), c.master_irr);
    EXPECT_EQ(m.pic.slave.irr(), c.slave_irr);
    m.EnableInterrupts();
    EXPECT_EQ(delivered, c.vector);
    EXPECT_EQ(m.pic.master.isr(), 0);
    EXPECT_EQ(m.pic.slave.isr(), 0);
  }
}

TEST_F(ComBoardTest, AReplacedBoardLeavesNoTraceOfTheOldOne) {
  m->AttachCom(kBase, 3, pc::UartChip::k8250B, nullptr);
  EXPECT_EQ(m->FindCom(kBase)->uart().chip(), pc::UartChip::k8250B);
  m->Out8(kBase + kScr, 0x5A);
  EXPECT_EQ(m->In8(kBase + kScr), 0xFF);
}

// A host line as the board meets it: what changes on it (the test's edits)
// is its news only once its host side has been pumped, which a clock with a
// pump interval does only as time passes.
struct TrackedLine : ScriptLine {
  TrackedLine() { TrackChanges(); }
  void Pump(std::uint64_t) override { Changed(); }
  // A modem hangs up when DTR drops: a change the board's own call makes.
  void SetOutputs(bool d, bool r) override {
    if (dtr && !d) inputs.dcd = false;
    ScriptLine::SetOutputs(d, r);
  }
  // Like a host line's bounded buffer, it takes `room` more bytes and then
  // says no with the last one, which is no news: the board sends again only
  // after the next pump.  With byte number hang_up_at the caller is found
  // gone, which is news at once.
  bool CanSend() override { return can_send && room > 0; }
  bool Send(std::uint8_t byte) override {
    ScriptLine::Send(byte);
    if (room > 0) --room;
    if (sent.size() == hang_up_at) {
      inputs.dcd = false;
      Changed();
    }
    return CanSend();
  }
  std::size_t room = ~std::size_t{0};
  std::size_t hang_up_at = 0;
};

class IntervalClock : public pc::ManualClock {
 public:
  std::uint64_t PumpIntervalMicros() const override { return 1000; }
};

// Between the host pumps the board leaves such a line alone unless the chip
// has something for it: the cases where it still must not.
class TrackedLineTest : public ComBoardTest {
 protected:
  void SetUp() override {
    auto owned = std::make_unique<IntervalClock>();
    clock = owned.get();
    clock->SetSpinStep(0);
    m = &testing_support::FreshMachine({}, std::move(owned));
    board = &m->AttachCom(kBase, kIrq, pc::UartChip::k16550A, &tracked);
    m->TickCount();
  }
  void HostPump() {
    clock->Advance(1000);
    m->TickCount();
  }
  IntervalClock* clock = nullptr;
  TrackedLine tracked;
};

TEST_F(TrackedLineTest, OutputLeavesWithoutWaitingForTheLinesNextPump) {
  Hook();
  Send("hello, caller");
  EXPECT_EQ(tracked.sent, "hello, caller");
  EXPECT_NE(m->In8(kBase + kLsr) & lsr::kTemt, 0);
}

TEST_F(TrackedLineTest, WhatTheLineChangesReachesTheChipAtItsNextPump) {
  Hook();
  tracked.can_send = false;
  Send("hi");
  HostPump();
  EXPECT_EQ(tracked.sent, "");
  tracked.can_send = true;
  tracked.inputs.dcd = false;
  HostPump();
  for (int i = 0; i < 5; ++i) m->TickCount();
  EXPECT_EQ(tracked.sent, "hi");
  EXPECT_EQ(msr_seen & (msr::kDeltaDcd | msr::kDcd), msr::kDeltaDcd);
}

TEST_F(TrackedLineTest, ALineThatFillsWhileTakingAByteGetsNoMoreUntilItsNextPump) {
  Hook();
  tracked.room = 3;
  Send("hello");
  for (int i = 0; i < 20; ++i) m->TickCount();
  EXPECT_EQ(tracked.sent, "hel");
  EXPECT_EQ(m->In8(kBase + kLsr) & lsr::kTemt, 0) << "the chip still holds what the line refused";
  tracked.room = 1;
  HostPump();
  for (int i = 0; i < 20; ++i) m->TickCount();
  EXPECT_EQ(tracked.sent, "hell");
  tracked.room = 100;
  HostPump();
  for (int i = 0; i < 20; ++i) m->TickCount();
  EXPECT_EQ(tracked.sent, "hello");
  EXPECT_NE(m->In8(kBase + kLsr) & lsr::kTemt, 0);
}

TEST_F(TrackedLineTest, AHangUpFoundWhileSendingReachesTheChipWithoutWaitingForTheLine) {
  Hook();
  // In the middle of a text, and with its last byte, after which the
  // driver writes nothing more to the chip.
  tracked.hang_up_at = 2;
  Send("bye now");
  for (int i = 0; i < 20; ++i) m->TickCount();
  EXPECT_EQ(msr_seen & (msr::kDeltaDcd | msr::kDcd), msr::kDeltaDcd);
  EXPECT_EQ(tracked.sent, "bye now") << "what follows the hang-up still leaves the chip";

  tracked.inputs.dcd = true;
  HostPump();
  msr_seen = 0;
  tracked.hang_up_at = tracked.sent.size() + 3;
  Send("end");
  for (int i = 0; i < 20; ++i) m->TickCount();
  EXPECT_EQ(tracked.sent, "bye nowend");
  EXPECT_EQ(msr_seen & (msr::kDeltaDcd | msr::kDcd), msr::kDeltaDcd);
}

TEST_F(TrackedLineTest, DroppingDtrShowsTheCarrierGoneWithoutWaitingForTheLine) {
  Hook();
  m->Out8(kBase + kMcr, mcr::kRts | mcr::kOut2);
  m->TickCount();
  EXPECT_EQ(msr_seen & (msr::kDeltaDcd | msr::kDcd), msr::kDeltaDcd);
}

TEST_F(TrackedLineTest, InputThatWaitedForRoomEntersAsTheDriverReadsIt) {
  Hook();
  std::string burst;
  for (int i = 0; i < 10; ++i) burst.push_back(static_cast<char>('!' + i % 90));
  tracked.Type(burst);
  tracked.SendBreakToChip();
  HostPump();  // the only news: the chip then takes the bytes as they come
  // Eleven character times at 115200 bits/s, within the host's pump interval.
  for (int i = 0; i < 50; ++i) {
    clock->Advance(18);
    m->TickCount();
  }
  EXPECT_EQ(received, burst + std::string(1, '\0'));
  EXPECT_NE(lsr_seen & lsr::kBreak, 0);
  EXPECT_EQ(lsr_seen & lsr::kOverrun, 0);
}

TEST_F(TrackedLineTest, ADriverThatReadsLateStillGetsTheRest) {
  tracked.Type("abc");
  HostPump();
  HostPump();  // news while the chip is full
  EXPECT_EQ(m->In8(kBase + kRbr), 'a');
  EXPECT_EQ(m->In8(kBase + kRbr), 'b');
  EXPECT_EQ(m->In8(kBase + kRbr), 'c');
}

TEST_F(TrackedLineTest, TheFifoTimeOutComesWithNothingNewOnTheLine) {
  Hook();
  m->Out8(kBase + kFcr, fcr::kEnable | 0xC0);  // 14 bytes before an interrupt
  tracked.Type("ab");
  HostPump();
  clock->Advance(87);  // 'b' comes a character time after 'a'
  for (int i = 0; i < 5; ++i) m->TickCount();  // everything moved; the time-out alone is to come
  EXPECT_EQ(received, "");
  clock->Advance(400);  // four character times at 115200 bits/s, within the pump interval
  m->TickCount();
  EXPECT_EQ(received, "ab");
}

}  // namespace
