#pragma once
// A terminal that shows the PC's text screen through ncursesw and reads the
// sysop's keys from it.  The door's own terminal console and the viewer that
// attaches to a door's control socket both draw and read through it.
//
// Frames are drawn by difference against a shadow of what the terminal shows.
// The terminal is given back at every end: the program's own, exit(), and the
// signals that end it (SIGINT, SIGQUIT, SIGABRT, the faults SIGSEGV, SIGBUS,
// SIGFPE and SIGILL, and SIGTERM and SIGHUP while nothing else handles them),
// which are raised again once the terminal is restored.  One terminal per
// process.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/key_decoder.h"
#include "host/screen_text.h"
#include "pc/keyboard.h"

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

class CursesScreen {
 public:
  CursesScreen() = default;
  CursesScreen(const CursesScreen&) = delete;
  CursesScreen& operator=(const CursesScreen&) = delete;
  ~CursesScreen();

  // Takes over the terminal: keys are read from in_fd, the screen is drawn
  // on out_fd.  Returns why it cannot, empty on success.
  std::string Open(int in_fd, int out_fd);
  bool is_open() const { return open_; }
  // Gives the terminal back at once, without a final frame.
  void GiveBack();
  // Runs after the terminal was given back because the program called exit().
  void SetExitHook(std::function<void()> hook) { exit_hook_ = std::move(hook); }

  // The terminal's input and its resize notices.
  void WakeFds(std::vector<int>& fds) const;
  // Reads what the sysop typed (now_ms: monotonic milliseconds, for the
  // key decoder's waits) and appends the keys it completes.  Takes note of a
  // resized terminal, which makes the next Draw repaint everything.
  void ReadKeys(std::uint64_t now_ms, std::vector<pc::Key>& keys);
  // When an unfinished key sequence gives up waiting, if one waits (ms).
  std::optional<std::uint64_t> KeyDeadlineMs() const;
  // The terminal hung up.
  bool input_closed() const { return !input_open_; }
  // The next Draw repaints the whole terminal (it was resized or not drawn yet).
  bool needs_repaint() const { return full_redraw_; }

  // Brings the terminal up to date with frame, drawing only what changed.
  void Draw(const ScreenFrame& frame);
  void Beep();
  // Draws frame, gives the terminal back and leaves the frame's text in it
  // (up to its last row that shows anything), then the lines of trailer.
  void End(const ScreenFrame& frame, const std::string& trailer = "");

  // A line shown under the PC's screen when the terminal has a row to spare.
  void SetFooter(std::string text) {
    footer_ = std::move(text);
    full_redraw_ = true;
  }

  // Frames drawn so far (for tests).
  std::uint64_t frames() const { return frames_; }

 private:
  void Resize();
  void ApplyStyle(std::uint8_t attr);
  void PutGlyph(std::uint8_t c);
  void ShowNote();
  void CloseStreams();
  friend void RestoreAtExit();

  bool open_ = false;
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
  std::uint64_t frames_ = 0;
  ScreenShadow shadow_;
  KeyDecoder decoder_;
  std::vector<DrawOp> ops_;
  std::vector<bool> made_pairs_;
  std::function<void()> exit_hook_;
  std::string footer_;
};

}  // namespace host
