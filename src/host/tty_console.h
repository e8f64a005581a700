#pragma once
// The sysop's terminal: the PC's text screen drawn through ncursesw from
// video memory, and the terminal's keys fed to the BIOS keyboard.
//
// The screen is redrawn by difference, at most about 60 times a second, and
// once more when the program ends.  The terminal is given back at every end
// (see CursesScreen).

#include <cstdint>
#include <string>
#include <vector>

#include "host/curses_screen.h"
#include "host/screen_text.h"
#include "host/wake_timer.h"
#include "pc/machine.h"

namespace host {

class TtyConsole : public pc::Console {
 public:
  // Frames are at least this far apart (host time).
  static constexpr std::uint64_t kFrameNs = 1000000000ULL / 60;

  TtyConsole() = default;
  TtyConsole(const TtyConsole&) = delete;
  TtyConsole& operator=(const TtyConsole&) = delete;
  ~TtyConsole() override;

  // Takes over the terminal: keys are read from in_fd, the screen is drawn
  // on out_fd.  Returns why it cannot, empty on success.
  std::string Open(int in_fd = 0, int out_fd = 1);

  void Pump(pc::Machine& m) override;
  // One pump at the given host time (monotonic nanoseconds): the frame rate
  // and the key decoder's waits are measured in it.
  void PumpAt(pc::Machine& m, std::uint64_t now_ns);
  void WakeFds(std::vector<int>& fds) const override;
  void Beep() override;
  // Draws the final screen, gives the terminal back and leaves the final
  // screen's text in the terminal, so the sysop still sees how it ended.
  void ProgramEnded(pc::Machine& m, int code) override;

  // Gives the terminal back at once, without a final frame.
  void GiveBack();
  // Writes the diagnostics held while the screen was up.
  void ReleaseDiagnostics();

  // Frames drawn so far (for tests).
  std::uint64_t frames() const { return screen_.frames(); }

 private:
  CursesScreen screen_;
  mutable WakeTimer timer_;
  pc::Machine* machine_ = nullptr;  // the machine of the last pump
  bool holding_ = false;  // diagnostics for stderr are held
  bool drawn_ = false;
  std::uint64_t last_draw_ns_ = 0;
  ScreenFrame frame_, drawn_frame_;
  std::vector<pc::Key> keys_;
};

}  // namespace host
