// The host's clocks behind the machine: the wall clock's sleep, and host
// time as the DOS layer reads it.  Real time, as the host keeps it.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

#include "host/wall_clock.h"

namespace {

TEST(WallClockTest, ASleepEndsWhenADescriptorBecomesWritable) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  host::WallClock clock;
  const int none[] = {sv[0]};  // nothing to read on it
  const int out[] = {sv[1]};   // room to write at once
  auto t0 = std::chrono::steady_clock::now();
  clock.Sleep(clock.NowMicros() + 20000000, none, out);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  ::close(sv[0]);
  ::close(sv[1]);
}

TEST(HostTimeTest, ReadsTheHostsClocks) {
  host::HostTime time;
  timespec real, mono;
  ::clock_gettime(CLOCK_REALTIME, &real);
  ::clock_gettime(CLOCK_MONOTONIC, &mono);
  const std::int64_t real_ns = static_cast<std::int64_t>(real.tv_sec) * 1000000000 + real.tv_nsec;
  const std::uint64_t mono_ns =
      static_cast<std::uint64_t>(mono.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(mono.tv_nsec);
  const std::int64_t real_read = time.RealTimeNanos();
  const std::uint64_t mono_read = time.MonotonicNanos();
  // Read after the test's own look, within a minute of it however loaded the
  // machine.
  EXPECT_GE(real_read, real_ns);
  EXPECT_LT(real_read - real_ns, 60LL * 1000000000);
  EXPECT_GE(mono_read, mono_ns);
  EXPECT_LT(mono_read - mono_ns, 60ULL * 1000000000);
}

}  // namespace
