/*
 * Builds the texts the command line can be answered with and picks out options the door does not
 * take. InfoRequest looks at the first argument alone, while UnknownOption walks the words until
 * one is wrong; both return an empty string when there is nothing to say. The two Refuse functions
 * put a complaint on stderr and return the exit code, leaving it to the caller to end the program.
 * No state is kept between calls.
 */
#include "host/usage.h"

#include <cstdio>

namespace host {

// The options are written out by hand here, while UnknownOption checks against kValueOptions, so a
// new option has to go in both. The text ends with its own newline.
std::string UsageText() {
  return R"(Usage: pelorind NODE
       pelorind --dropfile PATH [--line SETTING] [--nodes KIND:WHERE]
                [--mqtt HOST:PORT/SYSID] [NODE]
       pelorind --help | -h | --version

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
  --nodes KIND:WHERE that BBS's own nodes in the table, from its own record
                     of who is online: synchronet:DIR (the folder of ctrl/
                     and data/), mystic:DATADIR, wwiv:DIR or enigma:URL (the
                     BBS's web address; also --nodes=KIND:WHERE)
  --mqtt HOST:PORT/SYSID
                     a Synchronet BBS's MQTT broker: node changes show as
                     they happen (user name, password file and TLS CA file
                     in pelorind.ini)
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
error number, 64 a malformed setting or command line (an option the door does
not take among them), 69 wiring that cannot be set up.  Every end writes one
line to the diagnostics saying why.

The sysop's manual: share/doc/pelorind/docs/manual.md where the door is installed,
or docs/manual.md in its source.
)";
}

std::string VersionText() { return VersionLine("pelorind"); }

// With the arguments 1 --help the result is empty, since only args[0] is compared.
std::string InfoRequest(const std::vector<std::string>& args) {
  if (args.empty()) return {};
  if (args[0] == "--help" || args[0] == "-h") return UsageText();
  if (args[0] == "--version") return VersionText();
  return {};
}

// argv[0] is the program's name, so the first argument is argv[1]; an argc of 0 or 1 gives an
// empty list.
std::string InfoRequest(int argc, char** argv) {
  return InfoRequest(argc > 1 ? std::vector<std::string>{argv[1]} : std::vector<std::string>{});
}

std::string UnknownOption(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" is too short to count and "-1" is ruled out by its digit, but "--" counts and is
    // refused as unknown.
    const bool option_shaped = a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9');
    if (!option_shaped || a == "--help" || a == "-h" || a == "--version") continue;
    // "--line=stdio" gives "--line"; without an equals sign find returns npos and the whole word
    // is kept. "--help=x" passes the exact comparisons above and is refused here.
    const std::string name = a.substr(0, a.find('='));
    bool known = false;
    for (const char* o : kValueOptions) known = known || name == o;
    if (!known) return UsageMistake("pelorind", "unknown option '" + name + "'");
    // No equals sign was cut off, so the next word is the value: in "--line -x" the "-x" is not
    // judged. When the option is the last word, the loop simply ends.
    if (name == a) ++i;  // its value follows, whatever it looks like
  }
  return {};
}

int RefuseUnknownOption(int argc, char** argv) {
  // With argc 0 there is no program name to step over, and both ends are argv, which makes an
  // empty list.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string why = UnknownOption(args);
  if (why.empty()) return 0;
  // fputs adds no newline; the message brings its own.
  std::fputs(why.c_str(), stderr);
  return 64;
}

std::string UsageMistake(const std::string& program, const std::string& what) {
  return program + ": " + what + "\nTry '" + program + " --help' for more information.\n";
}

// Prints without ending the program, so the caller must return or exit with the 64 itself.
int RefuseUsage(const std::string& program, const std::string& what) {
  std::fputs(UsageMistake(program, what).c_str(), stderr);
  return 64;
}

// "pelorind" gives "pelorind 1.2"; any other name is followed by the package in brackets, as in
// "NAME (pelorind) 1.2".
std::string VersionLine(const std::string& program) {
  return program + (program == "pelorind" ? std::string() : std::string(" (pelorind)")) + " " + kVersion + "\n";
}

}  // namespace host
