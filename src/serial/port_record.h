#pragma once
// The state of one open serial port.  The driver allocates it on the
// run-time's heap at open and releases it at close; the caller holds a
// reference (PortRef), empty while the port is closed.  The buffers are rings
// of bytes; positions are offsets into them, so InEnd and OutEnd equal the
// sizes.

#include <cstdint>

#include "pc/interrupts.h"

namespace serial {

struct PortRecord;
using PortRef = PortRecord*;

// What the driver takes from the UART at open: registers, the FIFO state of a
// 16550A, and the interrupt vector that was installed before.
struct UartSaveState {
  std::uint8_t Ier = 0;
  std::uint8_t Mcr = 0;
  std::uint8_t Lcr = 0;
  std::uint8_t DivisorLow = 0;
  std::uint8_t DivisorHigh = 0;
  std::uint8_t Fifo = 0;
  pc::InterruptRoutine Vector;
};

// Options bits.
inline constexpr std::uint16_t kOptionRestoreState = 0x0010;  // DonePort writes Saved back
inline constexpr std::uint16_t kOptionDropLines = 0x0020;     // DonePort drops DTR and RTS
inline constexpr std::uint16_t kOptionRaiseLines = 0x0040;    // InitPortFull raises DTR and RTS
inline constexpr std::uint16_t kOptionSlavePic = 0x1000;      // the IRQ is on the slave controller
inline constexpr std::uint16_t DefaultPortOptions = 0x0077;
inline constexpr std::uint16_t ProtectedPortOptions = kOptionSlavePic;
// Cleared, a close leaves the UART's registers and the line as they are.
inline constexpr std::uint16_t kKeepLineOptions = kOptionRestoreState | kOptionDropLines;

inline constexpr std::uint8_t DefaultXonChar = 0x11;
inline constexpr std::uint8_t DefaultXoffChar = 0x13;

// Why the last attempt to send was held (TxHeld).
inline constexpr std::uint8_t kHeldByModemLines = 1;
inline constexpr std::uint8_t kHeldByXoff = 2;

// SwFlow bits.
inline constexpr std::uint8_t kSwFlowSend = 0x01;  // send XOFF/XON as the input buffer fills and empties
inline constexpr std::uint8_t kSwFlowObey = 0x02;  // obey XOFF/XON from the other side

struct PortRecord {
  std::uint16_t Base = 0;
  std::uint16_t Options = 0;
  std::uint16_t InSize = 0;
  std::uint16_t InCount = 0;
  std::uint16_t OutSize = 0;
  std::uint16_t OutCount = 0;
  std::uint16_t Overflow = 0;
  std::uint16_t XoffThreshold = 0;
  std::uint16_t XonThreshold = 0;
  std::uint16_t HwStopThreshold = 0;
  std::uint16_t HwResumeThreshold = 0;
  std::int32_t BaudRate = 0;
  std::uint8_t* InBuffer = nullptr;
  std::uint16_t InWrite = 0;
  std::uint16_t InRead = 0;
  std::uint16_t InEnd = 0;
  std::uint8_t* OutBuffer = nullptr;
  std::uint16_t OutWrite = 0;
  std::uint16_t OutRead = 0;
  std::uint16_t OutEnd = 0;
  std::uint8_t PortIndex = 0;
  std::uint8_t Vector = 0;
  std::uint8_t Irq = 0;
  std::uint8_t TableEntry = 0;
  std::uint8_t Handler = 0;
  std::uint8_t MsrShadow = 0;
  std::uint8_t McrShadow = 0;
  std::uint8_t LsrShadow = 0;
  std::uint8_t LcrShadow = 0;
  std::uint8_t SwFlow = 0;
  bool XoffReceived = false;
  bool XoffSent = false;
  std::uint8_t XonChar = DefaultXonChar;
  std::uint8_t XoffChar = DefaultXoffChar;
  bool TxIdle = true;
  bool TxIntEnabled = false;
  bool NoScratch = false;
  std::uint8_t Parity = 0;
  std::uint8_t DataBits = 8;
  std::uint8_t StopBits = 1;
  std::uint8_t TxHeld = 0;
  std::uint8_t HwMsrExpected = 0;
  std::uint8_t HwMsrMask = 0;
  std::uint8_t HwMcrLevel = 0;
  std::uint8_t HwMcrMask = 0;
  bool HwRxHeld = false;
  void (*CloseProc)(PortRef& p) = nullptr;
  void (*ErrorProc)(void* data, std::uint16_t& code) = nullptr;
  void* ErrorData = nullptr;
  bool (*AbortProc)() = nullptr;
  UartSaveState Saved;
};

// Options := Options AND NOT (mask AND NOT ProtectedPortOptions); PortStatus
// is not touched.  An empty reference is left alone.
void ClearPortOptions(PortRef p, std::uint16_t mask);

}  // namespace serial
