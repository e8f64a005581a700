#include "serial/tick_timer.h"

#include "pc/machine.h"
#include "serial/port_record.h"

namespace serial {
namespace {
std::int32_t Now() { return static_cast<std::int32_t>(pc::M().TickCount()); }
}  // namespace

void ClearPortOptions(PortRef p, std::uint16_t mask) {
  p->Options = static_cast<std::uint16_t>(p->Options & ~(mask & ~ProtectedPortOptions));
}

void NewTimer(TickTimer& t, std::int32_t ticks) {
  if (ticks > TicksPerDay) ticks = TicksPerDay;
  t.Start = Now();
  t.Expire = t.Start + ticks;
}

bool TimerExpired(const TickTimer& t) {
  std::int32_t now = Now();
  if (now > t.Expire) return true;
  if (now >= t.Start) return false;
  return now + TicksPerDay > t.Expire;
}

bool TimeoutOrAbort(PortRef p, const TickTimer& t) {
  if (TimerExpired(t)) {
    PortStatus() = 2923;
    return true;
  }
  if (p && p->AbortProc && p->AbortProc()) {
    PortStatus() = 2926;
    return true;
  }
  return false;
}

std::uint16_t OutBufferFree(PortRef p) {
  std::uint16_t in_free = 0, out_free = 0, in_used = 0, out_used = 0;
  Table().ops.BufferCounts(p, in_free, out_free, in_used, out_used);
  return out_free;
}

void DrainOutput(PortRef p, std::uint16_t ticks) {
  PortStatus() = 0;
  if (!p) return;
  TickTimer t;
  NewTimer(t, ticks);
  while (PortStatus() == 0 && p->OutCount != 0 && !TimeoutOrAbort(p, t)) {
  }
  std::uint16_t code = PortStatus() % 10000;
  if (code == 2923 || code == 2926) {
    auto reported = static_cast<std::uint16_t>(code + 10000);
    if (Table().ops.ReportError) Table().ops.ReportError(p, reported);
    else PortStatus() = reported;
  }
}

void SetDTR(PortRef p, bool on) {
  bool dtr = false, rts = false;
  Table().ops.GetModem(p, dtr, rts);
  Table().ops.SetModem(p, on, rts);
}

void SetRTS(PortRef p, bool on) {
  bool dtr = false, rts = false;
  Table().ops.GetModem(p, dtr, rts);
  Table().ops.SetModem(p, dtr, on);
}

}  // namespace serial
