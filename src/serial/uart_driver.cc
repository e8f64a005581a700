#include "serial/uart_driver.h"

namespace serial::uart {

UartDriverState& Driver() {
  static UartDriverState d;
  return d;
}

bool IsUartPort(PortRef p) {
  return p && p->Handler >= 1 && p->Handler <= kHandlerEntries && Driver().HandlerInUse[p->Handler];
}

bool NoPort(PortRef p) {
  if (p) return false;
  PortStatus() = kNoUart;
  return true;
}

void ReportError(PortRef p, std::uint16_t code) {
  PortStatus() = code;
  if (p && p->ErrorProc && p->ErrorProc != &NoErrorProc) {
    std::uint16_t arg = code;
    p->ErrorProc(p->ErrorData, arg);
  }
}

}  // namespace serial::uart
