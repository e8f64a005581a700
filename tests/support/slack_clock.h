#pragma once
// A manual clock that allows slack, as host time does, so pauses sleep ahead;
// it counts its sleeps, and input can be made to arrive at a given time,
// ending the sleep then.

#include <algorithm>
#include <cstdint>
#include <span>

#include "pc/clock.h"

namespace testing_support {

class SlackClock : public pc::ManualClock {
 public:
  void Sleep(std::uint64_t until, std::span<const int> readable, std::span<const int> writable) override {
    ++sleeps;
    longest_sleep = std::max(longest_sleep, until > NowMicros() ? until - NowMicros() : 0);
    if (input_at > NowMicros() && input_at < until) {
      Set(input_at);
      input_at = UINT64_MAX;
      return;
    }
    pc::ManualClock::Sleep(until, readable, writable);
  }
  std::uint64_t PauseSlackMicros() const override { return 3000; }
  int sleeps = 0;
  std::uint64_t longest_sleep = 0;
  std::uint64_t input_at = UINT64_MAX;
};

}  // namespace testing_support
