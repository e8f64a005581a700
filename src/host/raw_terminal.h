#pragma once
// A terminal that carries the caller: standard input and output on a
// pseudo-terminal that a BBS made for its door (Synchronet's Standard I/O,
// Mystic, ENiGMA), or a descriptor that is one.  A BBS leaves it in its
// cooked modes, where the caller's keys would wait for Enter and echo over
// the screen; the line puts it in raw mode for the session and gives the
// modes back at every end: the line's close, the program's exit, and a
// signal that kills the program.

#include <memory>
#include <string>

#include "host/stream_line.h"

namespace host {

// A line on in_fd and out_fd, the descriptors the BBS handed over; raw for
// the session where they are a terminal.
std::unique_ptr<StreamLine> HandedOverLine(std::string name, int in_fd, int out_fd,
                                           const StreamLine::Options& options);

}  // namespace host
