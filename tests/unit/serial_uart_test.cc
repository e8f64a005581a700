// The UART driver against the machine's chip model, with a scripted caller
// on the cable: open and close with the option bits, the handler and table
// entries, detection of the four chips, the rings (full, overflow, line
// errors), both flow controls, line format and divisor values, the modem
// lines, and the drain's time-out and abort on a held transmitter.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "rtl/halt.h"
#include "rtl/heap.h"
#include "serial/line_control.h"
#include "serial/modem_lines.h"
#include "serial/port_ops.h"
#include "serial/tick_timer.h"
#include "serial/uart_io.h"
#include "serial/uart_open.h"
#include "serial/uart_regs.h"
#include "serial/uart_service.h"
#include "support/script_line.h"
#include "support/fresh_machine.h"
#include "support/slack_clock.h"

namespace {

using serial::PortRef;
using serial::PortStatus;
namespace uart = serial::uart;

using Caller = testing_support::ScriptLine;

pc::InterruptRoutine BiosRoutine() {
  static int tag;
  return pc::InterruptRoutine{[](void*) {}, &tag};
}

class UartDriverTest : public testing::Test {
 protected:
  void SetUp() override { Boot({}); }
  // clock: one of the test's own instead of the manual clock.
  void Boot(pc::MachineConfig mc, std::unique_ptr<pc::Clock> clock = nullptr) {
    if (clock) testing_support::FreshMachine(std::move(mc), std::move(clock));
    else testing_support::FreshMachine(std::move(mc));
    serial::InitPortTable();
    uart::InitUartDriver();
    pc::M().vectors.Set(0x0C, BiosRoutine());
    pc::M().vectors.Set(0x0B, BiosRoutine());
  }
  pc::ComBoard& Attach(std::uint16_t base = 0x3F8, std::uint8_t irq = 4,
                       pc::UartChip chip = pc::UartChip::k16550A) {
    return pc::M().AttachCom(base, irq, chip, &caller);
  }
  PortRef Open(std::uint8_t index = 0, std::uint16_t in = 1000, std::uint16_t out = 1000) {
    PortRef p = nullptr;
    serial::InitPort(p, index, in, out);
    EXPECT_EQ(PortStatus(), 0);
    return p;
  }
  // Lets the machine run: safe points where the boards move bytes and
  // interrupts are taken.
  static void Run(int safe_points = 200) {
    for (int i = 0; i < safe_points; ++i) pc::M().SafePoint();
  }
  static std::uint8_t In(std::uint16_t port) { return pc::M().io.In(port); }
  std::string Take(PortRef p) {
    std::string s;
    std::uint8_t c;
    while (serial::Ops().CharReady(p)) {
      serial::Ops().GetChar(p, c);
      s.push_back(static_cast<char>(c));
    }
    return s;
  }
  void Put(PortRef p, std::string_view s) {
    for (char c : s) serial::Ops().PutChar(p, static_cast<std::uint8_t>(c));
  }

