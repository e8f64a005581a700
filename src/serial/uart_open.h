#pragma once
// The UART driver's open and close: the port resource rows, detection of
// the chip, saving and restoring its registers, and switching a port's
// interrupts on and off.  InitUartDriver installs the whole driver (this
// module, the interrupt service and the line control) in the port table.

#include <cstdint>
#include <string_view>

#include "serial/port_ops.h"
#include "serial/uart_driver.h"

namespace serial::uart {

enum UartType : std::uint8_t { UartNone = 0, Uart8250B = 1, Uart16450 = 2, Uart16550 = 3, Uart16550A = 4 };
// "No UART", "8250B", "8250A/16450", "16550", "16550A".
std::string_view UartTypeName(UartType t);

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

}  // namespace serial::uart
