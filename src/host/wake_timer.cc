/*
 * Keeps one kernel timer set to the earliest wake asked for, with due_ns_ as the record of it.
 * Until Expire clears a wake that is due, Arm accepts only an earlier one.
 */
#include "host/wake_timer.h"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include "host/descriptors.h"

namespace host {

WakeTimer::WakeTimer() : fd_(KeepHigh(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC))) {}

WakeTimer::~WakeTimer() {
  if (fd_ >= 0) ::close(fd_);
}

void WakeTimer::Arm(std::uint64_t due_ns) {
  // With 500 set, 700 is ignored and 300 replaces it.
  if (fd_ < 0 || due_ns == 0 || (due_ns_ != 0 && due_ns_ <= due_ns)) return;
  itimerspec when{};
  when.it_value.tv_sec = static_cast<time_t>(due_ns / 1000000000ULL);
  when.it_value.tv_nsec = static_cast<long>(due_ns % 1000000000ULL);
  if (::timerfd_settime(fd_, TFD_TIMER_ABSTIME, &when, nullptr) == 0) due_ns_ = due_ns;
}

void WakeTimer::Expire(std::uint64_t now_ns) {
  if (due_ns_ == 0 || now_ns < due_ns_) return;
  // The descriptor is non-blocking, so reading before the timer has fired does not hang.
  std::uint64_t expirations;
  (void)!::read(fd_, &expirations, sizeof expirations);
  // Disarm as well: a test's made-up time may be ahead of the host's.
  itimerspec off{};
  ::timerfd_settime(fd_, 0, &off, nullptr);
  due_ns_ = 0;
}

void WakeTimer::WakeFds(std::vector<int>& fds) const {
  if (fd_ >= 0 && due_ns_ != 0) fds.push_back(fd_);
}

}  // namespace host

