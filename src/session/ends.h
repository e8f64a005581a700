#pragma once
// How a door session ends.  Which end it takes is decided from what is known
// at the moment alone (EndState, WhichEnd); EndSession is the one place that
// carries an end out.

#include <cstdint>
#include <limits>

namespace session {

enum class SessionEnd : std::uint8_t {
  kNone,
  kCarrierLost,  // a remote session's carrier dropped, or the host hung it up
  kHostAsked,    // the host asked a local session to end (a signal): as Alt-X
  kSysopAltH,
  kSysopAltX,
  kTimeUp,       // the caller's time ran out
  kIdle,         // no key for IdleLimit seconds
  kCallerKey,    // the door's own end after a key from the caller
  kSysopKey,     // ... or from the local keyboard
};

// What a key poll, or the door's wait, has found out so far.  Every default
// means "nothing to end", so a poll can ask as soon as it has learnt a fact,
// in the order it learns them.
struct EndState {
  static constexpr std::int32_t kNotCounted = std::numeric_limits<std::int32_t>::max();

  bool local_session = false;
  bool carrier = true;        // counts in a remote session only
  // In a remote session the host's end is its hang-up: the host drops the
  // carrier as it asks, and a driver whose interrupt never comes (a wrong
  // IRQ) would never see the drop.
  bool host_asked = false;
  std::uint8_t sysop_scan = 0;  // the extended key the sysop pressed in this poll
  std::int32_t time_left = kNotCounted;  // seconds
  std::int32_t idle_left = kNotCounted;  // seconds
  std::uint8_t door_key = 0;  // the key that ended the door's wait
  bool key_local = false;     // that key came from the local keyboard
};

// The end the state calls for, the first of SessionEnd's order that applies;
// kNone while the session goes on.
SessionEnd WhichEnd(const EndState& state);

// Carries the end out and ends the program with exit code 0: a lost carrier
// is noted in the door record, then DoorShutdown runs (not for the door's own
// ends after a key, which leave the record as the BBS wrote it).  kNone ends
// the program with nothing carried out.
[[noreturn]] void EndSession(SessionEnd end);

// EndSession(WhichEnd(state)) when the state calls for an end.
void EndIfDue(const EndState& state);

}  // namespace session
