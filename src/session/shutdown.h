#pragma once
// The orderly end of a door session.

namespace session {

// Capture file closed, time left stored, door record written back, output
// drained, port closed.  Does not end the program.
void DoorShutdown();

}  // namespace session
