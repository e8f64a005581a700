#pragma once
// Program ends.  Halt does not return: it throws ProgramEnd, which only main
// (and tests) catch; main then runs the exit procedures, the last added first.

#include <functional>
#include <string>
#include <string_view>

namespace rtl {

struct ProgramEnd {
  int code;
  std::string why;  // in words, for the line every end leaves on the diagnostics
};

// Ends the program with the exit code; why says, in words a sysop reads in
// the log afterwards, what ended it.
[[noreturn]] void Halt(int code, std::string_view why = {});
// The diagnostics line an end of the program leaves: "exit N: why".
std::string EndLine(int code, std::string_view why);

// Adds a routine at the head of the exit chain.  Routines run once each, the
// last added first, when RunExitProcs is called at the program's end.
void AddExitProc(std::string name, std::function<void()> proc);
// Runs and empties the chain.  A routine that itself halts ends only itself;
// the rest of the chain still runs.
void RunExitProcs();
// Names of the routines in the chain, head first (for tests).
std::vector<std::string> ExitProcNames();
void ResetExitProcs();

// One line on the diagnostics: stderr, or the log file the machine was
// wired with.
void Diagnostic(std::string_view line);

// A fatal I/O (or run-time) error: one line "Runtime error N: what (path)" on
// the diagnostics, then Halt(N).
[[noreturn]] void RunError(int code, std::string_view what, std::string_view path = {});

// The run-time's error numbers.
namespace ioerr {
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kAccessDenied = 5;
inline constexpr int kInvalidHandle = 6;
inline constexpr int kReadPastEnd = 100;
inline constexpr int kDiskWrite = 101;
inline constexpr int kFileNotOpen = 103;
inline constexpr int kInvalidNumber = 106;
inline constexpr int kHeapOverflow = 203;
}  // namespace ioerr

}  // namespace rtl
