#include "serial/tick_timer.h"

#include "pc/clock.h"
#include "pc/machine.h"

namespace serial {
namespace {
constexpr auto kDay = static_cast<std::int32_t>(pc::kTicksPerDay);
std::int32_t Now() { return static_cast<std::int32_t>(pc::M().TickCount()); }
}  // namespace

void NewTimer(TickTimer& t, std::int32_t ticks) {
  if (ticks > kDay) ticks = kDay;
  t.Start = Now();
  t.Expire = t.Start + ticks;
}

bool TimerExpired(const TickTimer& t) {
  std::int32_t now = Now();
  if (now > t.Expire) return true;
  if (now >= t.Start) return false;
  return now + kDay > t.Expire;
}

bool TimeoutOrAbort(PortRef p, const TickTimer& t) {
  if (TimerExpired(t)) {
    PortStatus() = kTimedOut;
    return true;
  }
  if (p && p->AbortProc && p->AbortProc()) {
    PortStatus() = kAborted;
    return true;
  }
  return false;
}

std::uint16_t detail::OutBufferFreeThroughTable(PortRef p) {
  // The four counts side by side: one store starts them all at 0.
  std::uint16_t counts[4] = {};
  Ops().BufferCounts(p, counts[0], counts[1], counts[2], counts[3]);
  return counts[1];  // out_free
}

void DrainOutput(PortRef p, std::uint16_t ticks) {
  PortStatus() = kPortOk;
  if (!p) return;
  TickTimer t;
  NewTimer(t, ticks);
  // The wait lets the host sleep while the line takes nothing (a slow serial
  // line, a caller who stopped reading) instead of spinning a core.
  while (PortStatus() == kPortOk && p->OutCount != 0 && !TimeoutOrAbort(p, t)) pc::M().Idle();
  std::uint16_t code = PortStatus() % kReported;
  if (code == kTimedOut || code == kAborted) {
    if (Ops().ReportError) Ops().ReportError(p, Reported(code));
    else PortStatus() = Reported(code);
  }
}

}  // namespace serial
