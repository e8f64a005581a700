#pragma once
// The state of one open serial port, owned by the UART driver.  The buffers
// are rings of bytes; positions are offsets into them.

#include <cstdint>
#include <vector>

#include "serial/port_ops.h"

namespace serial {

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
  std::uint16_t InWrite = 0, InRead = 0, InEnd = 0;
  std::uint8_t* OutBuffer = nullptr;
  std::uint16_t OutWrite = 0, OutRead = 0, OutEnd = 0;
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
  std::uint8_t XonChar = 0x11;
  std::uint8_t XoffChar = 0x13;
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

// Options := Options AND NOT (mask AND NOT ProtectedPortOptions).
void ClearPortOptions(PortRef p, std::uint16_t mask);

}  // namespace serial
