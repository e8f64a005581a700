#pragma once
// The sysop's terminal: the PC's text screen drawn through ncursesw from
// video memory, and the terminal's keys fed to the BIOS keyboard.
//
// The screen is redrawn by difference against a shadow of what was drawn, at
// most about 60 times a second, and once more when the program ends.  The
// terminal is given back at every end: the program's own, exit(), and the
// signals that end it (SIGINT, SIGQUIT, SIGABRT, the faults SIGSEGV, SIGBUS,
// SIGFPE and SIGILL, and SIGTERM and SIGHUP while nothing else handles them),
// which are raised again once the terminal is restored.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/key_decoder.h"
#include "pc/machine.h"

namespace host {

// How a PC text attribute looks on a curses terminal.  Colours are curses
// colour numbers (0..7, or 8..15 for the bright ones when the terminal has 16).
struct CellStyle {
  short fg = 7, bg = 0;
  bool bold = false, blink = false, underline = false, reverse = false;
  bool operator==(const CellStyle&) const = default;
};

// colours: how many the terminal has (8 or 16 and up; fewer than 8 is taken
// as none).  mono: the PC is in mode 7, whose attributes mean underline,
// intensity and reverse video rather than colours.
CellStyle StyleOf(std::uint8_t attr, bool mono, int colours);
// An ASCII character that looks like the code page 437 glyph, for terminals
// that cannot show UTF-8.
char AsciiGlyph(std::uint8_t c);

// One step of a redraw: move to a cell, change the attribute, or put a
// character at the current position (which then moves one cell right).
struct DrawOp {
  enum Kind { kMove, kAttr, kChar } kind;
  int row = 0, col = 0;      // kMove: 0-based screen position
  std::uint8_t value = 0;    // kAttr: the attribute; kChar: the character
  bool operator==(const DrawOp&) const = default;
};

// What was last drawn on the terminal, and the steps that bring it up to
// date with a new frame.
class ScreenShadow {
 public:
  // A shadow that knows nothing: the next Diff draws every cell it shows.
  void Invalidate(int rows, int cols);
  // frame holds rows*cols (character, attribute) pairs as two bytes each,
  // row by row.  Only the top-left shown_rows x shown_cols cells are drawn.
  // Appends the steps for the cells that changed, then counts them as drawn.
  void Diff(const std::vector<std::uint8_t>& frame, int shown_rows, int shown_cols, std::vector<DrawOp>& ops);

 private:
  int rows_ = 0, cols_ = 0;
  std::vector<std::uint8_t> cells_;
  std::vector<bool> known_;
  int attr_ = -1;  // the attribute the terminal is set to, -1 unknown
};

class TtyConsole : public pc::Console {
 public:
  TtyConsole() = default;
  TtyConsole(const TtyConsole&) = delete;
  TtyConsole& operator=(const TtyConsole&) = delete;
  ~TtyConsole() override;

  // Takes over the terminal: keys are read from in_fd, the screen is drawn
  // on out_fd.  Returns why it cannot, empty on success.
  std::string Open(int in_fd = 0, int out_fd = 1);

  void Pump(pc::Machine& m) override;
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
  std::uint64_t frames() const { return frames_; }

 private:
  void ReadInput(pc::Machine& m, std::uint64_t now_ms);
  void Resize();
  void Draw(pc::Machine& m);
  void ApplyStyle(std::uint8_t attr);
  void PutGlyph(std::uint8_t c);
  void ShowNote();
  void ArmTimer(std::uint64_t due_ns);
  void CloseStreams();

  bool open_ = false;
  bool holding_ = false;  // diagnostics for stderr are held
  int in_fd_ = 0, out_fd_ = 1;
  std::FILE* in_stream_ = nullptr;
  std::FILE* out_stream_ = nullptr;
  bool input_open_ = true;
  bool utf8_ = true;
  bool mono_ = false;
  int colours_ = 0;
  int pairs_ = 0;
  int term_rows_ = 0, term_cols_ = 0;
  int shown_rows_ = 0, shown_cols_ = 0;
  int screen_rows_ = 0;
  bool full_redraw_ = true;
  bool cursor_known_ = false;
  bool cursor_visible_ = false;
  int cursor_row_ = -1, cursor_col_ = -1;
  std::uint64_t last_draw_ns_ = 0;
  std::uint64_t armed_ns_ = 0;  // when the wake timer fires, 0 when idle
  std::uint64_t frames_ = 0;
  int timer_fd_ = -1;
  ScreenShadow shadow_;
  KeyDecoder decoder_;
  std::vector<std::uint8_t> frame_;
  std::vector<DrawOp> ops_;
  std::vector<pc::Key> keys_;
  std::vector<bool> made_pairs_;
};

}  // namespace host
