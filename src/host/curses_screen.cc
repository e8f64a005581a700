#include "host/curses_screen.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "host/descriptors.h"
#include "pc/cp437.h"
#include "pc/video.h"

// After the others: it defines macros named like capabilities (lines, bell...).
#include <term.h>
#undef cursor_visible  // a ScreenFrame field of that name

namespace host {

// ---------------------------------------------------------------------------
// Looks and glyphs.

CellStyle StyleOf(std::uint8_t attr, bool mono, int colours) {
  // The PC numbers colours blue-green-red from bit 0; curses red-green-blue.
  static constexpr short kCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN, COLOR_CYAN,
                                       COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
  CellStyle s;
  s.blink = (attr & 0x80) != 0;
  bool bright = (attr & 0x08) != 0;
  int fg = attr & 0x07, bg = (attr >> 4) & 0x07;
  if (mono) {
    // Mode 7 knows normal, intense, underlined, reverse and blank cells.
    s.fg = COLOR_WHITE;
    s.bg = COLOR_BLACK;
    if (fg == 0 && bg == 7) {
      s.reverse = true;
    } else if (fg == 0 && bg == 0) {
      s.fg = COLOR_BLACK;  // nothing shows
    } else {
      s.underline = fg == 1;
    }
    if (bright && s.fg != COLOR_BLACK) {
      if (colours >= 16) s.fg = COLOR_WHITE + 8;
      else s.bold = true;
    }
    return s;
  }
  if (colours < 8) {
    // No colours: a coloured background shows as reverse video.
    s.reverse = bg != 0;
    s.bold = bright;
    return s;
  }
  s.fg = kCurses[fg];
  s.bg = kCurses[bg];
  if (bright) {
    if (colours >= 16) s.fg = static_cast<short>(s.fg + 8);
    else s.bold = true;
  }
  return s;
}

char AsciiGlyph(std::uint8_t c) {
  static constexpr char kLow[] = " oo****o#o#mfdd*><|!PS_|^v><L-^v";
  static constexpr char kHigh[] =
      "CueaaaaceeeiiiAA"   // 80h
      "EaAooouuyOUcLYPf"   // 90h
      "aiounNao?--//!<>"   // A0h
      ".:#|++++++|+++++"   // B0h
      "++++-++++++++=++"   // C0h
      "+++++++++++#####"   // D0h
      "aBrnEoutoOOd8one"   // E0h
      "=+><()/~o..vn2# ";  // F0h
  static_assert(sizeof kLow == 33 && sizeof kHigh == 129);
  if (c < 0x20) return kLow[c];
  if (c == 0x7F) return '^';
  if (c < 0x80) return static_cast<char>(c);
  return kHigh[c - 0x80];
}

// ---------------------------------------------------------------------------
// The shadow.

void ScreenShadow::Invalidate(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  cells_.assign(static_cast<std::size_t>(rows * cols * 2), 0);
  known_.assign(static_cast<std::size_t>(rows * cols), false);
  attr_ = -1;
}

void ScreenShadow::Diff(const std::vector<std::uint8_t>& frame, int shown_rows, int shown_cols,
                        std::vector<DrawOp>& ops) {
  if (frame.size() != cells_.size()) return;
  if (shown_rows > rows_) shown_rows = rows_;
  if (shown_cols > cols_) shown_cols = cols_;
  for (int r = 0; r < shown_rows; ++r) {
    int next_col = -1;  // where the terminal's cursor is after the last character put on this row
    for (int c = 0; c < shown_cols; ++c) {
      const auto i = static_cast<std::size_t>(r * cols_ + c);
      std::uint8_t ch = frame[2 * i], attr = frame[2 * i + 1];
      if (known_[i] && cells_[2 * i] == ch && cells_[2 * i + 1] == attr) continue;
      if (next_col != c) ops.push_back({DrawOp::kMove, r, c, 0});
      if (attr != attr_) {
        ops.push_back({DrawOp::kAttr, 0, 0, attr});
        attr_ = attr;
      }
      ops.push_back({DrawOp::kChar, 0, 0, ch});
      cells_[2 * i] = ch;
      cells_[2 * i + 1] = attr;
      known_[i] = true;
      next_col = c + 1;
    }
  }
}

// ---------------------------------------------------------------------------
// Taking the terminal and giving it back, also from signal handlers.

namespace {

CursesScreen* g_owner = nullptr;
SCREEN* g_screen = nullptr;
volatile sig_atomic_t g_taken = 0;  // the screen owns the terminal
volatile sig_atomic_t g_winch = 0;
int g_winch_pipe[2] = {-1, -1};
int g_out_fd = -1;
termios g_shell_mode;
bool g_have_shell_mode = false;
// What a signal handler writes to give the terminal back: built beforehand,
// since nothing in curses may run there.
char g_reset[512];
std::size_t g_reset_len = 0;

struct SavedSignal {
  int sig;
  bool ends_program;  // restore the terminal and raise it again
  bool installed = false;
  struct sigaction old {};
};
SavedSignal g_signals[] = {{SIGINT, true},  {SIGQUIT, true}, {SIGTERM, true}, {SIGHUP, true},
                           {SIGSEGV, true}, {SIGBUS, true},  {SIGFPE, true},  {SIGILL, true},
                           {SIGABRT, true}, {SIGWINCH, false}};

void GiveBackFromSignal() {
  if (!g_taken) return;
  g_taken = 0;
  (void)!::write(g_out_fd, g_reset, g_reset_len);
  if (g_have_shell_mode) ::tcsetattr(g_out_fd, TCSANOW, &g_shell_mode);
}

void OnEndingSignal(int sig) {
  GiveBackFromSignal();
  // Only signals that had their default action get here: let it happen now.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void OnWinch(int) {
  int saved = errno;
  g_winch = 1;
  if (g_winch_pipe[1] >= 0) (void)!::write(g_winch_pipe[1], "w", 1);
  errno = saved;
}

void InstallSignals() {
  for (auto& s : g_signals) {
    struct sigaction cur {};
    if (::sigaction(s.sig, nullptr, &cur) != 0) continue;
    // A signal the program or its parent already handles or ignores keeps
    // that; whoever handles it ends the program through main.
    if (s.ends_program && cur.sa_handler != SIG_DFL) continue;
    struct sigaction act {};
    act.sa_handler = s.ends_program ? OnEndingSignal : OnWinch;
    sigemptyset(&act.sa_mask);
    act.sa_flags = s.ends_program ? 0 : SA_RESTART;
    if (::sigaction(s.sig, &act, &s.old) == 0) s.installed = true;
  }
}

void UninstallSignals() {
  for (auto& s : g_signals) {
    if (!s.installed) continue;
    s.installed = false;
    struct sigaction cur {};
    ::sigaction(s.sig, nullptr, &cur);
    // Someone who installed a handler after us keeps it.
    if (cur.sa_handler == OnEndingSignal || cur.sa_handler == OnWinch) ::sigaction(s.sig, &s.old, nullptr);
  }
}

// Undoes what was set up before curses took the terminal.
void Unprepare() {
  UninstallSignals();
  for (int& fd : g_winch_pipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

int AppendReset(int c) {
  if (g_reset_len < sizeof g_reset) g_reset[g_reset_len++] = static_cast<char>(c);
  return c;
}

void AddCapability(const char* name) {
  char* s = tigetstr(name);
  if (s && s != reinterpret_cast<char*>(-1)) tputs(s, 1, AppendReset);
}

}  // namespace

// exit() was called while the screen was up: no final frame, just the
// terminal (and whatever its owner adds).
void RestoreAtExit() {
  if (!g_owner) return;
  CursesScreen* owner = g_owner;
  owner->GiveBack();
  if (owner->exit_hook_) owner->exit_hook_();
}

CursesScreen::~CursesScreen() { GiveBack(); }

std::string CursesScreen::Open(int in_fd, int out_fd) {
  if (g_owner) return "the terminal is already taken by another console";
  if (!::isatty(in_fd) || !::isatty(out_fd)) return "tty: stdin and stdout are not a terminal";
  const char* term = std::getenv("TERM");
  if (!term || !*term) return "tty: TERM is not set";
  std::setlocale(LC_ALL, "");
  // Numbers are formatted the PC's way whatever the sysop's locale says.
  std::setlocale(LC_NUMERIC, "C");
  utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;

  in_fd_ = in_fd;
  out_fd_ = g_out_fd = out_fd;
  input_open_ = true;
  g_have_shell_mode = ::tcgetattr(out_fd, &g_shell_mode) == 0;
  if (::pipe2(g_winch_pipe, O_NONBLOCK | O_CLOEXEC) != 0) g_winch_pipe[0] = g_winch_pipe[1] = -1;
  KeepHigh(g_winch_pipe);
  // Our handlers go in first, so that curses does not put its own (which end
  // the program with another code) on these signals.
  InstallSignals();
  // Streams of their own, so that closing them leaves the descriptors open.
  int in_copy = ::fcntl(in_fd, F_DUPFD_CLOEXEC, kFirstOwnFd), out_copy = ::fcntl(out_fd, F_DUPFD_CLOEXEC, kFirstOwnFd);
  in_stream_ = in_copy >= 0 ? ::fdopen(in_copy, "r") : nullptr;
  out_stream_ = out_copy >= 0 ? ::fdopen(out_copy, "w") : nullptr;
  if (!in_stream_ && in_copy >= 0) ::close(in_copy);
  if (!out_stream_ && out_copy >= 0) ::close(out_copy);
  g_screen = in_stream_ && out_stream_ ? newterm(nullptr, out_stream_, in_stream_) : nullptr;
  if (!g_screen) {
    CloseStreams();
    Unprepare();
    return std::string("tty: cannot drive a terminal of type '") + term + "'";
  }
  set_term(g_screen);
  char* cup = tigetstr("cup");
  if (!cup || cup == reinterpret_cast<char*>(-1)) {
    // A terminal that cannot place the cursor cannot show a screen.
    endwin();
    delscreen(g_screen);
    g_screen = nullptr;
    CloseStreams();
    Unprepare();
    return std::string("tty: a terminal of type '") + term + "' cannot place the cursor";
  }
  g_reset_len = 0;
  for (const char* cap : {"sgr0", "op", "cnorm", "rmcup"}) AddCapability(cap);
  g_taken = 1;
  raw();  // Ctrl-C, Ctrl-Z and Ctrl-\ are keys for the door, as on the PC
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, FALSE);  // the key decoder reads the raw bytes
  meta(stdscr, TRUE);
  scrollok(stdscr, FALSE);

  colours_ = 0;
  if (has_colors() && start_color() == OK) {
    colours_ = COLORS >= 16 ? 16 : COLORS >= 8 ? 8 : 0;
    pairs_ = COLOR_PAIRS;
    if (colours_ == 16 && pairs_ < 128) colours_ = 8;
    if (colours_ == 8 && pairs_ < 64) colours_ = 0;
  }
  made_pairs_.clear();
  static bool at_exit_registered = false;
  if (!at_exit_registered) at_exit_registered = std::atexit(RestoreAtExit) == 0;
  g_owner = this;
  open_ = true;
  full_redraw_ = true;
  screen_rows_ = 0;
  decoder_.Reset();
  return {};
}

void CursesScreen::GiveBack() {
  if (!open_) return;
  open_ = false;
  if (g_taken) {
    endwin();
    g_taken = 0;
  }
  if (g_screen) {
    delscreen(g_screen);
    g_screen = nullptr;
  }
  CloseStreams();
  Unprepare();
  if (g_owner == this) g_owner = nullptr;
}

void CursesScreen::CloseStreams() {
  if (in_stream_) std::fclose(in_stream_);
  if (out_stream_) std::fclose(out_stream_);
  in_stream_ = out_stream_ = nullptr;
}

void CursesScreen::WakeFds(std::vector<int>& fds) const {
  if (!open_) return;
  if (input_open_) fds.push_back(in_fd_);
  if (g_winch_pipe[0] >= 0) fds.push_back(g_winch_pipe[0]);
}

void CursesScreen::Beep() {
  if (open_) beep();
}

std::optional<std::uint64_t> CursesScreen::KeyDeadlineMs() const {
  if (!decoder_.Pending()) return std::nullopt;
  return decoder_.Deadline();
}

void CursesScreen::ReadKeys(std::uint64_t now_ms, std::vector<pc::Key>& keys) {
  if (!open_) return;
  if (g_winch) Resize();
  while (input_open_) {
    pollfd p{in_fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) break;
    if (!(p.revents & POLLIN)) {
      input_open_ = false;  // the terminal hung up
      break;
    }
    char buf[256];
    ssize_t n = ::read(in_fd_, buf, sizeof buf);
    if (n > 0) {
      decoder_.Feed(std::string_view(buf, static_cast<std::size_t>(n)), now_ms, keys);
      if (static_cast<std::size_t>(n) < sizeof buf) break;
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      input_open_ = false;
    } else {
      break;
    }
  }
  decoder_.Tick(now_ms, keys);
}

void CursesScreen::Resize() {
  g_winch = 0;
  char drain[64];
  while (g_winch_pipe[0] >= 0 && ::read(g_winch_pipe[0], drain, sizeof drain) > 0) {
  }
  winsize ws{};
  if (::ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) resizeterm(ws.ws_row, ws.ws_col);
  full_redraw_ = true;
}

void CursesScreen::ApplyStyle(std::uint8_t attr) {
  CellStyle s = StyleOf(attr, mono_, colours_);
  attr_t a = A_NORMAL;
  if (s.bold) a |= A_BOLD;
  if (s.blink) a |= A_BLINK;
  if (s.underline) a |= A_UNDERLINE;
  if (s.reverse) a |= A_REVERSE;
  short pair = 0;
  if (colours_ >= 8) {
    // One pair per foreground and background; pairs are made when first used.
    int fgs = colours_ >= 16 ? 16 : 8;
    int index = s.bg * fgs + s.fg;
    int combos = fgs * 8;
    int grey_on_black = COLOR_BLACK * fgs + COLOR_WHITE;
    if (pairs_ > combos) pair = static_cast<short>(index + 1);
    else if (index != grey_on_black) pair = static_cast<short>(index < grey_on_black ? index + 1 : index);
    if (pair != 0) {
      const auto slot = static_cast<std::size_t>(pair);
      if (made_pairs_.size() <= slot) made_pairs_.resize(slot + 1, false);
      if (!made_pairs_[slot]) {
        init_pair(pair, s.fg, s.bg);
        made_pairs_[slot] = true;
      }
    }
  }
  attr_set(a, pair, nullptr);
}

void CursesScreen::PutGlyph(std::uint8_t c) {
  if (!utf8_) {
    addch(static_cast<chtype>(static_cast<unsigned char>(AsciiGlyph(c))));
    return;
  }
  wchar_t wc[2] = {static_cast<wchar_t>(pc::Cp437Glyph(c)), 0};
  // A glyph the terminal's locale would not show one cell wide is drawn in ASCII.
  if (::wcwidth(wc[0]) != 1) wc[0] = static_cast<wchar_t>(AsciiGlyph(c));
  cchar_t cc;
  setcchar(&cc, wc, A_NORMAL, 0, nullptr);
  add_wch(&cc);
}

void CursesScreen::ShowNote() {
  if (shown_rows_ == screen_rows_ && shown_cols_ == pc::Video::kColumns) return;
  const std::string note = SmallTerminalNote(COLS, LINES, pc::Video::kColumns, screen_rows_);
  attr_set(A_REVERSE, 0, nullptr);
  mvaddnstr(LINES - 1, 0, note.c_str(), COLS);
  attr_set(A_NORMAL, 0, nullptr);
}

void CursesScreen::Draw(const ScreenFrame& frame) {
  if (!open_) return;
  if (g_winch) Resize();
  if (frame.mono != mono_ || frame.rows != screen_rows_ || LINES != term_rows_ || COLS != term_cols_) {
    mono_ = frame.mono;
    screen_rows_ = frame.rows;
    full_redraw_ = true;
  }
  bool changed = false;
  if (full_redraw_) {
    full_redraw_ = false;
    term_rows_ = LINES;
    term_cols_ = COLS;
    bool fits = term_rows_ >= screen_rows_ && term_cols_ >= pc::Video::kColumns;
    shown_rows_ = fits ? screen_rows_ : std::max(0, std::min(screen_rows_, term_rows_ - 1));
    shown_cols_ = std::min(pc::Video::kColumns, term_cols_);
    attr_set(A_NORMAL, 0, nullptr);
    erase();
    clearok(curscr, TRUE);
    ShowNote();
    if (fits && term_rows_ > screen_rows_ && !footer_.empty()) {
      attr_set(A_REVERSE, 0, nullptr);
      mvaddnstr(screen_rows_, 0, footer_.c_str(), std::min(COLS, pc::Video::kColumns));
      attr_set(A_NORMAL, 0, nullptr);
    }
    shadow_.Invalidate(screen_rows_, pc::Video::kColumns);
    cursor_known_ = false;
    changed = true;
  }

  ops_.clear();
  shadow_.Diff(frame.cells, shown_rows_, shown_cols_, ops_);
  for (const DrawOp& op : ops_) {
    switch (op.kind) {
      case DrawOp::kMove: move(op.row, op.col); break;
      case DrawOp::kAttr: ApplyStyle(op.value); break;
      case DrawOp::kChar: PutGlyph(op.value); break;
    }
  }
  changed = changed || !ops_.empty();

  int row = frame.cursor_row, col = frame.cursor_col;
  bool visible = frame.cursor_visible && row >= 0 && row < shown_rows_ && col >= 0 && col < shown_cols_;
  if (!cursor_known_ || visible != cursor_visible_ || row != cursor_row_ || col != cursor_col_) {
    if (!cursor_known_ || visible != cursor_visible_) curs_set(visible ? 1 : 0);
    cursor_known_ = true;
    cursor_visible_ = visible;
    cursor_row_ = row;
    cursor_col_ = col;
    changed = true;
  }
  if (!changed) return;
  if (cursor_visible_) move(cursor_row_, cursor_col_);
  leaveok(stdscr, cursor_visible_ ? FALSE : TRUE);
  refresh();
  ++frames_;
}

void CursesScreen::End(const ScreenFrame& frame, const std::string& trailer) {
  if (!open_) return;
  Draw(frame);
  // The final screen as text, up to its last row that shows anything.
  std::vector<std::string> text;
  std::size_t last = 0;
  for (int r = 0; r < frame.rows; ++r) {
    std::string line;
    for (int c = 0; c < pc::Video::kColumns; ++c) {
      std::uint8_t ch = frame.cells[static_cast<std::size_t>((r * pc::Video::kColumns + c) * 2)];
      if (utf8_) pc::AppendUtf8(line, pc::Cp437Glyph(ch));
      else line += AsciiGlyph(ch);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text.push_back(line);
    if (!line.empty()) last = text.size();
  }
  GiveBack();
  std::string out;
  for (std::size_t k = 0; k < last; ++k) out += text[k] + "\n";
  out += trailer;
  for (std::size_t off = 0; off < out.size();) {
    ssize_t w = ::write(out_fd_, out.data() + off, out.size() - off);
    if (w > 0) off += static_cast<std::size_t>(w);
    else if (w < 0 && errno == EINTR) continue;
    else break;
  }
}

}  // namespace host
