#pragma once
// A timer a console hands the machine as a wake descriptor, so that a pause
// ends when the console has something due (a frame to draw or send, a key
// sequence whose wait is over), not only when input arrives.

#include <cstdint>
#include <vector>

#include "host/wall_clock.h"  // MonotonicNanos, the clock a wake is set on

namespace host {

class WakeTimer {
 public:
  WakeTimer();
  ~WakeTimer();
  WakeTimer(const WakeTimer&) = delete;
  WakeTimer& operator=(const WakeTimer&) = delete;

  // Wakes at due_ns (monotonic) unless an earlier wake is already set.
  void Arm(std::uint64_t due_ns);
  // Forgets a wake that is due by now_ns.
  void Expire(std::uint64_t now_ns);
  bool armed() const { return due_ns_ != 0; }
  // The descriptor while a wake is set.
  void WakeFds(std::vector<int>& fds) const;

 private:
  int fd_ = -1;
  std::uint64_t due_ns_ = 0;  // 0: nothing set
};

}  // namespace host
