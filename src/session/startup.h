#pragma once
// The kit's initialisation and the start-up sequence of a door session.

#include <cstdint>
#include <optional>
#include <string>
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

// The port the records give a remote session, read as start-up will read
// them (node number, SYSTEM, CONFIG.n, VHDOOR.n), so that the wiring can
// check its UART against it before the caller is let in.  base and irq are
// 0 where the record leaves the driver's default.  Nothing for a local
// session or records that are not there (start-up then says so itself); a
// record that is there and cannot be read ends the program as it would.
struct RecordedPort {
  std::uint8_t com = 0;  // 1 = COM1
  std::uint16_t base = 0;
  std::uint8_t irq = 0;
  std::string config;  // the record's name, CONFIG.n
};
std::optional<RecordedPort> RecordedSessionPort();

}  // namespace session
