/*
 * Checks and rearranges low descriptor numbers. CheckHandedOver can only ask whether a number is
 * open, so it must run before FillStandardDescriptors, which would make a closed stdin or stdout
 * pass. KeepHigh moves a descriptor out of the low range.
 */
#include "host/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

namespace host {
namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

}  // namespace

int KeepHigh(int fd) {
  if (fd < 0 || fd >= kFirstOwnFd) return fd;
  // Takes the lowest free number from kFirstOwnFd up: 4 becomes 10, or 11 when 10 is in use.
  int high = ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstOwnFd);
  if (high < 0) return fd;
  ::close(fd);
  return high;
}

void KeepHigh(int (&pair)[2]) {
  pair[0] = KeepHigh(pair[0]);
  pair[1] = KeepHigh(pair[1]);
}

std::string CheckHandedOver(const std::map<int, LineSetting>& com) {
  for (const auto& [slot, line] : com) {
    std::string name = "DOORPC_COM" + std::to_string(slot);
    if (line.kind == LineSetting::Kind::kFd && !IsOpen(line.fd))
      return name + ": descriptor " + std::to_string(line.fd) +
             " is not open: the BBS must hand the caller's connection to the door as descriptor " +
             std::to_string(line.fd);
    if (line.kind == LineSetting::Kind::kStdio && (!IsOpen(STDIN_FILENO) || !IsOpen(STDOUT_FILENO)))
      return name + ": stdio: standard input or output is not open";
  }
  return {};
}

void FillStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (IsOpen(fd)) continue;
    // Read and write, so one mode serves 0 as well as 1 and 2.
    int null = ::open("/dev/null", O_RDWR);
    // open gives the lowest free number: fd itself, since those below it are open.
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

}  // namespace host
