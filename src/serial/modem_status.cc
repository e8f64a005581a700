/*
 * Returns the modem status from before keep_mask is applied to the shadow; CarrierDetect passes
 * 0xFF, which keeps every bit.
 */
#include "serial/modem_status.h"

#include "serial/port_record.h"

namespace serial {

std::uint8_t ReadModemStatus(PortRef p, std::uint8_t keep_mask) {
  std::uint8_t v = Table().ops.ModemStatus(p);
  if (p) p->MsrShadow = static_cast<std::uint8_t>(p->MsrShadow & keep_mask);
  return v;
}

bool CarrierDetect(PortRef p) { return (ReadModemStatus(p, 0xFF) & 0x80) != 0; }

}  // namespace serial
