// The serial driver's table layer and what needs no chip: the stubs, the exit
// chain, the resource tables and the address scheme, the open's refusals
// before a UART is touched, operations on an empty reference, the tick timer
// across midnight and the output drain.

#include <gtest/gtest.h>

#include <vector>

#include "pc/machine.h"
#include "rtl/halt.h"
#include "rtl/heap.h"
#include "serial/line_control.h"
#include "serial/modem_lines.h"
#include "serial/port_ops.h"
#include "serial/tick_timer.h"
#include "serial/uart_open.h"
#include "serial/uart_service.h"
#include "support/fresh_machine.h"

namespace {

using serial::PortRef;
using serial::PortStatus;
namespace uart = serial::uart;

constexpr std::uint64_t kTickMicros = 54925;  // a little over one tick (54925.4 us)

// Boots a new machine with a freshly initialised port table before each test, but leaves the UART
// driver out. The operations table, the driver state and PortStatus are reached through global
// accessors, so tests put a known value in PortStatus before a call whose effect on it they want
// to prove.
class SerialTableTest : public testing::Test {
 protected:
  void SetUp() override { Boot({}); }
  // A test may call this again to replace the machine from SetUp with one configured differently.
  // Driver() then has to follow, not precede it, if the test needs the driver.
  void Boot(pc::MachineConfig mc) {
    testing_support::FreshMachine(std::move(mc));
    serial::InitPortTable();
  }
  // Kept apart from Boot so that a test can look at the table while the stubs are still in it.
  void Driver() { uart::InitUartDriver(); }

