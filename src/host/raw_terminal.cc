#include "host/raw_terminal.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace host {
namespace {

// The modes to give back, kept where a signal handler can reach them
// without allocating: a door has one line, on one or two terminals.
struct Saved {
  int fd = -1;
  termios modes{};
};
constexpr int kSlots = 4;
Saved g_saved[kSlots];
volatile sig_atomic_t g_count = 0;

void RestoreAll() {
  for (int i = 0; i < g_count; ++i)
    if (g_saved[i].fd >= 0) ::tcsetattr(g_saved[i].fd, TCSANOW, &g_saved[i].modes);
}

void Forget(int fd) {
  for (int i = 0; i < g_count; ++i)
    if (g_saved[i].fd == fd) g_saved[i].fd = -1;
}

// A signal that would end the program without its orderly end: the modes
// first, then the signal's own default action.
void OnFatalSignal(int sig) {
  RestoreAll();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void InstallOnce() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit(RestoreAll);
  for (int sig : {SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
    struct sigaction old {};
    // A handler someone else installed (a sanitizer's) is left in place.
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO)) continue;
    struct sigaction act {};
    act.sa_handler = OnFatalSignal;
    sigemptyset(&act.sa_mask);
    act.sa_flags = static_cast<int>(SA_RESETHAND);  // an unsigned bit in a signed field
    ::sigaction(sig, &act, nullptr);
  }
}

// Raw mode on fd's terminal, the old modes kept; false when it is none.
bool MakeRaw(int fd) {
  termios t;
  if (!::isatty(fd) || ::tcgetattr(fd, &t) != 0) return false;
  for (int i = 0; i < g_count; ++i)
    if (g_saved[i].fd == fd) return true;
  if (g_count >= kSlots) return false;
  InstallOnce();
  g_saved[g_count].modes = t;
  g_saved[g_count].fd = fd;
  g_count = g_count + 1;
  ::cfmakeraw(&t);
  // With O_NONBLOCK, VMIN 1 makes an empty read EAGAIN; VMIN 0 would read as
  // an end of file.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  ::tcsetattr(fd, TCSANOW, &t);
  return true;
}

bool SameTerminal(int a, int b) {
  struct stat sa, sb;
  return a == b || (::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev && S_ISCHR(sa.st_mode));
}

void Restore(int fd) {
  for (int i = 0; i < g_count; ++i)
    if (g_saved[i].fd == fd) ::tcsetattr(fd, TCSANOW, &g_saved[i].modes);
  Forget(fd);
}

class RawTerminalLine : public StreamLine {
 public:
  RawTerminalLine(std::string name, int in_fd, int out_fd, const Options& options, int raw_in, int raw_out)
      : StreamLine(std::move(name), in_fd, out_fd, options), raw_in_(raw_in), raw_out_(raw_out) {}
  ~RawTerminalLine() override { GiveBack(); }
  void Close() override {
    StreamLine::Close();
    GiveBack();
  }

 private:
  void GiveBack() {
    if (raw_in_ >= 0) Restore(raw_in_);
    if (raw_out_ >= 0) Restore(raw_out_);
    raw_in_ = raw_out_ = -1;
  }
  int raw_in_, raw_out_;
};

}  // namespace

std::unique_ptr<StreamLine> HandedOverLine(std::string name, int in_fd, int out_fd,
                                           const StreamLine::Options& options) {
  int raw_in = MakeRaw(in_fd) ? in_fd : -1;
  int raw_out = !SameTerminal(in_fd, out_fd) && MakeRaw(out_fd) ? out_fd : -1;
  if (raw_in < 0 && raw_out < 0) return std::make_unique<StreamLine>(std::move(name), in_fd, out_fd, options);
  return std::make_unique<RawTerminalLine>(std::move(name), in_fd, out_fd, options, raw_in, raw_out);
}

}  // namespace host
