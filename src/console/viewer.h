#pragma once
// The sysop's viewer: attaches to a door's control socket, shows the door's
// screen in this terminal and passes the sysop's keys to the door, as the
// door's own terminal console does (the same drawing and key decoding).

#include <string>

namespace viewer {

// Exit codes of the viewer.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 64;
inline constexpr int kExitUnavailable = 69;  // no door there, the terminal cannot be had, the door went away

// How long the viewer waits for a door's socket that is not there yet.
inline constexpr unsigned kAppearWaitMs = 3000;

// The key that detaches the viewer and leaves the door running: Ctrl-], as
// telnet clients use it.
inline constexpr unsigned char kDetachChar = 0x1D;

// Attaches to the door whose control socket is socket_path and runs until
// the door ends, the sysop detaches or the connection is lost.  Keys are
// read from in_fd and the screen is drawn on out_fd; what the viewer has to
// say goes to err_fd.  Returns the viewer's exit code.
int Attach(const std::string& socket_path, int in_fd, int out_fd, int err_fd);

}  // namespace viewer
