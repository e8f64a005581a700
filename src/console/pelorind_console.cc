// pelorind-console PATH: the sysop's view of a door that runs with its
// control socket at PATH (DOORPC_CONSOLE=control PATH).

#include <unistd.h>

#include <cstdio>
#include <string>

#include "console/viewer.h"
#include "host/usage.h"

namespace {

// The exit codes named here repeat the values in viewer.h, so a change there has to be made in
// this text too.
constexpr const char* kUsage =
    "Usage: pelorind-console PATH\n"
    "       pelorind-console --help | -h | --version\n"
    "Shows the screen of the door whose control socket is PATH (started with\n"
    "DOORPC_CONSOLE='control PATH') in this terminal, and passes every key to the\n"
    "door as its own terminal would.  Ctrl-] detaches and leaves the door running.\n"
    "A door that is starting is waited for a few seconds.\n"
    "Exit codes: 0 when the door ended or the viewer detached, 64 for a usage\n"
    "error, 69 when no door runs on PATH or the connection was lost.\n";

int Mistake(const std::string& what) { return host::RefuseUsage("pelorind-console", what); }

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  // Arguments are judged in order and nothing is attached until all have passed: "PATH --help"
  // prints the help, while an unknown option before --help is refused first.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return viewer::kExitOk;
    }
    if (a == "--version") {
      std::fputs(host::VersionLine("pelorind-console").c_str(), stdout);
      return viewer::kExitOk;
    }
    // A lone "-" is not an option here; it passes on as a socket path.
    if (a.size() > 1 && a[0] == '-') return Mistake("unknown option '" + a + "'");
    // Refused at once, because an empty path stands for "none given yet" in the tests below.
    if (a.empty()) return Mistake("an empty socket path");
    if (!path.empty()) return Mistake("one socket path, not two ('" + path + "' and '" + a + "')");
    path = a;
  }
  if (path.empty()) return Mistake("no socket path given (the PATH of the door's DOORPC_CONSOLE='control PATH')");
  // Keys, screen and messages each get their own descriptor, so redirecting stderr separates the
  // messages from the drawing.
  return viewer::Attach(path, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
}
