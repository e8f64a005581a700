/*
 * Runs helper programs by fork and exec, and reads a process's CPU use from /proc. RunProgram
 * waits for its child and collects the output, while StartProgram returns at once and leaves the
 * caller to wait for the pid.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "host/wall_clock.h"
#include "support/temp_dir.h"

namespace testing_support {

double Now() { return static_cast<double>(host::MonotonicNanos()) / 1e9; }

Result RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  TempDir tmp;
  // Files take any amount of output while the parent only waits; a full pipe would block the child
  // and hang both.
  std::string out_path = tmp / "out", err_path = tmp / "err";
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> av;
    for (auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    // putenv keeps the pointer and makes no copy, so env must live until the exec. It runs in the
    // child, so the test's own environment stays unchanged.
    for (auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execvp(av[0], av.data());
    ::_exit(127);
  }
  Result r;
  int st = 0;
  ::waitpid(pid, &st, 0);
  // A child killed by a signal gives -1, and 127 can also mean that the program could not be
  // started.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = ReadFile(out_path);
  r.err = ReadFile(err_path);
  return r;
}

// execve does not search PATH as RunProgram's execvp does, so argv[0] must be a path.
pid_t StartProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& cwd, const std::string& stderr_path) {
  // Everything the child needs is built before the fork.
  std::vector<std::string> args = argv, vars = env;
  std::vector<char*> av, ev;
  // These pointers lead into the copies' own strings, so args and vars must not change before the
  // exec.
  for (auto& a : args) av.push_back(a.data());
  av.push_back(nullptr);
  for (auto& e : vars) ev.push_back(e.data());
  ev.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_RDWR);
    int err = stderr_path.empty() ? devnull : ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(err, 2);
    // A code apart from 127 tells a bad folder from a failed exec.
    if (::chdir(cwd.c_str()) != 0) ::_exit(120);
    ::execve(av[0], av.data(), ev.data());
    ::_exit(127);
  }
  return pid;
}

// If the process is gone its files do not open and the counts stay 0.
CpuSample SampleCpu(pid_t pid) {
  CpuSample c;
  std::string p = "/proc/" + std::to_string(pid);
  if (FILE* f = std::fopen((p + "/schedstat").c_str(), "r")) {
    if (std::fscanf(f, "%lf", &c.cpu_ns) != 1) c.cpu_ns = 0;
    std::fclose(f);
  }
  if (FILE* f = std::fopen((p + "/status").c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      double v;
      // sscanf matches from the start of the line, so this pattern passes over the nonvoluntary
      // line and neither is counted twice. Counts of 5 and 2 add up to 7.
      if (std::sscanf(line, "voluntary_ctxt_switches: %lf", &v) == 1) c.switches += v;
      if (std::sscanf(line, "nonvoluntary_ctxt_switches: %lf", &v) == 1) c.switches += v;
    }
    std::fclose(f);
  }
  return c;
}

}  // namespace testing_support
