#pragma once
// Builds the machine of this process from the DOORPC_* settings and the
// program's environment, and tears it down at the end.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/end_signals.h"
#include "host/settings.h"
#include "host/stream_line.h"
#include "pc/machine.h"

namespace host {

// How the program ends when the machine cannot be wired (sysexits.h's
// EX_USAGE and EX_UNAVAILABLE).
inline constexpr int kExitMalformedSetting = 64;
inline constexpr int kExitCannotWire = 69;  // a port that cannot be bound, a host that refuses

// The port the door's records say the session uses: a UART wired at another
// base or IRQ would never answer the driver.  base and irq are 0 where the
// record leaves the default of the slot.
struct RecordedPort {
  int slot = 0;  // 1 = COM1
  std::uint16_t base = 0;
  std::uint8_t irq = 0;
  std::string record;  // its name, for the message
};
// Read once the machine's drives and environment are there, before any line
// is opened (a listen waits for its caller); nothing when there is no such
// port to check.
using RecordedPortReader = std::function<std::optional<RecordedPort>()>;

// The base= or irq= of a slot's line that cannot be the recorded port's, as
// a sysop is told it; empty when they can.
std::string PortMismatch(const LineSetting& line, const RecordedPort& recorded);

struct Wired {
  std::unique_ptr<pc::Console> console;
  std::unique_ptr<EndSignals> signals;
  std::vector<std::unique_ptr<StreamLine>> lines;  // behind the UARTs of the COM slots
  std::vector<std::uint16_t> com_bases;             // where those UARTs are
  int exit_code = 0;       // non-zero: the wiring failed, end with this code
  std::string error;       // why
};

// Powers the machine on.  environment is NAME=VALUE strings; args are the
// program's arguments without its name.
Wired WireMachine(const std::vector<std::string>& environment, const std::vector<std::string>& args,
                  const RecordedPortReader& recorded = {});
// Delivers what the lines hold and closes them, shows the final screen and
// gives the terminal back.
void Unwire(Wired& w, int code);

// WireMachine from this process: its environment and argv[1] on.  When the
// wiring fails, the error is on stderr and the machine is unwired again, so
// the caller only returns exit_code.
Wired WireProcess(int argc, char** argv);
// The same for an environment and arguments of the caller's choosing (a
// drop-file launch wires what it made of them).
Wired WireProcess(const std::vector<std::string>& environment, const std::vector<std::string>& args,
                  const RecordedPortReader& recorded = {});

// A malformed command line found before anything is wired: said on stderr
// and in DOORPC_LOG, as a malformed setting is.  Returns the exit code, 64.
int RefuseMalformed(const std::vector<std::string>& environment, const std::string& why);

// Says a line of text (code page 437) to the caller on every wired line,
// ahead of whatever the UART sends; it goes out when the lines close.
void TellCaller(Wired& w, std::string_view cp437_line);

}  // namespace host
