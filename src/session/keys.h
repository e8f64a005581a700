#pragma once
// Key input: DoorReadKey (key_poll.h), the door's only input and its
// heartbeat, and the sysop's hot-keys.

#include <cstdint>

#include "display/colour_codes.h"
#include "session/key_poll.h"

namespace session {

// Makes a non-zero value 0 and 0 the value 1.
void Toggle(std::uint8_t& flag);

// DoorReadKey as the pause prompt waits with it: the key, and whether the
// sysop acted in that poll.
display::PolledKey PromptPoll();

}  // namespace session
