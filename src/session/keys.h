#pragma once
// Key input: DoorReadKey, the door's only input and its heartbeat, and the
// sysop's hot-keys.

#include <array>
#include <cstdint>

namespace session {

enum CursorKey : std::size_t { kCursorUp, kCursorDown, kCursorLeft, kCursorRight, kCursorEnd, kCursorHome };

struct KeyState {
  std::array<std::uint8_t, 6> CursorKeys{};  // Up, Down, Left, Right, End, Home
  bool LastKeyLocal = false;
  bool ChatActive = false;
};
KeyState& Keys();

// One non-blocking poll: carrier, the caller's character, the local key, the
// sysop's hot-keys, then the time supervision.  Returns the character, or 0.
// May end the program.
std::uint8_t DoorReadKey();
// Makes a non-zero value 0 and 0 the value 1.
void Toggle(std::uint8_t& flag);

}  // namespace session
