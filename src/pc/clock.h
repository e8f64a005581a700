#pragma once
// The machine's time source.  Everything the PC derives from time (the BIOS
// tick count, pauses) reads machine time from here.

#include <cstdint>
#include <span>

namespace pc {

class Clock {
 public:
  virtual ~Clock() = default;
  // Microseconds of machine time since power-on.
  virtual std::uint64_t NowMicros() = 0;
  // Waits until machine time reaches `until` or one of `wake_fds` becomes
  // readable, whichever comes first.  May return early.
  virtual void Sleep(std::uint64_t until, std::span<const int> wake_fds) = 0;
  // How far a run of short pauses may sleep ahead of what they asked for and
  // make it up on the pauses that follow (host time, where each wake-up costs
  // CPU); 0 keeps every pause exact.
  virtual std::uint64_t PauseSlackMicros() const { return 0; }
};

// Time that moves only when a test (or a pause) moves it.
class ManualClock : public Clock {
 public:
  std::uint64_t NowMicros() override { return now_; }
  void Sleep(std::uint64_t until, std::span<const int>) override {
    if (until > now_) now_ = until;
  }
  void Advance(std::uint64_t micros) { now_ += micros; }
  void AdvanceSeconds(double s) { now_ += static_cast<std::uint64_t>(s * 1e6); }
  void Set(std::uint64_t micros) { now_ = micros; }

 private:
  std::uint64_t now_ = 0;
};

// The BIOS tick count that belongs to a time of day: ticks since midnight,
// seconds x 1193182 / 65536, back to 0 at 1573040 (1800B0h).
inline constexpr std::uint32_t kTicksPerDay = 1573040;
inline constexpr std::uint64_t kMicrosPerDay = 86400ULL * 1000000ULL;
std::uint32_t TicksAtTimeOfDay(std::uint64_t micros_since_midnight);

}  // namespace pc
