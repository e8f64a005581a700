#pragma once
// The descriptors a BBS hands the door, and the door's own.  A BBS hands a
// caller's connection over as a low number (3, 5, 7); a descriptor the BBS
// never opened must not turn out to be one the door made for itself, so the
// handed-over ones are checked before the door opens anything, and the door
// keeps its own above the numbers a BBS uses.

#include <cerrno>
#include <map>
#include <string>

#include "host/settings.h"

namespace host {

// A non-blocking read or write that found nothing to do (POSIX lets the two
// numbers differ; on Linux they are one).
inline bool WouldBlock(int err) {
#if EWOULDBLOCK != EAGAIN
  return err == EAGAIN || err == EWOULDBLOCK;
#else
  return err == EAGAIN;
#endif
}

// The lowest number the door gives a descriptor it keeps.
inline constexpr int kFirstOwnFd = 10;

// fd moved to kFirstOwnFd or above, close-on-exec, the original closed; fd
// itself when it already is there (or cannot be moved).  -1 stays -1.
int KeepHigh(int fd);
void KeepHigh(int (&pair)[2]);

// Every descriptor the line settings say the BBS handed over (fd N; stdin
// and stdout for stdio) is open.  Empty, or why not in words a sysop can act
// on, naming the variable.  Call it before the program opens anything.
std::string CheckHandedOver(const std::map<int, LineSetting>& com);

// stdin, stdout and stderr that the BBS left closed are put on /dev/null, so
// that no file the door opens later becomes one of them (a diagnostic on a
// closed stderr would otherwise land in a record file).
void FillStandardDescriptors();

}  // namespace host
