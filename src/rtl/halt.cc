/*
 * Ending the program is a thrown ProgramEnd: Halt throws it with code and reason, and RunError
 * logs its line first and then calls Halt. Exit routines wait in one static list that RunExitProcs
 * empties from the back, and EndLine turns code and reason into the closing line.
 */
#include "rtl/halt.h"

#include <utility>
#include <vector>

#include "pc/machine.h"

namespace rtl {
namespace {
struct ExitChain {
  std::vector<std::pair<std::string, std::function<void()>>> procs;  // back is head
};
ExitChain& Chain() {
  static ExitChain c;
  return c;
}
}  // namespace

void Halt(int code, std::string_view why) { throw ProgramEnd{code, std::string(why)}; }

std::string EndLine(int code, std::string_view why) {
  std::string line = "exit " + std::to_string(code) + ": ";
  if (why.empty()) return line + "the program ended";
  // A message of several lines (a start-up message) stays one line here.
  for (char c : why) {
    // The CR becomes the space and the LF is dropped, so "A\r\nB" reads "A B".
    if (c == '\n') continue;
    line += c == '\r' ? ' ' : c;
  }
  return line;
}

void AddExitProc(std::string name, std::function<void()> proc) {
  Chain().procs.emplace_back(std::move(name), std::move(proc));
}

void RunExitProcs() {
  auto& procs = Chain().procs;
  while (!procs.empty()) {
    // Taken off the list before it runs, a routine that throws ProgramEnd is not run again, and
    // one that adds another has that run next.
    auto proc = std::move(procs.back().second);
    procs.pop_back();
    try {
      proc();
    } catch (const ProgramEnd&) {
    }
  }
}

std::vector<std::string> ExitProcNames() {
  std::vector<std::string> names;
  for (auto it = Chain().procs.rbegin(); it != Chain().procs.rend(); ++it) names.push_back(it->first);
  return names;
}

void ResetExitProcs() { Chain().procs.clear(); }

void Diagnostic(std::string_view line) { pc::M().Log(line); }

void RunError(int code, std::string_view what, std::string_view path) {
  std::string line = "Runtime error " + std::to_string(code) + ": " + std::string(what);
  if (!path.empty()) line += " (" + std::string(path) + ")";
  Diagnostic(line);
  // Cutting the prefix leaves "2: what (path)" for code 2.
  Halt(code, "run-time error " + line.substr(std::string_view("Runtime error ").size()));
}

}  // namespace rtl