  Caller caller;
};

// ---- Open and close

TEST_F(UartDriverTest, OpenTakesTheLowestEntriesHooksTheVectorAndUnmasksTheIrq) {
  Attach();
  const std::uint8_t mask_before = In(0x21);
  PortRef p = Open();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(serial::Table().OpenPorts[1], p);
  EXPECT_EQ(p->TableEntry, 1);
  EXPECT_EQ(p->Handler, 1);
  EXPECT_TRUE(uart::Driver().HandlerInUse[1]);
  EXPECT_EQ(pc::M().vectors.Get(0x0C), uart::HandlerEntry(1));
  EXPECT_EQ(p->Saved.Vector, BiosRoutine());
  EXPECT_EQ(In(0x21), mask_before & ~0x10);
  EXPECT_EQ(In(0x3F9), uart::kIerNoTx);
  EXPECT_EQ(In(0x3FC) & uart::mcr::kOut2, uart::mcr::kOut2);
  EXPECT_EQ(p->Options, serial::DefaultPortOptions);
  EXPECT_EQ(p->Base, 0x3F8);
  EXPECT_EQ(p->Irq, 4);
  EXPECT_EQ(p->Vector, 0x0C);
  // The line as the chip had it: 115200 bits/s, 8 data bits, no parity, 1 stop bit.
  EXPECT_EQ(p->BaudRate, 115200);
  EXPECT_EQ(p->DataBits, 8);
  EXPECT_EQ(p->Parity, 0);
  EXPECT_EQ(p->StopBits, 1);
  EXPECT_EQ(p->LcrShadow, 0);
  EXPECT_EQ(p->McrShadow, uart::mcr::kDtr | uart::mcr::kRts | uart::mcr::kOut2);
  EXPECT_TRUE(p->TxIdle);
  EXPECT_FALSE(p->TxIntEnabled);
  EXPECT_EQ(p->CloseProc, &uart::DonePort);
  EXPECT_EQ(p->ErrorProc, &serial::NoErrorProc);
  EXPECT_EQ(p->AbortProc, &serial::NeverAbort);
  EXPECT_FALSE(p->NoScratch);

  const std::uint32_t used = rtl::kHeapBudget - rtl::MemAvail();
  EXPECT_GE(used, 2000u + sizeof(serial::PortRecord));
  serial::DonePort(p);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(PortStatus(), 0);
  EXPECT_EQ(serial::Table().OpenPorts[1], nullptr);
  EXPECT_FALSE(uart::Driver().HandlerInUse[1]);
  EXPECT_EQ(pc::M().vectors.Get(0x0C), BiosRoutine());
  EXPECT_EQ(In(0x21) & 0x10, 0x10);
  EXPECT_EQ(rtl::MemAvail(), rtl::kHeapBudget);
}

struct CloseCase {
  std::uint16_t clear;  // option bits cleared after the open
  std::uint8_t mcr_after;
  bool dtr_after, rts_after;
};

class CloseOptionsTest : public UartDriverTest, public testing::WithParamInterface<CloseCase> {};

TEST_P(CloseOptionsTest, OptionsDecideWhatTheCloseLeavesOnTheLine) {
  const CloseCase& c = GetParam();
  Attach();
  PortRef p = Open();
  serial::Ops().SetLine(p, 2400, 2, 7, 1);
  serial::ClearPortOptions(p, c.clear);
  serial::DonePort(p);
  EXPECT_EQ(In(0x3FC), c.mcr_after);
  EXPECT_EQ(caller.dtr, c.dtr_after);
  EXPECT_EQ(caller.rts, c.rts_after);
  EXPECT_EQ(pc::M().vectors.Get(0x0C), BiosRoutine());
  EXPECT_EQ(In(0x21) & 0x10, 0x10);
  const bool restored = !(c.clear & serial::kOptionRestoreState);
  // 10h writes the saved registers back: IER 0 and the old format (8N1 at
  // divisor 1); without it the format stays as SetLine left it.
  EXPECT_EQ(caller.format.lcr, restored ? 0x03 : 0x1A);
  EXPECT_EQ(caller.format.divisor, restored ? 1 : 48);
  EXPECT_EQ(In(0x3F9), 0);
}

INSTANTIATE_TEST_SUITE_P(Options, CloseOptionsTest,
                         testing::Values(CloseCase{0x00, 0x00, false, false},   // 10h and 20h: restored, dropped
                                         CloseCase{0x10, 0x00, false, false},   // 20h alone drops both
                                         CloseCase{0x20, 0x03, true, true},     // 10h alone: the saved MCR
                                         CloseCase{0x30, 0x03, true, true}));  // neither: as they were, OUT2 off

TEST_F(UartDriverTest, InitPortFullSetsTheLineOptionsAndLinesFromOption40h) {
  Attach();
  PortRef p = nullptr;
  serial::Ops().InitPortFull(p, 0, 9600, 0, 8, 1, 100, 100, 0x0037);
  ASSERT_EQ(PortStatus(), 0);
  EXPECT_EQ(p->Options, 0x37);
  EXPECT_FALSE(caller.dtr);
  EXPECT_FALSE(caller.rts);
  EXPECT_EQ(caller.format.divisor, 12);
  serial::DonePort(p);

  serial::Ops().InitPortFull(p, 0, 9600, 0, 8, 1, 100, 100, 0x0047);
  EXPECT_TRUE(caller.dtr);
  EXPECT_TRUE(caller.rts);
  EXPECT_EQ(p->McrShadow, 0x0B);
  serial::DonePort(p);
}

// Option 1000h tells the end of each interrupt where the IRQ is: the open
// knows, and a caller's 1000h for an IRQ on the master is not taken (it would
// end interrupts at a slave that never raised them).
TEST_F(UartDriverTest, InitPortFullKeepsOption1000hAsTheIrqHasIt) {
  Attach();
  PortRef p = nullptr;
  serial::Ops().InitPortFull(p, 0, 9600, 0, 8, 1, 100, 100, 0x1037);
  ASSERT_EQ(PortStatus(), 0);
  EXPECT_EQ(p->Options, 0x0037);
  serial::DonePort(p);
  Attach(0x2F8, 10);
  serial::SetPortResources(1, 0, 10, 0x72);
  serial::Ops().InitPortFull(p, 1, 9600, 0, 8, 1, 100, 100, 0x0037);
  ASSERT_EQ(PortStatus(), 0);
  EXPECT_EQ(p->Options, 0x1037);
  serial::DonePort(p);
}

TEST_F(UartDriverTest, InitPortFullWithABadBaudClosesTheHalfOpenedPort) {
  Attach();
  PortRef p = nullptr;
  serial::Ops().InitPortFull(p, 0, 100, 0, 8, 1, 100, 100, 0x77);
  EXPECT_EQ(PortStatus(), 18903);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(serial::Table().OpenPorts[1], nullptr);
  EXPECT_FALSE(uart::Driver().HandlerInUse[1]);
  EXPECT_EQ(pc::M().vectors.Get(0x0C), BiosRoutine());
  EXPECT_EQ(rtl::MemAvail(), rtl::kHeapBudget);
}

// The controllers' command ports, watched: every write to 20h and A0h, in
// order, as (port, value).
struct PicWrites {
  std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;
  PicWrites() {
    pc::Machine& m = pc::M();
    for (std::uint16_t port : {std::uint16_t{0x20}, std::uint16_t{0xA0}}) {
      m.io.Unmap(port);
      m.io.Map(
          port, 2, [port](std::uint16_t off) { return pc::M().pic.Read(static_cast<std::uint16_t>(port + off)); },
          [this, port](std::uint16_t off, std::uint8_t v) {
            if (off == 0) writes.push_back({port, v});
            pc::M().pic.Write(static_cast<std::uint16_t>(port + off), v);
          });
    }
  }
};

TEST_F(UartDriverTest, AnIrqOnTheSlaveSetsOption1000hAndEndsTheInterruptAtBoth) {
  Attach(0x2F8, 10);
  serial::SetPortResources(1, 0, 10, 0x72);
  // The cascade masked, as a BIOS may leave it: the open must unmask it too.
  pc::M().io.Out(0x21, static_cast<std::uint8_t>(In(0x21) | 0x04));
  PicWrites eoi;
  PortRef p = Open(1);
  EXPECT_EQ(p->Options & serial::kOptionSlavePic, serial::kOptionSlavePic);
  EXPECT_EQ(In(0xA1) & 0x04, 0);
  EXPECT_EQ(In(0x21) & 0x04, 0);
  EXPECT_EQ(pc::M().vectors.Get(0x72), uart::HandlerEntry(1));
  serial::ClearPortOptions(p, 0xFFFF);
  EXPECT_EQ(p->Options, serial::kOptionSlavePic);

  eoi.writes.clear();
  caller.Type("k");
  Run();
  EXPECT_EQ(Take(p), "k");
  EXPECT_EQ(pc::M().pic.slave.isr(), 0);
  EXPECT_EQ(pc::M().pic.master.isr(), 0);
  // Slave first: ended at the master first, the master would let a request
  // on the cascade in while the slave still holds the old one in service.
  using W = std::pair<std::uint16_t, std::uint8_t>;
  ASSERT_GE(eoi.writes.size(), 2u);
  EXPECT_EQ(std::vector<W>(eoi.writes.begin(), eoi.writes.begin() + 2), (std::vector<W>{{0xA0, 0x20}, {0x20, 0x20}}));

  serial::DonePort(p);
  EXPECT_EQ(In(0xA1) & 0x04, 0x04);
  EXPECT_EQ(In(0x21) & 0x04, 0);  // the cascade stays open
}

// A handler entry reached with its OpenPorts entry empty (a hook left
// behind): it knows no port, but ends the interrupt at both controllers when
// it came through the cascade, so the slave is not left with it in service.
TEST_F(UartDriverTest, AnEntryWithNoPortEndsASlaveInterruptAtBoth) {
  Attach(0x2F8, 10);
  serial::SetPortResources(1, 0, 10, 0x72);
  PortRef p = Open(1);
  serial::SerialTable& t = serial::Table();
  ASSERT_EQ(t.OpenPorts[1], p);
  t.OpenPorts[1] = nullptr;  // the hook stays at 72h
  caller.Type("k");
  Run();
  EXPECT_EQ(pc::M().pic.slave.isr(), 0);
  EXPECT_EQ(pc::M().pic.master.isr(), 0);
  t.OpenPorts[1] = p;
  serial::DonePort(p);
}

TEST_F(UartDriverTest, AFifthUartPortIsRefusedWith2900) {
  const std::uint16_t bases[] = {0x3F8, 0x2F8, 0x4220, 0x4228, 0x5220};
  const std::uint8_t rows[] = {0, 1, 4, 5, 6};
  Caller lines[5];
  for (int i = 0; i < 5; ++i) {
    pc::M().AttachCom(bases[i], static_cast<std::uint8_t>(3 + i), pc::UartChip::k16450, &lines[i]);
    serial::SetPortResources(rows[i], 0, static_cast<std::uint8_t>(3 + i), static_cast<std::uint8_t>(0x0B + i));
  }
  PortRef ports[5] = {};
  for (int i = 0; i < 4; ++i) {
    ports[i] = Open(rows[i]);
    EXPECT_EQ(ports[i]->Handler, i + 1);
    EXPECT_EQ(ports[i]->TableEntry, i + 1);
  }
  const std::uint32_t avail = rtl::MemAvail();
  serial::InitPort(ports[4], 6, 100, 100);
  EXPECT_EQ(PortStatus(), serial::kNoFreeEntry);
  EXPECT_EQ(ports[4], nullptr);
  EXPECT_EQ(rtl::MemAvail(), avail);

  // A closed port frees its entries for the next open.
  serial::DonePort(ports[1]);
  ports[4] = Open(6);
  EXPECT_EQ(ports[4]->Handler, 2);
  EXPECT_EQ(ports[4]->TableEntry, 2);
  lines[4].Type("5");
  Run();
  EXPECT_EQ(Take(ports[4]), "5");
}

TEST_F(UartDriverTest, TheExitChainClosesAPortTheKitLeftOpen) {
  Attach();
  PortRef p = Open();
  serial::ClearPortOptions(p, serial::kKeepLineOptions);
  rtl::RunExitProcs();
  EXPECT_EQ(serial::Table().OpenPorts[1], nullptr);
  EXPECT_EQ(pc::M().vectors.Get(0x0C), BiosRoutine());
  EXPECT_TRUE(caller.dtr);  // the caller stays connected for the BBS
  EXPECT_TRUE(caller.rts);
  EXPECT_EQ(rtl::MemAvail(), rtl::kHeapBudget);
}

// ---- Two ports on one IRQ: neither goes deaf, closing one keeps the other

TEST_F(UartDriverTest, TwoPortsOnOneIrqAreBothServedAndEitherMayCloseFirst) {
  for (bool first_closes_first : {true, false}) {
    SCOPED_TRACE(first_closes_first);
    Boot({});
    Caller com3;
    Attach(0x3F8, 4);
    pc::M().AttachCom(0x3E8, 4, pc::UartChip::k16550A, &com3);
    PortRef a = Open(0);
    PortRef b = Open(2);  // the AT row: 3E8h, IRQ 4, vector 0Ch
    EXPECT_EQ(b->Saved.Vector, uart::HandlerEntry(1));
    caller.Type("to a");
    com3.Type("to b");
    Run();
    EXPECT_EQ(Take(a), "to a");
    EXPECT_EQ(Take(b), "to b");

    PortRef& closing = first_closes_first ? a : b;
    PortRef& staying = first_closes_first ? b : a;
    Caller& staying_line = first_closes_first ? com3 : caller;
    serial::DonePort(closing);
    EXPECT_EQ(In(0x21) & 0x10, 0);
    staying_line.Type("still");
    Run();
    EXPECT_EQ(Take(staying), "still");
    serial::Ops().PutChar(staying, '!');
    Run();
    EXPECT_EQ(staying_line.sent, "!");

    serial::DonePort(staying);
    EXPECT_EQ(pc::M().vectors.Get(0x0C), BiosRoutine());
    EXPECT_EQ(In(0x21) & 0x10, 0x10);
  }
}

// The routine looks at every other entry for a port on its vector, not only
// at its neighbours: the port in entry 3, opened last, holds the vector's
// hook, and with entry 2 closed between them it still serves the port in
// entry 1, both ways.
TEST_F(UartDriverTest, APortBeyondAClosedEntryIsStillServedOnTheSharedVector) {
  Caller com2, com3;
  Attach(0x3F8, 4);
  pc::M().AttachCom(0x2F8, 3, pc::UartChip::k16550A, &com2);
  pc::M().AttachCom(0x3E8, 4, pc::UartChip::k16550A, &com3);
  PortRef a = Open(0);
  PortRef b = Open(1);
  PortRef c = Open(2);  // the AT row: 3E8h, IRQ 4, vector 0Ch, as a's
  ASSERT_EQ(c->TableEntry, 3);
  ASSERT_EQ(pc::M().vectors.Get(0x0C), uart::HandlerEntry(c->Handler));
  serial::DonePort(b);
  ASSERT_EQ(serial::Table().OpenPorts[2], nullptr);
  caller.Type("to a");
  com3.Type("to c");
  Run();
  EXPECT_EQ(Take(a), "to a");
  EXPECT_EQ(Take(c), "to c");
  Put(a, "from a");
  Put(c, "from c");
  Run();
  EXPECT_EQ(caller.sent, "from a");
  EXPECT_EQ(com3.sent, "from c");
  serial::DonePort(c);
  serial::DonePort(a);
}

// OpenPorts is the table layer's: another driver's port may sit there on the
// same vector and IRQ, even with a Handler number of its own.  A close hands
// the hook over only to a port of this driver.
TEST_F(UartDriverTest, ClosingHandsTheHookToNoOtherDriversPort) {
  Attach();
  PortRef p = Open();
  serial::PortRecord foreign{};
  foreign.Vector = 0x0C;
  foreign.Irq = 4;
  foreign.Handler = 1;  // the number p holds: free again once p is closed
  foreign.CloseProc = [](PortRef& r) { r = nullptr; };
  serial::Table().OpenPorts[2] = &foreign;
  serial::DonePort(p);
  EXPECT_EQ(pc::M().vectors.Get(0x0C), BiosRoutine());
  EXPECT_EQ(In(0x21) & 0x10, 0x10);
  serial::Table().OpenPorts[2] = nullptr;
}

// ---- A stand-in chip

// Put at 3F8h in place of the board's chip once the port is open: IIR and LSR
// answer as the test says, given the read's number from 1; IER keeps what is
// written to it; every access to IER and THR and every IIR and LSR read goes
// into the log, as "I" and "L" for the reads, "E=0d" and "T=78" for writes.
struct StandInChip {
  std::function<std::uint8_t(int)> iir = [](int) { return uart::iir::kNonePending; };
  std::function<std::uint8_t(int)> lsr = [](int) -> std::uint8_t { return uart::lsr::kThre | uart::lsr::kTemt; };
  int iir_reads = 0, lsr_reads = 0;
  std::uint8_t ier = 0;
  std::vector<std::uint8_t> ier_writes;
  std::string log;
  explicit StandInChip(std::uint8_t ier_now) : ier(ier_now) {
    pc::Machine& m = pc::M();
    m.io.Unmap(0x3F8);
    m.io.Map(
        0x3F8, 8,
        [this](std::uint16_t off) -> std::uint8_t {
          if (off == uart::kIir) return log += "I ", iir(++iir_reads);
          if (off == uart::kLsr) return log += "L ", lsr(++lsr_reads);
          if (off == uart::kIer) return ier;
          return 0;
        },
        [this](std::uint16_t off, std::uint8_t v) {
          char w[8];
          if (off == uart::kIer) {
            ier_writes.push_back(ier = v);
            std::snprintf(w, sizeof w, "E=%02x ", v);
            log += w;
          } else if (off == uart::kThr) {
            std::snprintf(w, sizeof w, "T=%02x ", v);
            log += w;
          }
        });
  }
  StandInChip(const StandInChip&) = delete;
  StandInChip& operator=(const StandInChip&) = delete;
};

// ---- One entry of the routine

// A chip that never stops asking is served 1024 conditions in one entry and
// no more; then the interrupt is ended and IER toggled as after any entry.
// The stand-in's IIR gives one condition at the first read and another at
// every later one.
TEST_F(UartDriverTest, AnEntryServesAtMost1024ConditionsThenEndsTheInterrupt) {
  struct Case {
    const char* name;
    std::uint8_t first, then;
    int thre_conditions;  // each ends with IER written without THRE
  };
  const Case cases[] = {
      {"the transmitter every time", 0x02, 0x02, 1024},
      {"line status every time", 0x06, 0x06, 0},
      {"the transmitter, then line status", 0x02, 0x06, 1},
      {"line status, then the transmitter", 0x06, 0x02, 1023},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Boot({});
    Attach();
    PortRef p = Open();
    StandInChip chip(In(0x3F9));
    chip.iir = [&k](int n) { return n == 1 ? k.first : k.then; };
    PicWrites eoi;
    pc::Machine& m = pc::M();
    m.DisableInterrupts();
    const pc::InterruptRoutine entry = m.vectors.Get(0x0C);
    entry.fn(entry.data);
    m.EnableInterrupts();
    EXPECT_EQ(chip.iir_reads, 1025);
    EXPECT_EQ(chip.lsr_reads, 1024);
    std::vector<std::uint8_t> ier(static_cast<std::size_t>(k.thre_conditions), uart::kIerNoTx);
    ier.push_back(uart::kIerOff);
    ier.push_back(uart::kIerNoTx);
    EXPECT_EQ(chip.ier_writes, ier);
    EXPECT_EQ(eoi.writes, (std::vector<std::pair<std::uint16_t, std::uint8_t>>{{0x20, 0x20}}));
    serial::DonePort(p);
  }
}

// ---- Detection

struct ChipCase {
  pc::UartChip chip;
  uart::UartType type;
};

class DetectTest : public UartDriverTest, public testing::WithParamInterface<ChipCase> {};

TEST_P(DetectTest, TellsTheFourChipsApartAndLeavesTheFifoOff) {
  Attach(0x3F8, 4, GetParam().chip);
  EXPECT_EQ(uart::DetectUart(0x3F8, true), GetParam().type);
  EXPECT_EQ(pc::M().FindCom(0x3F8)->uart().fifo_enabled(), false);
  PortRef p = Open();
  EXPECT_EQ(p->NoScratch, GetParam().type == uart::Uart8250B);
  // The driver works the same on each: a byte each way.
  caller.Type("x");
  serial::Ops().PutChar(p, 'y');
  Run();
  EXPECT_EQ(Take(p), "x");
  EXPECT_EQ(caller.sent, "y");
  serial::DonePort(p);
}

INSTANTIATE_TEST_SUITE_P(Chips, DetectTest,
                         testing::Values(ChipCase{pc::UartChip::k8250B, uart::Uart8250B},
                                         ChipCase{pc::UartChip::k16450, uart::Uart16450},
                                         ChipCase{pc::UartChip::k16550, uart::Uart16550},
                                         ChipCase{pc::UartChip::k16550A, uart::Uart16550A}));

TEST_F(UartDriverTest, NothingAtTheAddressIsNoUart) {
  EXPECT_EQ(uart::DetectUart(0x3F8, true), uart::UartNone);
  EXPECT_FALSE(uart::UartPresent(0x3F8));
  PortRef p = nullptr;
  serial::InitPort(p, 0, 100, 100);
  EXPECT_EQ(PortStatus(), 8906);
  EXPECT_EQ(uart::UartTypeName(uart::Uart16450), "8250A/16450");
}

// A device that answers as no chip of the family does: IIR bits 7-6 read 01
// once the FIFO is asked for.
TEST_F(UartDriverTest, IirPattern01IsTakenAsAFifoNotToTrust) {
  static std::vector<std::uint8_t> fcr_writes;
  fcr_writes.clear();
  static std::uint8_t scr = 0;
  pc::M().io.Map(
      0x3F8, 8,
      [](std::uint16_t off) -> std::uint8_t {
        if (off == 7) return scr;
        if (off == 2) return fcr_writes.empty() || fcr_writes.back() == 0 ? 0x01 : 0x41;
        return 0;
      },
      [](std::uint16_t off, std::uint8_t v) {
        if (off == 7) scr = v;
        if (off == 2) fcr_writes.push_back(v);
      });
  EXPECT_EQ(uart::DetectUart(0x3F8, true), uart::Uart16550);
  ASSERT_FALSE(fcr_writes.empty());
  EXPECT_EQ(fcr_writes.back(), 0x00);
}

TEST_F(UartDriverTest, A16550AWhoseFifoWasOnRunsWithTheTrigger14AndGetsItBackAtClose) {
  pc::ComBoard& board = Attach();
  pc::M().Out8(0x3FA, 0x81);  // the FIFO on, trigger 8, as something before us left it
  ASSERT_TRUE(board.uart().fifo_enabled());
  PortRef p = Open();
  EXPECT_EQ(In(0x3FA) & 0xC0, 0xC0);
  EXPECT_EQ(p->Saved.Fifo & 0xC0, 0xC0);
  // With the FIFO on, one interrupt takes a burst in one pass.
  caller.Type("0123456789abcdefXYZ");
  Run();
  EXPECT_EQ(Take(p), "0123456789abcdefXYZ");
  serial::DonePort(p);
  EXPECT_TRUE(board.uart().fifo_enabled());
}

TEST_F(UartDriverTest, A16550ReportedWithAFifoRunsWithItOff) {
  pc::ComBoard& board = Attach(0x3F8, 4, pc::UartChip::k16550);
  pc::M().Out8(0x3FA, 0xC1);
  PortRef p = Open();
  EXPECT_FALSE(board.uart().fifo_enabled());
  EXPECT_EQ(p->Saved.Fifo, 0);
  serial::DonePort(p);
}

// ---- The rings

TEST_F(UartDriverTest, ABurstArrivesInOrderAndOutputLeavesInOrder) {
  Attach(0x3F8, 4, pc::UartChip::k16450);
  PortRef p = Open(0, 2148, 4096);
  std::string burst;
  for (int i = 0; i < 2000; ++i) burst.push_back(static_cast<char>('a' + i % 26));
  caller.Type(burst);
  Run(20000);
  EXPECT_EQ(p->InCount, 2000);
  EXPECT_EQ(p->Overflow, 0);
  EXPECT_EQ(Take(p), burst);
  EXPECT_EQ(PortStatus(), 0);

  Put(p, burst);
  Run(20000);
  EXPECT_EQ(caller.sent, burst);
  EXPECT_EQ(p->OutCount, 0);
  EXPECT_TRUE(p->TxIdle);
  EXPECT_FALSE(p->TxIntEnabled);
  EXPECT_EQ(In(0x3F9), uart::kIerNoTx);
}

TEST_F(UartDriverTest, AFullInputRingDropsAndCountsAndTheNextGetCharReports12921) {
  Attach();
  PortRef p = Open(0, 10, 10);
  caller.Type("0123456789AB");
  Run();
  EXPECT_EQ(p->InCount, 10);
  EXPECT_EQ(p->Overflow, 2);
  EXPECT_TRUE(serial::Ops().CharReady(p));
  std::uint8_t c = 0;
  serial::Ops().GetChar(p, c);
  EXPECT_EQ(c, '0');
  EXPECT_EQ(PortStatus(), 12921);
  EXPECT_EQ(p->Overflow, 0);
  serial::Ops().GetChar(p, c);
  EXPECT_EQ(c, '1');
  EXPECT_EQ(PortStatus(), 0);
  EXPECT_EQ(Take(p), "23456789");
  serial::Ops().GetChar(p, c);
  EXPECT_EQ(c, 0xFF);
  EXPECT_EQ(PortStatus(), 2922);
}

TEST_F(UartDriverTest, LineErrorsAreReportedOnceWithTheNextByteInTheirOrder) {
  pc::ComBoard& board = Attach(0x3F8, 4, pc::UartChip::k16450);
  PortRef p = Open();
  board.uart().Receive('p', pc::uart::lsr::kParityError | pc::uart::lsr::kFramingError);
  Run();
  std::uint8_t c = 0;
  serial::Ops().GetChar(p, c);
  EXPECT_EQ(c, 'p');
  EXPECT_EQ(PortStatus(), 12902);  // parity before framing, one per call
  EXPECT_EQ(p->LsrShadow & uart::kLsrReportedErrors, 0);

  // Overrun before parity: a character with a parity error, then one that
  // overran it while the driver did not serve the chip.
  bool g = uart::DisableInterrupts();
  board.uart().Receive('x', pc::uart::lsr::kParityError);
  board.uart().Receive('y');
  uart::RestoreInterrupts(g);
  Run();
  serial::Ops().GetChar(p, c);
  EXPECT_EQ(PortStatus(), 12901);
  EXPECT_EQ(p->LsrShadow & uart::kLsrReportedErrors, 0);

  // The driver not serving the chip: two characters on a holding register.
  bool f = uart::DisableInterrupts();
  board.uart().Receive('1');
  board.uart().Receive('2');
  uart::RestoreInterrupts(f);
  Run();
  serial::Ops().GetChar(p, c);
  EXPECT_EQ(c, '2');
  EXPECT_EQ(PortStatus(), 12901);
  serial::Ops().GetChar(p, c);
  EXPECT_EQ(PortStatus(), 2922);
}

TEST_F(UartDriverTest, PeekCharCountsFromOneAndRefusesPositionZero) {
  Attach();
  PortRef p = Open(0, 10, 10);
  caller.Type("abc");
  Run();
  std::uint8_t c = 0;
  serial::Ops().PeekChar(p, c, 1);
  EXPECT_EQ(c, 'a');
  EXPECT_EQ(PortStatus(), 0);
  serial::Ops().PeekChar(p, c, 3);
  EXPECT_EQ(c, 'c');
  serial::Ops().PeekChar(p, c, 4);
  EXPECT_EQ(c, 0xFF);
  EXPECT_EQ(PortStatus(), 2922);
  c = 0;
  serial::Ops().PeekChar(p, c, 0);
  EXPECT_EQ(c, 0xFF);
  EXPECT_EQ(PortStatus(), 18904);
  EXPECT_EQ(Take(p), "abc");

  // Positions count on past the end of the buffer.
  caller.Type("defghijkl");
  Run();
  serial::Ops().PeekChar(p, c, 9);
  EXPECT_EQ(c, 'l');
  serial::Ops().GetChar(p, c);
  EXPECT_EQ(c, 'd');
}

TEST_F(UartDriverTest, AFullOutputRingRefusesTheByteWith12921) {
  Attach();
  caller.can_send = false;
  PortRef p = Open(0, 10, 10);
  Put(p, "0123456789");
  Run();
  // One byte has gone into the chip, the rest wait in the ring.
  std::uint16_t in_free, out_free, in_used, out_used;
  serial::Ops().BufferCounts(p, in_free, out_free, in_used, out_used);
  EXPECT_EQ(in_free, 10);
  EXPECT_EQ(out_used, p->OutCount);
  while (serial::Ops().TransmitReady(p)) serial::Ops().PutChar(p, '+');
  EXPECT_EQ(serial::OutBufferFree(p), 0);
  const std::uint16_t write_at = p->OutWrite;
  serial::Ops().PutChar(p, '!');
  EXPECT_EQ(PortStatus(), 12921);
  EXPECT_EQ(p->OutCount, 10);
  EXPECT_EQ(p->OutWrite, write_at);

  caller.can_send = true;
  Run(2000);
  EXPECT_EQ(caller.sent.substr(0, 10), "0123456789");
  EXPECT_EQ(caller.sent.find('!'), std::string::npos);
  EXPECT_EQ(p->OutCount, 0);
}

// The holding register still full at the first look: the byte waits, and
// goes once LSR says the register is empty, after as many looks as that took.
TEST_F(UartDriverTest, AByteWaitsForTheHoldingRegisterToEmpty) {
  for (int full_looks : {0, 1, 3}) {
    SCOPED_TRACE(full_looks);
    Boot({});
    Attach();
    PortRef p = Open();
    StandInChip chip(In(0x3F9));
    chip.lsr = [full_looks](int n) -> std::uint8_t { return n > full_looks ? uart::lsr::kThre : 0; };
    serial::Ops().PutChar(p, 'x');
    std::string looks;
    for (int i = 0; i <= full_looks; ++i) looks += "L ";
    EXPECT_EQ(chip.log, "E=0f " + looks + "T=78 ");
    EXPECT_EQ(p->OutCount, 0);
    EXPECT_FALSE(p->TxIdle);
    serial::DonePort(p);
  }
}

TEST_F(UartDriverTest, FlushBuffersEmptiesEitherRing) {
  Attach();
  caller.can_send = false;
  PortRef p = Open(0, 100, 100);
  caller.Type("input");
  Put(p, "output");
  Run();
  serial::Ops().FlushBuffers(p, true, false);
  EXPECT_FALSE(serial::Ops().CharReady(p));
  EXPECT_GT(p->OutCount, 0);
  serial::Ops().FlushBuffers(p, false, true);
  EXPECT_EQ(p->OutCount, 0);
  EXPECT_EQ(p->OutRead, p->OutWrite);
}

// ---- Software flow control

TEST_F(UartDriverTest, ObeyedXoffHoldsTransmissionUntilXonAndNeitherIsStored) {
  Attach(0x3F8, 4, pc::UartChip::k16450);
  PortRef p = Open(0, 100, 100);
  serial::Ops().SetSoftwareFlow(p, true, 0, 0, serial::kSwFlowObey);
  ASSERT_EQ(PortStatus(), 0);
  caller.Type("\x13");
  Run();
  EXPECT_TRUE(p->XoffReceived);
  EXPECT_FALSE(serial::Ops().CharReady(p));
  Put(p, "held");
  Run();
  EXPECT_EQ(caller.sent, "");
  EXPECT_EQ(p->TxHeld, serial::kHeldByXoff);
  EXPECT_EQ(serial::Ops().SoftwareFlowState(p), uart::kFlowTxHeld);
  caller.Type("a\x11" "b");
  Run();
  EXPECT_EQ(caller.sent, "held");
  EXPECT_EQ(Take(p), "ab");
  EXPECT_EQ(serial::Ops().SoftwareFlowState(p), uart::kFlowOn);

  // An XON with nothing queued starts nothing.
  caller.Type("\x11");
  Run();
  EXPECT_TRUE(p->TxIdle);
  EXPECT_EQ(caller.sent, "held");
}

TEST_F(UartDriverTest, SetFlowCharsWithResumeLetsHeldOutputGo) {
  Attach(0x3F8, 4, pc::UartChip::k16450);
  PortRef p = Open(0, 100, 100);
  serial::Ops().SetSoftwareFlow(p, true, 0, 0, serial::kSwFlowObey);
  caller.Type("\x13");
  Run();
  Put(p, "!");
  Run();
  EXPECT_EQ(caller.sent, "");
  // The resume starts the transmitter with interrupts on; the THRE interrupt
  // its IER write sets off must not send the same byte a second time.
  serial::Ops().SetFlowChars(p, 'Q', 'Q', true);  // equal characters change nothing
  EXPECT_EQ(p->XonChar, 0x11);
  Run();
  EXPECT_EQ(caller.sent, "!");
  EXPECT_EQ(p->OutCount, 0);
  serial::Ops().StartTransmit(p);  // nothing queued: nothing sent
  Run();
  EXPECT_EQ(caller.sent, "!");
  EXPECT_EQ(p->OutCount, 0);
  Put(p, "more");  // and the transmitter still runs
  Run();
  EXPECT_EQ(caller.sent, "!more");
  serial::Ops().SetFlowChars(p, 'Q', 'S', false);
  EXPECT_EQ(p->XonChar, 'Q');
  EXPECT_EQ(p->XoffChar, 'S');
}

TEST_F(UartDriverTest, AFillingInputRingSendsXoffAndEmptyingItSendsXon) {
  Attach(0x3F8, 4, pc::UartChip::k16450);
  PortRef p = Open(0, 20, 100);
  serial::Ops().SetSoftwareFlow(p, true, 15, 12, serial::kSwFlowSend);
  ASSERT_EQ(PortStatus(), 0);
  // The threshold is met by the count before a byte is stored: the 15th
  // byte finds 14 waiting, the 16th 15.
  caller.Type(std::string(15, '.'));
  Run();
  EXPECT_EQ(caller.sent, "") << "XOFF a byte early";
  caller.Type(".");
  Run();
  EXPECT_EQ(caller.sent, "\x13");
  EXPECT_TRUE(p->XoffSent);
  EXPECT_EQ(serial::Ops().SoftwareFlowState(p), uart::kFlowRxHeld);
  std::uint8_t c;
  for (int i = 0; i < 4; ++i) serial::Ops().GetChar(p, c);  // 12 left
  EXPECT_EQ(caller.sent, "\x13");
  serial::Ops().GetChar(p, c);  // 11 < 12
  Run();
  EXPECT_EQ(caller.sent, "\x13\x11");
  EXPECT_FALSE(p->XoffSent);
}

TEST_F(UartDriverTest, SoftwareFlowThresholdsAreChecked) {
  Attach();
  PortRef p = Open(0, 100, 100);
  serial::Ops().SetSoftwareFlow(p, true, 10, 10, serial::kSwFlowSend);
  EXPECT_EQ(PortStatus(), 0);
  serial::Ops().SetSoftwareFlow(p, true, 101, 10, serial::kSwFlowSend);
  EXPECT_EQ(PortStatus(), 18901);
  serial::Ops().SetSoftwareFlow(p, true, 50, 51, serial::kSwFlowSend);
  EXPECT_EQ(PortStatus(), 18901);
  EXPECT_EQ(p->XoffThreshold, 10);  // the previous settings stay
  serial::Ops().SetSoftwareFlow(p, false, 0, 0, 0);
  EXPECT_EQ(serial::Ops().SoftwareFlowState(p), uart::kFlowOff);
}

// ---- Hardware flow control

TEST_F(UartDriverTest, CtsHoldsTransmissionAndItsReturnResumesIt) {
  Attach(0x3F8, 4, pc::UartChip::k16450);
  PortRef p = Open(0, 100, 100);
  serial::Ops().SetHardwareFlow(p, true, 80, 20, uart::kHwWatchCts);
  ASSERT_EQ(PortStatus(), 0);
  EXPECT_EQ(p->HwMsrMask, uart::msr::kCts);
  EXPECT_EQ(p->HwMsrExpected, uart::msr::kCts);
  caller.inputs.cts = false;
  Run();
  Put(p, "wait");
  Run();
  EXPECT_EQ(caller.sent, "");
  EXPECT_EQ(p->TxHeld, serial::kHeldByModemLines);
  EXPECT_EQ(serial::Ops().HardwareFlowState(p), uart::kFlowTxHeld);
  caller.inputs.cts = true;
  Run();
  EXPECT_EQ(caller.sent, "wait");
  EXPECT_EQ(serial::Ops().HardwareFlowState(p), uart::kFlowOn);
}

TEST_F(UartDriverTest, TheStopThresholdDropsRtsAndTheResumeThresholdRaisesIt) {
  Attach(0x3F8, 4, pc::UartChip::k16450);
  PortRef p = Open(0, 40, 100);
  serial::Ops().SetHardwareFlow(p, true, 20, 10, uart::kHwDriveRts);
  ASSERT_TRUE(caller.rts);
  caller.Type(std::string(21, '.'));
  Run();
  EXPECT_FALSE(caller.rts);
  EXPECT_TRUE(caller.dtr);
  EXPECT_TRUE(p->HwRxHeld);
  EXPECT_EQ(serial::Ops().HardwareFlowState(p), uart::kFlowRxHeld);
  std::uint8_t c;
  for (int i = 0; i < 11; ++i) serial::Ops().GetChar(p, c);  // 10 left
  EXPECT_FALSE(caller.rts);
  serial::Ops().GetChar(p, c);
  EXPECT_TRUE(caller.rts);
  EXPECT_FALSE(p->HwRxHeld);

  // A flush while held puts the line at its go-ahead level.
  caller.Type(std::string(21, '.'));
  Run();
  EXPECT_FALSE(caller.rts);
  serial::Ops().FlushBuffers(p, true, false);
  EXPECT_TRUE(caller.rts);
}

TEST_F(UartDriverTest, HardwareFlowOptionsAndThresholdsAreChecked) {
  Attach();
  PortRef p = Open(0, 100, 100);
  serial::Ops().SetHardwareFlow(p, true, 50, 20, 0);
  EXPECT_EQ(PortStatus(), 18904);
  serial::Ops().SetHardwareFlow(p, true, 101, 20, uart::kHwDriveDtr);
  EXPECT_EQ(PortStatus(), 18901);
  serial::Ops().SetHardwareFlow(p, true, 50, 51, uart::kHwDriveDtr);
  EXPECT_EQ(PortStatus(), 18901);
  serial::Ops().SetHardwareFlow(p, true, 50, 20, 0xFF);
  EXPECT_EQ(PortStatus(), 0);
  EXPECT_EQ(p->HwMsrMask, 0x30);
  EXPECT_EQ(p->HwMsrExpected, 0x00);
  EXPECT_EQ(p->HwMcrMask, 0x03);
  EXPECT_EQ(p->HwMcrLevel, 0x00);
  serial::Ops().SetHardwareFlow(p, false, 0, 0, 0);
  EXPECT_EQ(PortStatus(), 0);
  EXPECT_EQ(serial::Ops().HardwareFlowState(p), uart::kFlowOff);
}

// ---- Line format and modem control

struct FormatCase {
  std::int32_t baud;
  std::uint8_t parity, data, stop;
  std::uint16_t divisor;
  std::uint8_t lcr;
};

class SetLineTest : public UartDriverTest, public testing::WithParamInterface<FormatCase> {};

TEST_P(SetLineTest, ProgramsTheDivisorAndTheFormat) {
  const FormatCase& c = GetParam();
  Attach();
  PortRef p = Open();
  serial::Ops().SetLine(p, c.baud, c.parity, c.data, c.stop);
  EXPECT_EQ(PortStatus(), 0);
  EXPECT_EQ(caller.format.divisor, c.divisor);
  EXPECT_EQ(caller.format.lcr, c.lcr);
  EXPECT_EQ(p->LcrShadow, c.lcr);
  EXPECT_EQ(p->BaudRate, c.baud);
  std::int32_t baud;
  std::uint8_t parity, data, stop;
  serial::Ops().GetLine(p, baud, parity, data, stop, true);
  EXPECT_EQ(baud, 115200 / c.divisor);
  EXPECT_EQ(parity, c.parity);
  EXPECT_EQ(data, c.data);
  EXPECT_EQ(stop, c.stop);
}

INSTANTIATE_TEST_SUITE_P(Formats, SetLineTest,
                         testing::Values(FormatCase{9600, 0, 8, 1, 12, 0x03}, FormatCase{38400, 2, 7, 1, 3, 0x1A},
                                         FormatCase{110, 1, 8, 2, 1047, 0x0F},
                                         FormatCase{115200, 3, 5, 1, 1, 0x28},
                                         FormatCase{33600, 4, 6, 2, 3, 0x3D},  // runs at 38400
                                         FormatCase{2400, 0, 8, 1, 48, 0x03}));

TEST_F(UartDriverTest, ABaudOutsideItsRangeChangesNothingAndBaudZeroOnlyTheFormat) {
  Attach();
  PortRef p = Open();
  serial::Ops().SetLine(p, 9600, 0, 8, 1);
  for (std::int32_t bad : {109, 115201, -9600}) {
    serial::Ops().SetLine(p, bad, 2, 7, 2);
    EXPECT_EQ(PortStatus(), 18903);
    EXPECT_EQ(caller.format.divisor, 12);
    EXPECT_EQ(caller.format.lcr, 0x03);
    EXPECT_EQ(p->BaudRate, 9600);
    EXPECT_EQ(p->DataBits, 8);
  }
  p->MsrShadow = 0x0F;
  serial::Ops().SetLine(p, 0, 2, 7, 1);
  EXPECT_EQ(PortStatus(), 0);
  EXPECT_EQ(caller.format.divisor, 12);
  EXPECT_EQ(caller.format.lcr, 0x1A);
  EXPECT_EQ(p->BaudRate, 9600);
  EXPECT_EQ(p->MsrShadow, 0x0F);  // the shadows are left alone
}

TEST_F(UartDriverTest, FormatValuesOutsideTheTablesKeepWhatTheLineHas) {
  Attach();
  PortRef p = Open();
  serial::Ops().SetLine(p, 9600, 2, 7, 1);
  serial::Ops().SetLine(p, 0, 9, 9, 0);
  EXPECT_EQ(caller.format.lcr, 0x1A);
  EXPECT_EQ(p->Parity, 2);
  EXPECT_EQ(p->DataBits, 7);
  EXPECT_EQ(p->StopBits, 1);
  serial::Ops().SetLine(p, 0, 0, 4, 2);
  EXPECT_EQ(caller.format.lcr, 0x06);  // 7 data bits kept, no parity, 2 stop bits
}

// Reading the speed from the chip keeps the line's format while the divisor
// latch is open: a break being sent goes on through it.
TEST_F(UartDriverTest, GetLineFromTheChipDoesNotCutABreakShort) {
  Attach();
  PortRef p = Open();
  pc::M().Out8(0x3FB, static_cast<std::uint8_t>(pc::M().In8(0x3FB) | 0x40));
  ASSERT_EQ(caller.breaks, std::vector<bool>{true});
  std::int32_t baud;
  std::uint8_t parity, data, stop;
  serial::Ops().GetLine(p, baud, parity, data, stop, true);
  EXPECT_EQ(caller.breaks, std::vector<bool>{true}) << "the break was dropped for the read";
  pc::M().Out8(0x3FB, static_cast<std::uint8_t>(pc::M().In8(0x3FB) & ~0x40));
  serial::DonePort(p);
}

TEST_F(UartDriverTest, GetLineFromADivisorOfZeroReports115200) {
  Attach();
  pc::M().Out8(0x3FB, 0x80);
  pc::M().Out8(0x3F8, 0);
  pc::M().Out8(0x3F9, 0);
  pc::M().Out8(0x3FB, 0x2F);  // mark parity, 8 data bits, 2 stop bits
  PortRef p = Open();
  EXPECT_EQ(p->BaudRate, 115200);
  EXPECT_EQ(p->Parity, 3);
  EXPECT_EQ(p->StopBits, 2);
  std::int32_t baud;
  std::uint8_t parity, data, stop;
  serial::Ops().GetLine(p, baud, parity, data, stop, false);
  EXPECT_EQ(baud, 115200);
  EXPECT_EQ(parity, 3);
}

TEST_F(UartDriverTest, TheOpenReadsTheLineEvenWhenTheTransmitterNeverEmpties) {
  Attach(0x3F8, 4, pc::UartChip::k16450);
  caller.can_send = false;
  pc::M().Out8(0x3F8, 'a');  // into the shift register, where it stays
  pc::M().Out8(0x3F8, 'b');  // and the holding register behind it
  Run();
  ASSERT_EQ(In(0x3FD) & uart::lsr::kTemt, 0);
  PortRef p = Open();
  EXPECT_EQ(p->BaudRate, 115200);
  EXPECT_EQ(p->DataBits, 8);
}

TEST_F(UartDriverTest, SetDtrKeepsRtsAndTurnsOut2On) {
  Attach();
  PortRef p = Open();
  pc::M().Out8(0x3FC, uart::mcr::kRts);  // OUT2 off behind the driver's back
  p->McrShadow = uart::mcr::kRts;
  serial::SetDTR(p, false);
  EXPECT_EQ(In(0x3FC), uart::mcr::kRts | uart::mcr::kOut2);
  EXPECT_FALSE(caller.dtr);
  EXPECT_TRUE(caller.rts);
  serial::SetDTR(p, true);
  serial::SetRTS(p, false);
  EXPECT_TRUE(caller.dtr);
  EXPECT_FALSE(caller.rts);
  bool dtr = false, rts = true;
  serial::Ops().GetModem(p, dtr, rts);
  EXPECT_TRUE(dtr);
  EXPECT_FALSE(rts);
}

TEST_F(UartDriverTest, CarrierDetectFollowsTheModemStatusInterrupt) {
  Attach();
  PortRef p = Open();
  EXPECT_TRUE(serial::CarrierDetect(p));
  caller.inputs.dcd = false;
  Run();
  EXPECT_FALSE(serial::CarrierDetect(p));
  EXPECT_EQ(p->MsrShadow & uart::msr::kDeltaDcd, uart::msr::kDeltaDcd);  // kept until read away
  std::uint8_t msr = serial::ReadModemStatus(p, 0xF0);
  EXPECT_EQ(msr & uart::msr::kDeltaDcd, uart::msr::kDeltaDcd);
  EXPECT_EQ(p->MsrShadow & 0x0F, 0);
  caller.inputs.dcd = true;
  Run();
  EXPECT_TRUE(serial::CarrierDetect(p));
}

TEST_F(UartDriverTest, ReadLineStatusReplacesTheShadowAndSendBreakRestoresTheFormat) {
  Attach();
  PortRef p = Open();
  p->LsrShadow = 0x0E;
  EXPECT_EQ(serial::Ops().ReadLineStatus(p) & 0x60, 0x60);
  EXPECT_EQ(p->LsrShadow & 0x0E, 0);
  serial::Ops().SetLine(p, 9600, 0, 8, 1);
  serial::Ops().SendBreak(p);
  EXPECT_EQ(PortStatus(), 0);
  EXPECT_EQ(In(0x3FB), 0x03);
  EXPECT_EQ(caller.sent, std::string(1, '\0'));
}

// ---- The drain on a real transmitter

TEST_F(UartDriverTest, ADrainHeldByFlowControlTimesOutAndOneThatEmptiesEndsAtZero) {
  Attach(0x3F8, 4, pc::UartChip::k16450);
  PortRef p = Open(0, 100, 100);
  serial::Ops().SetHardwareFlow(p, true, 80, 20, uart::kHwWatchCts);
  caller.inputs.cts = false;
  Run();
  Put(p, "stuck");
  const std::uint32_t start = pc::M().TickCount();
  serial::DrainOutput(p, 10);
  EXPECT_EQ(PortStatus(), 12923);
  const std::uint32_t now = pc::M().TickCount();
  EXPECT_GE(now - start, 11u);
  EXPECT_LE(now - start, 12u);
  EXPECT_EQ(p->OutCount, 5);

  caller.inputs.cts = true;
  serial::DrainOutput(p, 100);
  EXPECT_EQ(PortStatus(), 0);
  EXPECT_EQ(caller.sent, "stuck");
}

TEST_F(UartDriverTest, TheDrainAsksThePortsAbortProc) {
  Attach();
  caller.can_send = false;
  PortRef p = Open(0, 100, 100);
  Put(p, "abc");
  static int asked;
  asked = 0;
  p->AbortProc = [] { return ++asked == 5; };
  serial::DrainOutput(p, 100);
  EXPECT_EQ(PortStatus(), 12926);
  EXPECT_EQ(asked, 5);
  EXPECT_GT(p->OutCount, 0);
}

// On host time a drain that waits for a line taking nothing (a slow serial
// line, a caller who stopped reading) lets the host sleep between its looks
// instead of spinning a core, yet goes on as soon as the line takes bytes
// again, and its time-out still comes on its tick.
class DrainSleepTest : public UartDriverTest {
 protected:
  void SetUp() override {
    auto owned = std::make_unique<testing_support::SlackClock>();
    clock = owned.get();
    Boot({}, std::move(owned));
  }
  testing_support::SlackClock* clock = nullptr;
};

// Starts the caller reading once machine time reaches a moment.
class ReadsFrom : public pc::Wiring {
 public:
  ReadsFrom(Caller& caller, std::uint64_t at) : caller_(caller), at_(at) {}
  void Pump(pc::Machine& m) override {
    if (m.clock().NowMicros() >= at_) caller_.can_send = true;
  }

