#pragma once
// Waits measured in BIOS timer ticks, and the output drain that uses them.

#include <cstdint>

#include "pc/clock.h"
#include "serial/port_ops.h"

namespace serial {

// The machine's count of a day, signed as the timers count.
inline constexpr std::int32_t TicksPerDay = static_cast<std::int32_t>(pc::kTicksPerDay);

struct TickTimer {
  std::int32_t Start = 0;
  std::int32_t Expire = 0;
};

void NewTimer(TickTimer& t, std::int32_t ticks);
// Runs out on the first tick count after Expire, also across midnight.
bool TimerExpired(const TickTimer& t);
// True when the timer ran out (PortStatus 2923) or the port's abort routine
// asks to stop (2926).
bool TimeoutOrAbort(PortRef p, const TickTimer& t);
// OutSize - OutCount, through the table's BufferCounts.
std::uint16_t OutBufferFree(PortRef p);
// Waits until the output buffer is empty, the ticks have passed or the abort
// routine asks to stop.
void DrainOutput(PortRef p, std::uint16_t ticks);

// DTR and RTS one at a time, keeping the other line as it is.
void SetDTR(PortRef p, bool on);
void SetRTS(PortRef p, bool on);

}  // namespace serial
