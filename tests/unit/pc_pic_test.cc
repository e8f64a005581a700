// The 8259 pair by transition table: each step acts on the pair (an IRQ
// line moves, the processor acknowledges, a program writes or reads a port)
// and the table gives what must hold after it.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pc/io.h"
#include "pc/pic.h"

namespace {

enum class Op { kRaise, kLower, kAck, kOut, kIn };

struct Step {
  Op op;
  int a = 0;                // IRQ, or port
  int b = 0;                // value written, or expected read / vector
  int pending_vector = -1;  // the vector an acknowledge would give now, -1 none
  int master_irr = -1, master_isr = -1, slave_irr = -1, slave_isr = -1;  // -1: not checked
};

Step Raise(int irq, int pending) { return {Op::kRaise, irq, 0, pending}; }
Step Lower(int irq, int pending) { return {Op::kLower, irq, 0, pending}; }
Step Ack(int vector, int pending) { return {Op::kAck, 0, vector, pending}; }
Step Out(int port, int value, int pending) { return {Op::kOut, port, value, pending}; }
Step In(int port, int expect, int pending) { return {Op::kIn, port, expect, pending}; }
Step Regs(Step s, int mirr, int misr, int sirr = -1, int sisr = -1) {
  s.master_irr = mirr;
  s.master_isr = misr;
  s.slave_irr = sirr;
  s.slave_isr = sisr;
  return s;
}

// The vector an acknowledge would deliver, without acknowledging: that of an
// acknowledge on a copy.
int PendingVector(const pc::PicPair& p) {
  pc::PicPair copy = p;
  auto ack = copy.Acknowledge();
  return ack ? ack->vector : -1;
}

struct Table {
  const char* name;
  std::vector<Step> steps;
};
void PrintTo(const Table& t, std::ostream* os) { *os << t.name; }

class PicTransitionTest : public testing::TestWithParam<Table> {};

TEST_P(PicTransitionTest, EachStepLeavesThePairAsTheTableSays) {
  pc::PicPair pic;
  pic.Reset();
  // Every IRQ unmasked unless a table masks it.
  pic.Write(0x21, 0x00);
  pic.Write(0xA1, 0x00);
  int n = 0;
  for (const Step& s : GetParam().steps) {
    ++n;
    switch (s.op) {
      case Op::kRaise:
        pic.SetIrq(s.a, true);
        break;
      case Op::kLower:
        pic.SetIrq(s.a, false);
        break;
      case Op::kAck: {
        auto ack = pic.Acknowledge();
        ASSERT_TRUE(ack.has_value()) << "step " << n;
        EXPECT_EQ(ack->vector, s.b) << "step " << n;
        break;
      }
      case Op::kOut:
        pic.Write(static_cast<std::uint16_t>(s.a), static_cast<std::uint8_t>(s.b));
        break;
      case Op::kIn:
        EXPECT_EQ(pic.Read(static_cast<std::uint16_t>(s.a)), s.b) << "step " << n;
        break;
    }
    EXPECT_EQ(PendingVector(pic), s.pending_vector) << "step " << n;
    EXPECT_EQ(pic.Pending(), s.pending_vector >= 0) << "step " << n;
    if (s.master_irr >= 0) {
      EXPECT_EQ(pic.master.irr(), s.master_irr) << "step " << n;
    }
    if (s.master_isr >= 0) {
      EXPECT_EQ(pic.master.isr(), s.master_isr) << "step " << n;
    }
    if (s.slave_irr >= 0) {
      EXPECT_EQ(pic.slave.irr(), s.slave_irr) << "step " << n;
    }
    if (s.slave_isr >= 0) {
      EXPECT_EQ(pic.slave.isr(), s.slave_isr) << "step " << n;
    }
  }
}

const Table kTables[] = {
    {"EdgeLatchedRequestOnTheMaster",
     {
         Raise(4, 0x0C),
         Raise(4, 0x0C),                   // a level held high is one request
         Regs(Ack(0x0C, -1), 0x00, 0x10),  // IRR to ISR
         Lower(4, -1),
         Raise(4, -1),                     // a new edge while in service waits
         Regs(Out(0x20, 0x20, 0x0C), 0x10, 0x00),  // non-specific EOI lets it through
         Regs(Ack(0x0C, -1), 0x00, 0x10),
         Out(0x20, 0x20, -1),
         Raise(4, -1),  // still high: no edge, no request
         Lower(4, -1),
         Raise(4, 0x0C),
     }},
    {"ARequestGoneBeforeItsAcknowledgeIsTheDefaultIr7",
     {
         Raise(4, 0x0C),
         Lower(4, 0x0F),                   // INT stays up; the acknowledge finds the input low
         Regs(Ack(0x0F, -1), 0x00, 0x00),  // IR7's vector, nothing in service
         Raise(4, 0x0C),                   // the next edge is a request as ever
         Regs(Ack(0x0C, -1), 0x00, 0x10),
     }},
    {"FixedPriorityAndFullNesting",
     {
         Raise(4, 0x0C),
         Raise(3, 0x0B),                   // IRQ 3 outranks IRQ 4
         Regs(Ack(0x0B, -1), 0x10, 0x08),  // 4 waits behind 3 in service
         Raise(1, 0x09),                   // higher than anything in service: nests
         Regs(Ack(0x09, -1), 0x10, 0x0A),
         Regs(Out(0x20, 0x20, -1), 0x10, 0x08),  // EOI ends the highest in service: 1
         Regs(Out(0x20, 0x20, 0x0C), 0x10, 0x00),
         Ack(0x0C, -1),
         Out(0x20, 0x64, -1),  // specific EOI for IR4
     }},
    {"MaskHoldsARequestInIrr",
     {
         Out(0x21, 0x10, -1),
         Regs(Raise(4, -1), 0x10, 0x00),
         In(0x21, 0x10, -1),
         Out(0x21, 0x00, 0x0C),
         Ack(0x0C, -1),
     }},
    {"SlaveCascadedOnIrq2",
     {
         Regs(Raise(11, 0x73), 0x04, 0x00, 0x08, 0x00),
         Regs(Ack(0x73, -1), 0x00, 0x04, 0x00, 0x08),
         Raise(12, -1),
         Out(0xA0, 0x20, -1),  // the slave's EOI first: its next request reaches IR2...
         Regs(Out(0x20, 0x20, 0x74), 0x04, 0x00, 0x10, 0x00),  // ...and the master's lets it in
         Ack(0x74, -1),
         Out(0xA0, 0x20, -1),
         Out(0x20, 0x20, -1),
     }},
    {"SlaveMaskAndCascadeMask",
     {
         Out(0x21, 0x04, -1),  // the cascade masked at the master
         Raise(10, -1),
         Out(0x21, 0x00, 0x72),
         // Masked at the slave: IR2 falls but the master's latched edge stays,
         // and the acknowledge finds the input low: the master's default IR7.
         Out(0xA1, 0x04, 0x0F),
         Regs(In(0x20, 0x04, 0x0F), 0x04, 0x00),
         Regs(Ack(0x0F, -1), 0x00, 0x00, 0x04, 0x00),
         Out(0xA1, 0x00, 0x72),
         Ack(0x72, -1),
     }},
    {"BusIrq2IsTheSlavesIr1",
     {
         Regs(Raise(2, 0x71), 0x04, 0x00, 0x02, 0x00),
         Ack(0x71, -1),
     }},
    {"Ocw3SelectsIrrOrIsrForReads",
     {
         Raise(5, 0x0D),
         Raise(6, 0x0D),
         Ack(0x0D, -1),
         In(0x20, 0x40, -1),  // IRR unless OCW3 chose ISR
         Out(0x20, 0x0B, -1),
         In(0x20, 0x20, -1),  // ISR
         In(0x20, 0x20, -1),  // the choice stays
         Out(0x20, 0x0A, -1),
         In(0x20, 0x40, -1),
         Out(0x20, 0x08, -1),  // OCW3 without RR keeps the choice
         In(0x20, 0x40, -1),
     }},
    {"IcwSequenceReprogramsTheMaster",
     {
         Raise(0, 0x08),
         Out(0x20, 0x11, -1),  // ICW1: edge, cascade, ICW4 follows; IRR, ISR, IMR cleared
         Out(0x21, 0x50, -1),  // ICW2: vector base 50h
         Out(0x21, 0x04, -1),  // ICW3: slave on IR2
         Out(0x21, 0x01, -1),  // ICW4: 8086 mode
         In(0x21, 0x00, -1),
         Raise(0, -1),  // still high since before the ICW1: needs a new edge
         Lower(0, -1),
         Raise(0, 0x50),
         Raise(7, 0x50),
         Ack(0x50, -1),
         Out(0x20, 0x20, 0x57),
     }},
    {"ARequestWhileInitialisingWaitsForTheSequenceToEnd",
     {
         Out(0x20, 0x11, -1),
         Regs(Raise(3, -1), 0x08, 0x00),  // latched, but no INT before the last ICW
         Out(0x21, 0x08, -1),
         Out(0x21, 0x04, -1),
         Out(0x21, 0x01, 0x0B),
         Ack(0x0B, -1),
     }},
    {"SingleModeWithoutIcw4",
     {
         Out(0xA0, 0x12, -1),  // single, no ICW4: ICW2 only
         Out(0xA1, 0x80, -1),
         Out(0xA1, 0xFF, -1),  // now OCW1
         In(0xA1, 0xFF, -1),
     }},
    {"LevelTriggeredModeFollowsTheLine",
     {
         Out(0x20, 0x19, -1),  // ICW1 with LTIM
         Out(0x21, 0x08, -1),
         Out(0x21, 0x04, -1),
         Out(0x21, 0x01, -1),
         Raise(3, 0x0B),
         Lower(3, -1),
         Raise(3, 0x0B),
         Ack(0x0B, -1),
         Out(0x20, 0x20, 0x0B),  // still high: requests again
     }},
    {"AutomaticEoi",
     {
         Out(0x20, 0x11, -1),
         Out(0x21, 0x08, -1),
         Out(0x21, 0x04, -1),
         Out(0x21, 0x03, -1),  // ICW4 with AEOI
         Raise(5, 0x0D),
         Regs(Ack(0x0D, -1), 0x00, 0x00),
         Raise(6, 0x0E),
     }},
};

INSTANTIATE_TEST_SUITE_P(Tables, PicTransitionTest, testing::ValuesIn(kTables),
                         [](const testing::TestParamInfo<Table>& i) { return std::string(i.param.name); });

TEST(PicReset, TheBiosProgrammedBasesAndMasks) {
  pc::PicPair pic;
  pic.Reset();
  EXPECT_EQ(pic.master.vector_base(), 0x08);
  EXPECT_EQ(pic.slave.vector_base(), 0x70);
  EXPECT_EQ(pic.Read(0x21), 0xB8);
  EXPECT_EQ(pic.Read(0xA1), 0xBE);
  EXPECT_EQ(pic.Read(0x20), 0x00);
  // The serial IRQs start masked; a driver unmasks its own.
  pic.SetIrq(4, true);
  pic.SetIrq(3, true);
  EXPECT_FALSE(pic.Pending());
}

TEST(PicPoll, APollReadAcknowledgesAndNamesTheLevel) {
  pc::PicPair pic;
  pic.Reset();
  pic.Write(0x21, 0x00);
  pic.SetIrq(6, true);
  pic.Write(0x20, 0x0C);  // OCW3 poll
  EXPECT_EQ(pic.Read(0x20), 0x86);
  EXPECT_EQ(pic.master.isr(), 0x40);
  pic.Write(0x20, 0x0C);
  EXPECT_EQ(pic.Read(0x20), 0x00);
}

// The pair on the I/O bus answers every one of its ports as it does when
// called itself: the same commands, in the same order, to one through the
// bus and to another directly leave both alike, and every read agrees.
TEST(PicOnTheBus, EveryPortReachesThePairAsADirectCallDoes) {
  pc::PicPair direct, mapped;
  direct.Reset();
  mapped.Reset();
  pc::IoBus io;
  io.Reset();
  io.MapPic(0x20, &mapped);
  io.MapPic(0xA0, &mapped);
  // An IRQ raised (-1: none) and acknowledged, then a command written.
  struct Move {
    int irq;
    std::uint16_t port;
    std::uint8_t value;
  };
  const Move moves[] = {
      {-1, 0x21, 0x00}, {-1, 0xA1, 0x00},  // unmask everything
      {4, 0x20, 0x0B},                     // OCW3: read ISR
      {3, 0x21, 0x00}, {1, 0x21, 0x00},    // three in service, nested
      {-1, 0x20, 0x63},                    // a specific EOI, not for the highest
      {-1, 0x20, 0xC0},                    // a priority command without EOI
      {-1, 0x20, 0x20},                    // the non-specific EOI
      {11, 0xA0, 0x0B}, {10, 0xA0, 0x63}, {-1, 0xA0, 0x20}, {-1, 0x20, 0x20},
      {5, 0x20, 0x0A}, {6, 0x20, 0x0C},   // OCW3: IRR, then a poll (the reads take it)
      {-1, 0x20, 0x11}, {-1, 0x21, 0x50}, {-1, 0x21, 0x04}, {-1, 0x21, 0x01},  // the master anew
      {-1, 0xA0, 0x19}, {-1, 0xA1, 0x78}, {-1, 0xA1, 0x02}, {-1, 0xA1, 0x03},  // the slave: level, AEOI
      {12, 0x21, 0x10}, {7, 0x20, 0x20}, {4, 0xA1, 0x00},
  };
  int n = 0;
  for (const Move& s : moves) {
    SCOPED_TRACE(n++);
    if (s.irq >= 0) {
      direct.SetIrq(s.irq, false);
      mapped.SetIrq(s.irq, false);
      direct.SetIrq(s.irq, true);
      mapped.SetIrq(s.irq, true);
      auto a = direct.Acknowledge();
      auto b = mapped.Acknowledge();
      ASSERT_EQ(a.has_value(), b.has_value());
      if (a) {
        EXPECT_EQ(a->vector, b->vector);
      }
    }
    direct.Write(s.port, s.value);
    io.Out(s.port, s.value);
    for (std::uint16_t port : {0x20, 0x21, 0xA0, 0xA1}) {
      EXPECT_EQ(direct.Read(port), io.In(port)) << "port " << port << " after " << s.port << " <- " << int{s.value};
    }
    EXPECT_EQ(direct.master.isr(), mapped.master.isr());
    EXPECT_EQ(direct.master.irr(), mapped.master.irr());
    EXPECT_EQ(direct.slave.isr(), mapped.slave.isr());
    EXPECT_EQ(direct.slave.irr(), mapped.slave.irr());
    EXPECT_EQ(direct.master.vector_base(), mapped.master.vector_base());
    EXPECT_EQ(direct.slave.vector_base(), mapped.slave.vector_base());
  }
  EXPECT_EQ(direct.master.vector_base(), 0x50);
  EXPECT_EQ(direct.slave.vector_base(), 0x78);
}

}  // namespace
