#pragma once
// Running a helper program (tmux, a shell) from a test.

#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

struct Result {
  int status = -1;  // exit code, or -1 when it did not exit normally
  std::string out, err;
};

// Runs a program with stdin, stdout and stderr away from any terminal;
// env entries (NAME=VALUE) are added to the test's environment.
Result RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

// Starts a program as a BBS starts a door and returns at once: in cwd, with
// exactly the environment env, stdin and stdout on /dev/null, stderr to
// stderr_path (empty: /dev/null).  The child's pid, or -1.
pid_t StartProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& cwd, const std::string& stderr_path = "");

// Seconds on the monotonic clock.
double Now();

// The CPU time a process has run (ns, from the scheduler's own account, finer
// than the tick counts of /proc/PID/stat) and how often it went to sleep and
// woke.
struct CpuSample {
  double cpu_ns = 0, switches = 0;
};
CpuSample SampleCpu(pid_t pid);

}  // namespace testing_support
