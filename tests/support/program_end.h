#pragma once
// Running code that may end the program.

#include "rtl/halt.h"

namespace testing_support {

// Runs f; the exit code it ended the program with, or -1 when it returned.
template <typename F>
int ExitCodeOf(F&& f) {
  try {
    f();
  } catch (const rtl::ProgramEnd& end) {
    return end.code;
  }
  return -1;
}

// Runs f; how it ended the program (code -1 when it returned).
template <typename F>
rtl::ProgramEnd EndOf(F&& f) {
  try {
    f();
  } catch (const rtl::ProgramEnd& end) {
    return end;
  }
  return {-1, {}};
}

}  // namespace testing_support
