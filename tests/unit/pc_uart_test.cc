// The 8250-family chip at register level: what a detection routine finds on
// each type, DLAB, IIR priorities and what clears each source, THRE on
// enable, the receive FIFO's trigger levels and character time-out, MSR
// change bits, loopback, overrun, line errors and break.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/uart.h"

namespace {

using namespace pc::uart;
using pc::UartChip;

// The chip alone, its pins recorded.
class Chip final : public pc::UartPins {
 public:
  explicit Chip(UartChip type) : uart(type, clock) { uart.set_pins(this); }
  void Interrupt(bool level) override {
    intr = level;
    ++intr_changes;
  }
  void Modem(bool dtr_, bool rts_, bool out1_, bool out2_) override {
    dtr = dtr_;
    rts = rts_;
    out1 = out1_;
    out2 = out2_;
  }
  void Transmit(std::uint8_t b) override { sent.push_back(static_cast<char>(b)); }
  void Format(const pc::LineFormat& f) override { formats.push_back(f); }
  void Break(bool on) override { breaks.push_back(on); }
  std::uint8_t R(std::uint8_t off) { return uart.Read(off); }
  void W(std::uint8_t off, std::uint8_t v) { uart.Write(off, v); }
  void SetDivisor(std::uint16_t d) {
    std::uint8_t lcr = R(kLcr);
    W(kLcr, lcr | lcr::kDlab);
    W(kDll, static_cast<std::uint8_t>(d));
    W(kDlm, static_cast<std::uint8_t>(d >> 8));
    W(kLcr, lcr);
  }
  void Receive(const std::string& s) {
    for (char c : s) uart.Receive(static_cast<std::uint8_t>(c));
  }
  // Shifts every waiting character out.
  void Drain() {
    while (uart.TransmitPending()) uart.ShiftOut();
  }

