#pragma once
// The key poll as the loops that wait with it see it (the door's wait, the
// sysop chat): DoorReadKey and the flags each poll leaves.  The hot-keys
// behind it are keys.h's; the chat, which one of them runs, polls through
// this header alone.

#include <array>
#include <cstddef>
#include <cstdint>

namespace session {

enum CursorKey : std::size_t { kCursorUp, kCursorDown, kCursorLeft, kCursorRight, kCursorEnd, kCursorHome };

struct KeyState {
  std::array<std::uint8_t, 6> CursorKeys{};  // Up, Down, Left, Right, End, Home
  bool LastKeyLocal = false;
  // Cleared by every poll, set when it ran the chat or sent a macro: the
  // pause prompt ends on it.
  bool SysopActed = false;
  bool ChatActive = false;
};
KeyState& Keys();

// One non-blocking poll: carrier, the caller's character, the local key, the
// sysop's hot-keys, then the time supervision.  Returns the character, or 0.
// May end the program.
std::uint8_t DoorReadKey();

}  // namespace session
