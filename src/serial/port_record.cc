/*
 * Clears option bits in a port record, except the protected one.
 */
#include "serial/port_record.h"

namespace serial {

void ClearPortOptions(PortRef p, std::uint16_t mask) {
  if (!p) return;
  p->Options = static_cast<std::uint16_t>(p->Options & ~(mask & ~ProtectedPortOptions));
}

}  // namespace serial
