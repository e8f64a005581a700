// pelorind-console PATH: the sysop's view of a door that runs with its
// control socket at PATH (DOORPC_CONSOLE=control PATH).

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "console/viewer.h"

namespace {

constexpr const char* kUsage =
    "usage: pelorind-console PATH\n"
    "Shows the screen of the door whose control socket is PATH (started with\n"
    "DOORPC_CONSOLE='control PATH') in this terminal, and passes every key to the\n"
    "door as its own terminal would.  Ctrl-] detaches and leaves the door running.\n"
    "Exit codes: 0 when the door ended or the viewer detached, 64 for a usage\n"
    "error, 69 when no door runs on PATH or the connection was lost.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return viewer::kExitOk;
  }
  if (argc != 2 || argv[1][0] == '\0' || (argv[1][0] == '-' && argv[1][1] != '\0')) {
    std::fputs(kUsage, stderr);
    return viewer::kExitUsage;
  }
  return viewer::Attach(argv[1], STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
}
