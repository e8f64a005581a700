#pragma once
// The 8250-family registers as the driver sees them.  The offsets and bits
// are the chip's own (pc/uart.h); what is kept here is the driver's: the
// values it writes, the masks it tests with, and the interrupt controllers'
// ports.

#include <cstdint>

#include "pc/uart.h"

namespace serial::uart {

// Offsets from Base.
using pc::uart::kDll;
using pc::uart::kDlm;
using pc::uart::kFcr;
using pc::uart::kIer;
using pc::uart::kIir;
using pc::uart::kLcr;
using pc::uart::kLsr;
using pc::uart::kMcr;
using pc::uart::kMsr;
using pc::uart::kRbr;
using pc::uart::kScr;
using pc::uart::kThr;

// The registers' bits.
namespace ier = pc::uart::ier;
namespace iir = pc::uart::iir;
namespace fcr = pc::uart::fcr;
namespace lcr = pc::uart::lcr;
namespace mcr = pc::uart::mcr;
namespace lsr = pc::uart::lsr;
namespace msr = pc::uart::msr;

// IER values the driver writes.
inline constexpr std::uint8_t kIerOff = 0x00;
inline constexpr std::uint8_t kIerNoTx = ier::kReceivedData | ier::kLineStatus | ier::kModemStatus;
inline constexpr std::uint8_t kIerAll = kIerNoTx | ier::kThre;
inline constexpr std::uint8_t kIerPresentMask = 0xF0;  // always 0 on a chip of the family

// IIR.  The driver tells the conditions apart by bits 2-1 alone, so that the
// FIFO's character time-out (0Ch) reads as received data.
inline constexpr std::uint8_t kIirConditionMask = 0x06;
inline constexpr std::uint8_t kIirPresentMask = 0x30;  // always 0 on a chip of the family
inline constexpr std::uint8_t kIirFifoMask = 0xC0;     // 11: a working FIFO; 10: the 16550's

// FCR values the driver writes.
inline constexpr std::uint8_t kFcrOff = 0x00;
inline constexpr std::uint8_t kFcrTrigger4 = fcr::kEnable | 0x40;
inline constexpr std::uint8_t kFcrTrigger8 = fcr::kEnable | 0x80;
inline constexpr std::uint8_t kFcrTrigger14 = fcr::kEnable | 0xC0;

// LCR: the parity field, enable and kind together.
inline constexpr std::uint8_t kLcrParityMask = 0x38;

// MCR.
inline constexpr std::uint8_t kMcrPresentMask = 0xE0;  // always 0 on a chip of the family

// LSR: the receive errors GetChar reports (a break is not one of them).
inline constexpr std::uint8_t kLsrReportedErrors = lsr::kOverrun | lsr::kParityError | lsr::kFramingError;

// MSR: the change bits the interrupt routine keeps until they are read.
inline constexpr std::uint8_t kMsrKeptDeltas = msr::kDeltaCts | msr::kDeltaDsr | msr::kDeltaDcd;

// The scratch register test pattern.
inline constexpr std::uint8_t kScratchPattern = 0xF0;

// The divisor latch counts from this rate.
inline constexpr std::int32_t kDivisorBase = 115200;

}  // namespace serial::uart

namespace serial::pic {

inline constexpr std::uint16_t kMasterCommand = 0x20;
inline constexpr std::uint16_t kMasterMask = 0x21;
inline constexpr std::uint16_t kSlaveCommand = 0xA0;
inline constexpr std::uint16_t kSlaveMask = 0xA1;
inline constexpr std::uint8_t kEoi = 0x20;         // non-specific end of interrupt
inline constexpr std::uint8_t kCascadeBit = 0x04;  // IRQ 2 on the master
inline constexpr std::uint8_t kReadIsr = 0x0B;     // OCW3: command port reads give the in-service register
inline constexpr std::uint8_t kReadIrr = 0x0A;     // OCW3: ... the request register, as the BIOS leaves it

}  // namespace serial::pic
