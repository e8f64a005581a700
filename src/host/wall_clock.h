#pragma once
// Machine time from the host's monotonic clock, optionally sped up, and the
// host's own time for the DOS layer.

#include "pc/clock.h"

namespace host {

// The host's monotonic clock, in nanoseconds: the one place it is read.
std::uint64_t MonotonicNanos();
// The host's real time, in nanoseconds since 1970: the one place it is read.
std::int64_t RealTimeNanos();

// The host's clocks as they are.
class HostTime : public pc::TimeSource {
 public:
  std::uint64_t MonotonicNanos() override { return host::MonotonicNanos(); }
  std::int64_t RealTimeNanos() override { return host::RealTimeNanos(); }
};

class WallClock : public pc::Clock {
 public:
  explicit WallClock(double speed = 1.0);
  std::uint64_t NowMicros() override;
  void Sleep(std::uint64_t until, std::span<const int> readable, std::span<const int> writable) override;
  std::uint64_t PauseSlackMicros() const override { return 3000; }
  // About a millisecond of host time between pumps of the host wiring.
  std::uint64_t PumpIntervalMicros() const override { return static_cast<std::uint64_t>(1000 * speed_); }

 private:
  double speed_;
  std::uint64_t start_ns_;
};

// Microseconds since local midnight, now.
std::uint64_t LocalTimeOfDayMicros();

}  // namespace host
