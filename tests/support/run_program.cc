#include "support/run_program.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "host/wall_clock.h"
#include "support/temp_dir.h"

namespace testing_support {

double Now() { return static_cast<double>(host::MonotonicNanos()) / 1e9; }

Result RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  TempDir tmp;
  std::string out_path = tmp / "out", err_path = tmp / "err";
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> av;
    for (auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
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
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = ReadFile(out_path);
  r.err = ReadFile(err_path);
  return r;
}

}  // namespace testing_support
