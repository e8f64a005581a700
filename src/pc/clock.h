#pragma once
// The machine's time sources.  Everything the PC derives from time (the BIOS
// tick count, pauses) reads machine time from a Clock; what it compares with
// the host's files (the DOS layer's folder stamps) reads the host's own time
// from a TimeSource.

#include <cstdint>
#include <span>

namespace pc {

class Clock {
 public:
  virtual ~Clock() = default;
  // Microseconds of machine time since power-on.
  virtual std::uint64_t NowMicros() = 0;
  // Waits until machine time reaches `until`, one of `readable` becomes
  // readable or one of `writable` writable, whichever comes first.  May
  // return early.
  virtual void Sleep(std::uint64_t until, std::span<const int> readable, std::span<const int> writable) = 0;
  // Both settings below are read once, at power-on.
  // Non-zero lets a pause sleep ahead, to the next tick of the BIOS clock,
  // and make it up on the pauses that follow (host time, where each wake-up
  // costs CPU); it is also how much time spent between pauses they may make
  // up.  0 keeps every pause exact.
  virtual std::uint64_t PauseSlackMicros() const { return 0; }
  // How much machine time may pass between two pumps of the host wiring at
  // unforced safe points; 0 pumps at every one.
  virtual std::uint64_t PumpIntervalMicros() const { return 0; }
  // Called at every safe point.  A clock that moves only when told moves
  // here, so a loop that spins on the tick count or on a status register
  // ends as it would in real time.  One that overrides it sets
  // moves_at_safe_points_; the machine spares the others the call at the
  // dozen safe points of every byte the driver sends.
  virtual void SafePointTaken() {}
  bool moves_at_safe_points() const { return moves_at_safe_points_; }

 protected:
  bool moves_at_safe_points_ = false;
};

// Time that moves only when a test (or a pause) moves it, and when the
// program spins: every kSpinSafePoints-th safe point in a row that finds the
// clock where the last one left it advances it by kSpinStepMicros, a poll
// costing 10 us on average.  Code that pauses or that a test steps by hand
// never reaches that many, so its times stay exact; a busy-wait on the tick
// count or on a UART register runs out as it would on the hardware.
class ManualClock : public Clock {
 public:
  static constexpr unsigned kSpinSafePoints = 10;
  static constexpr std::uint64_t kSpinStepMicros = 100;

  ManualClock() { moves_at_safe_points_ = true; }
  std::uint64_t NowMicros() override { return now_; }
  void Sleep(std::uint64_t until, std::span<const int>, std::span<const int>) override {
    if (until > now_) now_ = until;
    spins_ = 0;
  }
  void SafePointTaken() override {
    if (spin_step_ != 0 && ++spins_ >= kSpinSafePoints) {
      now_ += spin_step_;
      spins_ = 0;
    }
  }
  void Advance(std::uint64_t micros) {
    now_ += micros;
    spins_ = 0;
  }
  void AdvanceSeconds(double s) { Advance(static_cast<std::uint64_t>(s * 1e6)); }
  void Set(std::uint64_t micros) {
    now_ = micros;
    spins_ = 0;
  }
  // 0 stops the clock for spinning code (a test that counts register reads).
  void SetSpinStep(std::uint64_t micros) { spin_step_ = micros; }

 private:
  std::uint64_t now_ = 0;
  unsigned spins_ = 0;
  std::uint64_t spin_step_ = kSpinStepMicros;
};

// The host's time as its file systems see it, whatever speed the machine's
// clock runs at: a duration to wait out against a folder's change stamp, the
// real time to tell how old that stamp is.
class TimeSource {
 public:
  virtual ~TimeSource() = default;
  // Nanoseconds of a clock that only moves forward, from any origin.
  virtual std::uint64_t MonotonicNanos() = 0;
  // Nanoseconds since 1970-01-01 00:00 UTC, as file time stamps count.
  virtual std::int64_t RealTimeNanos() = 0;
};

// Host time that moves only when a test moves it; both clocks move together.
class SteppedTime : public TimeSource {
 public:
  explicit SteppedTime(std::int64_t real_time_nanos = 0) : real_(real_time_nanos) {}
  std::uint64_t MonotonicNanos() override { return monotonic_; }
  std::int64_t RealTimeNanos() override { return real_; }
  void Advance(std::uint64_t nanos) {
    monotonic_ += nanos;
    real_ += static_cast<std::int64_t>(nanos);
  }
  void SetRealTime(std::int64_t nanos) { real_ = nanos; }

 private:
  std::uint64_t monotonic_ = 0;
  std::int64_t real_;
};

// The BIOS tick count that belongs to a time of day: ticks since midnight,
// seconds x 1193182 / 65536, back to 0 at 1573040 (1800B0h).
inline constexpr std::uint32_t kTicksPerDay = 1573040;
inline constexpr std::uint64_t kMicrosPerDay = 86400ULL * 1000000ULL;
std::uint32_t TicksAtTimeOfDay(std::uint64_t micros_since_midnight);
// Its inverse: the first moment (microseconds since midnight, rounded up) at
// which the count of ticks since midnight reaches `ticks`.
std::uint64_t TickStartMicros(std::uint64_t ticks);

}  // namespace pc
