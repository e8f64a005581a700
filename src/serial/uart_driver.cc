/*
 * Holds the driver's shared state and reports errors to a port's handler.
 */
#include "serial/uart_driver.h"

namespace serial::uart {

namespace detail {
constinit UartDriverState driver;
}

void ReportError(PortRef p, std::uint16_t code) {
  PortStatus() = code;
  if (p && p->ErrorProc && p->ErrorProc != &NoErrorProc) {
    // ErrorProc may change this copy; PortStatus keeps the code.
    std::uint16_t arg = code;
    p->ErrorProc(p->ErrorData, arg);
  }
}

}  // namespace serial::uart
