#pragma once
// What the UART driver's parts (open and close, interrupt service, line
// control) share: the port resource tables and handler entries, the answer
// to an empty port reference, and error reporting.

#include <array>
#include <cstddef>
#include <cstdint>

#include "serial/port_ops.h"

namespace serial::uart {

inline constexpr std::size_t kPortRows = 8;        // COM1..COM8
inline constexpr std::size_t kHandlerEntries = 4;  // UART ports open at once
inline constexpr std::uint16_t kMinBufferSize = 10;
inline constexpr std::uint16_t kMaxBufferSize = 65521;
inline constexpr std::uint8_t kDefaultComAddressScheme = 2;

struct UartDriverState {
  // Changed by SetPortResources and, for rows 2 and 3, by InitPort.
  std::array<std::uint16_t, kPortRows> PortBases{0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x4220, 0x4228, 0x5220, 0x5228};
  std::array<std::uint8_t, kPortRows> PortIrqs{4, 3, 4, 3, 3, 3, 3, 3};
  std::array<std::uint8_t, kPortRows> PortVectors{0x0C, 0x0B, 0x0C, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B};
  // 0: the PS/2 row for COM3/COM4; 1: the AT row; 2: whichever the BIOS says
  // this machine is; any other value leaves rows 2 and 3 alone.
  std::uint8_t ComAddressScheme = kDefaultComAddressScheme;
  std::array<bool, kHandlerEntries + 1> HandlerInUse{};  // entries 1..4
};
// Inline, like the table: the interrupt routine asks at every interrupt.
namespace detail {
extern UartDriverState driver;
}
inline UartDriverState& Driver() { return detail::driver; }

// A port this driver opened: it holds one of the driver's handler entries.
// OpenPorts may also hold other drivers' ports, which the routine leaves be.
inline bool IsUartPort(PortRef p) {
  return p && p->Handler >= 1 && p->Handler <= kHandlerEntries && Driver().HandlerInUse[p->Handler];
}

// An empty reference given to an operation that needs an open port: sets
// PortStatus to 8906 (there is no UART behind it) and answers true.
inline bool NoPort(PortRef p) {
  if (p) return false;
  PortStatus() = kNoUart;
  return true;
}

// PortStatus := code, then the port's ErrorProc (when it has one of its own)
// with the code.
void ReportError(PortRef p, std::uint16_t code);

}  // namespace serial::uart