  pc::ManualClock clock;
  pc::Uart uart;
  bool intr = false;
  int intr_changes = 0;
  bool dtr = false, rts = false, out1 = false, out2 = false;
  std::string sent;
  std::vector<pc::LineFormat> formats;
  std::vector<bool> breaks;
};

// --- detection, as a driver probes a port -----------------------------------

enum class Found { kNone, k8250B, k16450, k16550, k16550A, kOther };

// Presence (IER, IIR, MCR high bits clear), the IER write test, the scratch
// register, then the FIFO: IIR bits 7-6 after writing C1h to FCR.
Found Detect(Chip& c) {
  if ((c.R(kIer) & 0xF0) || (c.R(kIir) & 0x30) || (c.R(kMcr) & 0xE0)) return Found::kNone;
  std::uint8_t ier = c.R(kIer);
  c.W(kIer, 0);
  bool ier_ok = c.R(kIer) == 0;
  c.W(kIer, ier);
  if (!ier_ok) return Found::kNone;
  std::uint8_t scr = c.R(kScr);
  c.W(kScr, 0xF0);
  if (c.R(kScr) != 0xF0) return Found::k8250B;
  c.W(kScr, scr);
  std::uint8_t before = c.R(kIir);
  c.W(kFcr, 0xC1);
  std::uint8_t after = c.R(kIir);
  if ((before & 0xC0) != 0xC0) {
    c.W(kFcr, 0x01);
    c.W(kFcr, 0x00);
  }
  switch (after & 0xC0) {
    case 0x00:
      return Found::k16450;
    case 0x80:
      return Found::k16550;
    case 0xC0:
      return Found::k16550A;
  }
  return Found::kOther;
}

struct DetectCase {
  UartChip chip;
  Found found;
  std::uint8_t iir_with_fifo;  // bits 7-6 after FCR C1h
};

class DetectionTest : public testing::TestWithParam<DetectCase> {};

TEST_P(DetectionTest, TheProbeTellsTheTypeAndLeavesTheFifoOff) {
  Chip c(GetParam().chip);
  EXPECT_EQ(Detect(c), GetParam().found);
  EXPECT_EQ(c.R(kIir), iir::kNonePending) << "FIFO switched off again";
  c.W(kFcr, 0xC1);
  EXPECT_EQ(c.R(kIir) & 0xC0, GetParam().iir_with_fifo);
}

TEST_P(DetectionTest, ResetValuesAreTheDataSheets) {
  Chip c(GetParam().chip);
  c.uart.SetModemInputs({.dcd = true, .cts = false, .dsr = true, .ri = false});
  c.uart.Reset();
  EXPECT_EQ(c.R(kIer), 0x00);
  EXPECT_EQ(c.R(kIir), 0x01);
  EXPECT_EQ(c.R(kLcr), 0x00);
  EXPECT_EQ(c.R(kMcr), 0x00);
  EXPECT_EQ(c.R(kLsr), 0x60);
  EXPECT_EQ(c.R(kMsr), msr::kDcd | msr::kDsr);  // levels, no change bits
  EXPECT_FALSE(c.intr);
}

INSTANTIATE_TEST_SUITE_P(Types, DetectionTest,
                         testing::Values(DetectCase{UartChip::k8250B, Found::k8250B, 0x00},
                                         DetectCase{UartChip::k16450, Found::k16450, 0x00},
                                         DetectCase{UartChip::k16550, Found::k16550, 0x80},
                                         DetectCase{UartChip::k16550A, Found::k16550A, 0xC0}));

TEST(UartDetection, A16550AWhoseFifoWasOnKeepsItOn) {
  Chip c(UartChip::k16550A);
  c.W(kFcr, 0x81);
  EXPECT_EQ(Detect(c), Found::k16550A);
  EXPECT_EQ(c.R(kIir) & 0xC0, 0xC0);
  // ...now with the 14-byte trigger the probe wrote.
  c.Receive(std::string(13, 'x'));
  c.W(kIer, ier::kReceivedData);
  EXPECT_EQ(c.R(kIir), 0xC1);
  c.Receive("x");
  EXPECT_EQ(c.R(kIir), 0xC4);
}

TEST(UartDetection, TheScratchRegisterHoldsAByteExceptOnThe8250B) {
  for (UartChip t : {UartChip::k16450, UartChip::k16550, UartChip::k16550A}) {
    Chip c(t);
    for (int v : {0x00, 0x55, 0xAA, 0xF0, 0xFF}) {
      c.W(kScr, static_cast<std::uint8_t>(v));
      EXPECT_EQ(c.R(kScr), v);
    }
  }
  Chip old(UartChip::k8250B);
  old.W(kScr, 0x00);
  EXPECT_EQ(old.R(kScr), 0xFF);
}

// --- registers --------------------------------------------------------------

TEST(UartRegisters, DlabSwitchesOffsetsZeroAndOneToTheDivisorLatch) {
  Chip c(UartChip::k16550A);
  c.W(kIer, 0x05);
  c.W(kLcr, lcr::kDlab | 0x03);
  c.W(kDll, 0x80);
  c.W(kDlm, 0x01);
  EXPECT_TRUE(c.formats.empty()) << "nothing reported while the latch is open";
  EXPECT_EQ(c.R(kDll), 0x80);
  EXPECT_EQ(c.R(kDlm), 0x01);
  EXPECT_FALSE(c.uart.TransmitPending()) << "a divisor write is not a character";
  c.W(kLcr, 0x03);
  EXPECT_EQ(c.R(kIer), 0x05) << "IER kept under the latch";
  EXPECT_EQ(c.uart.format(), (pc::LineFormat{0x0180, 0x03}));
  EXPECT_EQ(c.formats, (std::vector<pc::LineFormat>{{0x0180, 0x03}}));
  // Unused bits read 0, whatever the write's path (THRE enabled or not).
  c.W(kIer, 0xFF);
  EXPECT_EQ(c.R(kIer), 0x0F);
  c.R(kIir);
  c.W(kIer, 0xF0);
  EXPECT_EQ(c.R(kIer), 0x00);
  c.W(kIer, 0xF4);
  EXPECT_EQ(c.R(kIer), 0x04);
  c.W(kMcr, 0xFF);
  EXPECT_EQ(c.R(kMcr), 0x1F);
}

TEST(UartRegisters, The8250AndThe16450IgnoreFifoControl) {
  for (UartChip t : {UartChip::k8250B, UartChip::k16450}) {
    Chip c(t);
    c.W(kFcr, 0xC7);
    EXPECT_EQ(c.R(kIir), 0x01);
    c.Receive("ab");  // one holding register: the second overruns
    EXPECT_EQ(c.R(kLsr) & (lsr::kOverrun | lsr::kDataReady), lsr::kOverrun | lsr::kDataReady);
  }
}

TEST(UartRegisters, TheBroken16550ReportsAFifoButHoldsOneCharacter) {
  Chip c(UartChip::k16550);
  c.W(kFcr, 0xC1);
  c.W(kIer, ier::kReceivedData);
  c.Receive("a");
  EXPECT_EQ(c.R(kIir), 0x84) << "received data at one byte, not at the trigger";
  c.Receive("b");
  EXPECT_NE(c.R(kLsr) & lsr::kOverrun, 0);
  EXPECT_EQ(c.R(kRbr), 'b');
  EXPECT_EQ(c.R(kLsr) & lsr::kDataReady, 0);
}

// --- the transmitter --------------------------------------------------------

TEST(UartTransmitter, HoldingAndShiftRegisterEmptyInTurn) {
  Chip c(UartChip::k16450);
  c.W(kThr, 'A');  // straight into the shift register
  EXPECT_EQ(c.R(kLsr) & (lsr::kThre | lsr::kTemt), lsr::kThre);
  c.W(kThr, 'B');
  EXPECT_EQ(c.R(kLsr) & (lsr::kThre | lsr::kTemt), 0);
  c.uart.ShiftOut();
  EXPECT_EQ(c.sent, "A");
  EXPECT_EQ(c.R(kLsr) & (lsr::kThre | lsr::kTemt), lsr::kThre);
  c.uart.ShiftOut();
  EXPECT_EQ(c.sent, "AB");
  EXPECT_EQ(c.R(kLsr) & (lsr::kThre | lsr::kTemt), lsr::kThre | lsr::kTemt);
  EXPECT_FALSE(c.uart.TransmitPending());
}

TEST(UartTransmitter, The16550AFifoTakesSixteenBehindTheShiftRegister) {
  Chip c(UartChip::k16550A);
  c.W(kFcr, fcr::kEnable);
  std::string text = "0123456789abcdefXYZ";
  for (char ch : text) c.W(kThr, static_cast<std::uint8_t>(ch));
  c.Drain();
  EXPECT_EQ(c.sent, text.substr(0, 17)) << "1 in the shift register, 16 in the FIFO";
}

// LSR's THRE and TEMT through every step that moves the transmitter: the
// FIFO filling, its clear (the shift register keeps its character), the two
// halves of a shift the board uses, and a reset.
TEST(UartTransmitter, ThreAndTemtFollowEveryTransmitterStep) {
  Chip c(UartChip::k16550A);
  auto tx = [&] { return c.R(kLsr) & (lsr::kThre | lsr::kTemt); };
  const int both = lsr::kThre | lsr::kTemt;
  c.W(kFcr, fcr::kEnable);
  EXPECT_EQ(tx(), both);
  c.W(kThr, 'a');
  EXPECT_EQ(tx(), lsr::kThre) << "straight into the shift register";
  c.W(kThr, 'b');
  c.W(kThr, 'c');
  EXPECT_EQ(tx(), 0);
  c.W(kFcr, fcr::kEnable | fcr::kClearTransmit);
  EXPECT_EQ(tx(), lsr::kThre) << "the clear leaves the shift register's character";
  EXPECT_EQ(c.uart.TakeShifted(), 'a');
  EXPECT_EQ(tx(), both);
  EXPECT_FALSE(c.uart.ShiftDone());
  EXPECT_EQ(tx(), both);
  c.W(kThr, 'd');
  c.W(kThr, 'e');
  EXPECT_EQ(c.uart.TakeShifted(), 'd');
  EXPECT_EQ(tx(), 0) << "'e' waits in the FIFO";
  EXPECT_TRUE(c.uart.ShiftDone());
  EXPECT_EQ(tx(), lsr::kThre);
  c.W(kThr, 'f');
  EXPECT_EQ(tx(), 0);
  c.uart.Reset();
  EXPECT_EQ(tx(), both);
  EXPECT_FALSE(c.uart.TransmitPending());
  c.W(kThr, 'g');
  c.Drain();
  EXPECT_EQ(c.sent, "g");
  EXPECT_EQ(tx(), both);
}

TEST(UartTransmitter, ThreIsRaisedOnEnableAndClearedByIirReadOrThrWrite) {
  Chip c(UartChip::k16550A);
  c.W(kIer, ier::kThre);  // THR is empty: at once
  EXPECT_TRUE(c.intr);
  EXPECT_EQ(c.R(kIir), 0x02);
  EXPECT_FALSE(c.intr) << "reading IIR while it names THRE acknowledges it";
  EXPECT_EQ(c.R(kIir), 0x01);
  c.W(kIer, ier::kThre);  // the same value again: no new request
  EXPECT_FALSE(c.intr);
  c.W(kIer, 0);
  c.W(kIer, ier::kThre);  // off and on, as a driver re-arms its line
  EXPECT_TRUE(c.intr);
  c.W(kThr, 'x');  // the write clears it; the move to the shift register raises it again
  EXPECT_TRUE(c.intr);
  c.W(kThr, 'y');  // now the holding register is full
  EXPECT_FALSE(c.intr);
  c.uart.ShiftOut();  // 'y' moves in: empty again
  EXPECT_TRUE(c.intr);
  c.W(kIer, 0);
  EXPECT_FALSE(c.intr) << "disabling drops the request";
}

TEST(UartTransmitter, ThreEnabledOverAFullHoldingRegisterWaitsForItToEmpty) {
  for (std::uint8_t fcr : {0x00, 0x01}) {
    SCOPED_TRACE(fcr);
    Chip c(UartChip::k16550A);
    c.W(kFcr, fcr);
    c.W(kThr, 'a');
    c.W(kThr, 'b');
    c.W(kIer, ier::kThre | ier::kModemStatus);
    EXPECT_FALSE(c.intr);
    EXPECT_EQ(c.R(kIir) & 0x0F, 0x01);
    c.uart.ShiftOut();
    EXPECT_TRUE(c.intr) << "'b' moved on: the holding register is empty";
    EXPECT_EQ(c.R(kIir) & 0x0F, 0x02);
    EXPECT_FALSE(c.intr);
  }
}

TEST(UartTransmitter, BreakAndFormatGoToThePins) {
  Chip c(UartChip::k16450);
  c.W(kLcr, 0x03);
  c.W(kLcr, 0x03 | lcr::kBreak);
  c.W(kLcr, 0x03 | lcr::kBreak | lcr::kDlab);
  c.W(kLcr, 0x03);
  EXPECT_EQ(c.breaks, (std::vector<bool>{true, false}));
  // DLAB alone is no change of format.
  ASSERT_EQ(c.formats.size(), 3u);
  EXPECT_EQ(c.formats[0].lcr, 0x03);
  EXPECT_EQ(c.formats[1].lcr, 0x43);
  EXPECT_EQ(c.formats[2].lcr, 0x03);
}

// --- interrupt priorities ---------------------------------------------------

// Every source pending at once; each step clears the one IIR names.
TEST(UartInterrupts, IirNamesTheHighestPendingSourceAndEachClearsAsDocumented) {
  Chip c(UartChip::k16450);
  c.uart.SetModemInputs({.dcd = false, .cts = false, .dsr = false, .ri = false});
  c.R(kMsr);
  c.Receive("ab");  // data ready and an overrun
  c.uart.SetModemInputs({.dcd = true, .cts = false, .dsr = false, .ri = false});
  c.W(kIer, 0x0F);  // THRE raised on enable too
  struct Step {
    std::uint8_t iir;
    std::uint8_t clear_by;  // register read that clears it
  };
  const Step steps[] = {{0x06, kLsr}, {0x04, kRbr}, {0x02, kIir}, {0x00, kMsr}};
  for (const Step& s : steps) {
    EXPECT_TRUE(c.intr);
    EXPECT_EQ(c.R(kIir), s.iir);
    if (s.clear_by != kIir) {
      EXPECT_EQ(c.R(kIir), s.iir) << "a second IIR read does not clear " << int(s.iir);
      c.R(s.clear_by);
    }
  }
  EXPECT_EQ(c.R(kIir), 0x01);
  EXPECT_FALSE(c.intr);
}

struct MaskCase {
  std::uint8_t ier;
  std::uint8_t iir;
  bool line_after;  // the interrupt line once IIR has been read
};

class UartIerMaskTest : public testing::TestWithParam<MaskCase> {};

TEST_P(UartIerMaskTest, OnlyEnabledSourcesInterrupt) {
  Chip c(UartChip::k16550A);
  c.Receive("ab");
  c.uart.SetModemInputs({.dcd = true, .cts = true, .dsr = false, .ri = false});
  c.W(kIer, GetParam().ier);
  EXPECT_EQ(c.R(kIir), GetParam().iir);
  EXPECT_EQ(c.intr, GetParam().line_after);
}

INSTANTIATE_TEST_SUITE_P(Masks, UartIerMaskTest,
                         testing::Values(MaskCase{0x00, 0x01, false}, MaskCase{0x01, 0x04, true},
                                         MaskCase{0x02, 0x02, false}, MaskCase{0x04, 0x06, true},
                                         MaskCase{0x08, 0x00, true}, MaskCase{0x0A, 0x02, true},
                                         MaskCase{0x09, 0x04, true}, MaskCase{0x0D, 0x06, true}));

// --- the receive FIFO -------------------------------------------------------

class TriggerTest : public testing::TestWithParam<std::pair<std::uint8_t, int>> {};

TEST_P(TriggerTest, ReceivedDataAtTheTriggerLevelAndBelowItNoMore) {
  auto [fcr, level] = GetParam();
  Chip c(UartChip::k16550A);
  c.W(kFcr, fcr);
  c.W(kIer, ier::kReceivedData);
  c.Receive(std::string(level - 1, 'x'));
  EXPECT_EQ(c.R(kIir), 0xC1) << level;
  EXPECT_EQ((c.R(kLsr) & lsr::kDataReady) != 0, level > 1);
  c.Receive("y");
  EXPECT_EQ(c.R(kIir), 0xC4);
  EXPECT_TRUE(c.intr);
  c.R(kRbr);
  EXPECT_EQ(c.R(kIir), 0xC1);
}

INSTANTIATE_TEST_SUITE_P(Levels, TriggerTest,
                         testing::Values(std::pair<std::uint8_t, int>{0x01, 1}, std::pair<std::uint8_t, int>{0x41, 4},
                                         std::pair<std::uint8_t, int>{0x81, 8},
                                         std::pair<std::uint8_t, int>{0xC1, 14}));

TEST(UartFifo, SixteenCharactersThenOverrunKeepsTheFifo) {
  Chip c(UartChip::k16550A);
  c.W(kFcr, 0xC1);
  std::string in = "0123456789ABCDEFG";
  EXPECT_EQ(c.uart.ReceiveRoom(), 16u);
  c.Receive(in);
  EXPECT_EQ(c.uart.ReceiveRoom(), 0u);
  EXPECT_NE(c.R(kLsr) & lsr::kOverrun, 0);
  EXPECT_EQ(c.R(kLsr) & lsr::kOverrun, 0) << "LSR read clears it";
  std::string out;
  while (c.R(kLsr) & lsr::kDataReady) out.push_back(static_cast<char>(c.R(kRbr)));
  EXPECT_EQ(out, in.substr(0, 16));
}

TEST(UartFifo, ClearingAndSwitchingTheFifoEmptiesIt) {
  Chip c(UartChip::k16550A);
  c.W(kFcr, 0x01);
  c.Receive("abc");
  c.W(kFcr, 0x03);
  EXPECT_EQ(c.R(kLsr) & lsr::kDataReady, 0);
  c.Receive("abc");
  c.W(kFcr, 0x00);
  EXPECT_EQ(c.R(kLsr) & lsr::kDataReady, 0);
  EXPECT_EQ(c.uart.ReceiveRoom(), 1u) << "one holding register with the FIFO off";
}

// 9600 bits/s 8N1: a character is 10 bits of 1/9600 s; the time-out is four.
TEST(UartFifo, CharacterTimeoutAfterFourCharacterTimesWithoutActivity) {
  Chip c(UartChip::k16550A);
  c.W(kLcr, 0x03);
  c.SetDivisor(12);
  EXPECT_EQ(c.uart.CharacterMicros(), 1042u);
  const std::uint64_t timeout = 4 * 1042;
  c.W(kFcr, 0xC1);
  c.W(kIer, ier::kReceivedData);
  c.Receive("abc");
  c.clock.Advance(timeout - 1);
  EXPECT_EQ(c.R(kIir), 0xC1);
  c.Receive("d");  // a character restarts the wait
  c.clock.Advance(timeout - 1);
  EXPECT_EQ(c.R(kIir), 0xC1);
  c.clock.Advance(1);
  EXPECT_EQ(c.R(kIir), 0xCC);
  EXPECT_TRUE(c.intr);
  EXPECT_EQ(c.R(kIir), 0xCC) << "an IIR read does not clear it";
  EXPECT_EQ(c.R(kRbr), 'a');  // a read clears it and restarts the wait
  EXPECT_EQ(c.R(kIir), 0xC1);
  EXPECT_FALSE(c.intr);
  c.clock.Advance(timeout);
  EXPECT_EQ(c.R(kIir), 0xCC);
  c.R(kRbr);
  c.R(kRbr);
  c.R(kRbr);
  c.clock.Advance(10 * timeout);
  EXPECT_EQ(c.R(kIir), 0xC1) << "an empty FIFO does not time out";
}

// Once raised, the character time-out is cleared only by a read of the
// receiver FIFO: a character that arrives meanwhile (one short of the trigger)
// leaves it raised, as the 16550A's data sheet has it.
TEST(UartFifo, ARaisedTimeoutIsClearedByAReadNotByANewCharacter) {
  Chip c(UartChip::k16550A);
  c.W(kLcr, 0x03);
  c.SetDivisor(12);
  const std::uint64_t timeout = 4 * c.uart.CharacterMicros();
  c.W(kFcr, 0xC1);
  c.W(kIer, ier::kReceivedData);
  c.Receive("ab");
  c.clock.Advance(timeout);
  EXPECT_EQ(c.R(kIir), 0xCC);
  c.Receive("c");
  EXPECT_EQ(c.R(kIir), 0xCC) << "a new character cleared the time-out";
  EXPECT_TRUE(c.intr);
  EXPECT_EQ(c.R(kRbr), 'a');
  EXPECT_EQ(c.R(kIir), 0xC1);
  EXPECT_FALSE(c.intr);
}

// The time-out and received data at the trigger level are one enable and
// two names: data at the trigger outranks a raised time-out, which outranks
// THRE; THRE read while the time-out is still to come is acknowledged.
TEST(UartFifo, TheTimeoutRanksBetweenReceivedDataAndThre) {
  Chip c(UartChip::k16550A);
  c.W(kLcr, 0x03);
  c.SetDivisor(12);
  const std::uint64_t timeout = 4 * c.uart.CharacterMicros();
  c.W(kFcr, 0x41);  // trigger at 4
  c.W(kIer, ier::kReceivedData | ier::kThre);
  c.Receive("ab");
  EXPECT_TRUE(c.intr);
  EXPECT_EQ(c.R(kIir), 0xC2) << "THRE named while the time-out is still to come";
  EXPECT_FALSE(c.intr) << "and acknowledged";
  EXPECT_EQ(c.R(kIir), 0xC1);
  c.W(kIer, ier::kReceivedData);
  c.W(kIer, ier::kReceivedData | ier::kThre);  // THRE again
  c.clock.Advance(timeout);
  EXPECT_EQ(c.R(kIir), 0xCC);
  EXPECT_EQ(c.R(kIir), 0xCC) << "the time-out hides THRE without acknowledging it";
  c.Receive("cd");  // at the trigger, the time-out still raised
  EXPECT_EQ(c.R(kIir), 0xC4);
  EXPECT_EQ(c.R(kRbr), 'a');  // below the trigger again, the time-out cleared
  EXPECT_TRUE(c.intr);
  EXPECT_EQ(c.R(kIir), 0xC2) << "THRE was not acknowledged while hidden";
  EXPECT_FALSE(c.intr);
  EXPECT_EQ(c.R(kIir), 0xC1);
  c.clock.Advance(timeout);
  EXPECT_EQ(c.R(kIir), 0xCC);
  EXPECT_TRUE(c.intr);
}

TEST(UartFifo, TheTimeoutFollowsTheDivisorAndFormat) {
  Chip c(UartChip::k16550A);
  c.W(kLcr, 0x03);
  c.SetDivisor(1);  // 115200 8N1: 86.8 us a character
  EXPECT_EQ(c.uart.CharacterMicros(), 87u);
  c.W(kLcr, 0x1F);  // 8 bits, even parity, 2 stop bits: 12 bits
  EXPECT_EQ(c.uart.CharacterMicros(), 105u);
  c.W(kLcr, 0x04);  // 5 bits and 1.5 stop bits: 7.5 bits
  c.SetDivisor(96);  // 1200 bits/s
  EXPECT_EQ(c.uart.CharacterMicros(), 6250u);
  c.W(kFcr, 0xC1);
  c.W(kIer, ier::kReceivedData);
  c.Receive("a");
  c.clock.Advance(4 * 6250 - 1);
  EXPECT_EQ(c.R(kIir), 0xC1);
  c.clock.Advance(1);
  EXPECT_EQ(c.R(kIir), 0xCC);
}

// The time-out that has come due is raised by the first access that looks at
// the interrupt logic, whichever register it is, and by no other: the line
// rises at that access, not at a later IIR read.
TEST(UartFifo, ADueTimeoutRisesAtTheFirstAccessThatUpdatesTheInterrupt) {
  struct Case {
    const char* access;
    void (*touch)(pc::Uart&);
    bool raises;
  };
  const Case cases[] = {
      {"THR write", [](pc::Uart& u) { u.Write(kThr, 'x'); }, true},
      {"IER write, same value", [](pc::Uart& u) { u.Write(kIer, ier::kReceivedData); }, true},
      {"IER write, THRE on", [](pc::Uart& u) { u.Write(kIer, ier::kReceivedData | ier::kThre); }, true},
      {"LCR write", [](pc::Uart& u) { u.Write(kLcr, 0x03); }, true},
      {"LSR read", [](pc::Uart& u) { u.Read(kLsr); }, false},
      {"IER read", [](pc::Uart& u) { u.Read(kIer); }, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.access);
    Chip c(UartChip::k16550A);
    c.W(kLcr, 0x03);
    c.SetDivisor(12);
    c.W(kFcr, 0xC1);
    c.W(kIer, ier::kReceivedData);
    c.Receive("ab");
    c.clock.Advance(4 * c.uart.CharacterMicros());
    EXPECT_FALSE(c.intr);
    EXPECT_TRUE(c.uart.TimeoutArmed());
    k.touch(c.uart);
    EXPECT_EQ(c.intr, k.raises);
    EXPECT_EQ(c.uart.TimeoutArmed(), !k.raises);
    c.W(kLcr, 0x03);
    EXPECT_EQ(c.R(kIir), 0xCC);
    EXPECT_TRUE(c.intr);
    EXPECT_FALSE(c.uart.TimeoutArmed()) << "raised, it is no longer to come";
  }
}

TEST(UartFifo, WithoutTheFifoNothingTimesOut) {
  for (UartChip t : {UartChip::k16450, UartChip::k16550}) {
    Chip c(t);
    c.W(kFcr, 0xC1);
    c.W(kIer, ier::kReceivedData);
    c.Receive("a");
    c.clock.Advance(60000000);
    EXPECT_EQ(c.R(kIir) & 0x0F, 0x04);
  }
}

// --- line status ------------------------------------------------------------

TEST(UartLineStatus, OverrunWithoutFifoKeepsTheNewestCharacter) {
  Chip c(UartChip::k16450);
  c.W(kIer, ier::kLineStatus);
  c.Receive("a");
  EXPECT_FALSE(c.intr);
  c.Receive("b");
  EXPECT_TRUE(c.intr);
  EXPECT_EQ(c.R(kIir), 0x06);
  EXPECT_EQ(c.R(kLsr), lsr::kThre | lsr::kTemt | lsr::kOverrun | lsr::kDataReady);
  EXPECT_FALSE(c.intr);
  EXPECT_EQ(c.R(kRbr), 'b');
  EXPECT_EQ(c.R(kLsr), lsr::kThre | lsr::kTemt);
}

TEST(UartLineStatus, AReadInTimeIsNoOverrun) {
  Chip c(UartChip::k16450);
  std::string got;
  for (char ch : std::string("serviced")) {
    c.Receive(std::string(1, ch));
    got.push_back(static_cast<char>(c.R(kRbr)));
  }
  EXPECT_EQ(got, "serviced");
  EXPECT_EQ(c.R(kLsr) & lsr::kErrors, 0);
}

TEST(UartLineStatus, ErrorsShowWithTheirCharacterAtTheTopOfTheFifo) {
  Chip c(UartChip::k16550A);
  c.W(kFcr, 0x01);
  c.uart.Receive('a');
  c.uart.Receive('b', lsr::kParityError);
  c.uart.Receive('c');
  EXPECT_EQ(c.R(kLsr) & (lsr::kErrors | lsr::kFifoError), lsr::kFifoError) << "b's error waits in the FIFO";
  EXPECT_EQ(c.R(kRbr), 'a');
  EXPECT_EQ(c.R(kLsr) & (lsr::kErrors | lsr::kFifoError), lsr::kParityError | lsr::kFifoError);
  // Reported once; bit 7 stays only for errors behind it.
  EXPECT_EQ(c.R(kLsr) & (lsr::kErrors | lsr::kFifoError), 0);
  EXPECT_EQ(c.R(kRbr), 'b');
  EXPECT_EQ(c.R(kLsr) & (lsr::kErrors | lsr::kFifoError), 0);
}

TEST(UartLineStatus, ABreakIsOneZeroCharacterWithBreakAndFramingError) {
  Chip c(UartChip::k16450);
  c.W(kIer, ier::kLineStatus | ier::kReceivedData);
  c.uart.ReceiveBreak();
  EXPECT_EQ(c.R(kIir), 0x06);
  EXPECT_EQ(c.R(kLsr) & (lsr::kBreak | lsr::kFramingError | lsr::kDataReady),
            lsr::kBreak | lsr::kFramingError | lsr::kDataReady);
  EXPECT_EQ(c.R(kIir), 0x04);
  EXPECT_EQ(c.R(kRbr), 0x00);
}

// --- modem status -----------------------------------------------------------

TEST(UartModemStatus, ChangeBitsCollectUntilReadAndRingCountsOnlyItsEnd) {
  Chip c(UartChip::k16550A);
  c.uart.SetModemInputs({});
  c.R(kMsr);
  c.W(kIer, ier::kModemStatus);
  c.uart.SetModemInputs({.dcd = true, .cts = true, .dsr = false, .ri = true});
  EXPECT_TRUE(c.intr);
  EXPECT_EQ(c.R(kIir), 0x00);
  c.uart.SetModemInputs({.dcd = true, .cts = false, .dsr = true, .ri = true});
  EXPECT_EQ(c.R(kMsr), msr::kDcd | msr::kDsr | msr::kRi | msr::kDeltaDcd | msr::kDeltaCts | msr::kDeltaDsr);
  EXPECT_FALSE(c.intr);
  EXPECT_EQ(c.R(kMsr), msr::kDcd | msr::kDsr | msr::kRi);
  c.uart.SetModemInputs({.dcd = true, .cts = false, .dsr = true, .ri = false});
  EXPECT_EQ(c.R(kMsr), msr::kDcd | msr::kDsr | msr::kTrailingRi);
}

// --- loopback ---------------------------------------------------------------

TEST(UartLoopback, OutputsFeedTheInputsAndTheTransmitterTheReceiver) {
  Chip c(UartChip::k16550A);
  c.uart.SetModemInputs({.dcd = true, .cts = true, .dsr = true, .ri = true});
  c.W(kMcr, mcr::kDtr | mcr::kRts | mcr::kOut2);
  EXPECT_TRUE(c.dtr);
  EXPECT_TRUE(c.out2);
  c.R(kMsr);
  c.W(kMcr, mcr::kLoopback | mcr::kRts | mcr::kOut2);
  EXPECT_EQ(c.R(kMsr) & 0xF0, msr::kCts | msr::kDcd) << "RTS to CTS, OUT2 to DCD; the far side is cut off";
  EXPECT_FALSE(c.dtr) << "output pins inactive in loopback";
  EXPECT_FALSE(c.rts);
  EXPECT_FALSE(c.out2);
  c.W(kMcr, mcr::kLoopback | mcr::kDtr | mcr::kOut1);
  EXPECT_EQ(c.R(kMsr), msr::kDsr | msr::kRi | msr::kDeltaCts | msr::kDeltaDsr | msr::kDeltaDcd);
  // The far side can neither send nor be sent to.
  EXPECT_EQ(c.uart.ReceiveRoom(), 0u);
  c.uart.Receive('z');
  c.W(kThr, 'L');
  c.Drain();
  EXPECT_EQ(c.sent, "");
  EXPECT_EQ(c.R(kLsr) & lsr::kDataReady, lsr::kDataReady);
  EXPECT_EQ(c.R(kRbr), 'L');
  EXPECT_EQ(c.R(kLsr) & lsr::kDataReady, 0);
  c.W(kMcr, mcr::kDtr);
  EXPECT_TRUE(c.dtr);
  EXPECT_EQ(c.R(kMsr) & 0xF0, msr::kDcd | msr::kCts | msr::kDsr | msr::kRi);
}

}  // namespace
