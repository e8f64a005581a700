/*
 * Turns the first end signal into an orderly end of the session. The handler stores the number and
 * writes a byte to a pipe that wakes a sleeping wait; Pump does the rest outside the handler, once
 * per EndSignals object. Signal and pipe are shared by the whole process.
 */
#include "host/end_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstring>
#include <string>

#include "host/descriptors.h"
#include "host/diagnostics.h"
#include "host/stream_line.h"

namespace host {
namespace {

volatile sig_atomic_t g_signal = 0;
int g_pipe[2] = {-1, -1};

void OnEndSignal(int sig) {
  int saved = errno;
  if (!g_signal) g_signal = sig;
  if (g_pipe[1] >= 0) (void)!::write(g_pipe[1], "s", 1);
  errno = saved;
}

void Drain() {
  char buf[64];
  while (g_pipe[0] >= 0 && ::read(g_pipe[0], buf, sizeof buf) > 0) {
  }
}

}  // namespace

int EndSignal() { return g_signal; }
int EndSignalFd() { return g_pipe[0]; }
void ResetEndSignal() {
  Drain();
  g_signal = 0;
}

EndSignals::~EndSignals() = default;

void EndSignals::Install() {
  // Non-blocking, so the handler cannot stall on a full pipe and Drain stops once it is empty.
  if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
  KeepHigh(g_pipe);
  struct sigaction act {};
  act.sa_handler = OnEndSignal;
  sigemptyset(&act.sa_mask);
  act.sa_flags = SA_RESTART;
  for (int sig : {SIGHUP, SIGTERM, SIGINT}) ::sigaction(sig, &act, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

void EndSignals::Pump(pc::Machine& m) {
  if (!g_signal) return;
  // Drained even when the work is done: a repeated signal's byte would otherwise leave the pipe
  // readable and keep ending pauses early.
  Drain();
  if (done_) return;
  done_ = true;
  std::string name = sigabbrev_np(g_signal) ? std::string("SIG") + sigabbrev_np(g_signal) : "a signal";
  Diag().Line(name + ": ending the session");
  for (StreamLine* line : lines_) line->DropCarrier(name);
  m.RequestEnd();
}

void EndSignals::WakeFds(std::vector<int>& fds) const {
  if (g_pipe[0] >= 0) fds.push_back(g_pipe[0]);
}

}  // namespace host
