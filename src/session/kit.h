#pragma once
// The door kit's own state for the one session of this run, and its start-up
// and shutdown.

#include <cstdint>
#include <string_view>

#include "rtl/short_string.h"

namespace session {

struct KitState {
  std::uint8_t NodeNumber = 0;
  rtl::ShortString<80> SystemDir;
  std::uint8_t PortSlot = 0;
  std::uint16_t PortError = 0;
};
KitState& Kit();
// Back to the state of a fresh program (tests); also resets the output and
// clock state the kit sets up.
void ResetKit();

// The kit banner: one line of exactly 75 characters.
extern const char kKitBanner[];

// The kit's initialisation: the session-start tick mark, then DoorStartup.
void KitInit();
// The start-up sequence; returns only when the session is ready.
void DoorStartup();
// Clears the local screen, writes the banner, a rule and the message, ends
// the program with exit code 0.
[[noreturn]] void StartupError(std::string_view message);
// (Re)opens and configures the session's port from the records.
void OpenPort();
// The orderly end of a session: capture file closed, time left stored, door
// record written back, output drained, port closed.  Does not end the program.
void DoorShutdown();

// Paths built from the records; the kit writes every fixed name part in
// upper case.
rtl::Str DoorRecordPath();
rtl::Str NodeStatusPath(int node);

}  // namespace session
