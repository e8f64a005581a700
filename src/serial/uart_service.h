#pragma once
// The UART driver's interrupt service and buffers: the routine that moves
// bytes between the chip and the port's two rings, the four handler entries
// that reach it, the main program's side of the rings, and software and
// hardware flow control.

#include <cstdint>

#include "pc/interrupts.h"
#include "serial/port_record.h"
#include "serial/uart_driver.h"
#include "serial/uart_transmit.h"

namespace serial::uart {

// SetHardwareFlow option bits.
inline constexpr std::uint16_t kHwDriveDtr = 0x01;
inline constexpr std::uint16_t kHwDriveRts = 0x02;
inline constexpr std::uint16_t kHwWatchDsr = 0x04;
inline constexpr std::uint16_t kHwWatchCts = 0x08;
inline constexpr std::uint16_t kHwDtrGoLow = 0x10;
inline constexpr std::uint16_t kHwRtsGoLow = 0x20;
inline constexpr std::uint16_t kHwDsrLow = 0x40;
inline constexpr std::uint16_t kHwCtsLow = 0x80;

// HardwareFlowState and SoftwareFlowState.
inline constexpr std::uint8_t kFlowOff = 0;
inline constexpr std::uint8_t kFlowOn = 1;
inline constexpr std::uint8_t kFlowTxHeld = 2;
inline constexpr std::uint8_t kFlowRxHeld = 3;
inline constexpr std::uint8_t kFlowBothHeld = 4;

// Handler entry j (1..4): serves the port in OpenPorts entry j, and any other
// open port hooked at the same vector.  Entries compare equal only to
// themselves.
pc::InterruptRoutine HandlerEntry(std::uint8_t j);

// Every pending condition of the port, the end of interrupt, and the IER
// toggle that gives the controller a fresh edge for what came in meanwhile.
void PortInterrupt(PortRef p);

// The byte GetChar and PeekChar give when there is none to give.
inline constexpr std::uint8_t kNoChar = 0xFF;

void GetChar(PortRef p, std::uint8_t& c);
void PeekChar(PortRef p, std::uint8_t& c, std::uint16_t position);
void PutChar(PortRef p, std::uint8_t c);
void StartTransmit(PortRef p);
bool CharReady(PortRef p);
bool TransmitReady(PortRef p);
void BufferCounts(PortRef p, std::uint16_t& in_free, std::uint16_t& out_free, std::uint16_t& in_used,
                  std::uint16_t& out_used);
// BufferCounts' out_free alone, inline for OutBufferFree: the kit asks for it
// before every byte it sends.
inline std::uint16_t OutFree(PortRef p) {
  if (NoPort(p)) return 0;
  return static_cast<std::uint16_t>(p->OutSize - p->OutCount);
}
void FlushBuffers(PortRef p, bool input, bool output);
void SetHardwareFlow(PortRef p, bool on, std::uint16_t stop, std::uint16_t resume, std::uint16_t options);
std::uint8_t HardwareFlowState(PortRef p);
void SetSoftwareFlow(PortRef p, bool on, std::uint16_t xoff_at, std::uint16_t xon_at, std::uint8_t options);
std::uint8_t SoftwareFlowState(PortRef p);
void SetFlowChars(PortRef p, std::uint8_t xon, std::uint8_t xoff, bool resume);

// The transmit path: the next queued byte unless flow control holds it, and
// one byte straight into the holding register.
void TransmitNext(PortRef p);
void SendImmediate(PortRef p, std::uint8_t c);
// SendImmediate from the main program.
void SendFlowChar(PortRef p, std::uint8_t c);

}  // namespace serial::uart

namespace serial {

// The table's PutChar.  When the table holds the UART driver's, its body is
// written out here in place of the call.
[[gnu::always_inline]] inline void PutCharThroughTable(PortRef p, std::uint8_t c) {
  if (Ops().PutChar == &uart::PutChar) [[likely]]
    uart::transmit::PutChar(p, c);
  else
    Ops().PutChar(p, c);
}

}  // namespace serial
