#pragma once
// Modem status as the interrupt routine keeps it.

#include <cstdint>

#include "serial/port_ops.h"

namespace serial {

// The modem status shadow; afterwards only the bits in keep_mask stay set.
std::uint8_t ReadModemStatus(PortRef p, std::uint8_t keep_mask);
// DCD (80h) in the modem status.
bool CarrierDetect(PortRef p);

}  // namespace serial
