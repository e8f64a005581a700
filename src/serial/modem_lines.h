#pragma once
// Port helpers for the modem lines, through the table of port operations:
// one of DTR and RTS at a time, and the modem status the interrupt routine
// keeps.

#include <cstdint>

#include "serial/port_ops.h"

namespace serial {

// Changes one line and keeps the other as McrShadow has it.
void SetDTR(PortRef p, bool on);
void SetRTS(PortRef p, bool on);
// The modem status shadow; afterwards only the bits in keep_mask stay set.
std::uint8_t ReadModemStatus(PortRef p, std::uint8_t keep_mask);
// DCD (80h) in the modem status; clears nothing.
bool CarrierDetect(PortRef p);

}  // namespace serial
