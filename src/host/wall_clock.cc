/*
 * Reads the host's clocks and multiplies monotonic time by speed_ to get machine time, counted
 * from the WallClock's construction. Sleep divides by speed_ to get back to host time.
 */
#include "host/wall_clock.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <vector>

namespace host {

std::uint64_t MonotonicNanos() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

std::int64_t RealTimeNanos() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

WallClock::WallClock(double speed) : speed_(speed), start_ns_(MonotonicNanos()) {}

std::uint64_t WallClock::NowMicros() {
  double ns = static_cast<double>(MonotonicNanos() - start_ns_) * speed_;
  return static_cast<std::uint64_t>(ns / 1000.0);
}

void WallClock::Sleep(std::uint64_t until, std::span<const int> readable, std::span<const int> writable) {
  std::uint64_t now = NowMicros();
  if (until <= now) return;
  // At speed 10, 5000 machine microseconds are 500 on the host.
  double real_us = static_cast<double>(until - now) / speed_;
  timespec ts;
  auto whole = static_cast<std::uint64_t>(real_us);
  ts.tv_sec = static_cast<time_t>(whole / 1000000);
  ts.tv_nsec = static_cast<long>((whole % 1000000) * 1000);
  // A wait below one microsecond is cut to 0, which would make ppoll return at once and a waiting
  // caller spin.
  if (ts.tv_sec == 0 && ts.tv_nsec == 0) ts.tv_nsec = 1000;
  std::vector<pollfd> fds;
  fds.reserve(readable.size() + writable.size());
  for (int fd : readable) fds.push_back(pollfd{fd, POLLIN, 0});
  for (int fd : writable) fds.push_back(pollfd{fd, POLLOUT, 0});
  // A ready descriptor or a signal ends the wait before until, and the result does not say which.
  ppoll(fds.data(), fds.size(), &ts, nullptr);
}

std::uint64_t LocalTimeOfDayMicros() {
  const std::int64_t ns = RealTimeNanos();
  const time_t t = static_cast<time_t>(ns / 1000000000);
  tm local;
  localtime_r(&t, &local);
  const auto seconds = static_cast<std::uint64_t>((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec);
  // The fraction comes from the same reading as the seconds, so the two agree: 01:00:02.5 gives
  // 3602500000.
  return seconds * 1000000 + static_cast<std::uint64_t>(ns % 1000000000 / 1000);
}

}  // namespace host
