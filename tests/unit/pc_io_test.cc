// A UART on the I/O bus: the bus answers its ports by the chip's state (the
// divisor latch, the character time-out armed), so every change of that
// state must reach the handlers, and only the chip's own ports.

#include <gtest/gtest.h>

#include <memory>

#include "pc/clock.h"
#include "pc/io.h"
#include "pc/uart.h"

namespace {

using namespace pc::uart;
using pc::UartChip;

class Pins final : public pc::UartPins {
 public:
  void Interrupt(bool level) override { intr = level; }
  bool intr = false;
};

constexpr std::uint16_t kBase = 0x3F8;

struct OnBus {
  OnBus() {
    uart->set_pins(&pins);
    bus.MapUart(kBase, uart.get());
  }
  std::uint8_t R(std::uint8_t off) { return bus.In(kBase, off); }
  void W(std::uint8_t off, std::uint8_t v) { bus.Out(kBase, off, v); }
  pc::ManualClock clock;
  Pins pins;
  std::unique_ptr<pc::Uart> uart = std::make_unique<pc::Uart>(UartChip::k16550A, clock);
  pc::IoBus bus;
};

TEST(IoBusUart, OffsetsZeroAndOneFollowTheLatchBothWays) {
  OnBus b;
  b.W(kIer, ier::kReceivedData | ier::kModemStatus);
  for (int round = 0; round < 2; ++round) {
    b.W(kLcr, lcr::kDlab | lcr::kEightDataBits);
    b.W(kDll, 0x0C);
    b.W(kDlm, 0x01);
    EXPECT_EQ(b.R(kDll), 0x0C);
    EXPECT_EQ(b.R(kDlm), 0x01) << "round " << round;
    EXPECT_FALSE(b.uart->TransmitPending()) << "a divisor byte is not a character";
    b.W(kLcr, lcr::kEightDataBits);
    EXPECT_EQ(b.uart->format().divisor, 0x010C);
    EXPECT_EQ(b.R(kIer), ier::kReceivedData | ier::kModemStatus) << "IER kept under the latch";
    b.W(kThr, 'x');
    EXPECT_TRUE(b.uart->TransmitPending());
    b.uart->ShiftOut();
  }
  // A reset closes the latch: IER and THR answer again.
  b.W(kLcr, lcr::kDlab);
  b.uart->Reset();
  EXPECT_EQ(b.R(kIer), 0);
  b.W(kIer, ier::kThre);
  EXPECT_EQ(b.R(kIer), ier::kThre);
  EXPECT_TRUE(b.pins.intr) << "THRE raised on enable";
}

// With a character waiting in the FIFO the time-out may come due at any
// access that updates the interrupt: a THR or IER write then raises it.
TEST(IoBusUart, WritesWhileTheTimeoutIsArmedRaiseItWhenDue) {
  for (std::uint8_t reg : {kThr, kIer}) {
    SCOPED_TRACE(reg);
    OnBus b;
    b.W(kLcr, lcr::kDlab | lcr::kEightDataBits);
    b.W(kDll, 12);
    b.W(kDlm, 0);
    b.W(kLcr, lcr::kEightDataBits);
    b.W(kFcr, 0xC1);
    b.W(kIer, ier::kReceivedData);
    b.uart->Receive('a');
    EXPECT_FALSE(b.pins.intr);
    b.clock.Advance(4 * b.uart->CharacterMicros());
    b.W(reg, reg == kIer ? ier::kReceivedData : 'q');
    EXPECT_TRUE(b.pins.intr);
    EXPECT_EQ(b.R(kIir), 0xCC);
    EXPECT_EQ(b.R(kRbr), 'a');
    EXPECT_FALSE(b.pins.intr);
    // Disarmed again: the short paths answer as before.
    b.W(kIer, ier::kReceivedData | ier::kThre);
    EXPECT_EQ(b.R(kIer), ier::kReceivedData | ier::kThre);
  }
}

// The chip's state changes reach only ports its range answers: a range
// mapped before it over its offset 0 keeps that port, and a chip taken off
// the bus changes nothing of its successor's.
TEST(IoBusUart, StateChangesLeaveOtherDevicesPorts) {
  OnBus b;
  b.bus.Reset();
  int writes = 0;
  b.bus.Map(kBase - 1, 2, [](std::uint16_t) -> std::uint8_t { return 0x5A; },
            [&](std::uint16_t, std::uint8_t) { ++writes; });
  b.bus.MapUart(kBase, b.uart.get());
  b.W(kLcr, lcr::kDlab);
  b.W(kDll, 1);
  b.W(kLcr, 0);
  b.W(kDll, 2);
  EXPECT_EQ(b.R(kDll), 0x5A);
  EXPECT_EQ(writes, 2);
  b.W(kLcr, lcr::kDlab);
  b.W(kDlm, 3);
  EXPECT_EQ(b.R(kDlm), 3) << "offset 1 is the chip's";
  b.W(kLcr, 0);
  EXPECT_EQ(b.uart->format().divisor, 0x0300);

  // The old chip, unmapped and then driven, leaves the new one's ports.
  OnBus n;
  pc::Uart old(UartChip::k16550A, n.clock);
  n.bus.MapUart(0x2F8, &old);
  n.bus.Unmap(0x2F8);
  pc::Uart fresh(UartChip::k16450, n.clock);
  n.bus.MapUart(0x2F8, &fresh);
  old.Write(kLcr, lcr::kDlab);
  fresh.Write(kLcr, lcr::kDlab);
  n.bus.Out(0x2F8, kDll, 7);
  old.Write(kLcr, 0);
  n.bus.Out(0x2F8, kDll, 9);
  EXPECT_EQ(n.bus.In(0x2F8, kDll), 9) << "the fresh chip's latch still open";
  EXPECT_FALSE(fresh.TransmitPending());
}

}  // namespace
