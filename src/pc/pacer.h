#pragma once
// When the machine pumps its host wiring, and when and how far it sleeps: the
// decisions behind its safe points, pauses and idle waits, taken from the time
// now, the deadlines and ticks, the clock's slack and what arrived.  The
// pacer has no effect of its own and reads no clock; the machine asks it and
// does what it answers.

#include <algorithm>
#include <cstdint>

#include "pc/clock.h"

namespace pc {

// What a program waiting for input knows of its next need: nothing but input
// is due before `pause_ms` more milliseconds of pausing have passed (the
// pause given them included; kNoPauseBound: no such bound), nor before the
// BIOS tick count reaches `due_tick`.
struct Quiet {
  static constexpr std::uint32_t kNoPauseBound = UINT32_MAX;
  std::uint32_t pause_ms = kNoPauseBound;
  std::uint32_t due_tick = kTicksPerDay;  // a count never read: no tick known
};

// The first moment after machine time `now` at which the BIOS tick count
// changes, the machine having powered on at `start_of_day` (microseconds
// since midnight).
std::uint64_t NextTickMicros(std::uint64_t now, std::uint64_t start_of_day);
// Machine time at which the tick count first reads `tick`, or 0 when it
// already does (or did, within half a day), or `tick` is no count.
std::uint64_t TickDueMicros(std::uint32_t tick, std::uint64_t now, std::uint64_t start_of_day);

class Pacer {
 public:
  // How far past its own end a pause told of a quiet may sleep.
  static constexpr std::uint64_t kMaxSleepAheadMicros = 2000000;

  // The clock's pause slack and pump interval (see Clock), and the time of
  // day at power-on.
  Pacer(std::uint64_t slack_micros, std::uint64_t pump_interval_micros, std::uint64_t start_of_day_micros)
      : slack_(slack_micros), pump_interval_(pump_interval_micros), start_of_day_(start_of_day_micros) {}

  // Whether a safe point at `now` pumps the host wiring: a forced one does,
  // so does the first, and then one an interval after the last.
  bool PumpDue(std::uint64_t now, bool force) {
    if (!force && pump_interval_ != 0 && pumped_once_ && now - last_pump_ < pump_interval_) return false;
    last_pump_ = now;
    pumped_once_ = true;
    return true;
  }

  // Whether a port access (or an interrupt flag restore) is a full safe
  // point that reads the clock.  Reading the host clock costs as much as the
  // rest of the access, and the driver makes a dozen accesses for every byte
  // it sends, so with a pump interval only every kPortAccessesPerClockRead-th
  // is; on a clock without one (test time) every one is.  512 accesses are
  // about 45 bytes, a few microseconds: far within the pump interval (a
  // millisecond), a host pump that is due comes that much later.
  //
  // The accesses are counted up by the machine, in a word beside what else
  // its safe points look at, so that one test of the word covers both: the
  // access that brings the count to kPortCountEnd reads the clock, and the
  // count starts again.  `count` is the count after the access.
  static constexpr unsigned kPortAccessesPerClockRead = 512;
  // The machine keeps what else its safe points look at above bit 23 of
  // the word: the count stays at or below this end, so it never carries
  // into them.
  static constexpr std::uint32_t kPortCountEnd = 1u << 20;
  static constexpr std::uint32_t kFirstPortCount = kPortCountEnd - 1;  // the first access reads it
  bool PortAccessReadsClock(std::uint32_t& count) const {
    if (count < kPortCountEnd) return false;
    count = kPortCountEnd - accesses_per_clock_read_;
    return true;
  }

  // A pause of `ms` begins at `now`; `quiet` is null for a plain pause.
  // Pauses add up: a run of them ends when the sum of what they asked for has
  // passed.  With slack (host time, where each wake-up costs CPU), a pause
  // sleeps on to the next tick of the BIOS clock, the first moment the
  // program could see that time has moved, or to the end of the quiet it was
  // told of, and the pauses after it return at once until the sum catches
  // up: a loop of 1 ms pauses wakes the host 18 times a second, or once, and
  // the time checks, which count ticks, still come on their tick.
  void BeginPause(std::uint64_t now, unsigned ms, const Quiet* quiet);
  // Whether the pause is over at `now`; it returns then.
  bool PauseOver(std::uint64_t now) {
    if (now < deadline_) return false;
    last_return_ = now;
    return true;
  }
  // How far the pause sleeps next, the keys and line inputs taken in so far
  // being `arrivals` (counted after the pump before the sleep): input taken
  // in since the last sleep came while the program was busy, and whoever
  // waits for it should see it soon, so the pause ends on its own time.
  std::uint64_t PauseSleepUntil(std::uint64_t arrivals) {
    if (arrivals != arrivals_at_sleep_) ahead_ = false;
    arrivals_at_sleep_ = arrivals;
    return ahead_ ? std::max(deadline_, ahead_until_) : deadline_;
  }
  // The sleep to `until` ended at `now`: one that ended early was woken by
  // input, and the pause then ends on its own time.
  void PauseWoke(std::uint64_t now, std::uint64_t until) {
    if (now < until) ahead_ = false;
  }
  // Machine time the pauses so far add up to.
  std::uint64_t deadline() const { return deadline_; }

  // Whether a loop that waits for the hardware, finding `activity` (inputs,
  // interrupts and bytes sent so far), sleeps: only when the clock allows
  // slack (test time moves at safe points) and nothing moved since the last
  // look, so a loop that makes progress runs at full speed.  It sleeps until
  // NextTick; IdleSlept tells what it found then.
  bool IdleSleeps(std::uint64_t activity) {
    if (slack_ == 0) return false;
    if (activity == idle_activity_) return true;
    idle_activity_ = activity;
    return false;
  }
  void IdleSlept(std::uint64_t activity) { idle_activity_ = activity; }
  std::uint64_t NextTick(std::uint64_t now) const { return NextTickMicros(now, start_of_day_); }

  // A sleep to `until` that hardware with work at `at` (a FIFO time-out, a
  // paced line: nothing a descriptor announces) ends sooner.
  static std::uint64_t WakeForHardware(std::uint64_t now, std::uint64_t until, std::uint64_t at) {
    return at > now && at < until ? at : until;
  }

 private:
  const std::uint64_t slack_, pump_interval_, start_of_day_;
  std::uint64_t last_pump_ = 0;
  bool pumped_once_ = false;
  const std::uint32_t accesses_per_clock_read_ = pump_interval_ != 0 ? kPortAccessesPerClockRead : 1;
  std::uint64_t deadline_ = 0;     // machine time the pauses so far add up to
  std::uint64_t last_return_ = 0;  // machine time the last pause returned
  std::uint64_t arrivals_at_sleep_ = 0;
  // The pause under way: whether it may still sleep ahead, and how far.
  bool ahead_ = false;
  std::uint64_t ahead_until_ = 0;
  std::uint64_t idle_activity_ = 0;
};

}  // namespace pc
