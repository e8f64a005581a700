/*
 * Bind and connect share one helper that builds the address and hands it to the system call passed
 * in. A path that fits is used directly; a longer one becomes /proc/self/fd/N/name, through a
 * folder descriptor held open only for that call.
 */
#include "host/unix_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {
namespace {

template <typename Op>
int AtPath(int fd, const std::string& path, Op op) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Strictly less, so that the zeroed array keeps a NUL after the path.
  if (path.size() < sizeof addr.sun_path) {
    std::memcpy(addr.sun_path, path.data(), path.size());
    return op(fd, reinterpret_cast<sockaddr*>(&addr), static_cast<socklen_t>(sizeof addr));
  }
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  const std::string near = "/proc/self/fd/" + std::to_string(dir) + path.substr(slash);
  int r = -1;
  if (near.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
  } else {
    std::memcpy(addr.sun_path, near.data(), near.size());
    r = op(fd, reinterpret_cast<sockaddr*>(&addr), static_cast<socklen_t>(sizeof addr));
  }
  // close may change errno, and the caller needs the one from op or ENAMETOOLONG.
  const int saved = errno;
  ::close(dir);
  errno = saved;
  return r;
}

}  // namespace

int BindUnix(int fd, const std::string& path) {
  return AtPath(fd, path, [](int s, const sockaddr* a, socklen_t n) { return ::bind(s, a, n); });
}

int ConnectUnix(int fd, const std::string& path) {
  return AtPath(fd, path, [](int s, const sockaddr* a, socklen_t n) { return ::connect(s, a, n); });
}

}  // namespace host
