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
  // The machine is about to sleep: what the door wrote since the last pump
  // must not wait for the sleep to end (a long pause still shows it).
  if (machine_ && pc::HasMachine() && machine_ == &pc::M() && drawn_ && ScreenDiffers(*machine_, drawn_frame_))
    timer_.Arm(last_draw_ns_ + kFrameNs);
  timer_.WakeFds(fds);
}

void TtyConsole::Beep() { screen_.Beep(); }

void TtyConsole::Pump(pc::Machine& m) { PumpAt(m, MonotonicNanos()); }

void TtyConsole::PumpAt(pc::Machine& m, std::uint64_t now_ns) {
  if (!screen_.is_open()) return;
  machine_ = &m;
  timer_.Expire(now_ns);
  keys_.clear();
  screen_.ReadKeys(now_ns / 1000000, keys_);
  for (const pc::Key& k : keys_)
    if (!m.keyboard.Push(k)) screen_.Beep();  // the BIOS buffer is full: the PC beeps and drops the key
  if (auto due = screen_.KeyDeadlineMs()) timer_.Arm(*due * 1000000);
  CaptureFrame(m, frame_);
  if (drawn_ && !screen_.needs_repaint() && frame_ == drawn_frame_) return;
  if (!drawn_ || screen_.needs_repaint() || now_ns - last_draw_ns_ >= kFrameNs) {
    drawn_ = true;
    last_draw_ns_ = now_ns;
    screen_.Draw(frame_);
    drawn_frame_ = frame_;
  } else {
    timer_.Arm(last_draw_ns_ + kFrameNs);
  }
}

void TtyConsole::ProgramEnded(pc::Machine& m, int /*code*/) {
  if (!screen_.is_open()) return;
  CaptureFrame(m, frame_);
  screen_.End(frame_);
  ReleaseDiagnostics();
}

}  // namespace host