 private:
  Caller& caller_;
  std::uint64_t at_;
};

TEST_F(DrainSleepTest, ADrainHeldByTheLineSleepsAndEndsSoonAfterTheLineTakesBytes) {
  Attach();
  caller.can_send = false;
  PortRef p = Open(0, 100, 100);
  Put(p, "abc");
  const std::uint64_t opens = clock->NowMicros() + 300000;
  ReadsFrom wiring(caller, opens);
  pc::M().AddWiring(&wiring);
  serial::DrainOutput(p, 100);
  pc::M().RemoveWiring(&wiring);
  EXPECT_EQ(PortStatus(), 0);
  EXPECT_EQ(p->OutCount, 0);
  EXPECT_EQ(caller.sent, "abc");
  EXPECT_GE(clock->NowMicros(), opens);
  EXPECT_LE(clock->NowMicros() - opens, 55000u) << "within the tick the line opened in";
  // About a sleep a tick, not a spin.
  EXPECT_GE(clock->sleeps, 5);
  EXPECT_LE(clock->sleeps, 14);
}

TEST_F(DrainSleepTest, ATimeOutStillComesOnItsTick) {
  Attach();
  caller.can_send = false;
  PortRef p = Open(0, 100, 100);
  Put(p, "stuck");
  const std::uint32_t start = pc::M().TickCount();
  serial::DrainOutput(p, 10);
  EXPECT_EQ(PortStatus(), 12923);
  const std::uint32_t now = pc::M().TickCount();
  EXPECT_GE(now - start, 11u);
  EXPECT_LE(now - start, 12u);
  EXPECT_GE(clock->sleeps, 9);
}

TEST_F(DrainSleepTest, AWaitThatMakesProgressNeverSleeps) {
  pc::Machine& m = pc::M();
  for (int i = 0; i < 200; ++i) {
    m.keyboard.Push(pc::Key{'q', 16});
    m.Idle();
    m.keyboard.Take();
  }
  EXPECT_EQ(clock->sleeps, 0);
  for (int i = 0; i < 200; ++i) m.Idle();
  EXPECT_GE(clock->sleeps, 90);
}

}  // namespace
