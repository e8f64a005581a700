#pragma once
// The kit's initialisation and the start-up sequence of a door session.

#include <string_view>

namespace session {

// The kit banner: one line of exactly 75 characters.
extern const char kKitBanner[];

// The kit's initialisation: the session-start tick mark, the wiring display
// reads the session through (the key poll, the session view), then
// DoorStartup.
void KitInit();
// The start-up sequence; returns only when the session is ready.
void DoorStartup();
// Clears the local screen, writes the banner, a rule and the message, ends
// the program with exit code 0.
[[noreturn]] void StartupError(std::string_view message);
// (Re)opens and configures the session's port from the records.
void OpenPort();

}  // namespace session
