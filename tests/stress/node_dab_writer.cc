// Rewrites Synchronet's ctrl/node.dab as its node programs do, under each
// record's open-file-description write lock, at a given pace, until told
// to stop: the writer of the node store stress run.
//   node_dab_writer DAB NODES RATE_HZ SECONDS
// Node n alternates between two whole states, user n at the main menu over
// SSH and user 100 + n paging over RLogin.  Each rewrite goes in two writes
// with a pause between, the user first: a reader that ignores the lock can
// see user 100 + n at the main menu, a record no node ever held.  Prints the
// number of rewrites made.

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kNodeSize = 15;

std::uint64_t NowNanos() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

void SleepUntil(std::uint64_t t) {
  timespec ts{static_cast<time_t>(t / 1000000000ULL), static_cast<long>(t % 1000000000ULL)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
  }
}

bool Lock(int fd, short type, int node) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(node - 1) * kNodeSize;
  fl.l_len = kNodeSize;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const int fd = ::open(argv[1], O_RDWR);
  const int nodes = std::atoi(argv[2]);
  const long rate = std::atol(argv[3]);
  const double seconds = std::atof(argv[4]);
  if (fd < 0 || nodes < 1 || rate < 1) return 2;
  const std::uint64_t period = 1000000000ULL / static_cast<std::uint64_t>(rate);
  const std::uint64_t end = NowNanos() + static_cast<std::uint64_t>(seconds * 1e9);
  std::uint64_t next = NowNanos();
  long rewrites = 0;
  for (long i = 0; NowNanos() < end; ++i) {
    const int node = static_cast<int>(i % nodes) + 1;
    const bool second = (i / nodes) % 2 == 1;
    const std::uint16_t user = static_cast<std::uint16_t>(second ? 100 + node : node);
    const std::uint8_t action = second ? 23 : 0;             // paging, main menu
    const std::uint16_t connection = second ? 0xFFFE : 0xFFFD;  // RLogin, SSH
    while (!Lock(fd, F_WRLCK, node)) {
    }
    const off_t at = static_cast<off_t>(node - 1) * kNodeSize;
    const std::uint8_t who[2] = {static_cast<std::uint8_t>(user), static_cast<std::uint8_t>(user >> 8)};
    const std::uint8_t rest[5] = {action, 0, 0, static_cast<std::uint8_t>(connection),
                                  static_cast<std::uint8_t>(connection >> 8)};
    // status, errors, action, useron, connection: action and connection
    // after the user, a moment later.
    bool ok = ::pwrite(fd, who, 2, at + 3) == 2;
    SleepUntil(NowNanos() + period / 4);
    ok = ok && ::pwrite(fd, rest, 1, at + 2) == 1 && ::pwrite(fd, rest + 3, 2, at + 5) == 2;
    Lock(fd, F_UNLCK, node);
    if (!ok) return 1;
    ++rewrites;
    next += period;
    SleepUntil(next);
  }
  std::printf("%ld\n", rewrites);
  return 0;
}
