#pragma once
// The 8250-family registers as the driver sees them: offsets from the base
// address and the bits it uses.  Also the interrupt controllers' ports.

#include <cstdint>

namespace serial::uart {

// Offsets from Base.
inline constexpr std::uint16_t kRbr = 0;  // 0  R-  receive buffer (DLAB 0)
inline constexpr std::uint16_t kThr = 0;  // 0  -W  transmit holding (DLAB 0)
inline constexpr std::uint16_t kDll = 0;  // 0  RW  divisor latch low (DLAB 1)
inline constexpr std::uint16_t kIer = 1;  // 1  RW  interrupt enable (DLAB 0)
inline constexpr std::uint16_t kDlm = 1;  // 1  RW  divisor latch high (DLAB 1)
inline constexpr std::uint16_t kIir = 2;  // 2  R-  interrupt identification
inline constexpr std::uint16_t kFcr = 2;  // 2  -W  FIFO control
inline constexpr std::uint16_t kLcr = 3;  // 3  RW  line control
inline constexpr std::uint16_t kMcr = 4;  // 4  RW  modem control
inline constexpr std::uint16_t kLsr = 5;  // 5  R-  line status
inline constexpr std::uint16_t kMsr = 6;  // 6  R-  modem status
inline constexpr std::uint16_t kScr = 7;  // 7  RW  scratch (missing on the 8250B)

// IER values the driver writes.
inline constexpr std::uint8_t kIerOff = 0x00;
inline constexpr std::uint8_t kIerNoTx = 0x0D;  // received data, line status, modem status
inline constexpr std::uint8_t kIerAll = 0x0F;   // the same plus transmitter empty
inline constexpr std::uint8_t kIerPresentMask = 0xF0;  // always 0 on a chip of the family

// IIR.
inline constexpr std::uint8_t kIirNoInterrupt = 0x01;
inline constexpr std::uint8_t kIirIdMask = 0x06;
inline constexpr std::uint8_t kIirModemStatus = 0x00;
inline constexpr std::uint8_t kIirTxEmpty = 0x02;
inline constexpr std::uint8_t kIirRxData = 0x04;  // also the FIFO character time-out (0Ch)
inline constexpr std::uint8_t kIirLineStatus = 0x06;
inline constexpr std::uint8_t kIirPresentMask = 0x30;  // always 0 on a chip of the family
inline constexpr std::uint8_t kIirFifoMask = 0xC0;
inline constexpr std::uint8_t kIirFifoOn = 0xC0;      // 11: a working FIFO
inline constexpr std::uint8_t kIirFifoBroken = 0x80;  // 10: the 16550's FIFO that does not work

// FCR.
inline constexpr std::uint8_t kFcrOff = 0x00;
inline constexpr std::uint8_t kFcrEnable = 0x01;
inline constexpr std::uint8_t kFcrTrigger4 = 0x41;
inline constexpr std::uint8_t kFcrTrigger8 = 0x81;
inline constexpr std::uint8_t kFcrTrigger14 = 0xC1;

// LCR.
inline constexpr std::uint8_t kLcrBreak = 0x40;
inline constexpr std::uint8_t kLcrDlab = 0x80;
inline constexpr std::uint8_t kLcrDataMask = 0x03;
inline constexpr std::uint8_t kLcrTwoStop = 0x04;
inline constexpr std::uint8_t kLcrParityEnable = 0x08;
inline constexpr std::uint8_t kLcrParityMask = 0x38;

// MCR.
inline constexpr std::uint8_t kMcrDtr = 0x01;
inline constexpr std::uint8_t kMcrRts = 0x02;
inline constexpr std::uint8_t kMcrOut1 = 0x04;
inline constexpr std::uint8_t kMcrOut2 = 0x08;  // gates the IRQ on PC serial cards
inline constexpr std::uint8_t kMcrLoop = 0x10;
inline constexpr std::uint8_t kMcrPresentMask = 0xE0;  // always 0 on a chip of the family

// LSR.
inline constexpr std::uint8_t kLsrDataReady = 0x01;
inline constexpr std::uint8_t kLsrOverrun = 0x02;
inline constexpr std::uint8_t kLsrParity = 0x04;
inline constexpr std::uint8_t kLsrFraming = 0x08;
inline constexpr std::uint8_t kLsrBreak = 0x10;
inline constexpr std::uint8_t kLsrThrEmpty = 0x20;
inline constexpr std::uint8_t kLsrTxEmpty = 0x40;
inline constexpr std::uint8_t kLsrErrors = kLsrOverrun | kLsrParity | kLsrFraming;

// MSR.
inline constexpr std::uint8_t kMsrDeltaCts = 0x01;
inline constexpr std::uint8_t kMsrDeltaDsr = 0x02;
inline constexpr std::uint8_t kMsrRingEnded = 0x04;
inline constexpr std::uint8_t kMsrDeltaDcd = 0x08;
inline constexpr std::uint8_t kMsrCts = 0x10;
inline constexpr std::uint8_t kMsrDsr = 0x20;
inline constexpr std::uint8_t kMsrRing = 0x40;
inline constexpr std::uint8_t kMsrDcd = 0x80;
// The change bits the interrupt routine keeps until they are read.
inline constexpr std::uint8_t kMsrKeptDeltas = kMsrDeltaCts | kMsrDeltaDsr | kMsrDeltaDcd;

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

}  // namespace serial::pic
