/*
 * Decides whether a session ends and carries the end out. Callers fill an EndState and hand it to
 * EndIfDue, which returns only when no end applies; otherwise the end's effects are looked up, any
 * shutdown it needs runs, and the program halts with the reason.
 */
#include "session/ends.h"

#include <string>

#include "pc/keyboard.h"
#include "records/door_record.h"
#include "rtl/halt.h"
#include "session/clock.h"
#include "session/kit.h"
#include "session/shutdown.h"

namespace session {
namespace {

// What carrying out each end takes, and how the line that every end leaves on
// the diagnostics tells it.
struct EndEffects {
  bool shutdown;
  bool carrier_lost;
  std::string why;
};

EndEffects EffectsOf(SessionEnd end) {
  switch (end) {
    case SessionEnd::kNone: break;
    case SessionEnd::kCarrierLost: return {true, true, "carrier lost"};
    case SessionEnd::kHostAsked:
      return {true, false, "the host asked the program to end (a signal), as Alt-X does"};
    case SessionEnd::kSysopAltH: return {true, false, "the sysop ended the session (Alt-H)"};
    case SessionEnd::kSysopAltX: return {true, false, "the sysop ended the session (Alt-X)"};
    case SessionEnd::kTimeUp: return {true, false, "the caller's time ran out"};
    case SessionEnd::kIdle: return {true, false, "no key for " + std::to_string(IdleLimit) + " seconds"};
    case SessionEnd::kCallerKey: return {false, false, "the caller pressed a key"};
    case SessionEnd::kSysopKey: return {false, false, "the sysop pressed a key"};
  }
  return {false, false, {}};
}

}  // namespace

SessionEnd WhichEnd(const EndState& s) {
  // Worked out here once: every key poll asks.
  static constexpr std::uint8_t kAltH = pc::scan::AltLetter('H'), kAltX = pc::scan::AltLetter('X');
  // sysop_scan is 0 when no extended key came, so a zero code here would match and end the session
  // without a key.
  static_assert(kAltH != 0 && kAltX != 0);
  // Tested first, so a lost carrier wins over a hot-key or expired time in the same state; a local
  // session ignores carrier.
  if (!s.local_session && (!s.carrier || s.host_asked)) return SessionEnd::kCarrierLost;
  if (s.local_session && s.host_asked) return SessionEnd::kHostAsked;
  if (s.sysop_scan == kAltH) return SessionEnd::kSysopAltH;
  if (s.sysop_scan == kAltX) return SessionEnd::kSysopAltX;
  // Exactly 0 already ends the session; the kNotCounted default keeps a state without clock
  // readings from matching.
  if (s.time_left <= 0) return SessionEnd::kTimeUp;
  if (s.idle_left <= 0) return SessionEnd::kIdle;
  if (s.door_key != 0) return s.key_local ? SessionEnd::kSysopKey : SessionEnd::kCallerKey;
  return SessionEnd::kNone;
}

void EndSession(SessionEnd end) {
  const EndEffects effects = EffectsOf(end);
  // Must come before DoorShutdown, which writes the door record to disk; a flag set later would be
  // lost at the halt.
  if (effects.carrier_lost) Door().SetFlag(records::DoorRecord::kCarrierLost, true);
  if (effects.shutdown) DoorShutdown();
  rtl::Halt(0, effects.why);
}

void EndIfDue(const EndState& state) {
  if (const SessionEnd end = WhichEnd(state); end != SessionEnd::kNone) EndSession(end);
}

}  // namespace session
