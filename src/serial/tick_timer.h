#pragma once
// Waits measured in BIOS timer ticks, and the output drain that uses them.
// The tick count goes back to 0 at midnight (pc::kTicksPerDay).

#include <cstdint>

#include "serial/port_ops.h"
#include "serial/uart_service.h"

namespace serial {

struct TickTimer {
  std::int32_t Start = 0;
  std::int32_t Expire = 0;  // Start + length; may lie past midnight's count
};

// Starts a timer of at most one day.
void NewTimer(TickTimer& t, std::int32_t ticks);
// Runs out on the first tick count after Expire, also across midnight.
bool TimerExpired(const TickTimer& t);
// True when the timer ran out (PortStatus 2923) or the port's AbortProc
// asks to stop (2926); false with PortStatus untouched.
bool TimeoutOrAbort(PortRef p, const TickTimer& t);
// OutSize - OutCount, through the table's BufferCounts.  The kit asks before
// every byte it sends: when the table holds the UART driver's BufferCounts,
// its answer is worked out here, with no call.
namespace detail {
std::uint16_t OutBufferFreeThroughTable(PortRef p);
}
inline std::uint16_t OutBufferFree(PortRef p) {
  if (Ops().BufferCounts == &uart::BufferCounts) [[likely]]
    return uart::OutFree(p);
  return detail::OutBufferFreeThroughTable(p);
}
// Waits until the output buffer is empty, the ticks have passed or AbortProc
// asks to stop: PortStatus 0, 12923 or 12926.  Nothing queued is discarded.
void DrainOutput(PortRef p, std::uint16_t ticks);

}  // namespace serial