  // Machine time at the start of tick n of the day (manual clock).
  static std::uint64_t StartOfTick(std::uint64_t n) { return pc::TickStartMicros(n); }
  // Sets an absolute time, counted from machine time zero. For a tick of the following day the
  // caller adds the length of a day itself.
  void ClockToTick(std::uint64_t n) { pc::TestClock().Set(StartOfTick(n)); }
};

// ---- The table layer before and after the driver

TEST_F(SerialTableTest, StubsAnswerNoDriverUntilTheUartDriverIsInstalled) {
  // Held by reference: installing the driver fills this same table in place, so the checks after
  // Driver() see the new entries through it.
  auto& ops = serial::Ops();
  EXPECT_EQ(ops.ReportError, nullptr);
  serial::PortRecord rec;
  // Starts out non-null, so that the null found afterwards proves the stub cleared the reference.
  PortRef p = &rec;
  ops.InitPort(p, 0, 1000, 1000);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(PortStatus(), serial::kNoDriver);
  // Cleared before each further call, or a code left by the previous one would pass for this
  // one's.
  PortStatus() = 0;
  EXPECT_FALSE(ops.CharReady(&rec));
  EXPECT_EQ(PortStatus(), 8905);
  PortStatus() = 0;
  EXPECT_EQ(ops.ModemStatus(&rec), 0);
  EXPECT_EQ(PortStatus(), 8905);
  PortStatus() = 0;
  ops.SetPortResources(0, 0x3F8, 4, 0x0C);
  EXPECT_EQ(PortStatus(), 8905);

  Driver();
  EXPECT_EQ(ops.ReportError, &uart::ReportError);
  EXPECT_EQ(ops.InitPort, &uart::InitPort);
  EXPECT_EQ(ops.SetPortResources, &uart::SetPortResources);
}

TEST_F(SerialTableTest, TheDriversHookRunsFirstThenClosePortsAtExit) {
  // Starts the exit chain afresh, dropping the entry SetUp's InitPortTable made; "Earlier" can
  // then be registered before the table layer. The newest entry stands first in the chain, which
  // is why the table must be initialised before the driver.
  testing_support::FreshMachine();
  rtl::AddExitProc("Earlier", [] {});
  serial::InitPortTable();
  Driver();
  EXPECT_EQ(rtl::ExitProcNames(), (std::vector<std::string>{"UartExitHook", "ClosePortsAtExit", "Earlier"}));
}

TEST_F(SerialTableTest, ClosePortsAtExitClosesEachOpenEntryThroughItsCloseProc) {
  // Static because CloseProc is a plain function pointer, and a lambda that captures cannot become
  // one.
  static std::vector<int> closed;
  closed.clear();
  serial::PortRecord a, b;
  a.TableEntry = 1;
  b.TableEntry = 36;
  a.CloseProc = b.CloseProc = [](PortRef& p) {
    closed.push_back(p->TableEntry);
    p = nullptr;  // the reference is the entry itself
  };
  serial::Table().OpenPorts[1] = &a;
  serial::Table().OpenPorts[36] = &b;
  serial::ClosePortsAtExit();
  EXPECT_EQ(closed, (std::vector<int>{1, 36}));
  EXPECT_EQ(serial::Table().OpenPorts[1], nullptr);
  EXPECT_EQ(serial::Table().OpenPorts[36], nullptr);
}

// Clearing with FFFFh would leave 0 if the mask were applied as given; bit 1000h survives because
// the end of each interrupt depends on it.
TEST_F(SerialTableTest, ClearPortOptionsNeverClearsTheSlaveControllerBit) {
  serial::PortRecord rec;
  rec.Options = 0xFFFF;
  serial::ClearPortOptions(&rec, 0xFFFF);
  EXPECT_EQ(rec.Options, 0x1000);
  rec.Options = serial::DefaultPortOptions;
  PortStatus() = 1234;
  serial::ClearPortOptions(&rec, serial::kKeepLineOptions);
  // Neither 10h (restore the registers) nor 20h (drop the lines) is left, so a later close keeps
  // the line as it is.
  EXPECT_EQ(rec.Options, 0x47);
  EXPECT_EQ(PortStatus(), 1234);  // not touched
  serial::ClearPortOptions(nullptr, 0x30);
}

TEST_F(SerialTableTest, ReportErrorCallsAnErrorProcButNeverReadsTheCodeBack) {
  Driver();
  static void* seen_data;
  static std::uint16_t seen_code;
  serial::PortRecord rec;
  rec.ErrorProc = &serial::NoErrorProc;
  uart::ReportError(&rec, 12921);
  EXPECT_EQ(PortStatus(), 12921);

  int token = 0;
  rec.ErrorData = &token;
  // The procedure gets the code by reference and overwrites it with 1. PortStatus must still hold
  // 12923 afterwards, so an error procedure can observe an error but not change or cancel it.
  rec.ErrorProc = [](void* data, std::uint16_t& code) {
    seen_data = data;
    seen_code = code;
    code = 1;
  };
  serial::Ops().ReportError(&rec, 12923);
  EXPECT_EQ(seen_data, &token);
  EXPECT_EQ(seen_code, 12923);
  EXPECT_EQ(PortStatus(), 12923);
}

// ---- Resources and the address scheme

TEST_F(SerialTableTest, SetPortResourcesReplacesOnlyWhatIsNotZero) {
  Driver();
  auto& d = uart::Driver();
  PortStatus() = 99;
  // Zero means "keep", so this call changes nothing and the row still shows the driver's defaults.
  // The 99 set before it proves that success writes 0.
  serial::SetPortResources(1, 0, 0, 0);
  EXPECT_EQ(PortStatus(), 0);
  EXPECT_EQ(d.PortBases[1], 0x2F8);
  EXPECT_EQ(d.PortIrqs[1], 3);
  EXPECT_EQ(d.PortVectors[1], 0x0B);

  // Address and vector change while the zero IRQ keeps 3: each column is replaced on its own, and
  // the vector is not worked out from the IRQ.
  serial::SetPortResources(1, 0x2E0, 0, 0x72);
  EXPECT_EQ(d.PortBases[1], 0x2E0);
  EXPECT_EQ(d.PortIrqs[1], 3);
  EXPECT_EQ(d.PortVectors[1], 0x72);
  serial::SetPortResources(1, 0, 10, 0);
  EXPECT_EQ(d.PortIrqs[1], 10);
}

TEST_F(SerialTableTest, AnIndexPastTheEightRowsOrAnIrqPast15ChangesNothing) {
  Driver();
  // A copy, not a reference, since it has to keep the rows as they were before the calls.
  const uart::UartDriverState before = uart::Driver();
  // Rows run from 0 to 7, so 8 is the first index refused, just as 16 is the first IRQ refused
  // below. The refusal is silent: the status is still 0.
  serial::SetPortResources(8, 0x1000, 5, 0x0D);
  EXPECT_EQ(PortStatus(), 0);
  serial::SetPortResources(255, 0x1000, 5, 0x0D);
  serial::SetPortResources(0, 0, 16, 0);
  EXPECT_EQ(uart::Driver().PortBases, before.PortBases);
  EXPECT_EQ(uart::Driver().PortIrqs, before.PortIrqs);
  EXPECT_EQ(uart::Driver().PortVectors, before.PortVectors);

  PortRef p = nullptr;
  serial::InitPort(p, 8, 1000, 1000);
  EXPECT_EQ(PortStatus(), serial::kNoUart);
  EXPECT_EQ(p, nullptr);
  // The whole heap budget is still free, so the refused open holds no memory.
  EXPECT_EQ(rtl::MemAvail(), rtl::kHeapBudget);
}

struct Ps2Case {
  std::uint8_t model_byte;
  bool table;
  std::uint8_t model, submodel;
  bool ps2;
};

class IsPs2Test : public SerialTableTest, public testing::WithParamInterface<Ps2Case> {};

TEST_P(IsPs2Test, AnswersFromTheModelByteAndTheConfigurationTable) {
  const Ps2Case& c = GetParam();
  pc::MachineConfig mc;
  mc.model_byte = c.model_byte;
  mc.has_config_table = c.table;
  mc.config_model = c.model;
  mc.config_submodel = c.submodel;
  // Replaces the default machine made by SetUp; the check needs no UART driver installed.
  Boot(mc);
  EXPECT_EQ(uart::IsPs2Machine(), c.ps2);
}

// Both sources must agree. The table entry FAh/00h counts as a PS/2 with model byte FCh but not
// with FEh, and for table model FCh the submodel decides: 04h is one, 03h is not.
INSTANTIATE_TEST_SUITE_P(Machines, IsPs2Test,
                         testing::Values(Ps2Case{0xFC, false, 0, 0, false},       // an AT: no table service
                                         Ps2Case{0xFE, true, 0xFA, 0, false},     // an XT by its model byte
                                         Ps2Case{0xFC, true, 0xFA, 0x00, true},   // model 30
                                         Ps2Case{0xFC, true, 0xFC, 0x04, true},   // model 50
                                         Ps2Case{0xFC, true, 0xFC, 0x03, false},  // a late AT
                                         Ps2Case{0xFC, true, 0xF8, 0x84, false},  // submodel bit 7
                                         Ps2Case{0xF8, true, 0xF8, 0x0C, true}));

// base2 and base3 are the addresses expected in rows 2 and 3, that is COM3 and COM4; irq2 and
// vector2 belong to row 2 only.
struct SchemeCase {
  std::uint8_t scheme;
  bool ps2;
  std::uint16_t base2, base3;
  std::uint8_t irq2, vector2;
};

class SchemeTest : public SerialTableTest, public testing::WithParamInterface<SchemeCase> {};

// The open applies the scheme before it looks for the UART, so the rows
// change even where nothing answers.
TEST_P(SchemeTest, InitPortOfCom3OrCom4WritesTheChosenRow) {
  const SchemeCase& c = GetParam();
  pc::MachineConfig mc;
  mc.has_config_table = c.ps2;
  mc.config_model = 0xFA;
  Boot(mc);
  Driver();
  // Marker values that differ from what schemes 0 to 2 write, so the test can tell a rewritten row
  // from one left alone.
  serial::SetPortResources(2, 0x1230, 7, 0x0F);
  serial::SetPortResources(3, 0x1238, 7, 0x0F);
  // Set before the opens, because InitPort is what applies it.
  uart::Driver().ComAddressScheme = c.scheme;
  PortRef p = nullptr;
  serial::InitPort(p, 2, 100, 100);
  EXPECT_EQ(PortStatus(), 8906);
  serial::InitPort(p, 3, 100, 100);
  const auto& d = uart::Driver();
  EXPECT_EQ(d.PortBases[2], c.base2);
  EXPECT_EQ(d.PortBases[3], c.base3);
  EXPECT_EQ(d.PortIrqs[2], c.irq2);
  EXPECT_EQ(d.PortVectors[2], c.vector2);
  // COM4 gets IRQ 3 with either pair of addresses, whereas COM3's IRQ changes with them; above
  // scheme 2 the marker 7 stays.
  EXPECT_EQ(d.PortIrqs[3], c.scheme > 2 ? 7 : 3);
}

// Scheme 0 gives 3220h/3228h even where the machine is no PS/2, and scheme 1 gives 3E8h/2E8h even
// where it is. Scheme 2 follows the machine, and scheme 3 leaves the rows as the caller set them.
INSTANTIATE_TEST_SUITE_P(Schemes, SchemeTest,
                         testing::Values(SchemeCase{0, false, 0x3220, 0x3228, 3, 0x0B},
                                         SchemeCase{1, true, 0x3E8, 0x2E8, 4, 0x0C},
                                         SchemeCase{2, true, 0x3220, 0x3228, 3, 0x0B},
                                         SchemeCase{2, false, 0x3E8, 0x2E8, 4, 0x0C},
                                         SchemeCase{3, true, 0x1230, 0x1238, 7, 0x0F}));

// ---- The open's refusals before a chip is touched

TEST_F(SerialTableTest, BufferSizesOutsideTenTo65521AreRefusedWithNothingAllocated) {
  Driver();
  struct {
    std::uint16_t in, out, status;
  } cases[] = {{9, 1000, 8901}, {1000, 9, 8901}, {65522, 1000, 8901}, {1000, 65535, 8901},
               {10, 10, 8906}, {65521, 10, 8906}};  // accepted sizes reach the missing UART
  // Gives the reference something to lose: a refused open must set it to null, not leave the old
  // pointer for the caller to use.
  serial::PortRecord stale;
  for (const auto& c : cases) {
    PortRef p = &stale;
    serial::InitPort(p, 0, c.in, c.out);
    EXPECT_EQ(PortStatus(), c.status) << c.in << " " << c.out;
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(rtl::MemAvail(), rtl::kHeapBudget);
  }
}

TEST_F(SerialTableTest, NoMemoryForABufferGives8AndGivesBackTheRecord) {
  Driver();
  // Room for the record and 2000 bytes, while the buffers need 1000 + 1500 = 2500: either one
  // fits, but not both. No board is attached, so getting kNoMemory instead of 8906 also shows that
  // memory is claimed before the UART is looked for.
  rtl::ResetHeap(sizeof(serial::PortRecord) + 2000);
  const std::uint32_t before = rtl::MemAvail();
  PortRef p = nullptr;
  serial::InitPort(p, 0, 1000, 1500);
  EXPECT_EQ(PortStatus(), serial::kNoMemory);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(rtl::MemAvail(), before);
  rtl::ResetHeap(16);
  serial::InitPort(p, 0, 1000, 1000);
  EXPECT_EQ(PortStatus(), serial::kNoMemory);
}

// ---- An empty reference

TEST_F(SerialTableTest, AnEmptyReferenceIsRefusedWith8906AndNeutralAnswers) {
  Driver();
  auto& o = serial::Ops();
  PortRef none = nullptr;
  // Closing an empty reference counts as success, unlike the operations below.
  o.DonePort(none);
  EXPECT_EQ(PortStatus(), 0);

  // Starts at 0, so the FFh read afterwards must have been written by GetChar.
  std::uint8_t c = 0;
  o.GetChar(nullptr, c);
  EXPECT_EQ(c, 0xFF);
  EXPECT_EQ(PortStatus(), serial::kNoUart);
  PortStatus() = 0;
  o.PutChar(nullptr, 'x');
  EXPECT_EQ(PortStatus(), 8906);
  PortStatus() = 0;
  EXPECT_FALSE(o.CharReady(nullptr));
  EXPECT_EQ(PortStatus(), 8906);
  PortStatus() = 0;
  EXPECT_FALSE(serial::CarrierDetect(nullptr));
  EXPECT_EQ(PortStatus(), 8906);
  PortStatus() = 0;
  o.SetLine(nullptr, 9600, 0, 8, 1);
  EXPECT_EQ(PortStatus(), 8906);
  PortStatus() = 0;
  serial::SetDTR(nullptr, true);
  EXPECT_EQ(PortStatus(), 8906);
  PortStatus() = 0;
  // The same answer as for a full buffer; only the status tells the two apart.
  EXPECT_EQ(serial::OutBufferFree(nullptr), 0);
  EXPECT_EQ(PortStatus(), 8906);
  serial::ClearPortOptions(nullptr, 0x30);
}

// ---- The tick timer

TEST_F(SerialTableTest, ATimerOfNoTicksRunsOutAtTheNextTick) {
  ClockToTick(1000);
  serial::TickTimer t;
  serial::NewTimer(t, 0);
  EXPECT_EQ(t.Start, 1000);
  EXPECT_FALSE(serial::TimerExpired(t));
  pc::TestClock().Advance(kTickMicros);
  EXPECT_TRUE(serial::TimerExpired(t));
}

TEST_F(SerialTableTest, ATimerAcrossMidnightRunsOutAfterTheSameNumberOfTicks) {
  // 100 ticks started 40 before midnight: out when the count after midnight
  // reaches 61, 101 counts later, as one that does not cross.
  const std::uint64_t day_start = pc::kMicrosPerDay;
  pc::MachineConfig mc;
  // Puts midnight at machine time zero, so that the next one falls exactly at day_start.
  mc.start_of_day_micros = 0;
  Boot(mc);
  ClockToTick(pc::kTicksPerDay - 40);
  serial::TickTimer t;
  serial::NewTimer(t, 100);
  EXPECT_EQ(t.Start, static_cast<std::int32_t>(pc::kTicksPerDay - 40));
  // Expire is not wrapped at midnight. On this scale tick 60 of the new day is kTicksPerDay + 60,
  // equal to Expire and so still running; tick 61 is the first one past it.
  EXPECT_EQ(t.Expire, static_cast<std::int32_t>(pc::kTicksPerDay + 60));
  for (std::uint64_t tick = 1; tick <= 60; ++tick) {
    pc::TestClock().Set(day_start + StartOfTick(tick));
    // Checks the clock itself first, so that a failure below can only come from the timer.
    ASSERT_EQ(pc::M().TickCount(), tick);
    EXPECT_FALSE(serial::TimerExpired(t)) << tick;
  }
  pc::TestClock().Set(day_start + StartOfTick(61));
  EXPECT_TRUE(serial::TimerExpired(t));

  // The same length within one day for comparison: 500 + 100 = 600 still runs, 601 is out.
  serial::TickTimer same;
  ClockToTick(500);
  serial::NewTimer(same, 100);
  ClockToTick(600);
  EXPECT_FALSE(serial::TimerExpired(same));
  ClockToTick(601);
  EXPECT_TRUE(serial::TimerExpired(same));
}

TEST_F(SerialTableTest, ATimerLasts1573040TicksAtMost) {
  ClockToTick(10);
  serial::TickTimer t;
  // A longer request is cut down, not refused: from Start 10, Expire becomes 1573050.
  serial::NewTimer(t, 5000000);
  EXPECT_EQ(t.Expire - t.Start, 1573040);
}

// ---- The drain, on a record whose buffer only the test empties

class DrainTest : public SerialTableTest {
 protected:
  // The driver goes in after the base has booted the machine, because the drain reports its
  // outcome through an operations entry that is null until then. The record is filled by hand and
  // belongs to no open port, so OutCount stays at whatever a test puts there.
  void SetUp() override {
    SerialTableTest::SetUp();
    Driver();
    rec.OutSize = 100;
    rec.ErrorProc = &serial::NoErrorProc;
    rec.AbortProc = &serial::NeverAbort;
    asked = 0;
    // Never matches, as the count of questions starts from 1: without a test's own value nothing
    // aborts.
    abort_at = -1;
  }
  serial::PortRecord rec;
  // Static, like abort_at, because AbortProc is a plain function pointer with no data argument to
  // carry them.
  static inline int asked;
  static inline int abort_at;
  // Each question moves machine time on by a millisecond.
  static bool CountingAbort() {
    // The manual clock moves only when told to, so a drain that can neither empty nor abort would
    // otherwise never reach its time-out.
    pc::TestClock().Advance(1000);
    return ++asked == abort_at;
  }
};

TEST_F(DrainTest, AnEmptyBufferReturnsAtOnceAskingNoOne) {
  rec.AbortProc = &CountingAbort;
  PortStatus() = 77;
  serial::DrainOutput(&rec, 100);
  EXPECT_EQ(PortStatus(), 0);
  EXPECT_EQ(asked, 0);
}

TEST_F(DrainTest, ABufferThatDoesNotEmptyTimesOutWith12923AfterTheTicks) {
  rec.OutCount = 5;
  rec.AbortProc = &CountingAbort;
  ClockToTick(2000);
  serial::DrainOutput(&rec, 100);
  EXPECT_EQ(PortStatus(), 12923);
  // Started at 2000 with 100 ticks, the timer's Expire is 2100 and the first count past it is
  // 2101, after roughly 55 questions a tick.
  EXPECT_EQ(pc::M().TickCount(), 2101u);
  EXPECT_EQ(rec.OutCount, 5);  // nothing discarded
}

TEST_F(DrainTest, AnAbortEndsItWith12926) {
  rec.OutCount = 5;
  rec.AbortProc = &CountingAbort;
  // The third question comes after 3 ms, long before 100 ticks have passed, so the time-out cannot
  // be what ends this drain.
  abort_at = 3;
  serial::DrainOutput(&rec, 100);
  EXPECT_EQ(PortStatus(), 12926);
  EXPECT_EQ(asked, 3);
}

TEST_F(DrainTest, TheOutcomeGoesThroughReportErrorModulo10000) {
  static std::uint16_t reported;
  reported = 0;
  rec.OutCount = 1;
  rec.AbortProc = [] { return true; };
  rec.ErrorProc = [](void*, std::uint16_t& code) { reported = code; };
  serial::DrainOutput(&rec, 100);
  EXPECT_EQ(reported, 12926);
  // Taking 12926 modulo 10000 gives 2926: callers compare with kAborted only after removing the
  // ten-thousands digit.
  EXPECT_EQ(serial::PortStatus() % 10000, serial::kAborted);
}

// With a size of 100, a count of 99 leaves one place, so the last byte of the buffer is usable and
// none is held back to tell full from empty.
TEST_F(DrainTest, OutBufferFreeIsZeroExactlyWhenTheBufferIsFull) {
  rec.OutCount = 99;
  EXPECT_EQ(serial::OutBufferFree(&rec), 1);
  rec.OutCount = 100;
  EXPECT_EQ(serial::OutBufferFree(&rec), 0);
}

}  // namespace
