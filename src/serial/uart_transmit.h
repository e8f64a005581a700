#pragma once
// The UART driver's transmit path, inline: the interrupt routine and PutChar
// send through it, and so does PutCharThroughTable (uart_service.h), the
// kit's way to the table's PutChar for the bytes it sends.

#include <cstdint>

#include "pc/machine.h"
#include "serial/port_ops.h"
#include "serial/port_record.h"
#include "serial/uart_driver.h"
#include "serial/uart_io.h"
#include "serial/uart_regs.h"

namespace serial::uart::transmit {

inline std::uint16_t Next(std::uint16_t pos, std::uint16_t end) {
  ++pos;
  return pos >= end ? 0 : pos;
}

// How a path reaches the machine: looked up again at each access (Current),
// or taken once for the whole path (Held).  The routine holds it: it makes
// eight accesses a byte, and no access can replace the machine it runs on.
// PutChar looks it up (holding it there measured two instructions a byte
// more: its few accesses want the registers for the rest).
struct Current {
  pc::Machine& operator()() const { return pc::M(); }
};
struct Held {
  pc::Machine& m;
  pc::Machine& operator()() const { return m; }
};

// The holding register still full at the first look: the machine idles and
// looks again until it is empty.  Out of line, so that the callers' first
// look needs no loop around it.
[[gnu::noinline]] void WaitForThre(PortRef p);

// The bodies of SendImmediate and TransmitNext, written out where a byte is
// sent on every call (PutChar, the transmitter interrupt): the routine and
// the main program each pay one call per byte instead of three.
template <class Mach>
[[gnu::always_inline]] inline void Send(Mach m, PortRef p, std::uint8_t c) {
  if (p->TxIntEnabled) p->TxIdle = false;
  if (!(Read(m(), p->Base, kLsr) & lsr::kThre)) [[unlikely]]
    WaitForThre(p);
  Write(m(), p->Base, kThr, c);
}

template <class Mach>
[[gnu::always_inline]] inline void Transmit(Mach m, PortRef p) {
  if (((p->MsrShadow ^ p->HwMsrExpected) & p->HwMsrMask) != 0) {
    p->TxHeld = kHeldByModemLines;
    return;
  }
  if (p->SwFlow & kSwFlowObey) {
    p->TxHeld = kHeldByXoff;
    if (p->XoffReceived) return;
  }
  Write(m(), p->Base, kIer, kIerAll);
  p->TxIntEnabled = true;
  Send(m, p, p->OutBuffer[p->OutRead]);
  p->TxHeld = 0;
  --p->OutCount;
  p->OutRead = Next(p->OutRead, p->OutEnd);
}

// uart::PutChar's body.
[[gnu::always_inline]] inline void PutChar(PortRef p, std::uint8_t c) {
  if (NoPort(p)) return;
  PortStatus() = kPortOk;
  const std::uint16_t count = p->OutCount;
  if (count >= p->OutSize) {
    ReportError(p, Reported(kBufferFull));
    return;
  }
  bool f = DisableInterrupts();
  const std::uint16_t at = p->OutWrite;
  p->OutBuffer[at] = c;
  p->OutCount = static_cast<std::uint16_t>(count + 1);
  p->OutWrite = Next(at, p->OutEnd);
  if (p->TxIdle && p->OutCount != 0) Transmit(Current{}, p);
  RestoreInterrupts(f);
}

}  // namespace serial::uart::transmit
