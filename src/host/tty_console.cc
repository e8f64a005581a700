#include "host/tty_console.h"

#include "host/diagnostics.h"

namespace host {

TtyConsole::~TtyConsole() {
  GiveBack();
  ReleaseDiagnostics();
}

void TtyConsole::ReleaseDiagnostics() {
  if (holding_) Diag().HoldStderr(false);
  holding_ = false;
}

std::string TtyConsole::Open(int in_fd, int out_fd) {
  if (std::string err = screen_.Open(in_fd, out_fd); !err.empty()) return err;
  // exit() while the screen is up: the terminal first, then what was held.
  screen_.SetExitHook([this] { ReleaseDiagnostics(); });
  drawn_ = false;
  Diag().HoldStderr(true);
  holding_ = true;
  return {};
}

void TtyConsole::GiveBack() { screen_.GiveBack(); }

void TtyConsole::WakeFds(std::vector<int>& fds) const {
  if (!screen_.is_open()) return;
  screen_.WakeFds(fds);
  timer_.WakeFds(fds);
}

void TtyConsole::Beep() { screen_.Beep(); }

void TtyConsole::Pump(pc::Machine& m) { PumpAt(m, MonotonicNanos()); }

void TtyConsole::PumpAt(pc::Machine& m, std::uint64_t now_ns) {
  if (!screen_.is_open()) return;
  timer_.Expire(now_ns);
  keys_.clear();
  screen_.ReadKeys(now_ns / 1000000, keys_);
  for (const pc::Key& k : keys_)
    if (!m.keyboard.Push(k)) screen_.Beep();  // the BIOS buffer is full: the PC beeps and drops the key
  if (auto due = screen_.KeyDeadlineMs()) timer_.Arm(*due * 1000000);
  if (!drawn_ || screen_.needs_repaint() || now_ns - last_draw_ns_ >= kFrameNs) Draw(m, now_ns);
  else timer_.Arm(last_draw_ns_ + kFrameNs);  // so that a long pause still shows the change
}

void TtyConsole::Draw(pc::Machine& m, std::uint64_t now_ns) {
  drawn_ = true;
  last_draw_ns_ = now_ns;
  CaptureFrame(m, frame_);
  screen_.Draw(frame_);
}

void TtyConsole::ProgramEnded(pc::Machine& m, int /*code*/) {
  if (!screen_.is_open()) return;
  CaptureFrame(m, frame_);
  screen_.End(frame_);
  ReleaseDiagnostics();
}

}  // namespace host
