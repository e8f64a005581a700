/*
 * Changes one modem line at a time by taking the other from McrShadow, and reads the modem status
 * through the port table with interrupts off around each step on MsrShadow.
 */
#include "serial/modem_lines.h"

#include "serial/uart_io.h"
#include "serial/uart_regs.h"

namespace serial {

void SetDTR(PortRef p, bool on) {
  bool rts = p && (p->McrShadow & uart::mcr::kRts) != 0;
  Ops().SetModem(p, on, rts);
}

void SetRTS(PortRef p, bool on) {
  bool dtr = p && (p->McrShadow & uart::mcr::kDtr) != 0;
  Ops().SetModem(p, dtr, on);
}

std::uint8_t ReadModemStatus(PortRef p, std::uint8_t keep_mask) {
  // The interrupt routine writes the shadow too.
  bool f = uart::DisableInterrupts();
  std::uint8_t v = Ops().ModemStatus(p);
  uart::RestoreInterrupts(f);
  if (p) {
    // An interrupt between reading and writing the shadow would have its new bits overwritten.
    f = uart::DisableInterrupts();
    p->MsrShadow = static_cast<std::uint8_t>(p->MsrShadow & keep_mask);
    uart::RestoreInterrupts(f);
  }
  return v;
}

bool CarrierDetect(PortRef p) { return (ReadModemStatus(p, 0xFF) & uart::msr::kDcd) != 0; }

}  // namespace serial
