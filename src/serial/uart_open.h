#pragma once
// The UART driver's open and close: the port resource tables, detection of
// the chip, saving and restoring its registers, and switching a port's
// interrupts on and off.  InitUartDriver installs the whole driver (this
// module, the interrupt service and the line control) in the port table.

#include <array>
#include <cstdint>
#include <string_view>

#include "serial/port_ops.h"

namespace serial::uart {

enum UartType : std::uint8_t { UartNone = 0, Uart8250B = 1, Uart16450 = 2, Uart16550 = 3, Uart16550A = 4 };
// "No UART", "8250B", "8250A/16450", "16550", "16550A".
std::string_view UartTypeName(UartType t);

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
UartDriverState& Driver();

// Start-up of the UART driver, after the table layer's: every PortOps entry,
// the handler entries free, the tables at their defaults, and the driver's
// own hook at the head of the exit chain.
void InitUartDriver();

// The operations of this module, as the table holds them.
void InitPort(PortRef& p, std::uint8_t index, std::uint16_t in_size, std::uint16_t out_size);
void InitPortFull(PortRef& p, std::uint8_t index, std::int32_t baud, std::uint8_t parity, std::uint8_t data,
                  std::uint8_t stop, std::uint16_t in_size, std::uint16_t out_size, std::uint16_t options);
void DonePort(PortRef& p);
void ActivatePort(PortRef p, bool set_vector);
void DeactivatePort(PortRef p, bool restore_vector);
void SavePortState(PortRef p, UartSaveState& s);
void RestorePortState(PortRef p, const UartSaveState& s);
void ReportError(PortRef p, std::uint16_t code);
void SetPortResources(std::uint8_t index, std::uint16_t base, std::uint8_t irq, std::uint8_t vector);

// The pieces open and close are built of.
bool UartPresent(std::uint16_t base);
bool UartIerTest(std::uint16_t base);
UartType DetectUart(std::uint16_t base, bool full_check);
void SetFifo(std::uint16_t base, bool enable, std::uint8_t trigger_level);
void SaveUartState(std::uint16_t base, UartSaveState& save);
void RestoreUartState(std::uint16_t base, const UartSaveState& save);
bool IsPs2Machine();
// Writes the row the scheme picks into the tables at index 2 or 3.
void ApplyComAddressScheme(std::uint8_t index);

// An empty reference given to an operation that needs an open port: sets
// PortStatus to 8906 (there is no UART behind it) and answers true.
bool NoPort(PortRef p);

}  // namespace serial::uart
