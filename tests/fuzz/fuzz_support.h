#pragma once
// What every fuzz target shares: a scratch folder of its own, a machine at
// program start with every module reset, a stand-in serial line, and the
// door's way of ending (Halt is an orderly end, not a crash).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "display/colour_codes.h"
#include "pc/machine.h"
#include "rtl/halt.h"

namespace fuzz {

// A folder of this process's own, made on first use and removed at exit.
const std::string& Scratch();
// Writes bytes to a host file, replacing it (folders must exist).
void WriteFile(const std::string& path, std::string_view bytes);

// Powers on a fresh machine with a manual clock and brings every module back
// to program start, as main does before the kit: heap, exit chain, port
// table, kit, keys, node activity, output, video writer, door state.  The
// diagnostics are swallowed; the serial table keeps its no-driver stubs.
pc::Machine& FreshMachine(pc::MachineConfig config = {});

// Replaces the driver stubs with a line that always has carrier, takes every
// byte (see Sent) and never has input.
void InstallFakePort();
// What the session queued for the caller since FreshMachine.
const std::string& Sent();

// A pause prompt's key poll that answers Space on every second poll, so a
// 01h in the text costs two polls instead of a hang.
display::PolledKey SpaceEverySecondPoll();

// Runs f as main runs the door: a ProgramEnd ends it, then the exit
// procedures run.  Returns the exit code, or -1 when f returned.
template <typename F>
int RunProgram(F&& f) {
  int code = -1;
  try {
    f();
  } catch (const rtl::ProgramEnd& end) {
    code = end.code;
  }
  rtl::RunExitProcs();
  return code;
}

// An invariant of the code under test does not hold: prints it and aborts,
// which libFuzzer records as a crash with this input.
[[noreturn]] void Fail(const char* what);
inline void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

}  // namespace fuzz
