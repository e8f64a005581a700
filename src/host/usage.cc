#include "host/usage.h"

namespace host {

std::string UsageText() {
  return R"(Usage: pelorind NODE
       pelorind --dropfile PATH [--line SETTING] [NODE]
       pelorind --help | --version

A door for a multi-node BBS: shows the caller a live table of who is on each
node, and returns to the BBS on a key.  The BBS starts it with the node number,
in the folder that holds the door's list files pelorind.cnf and Pelorind.Nde.

  NODE   the node number, 1 to 255 (decimal, or hexadecimal after "$")

A BBS of today (Synchronet, Mystic, ENiGMA, WWIV) starts it from a drop file:
  --dropfile PATH    DOOR32.SYS or DOOR.SYS (either name, either case), read
                     instead of the BBS's records; the sysop's settings are
                     pelorind.ini in the door's folder (defaults without it)
  --line SETTING     the caller's line, any value DOORPC_COM1 takes; wins
                     over what the drop file says (also --line=SETTING)
  NODE               with --dropfile: must be the drop file's node

Environment:
  SYSTEM             the BBS folder that holds CONFIG.n, as a DOS path
                     (C:\BBS), with or without a trailing backslash

The PC the door runs on (each malformed value ends it with exit code 64):
  DOORPC_COM1 ... DOORPC_COM8
                     the line behind that COM port's UART:
                       listen HOST:PORT | connect HOST:PORT | fd N | stdio |
                       tty PATH, then optional words telnet, utf8,
                       chip=16550A|16550|16450|8250B, base=HEX, irq=N
                     (unset: no UART in that slot)
  DOORPC_CONSOLE     tty | control PATH [wait] | headless
                     (default: tty when stdin and stdout are a terminal that
                     no line uses, else headless)
  DOORPC_DRIVE_A ... DOORPC_DRIVE_Z
                     the host folder of that DOS drive (must exist)
  DOORPC_CLOCK       start=HH:MM:SS and/or speed=N (default: real time)
  DOORPC_ROWS        text rows: 25, 43 (EGA, VGA, MCGA) or 50 (VGA, MCGA)
                     (default: 25)
  DOORPC_LOG         a file the diagnostics are appended to, one time-stamped
                     line each (default: stderr)
  DOORPC_VIDEO       vga | ega | mcga | cga | mono (default: vga)

Exit codes: 0 every orderly end (start-up failures included, a bad drop file
among them), 1 Pelorind.Nde missing, 2..203 the run-time's I/O or run-time
error number, 64 a malformed setting or command line, 69 wiring that cannot be
set up.  Every end writes one line to the diagnostics saying why.

The sysop's manual: share/doc/pelorind/docs/manual.md where the door is installed,
or docs/manual.md in its source.
)";
}

std::string VersionText() {
  return std::string("pelorind ") + kVersion + "\n";
}

std::string InfoRequest(const std::vector<std::string>& args) {
  if (args.empty()) return {};
  if (args[0] == "--help") return UsageText();
  if (args[0] == "--version") return VersionText();
  return {};
}

std::string InfoRequest(int argc, char** argv) {
  return InfoRequest(argc > 1 ? std::vector<std::string>{argv[1]} : std::vector<std::string>{});
}

}  // namespace host
