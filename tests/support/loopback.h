#pragma once

#include <string>
// TCP on 127.0.0.1 for tests and benchmarks that play the caller or the BBS.

namespace testing_support {

// A socket listening on a port the kernel picks; that port goes to `port`.
// -1 when it cannot be had.
int ListenLoopback(int& port, int backlog = 4);
// A connection to 127.0.0.1:port with Nagle off (a caller's keys go at
// once); -1 when nothing answers.
int DialLoopback(int port);

// Appends what a descriptor (a socket or a pipe) holds, waiting up to ms for
// it; false only at the end of the stream or on an error.
bool ReadSome(int fd, std::string& into, int ms);

}  // namespace testing_support
