/*
 * Drives the caller's end of a line in tests: one part feeds received bytes to a libvterm screen
 * and reads back text, cursor and colours, the other dials a loopback port and collects what
 * arrives. The two share no state, so a test passes the collected bytes to the terminal itself. A
 * port can first be taken from a log file. Waits are bounded by deadlines on a monotonic clock.
 */
#include "e2e/caller.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstring>

#include "pc/cp437.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

namespace e2e {
namespace {
double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
}  // namespace

struct Terminal::Impl {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  int rows = 0, cols = 0;
  // Takes 1-based positions and subtracts one for libvterm, so row 1, column 1 reads cell (0, 0).
  VTermScreenCell Cell(int row, int col) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen, VTermPos{row - 1, col - 1}, &c);
    return c;
  }
};

Terminal::Terminal(int rows, int cols, bool utf8) : impl_(new Impl), utf8_(utf8) {
  impl_->rows = rows;
  impl_->cols = cols;
  impl_->vt = vterm_new(rows, cols);
  // Code page 437 arrives as bytes; this terminal shows their PC glyphs,
  // which the test feeds in as UTF-8.
  vterm_set_utf8(impl_->vt, 1);
  impl_->screen = vterm_obtain_screen(impl_->vt);
  vterm_screen_reset(impl_->screen, 1);
}

Terminal::~Terminal() {
  vterm_free(impl_->vt);
  delete impl_;
}

void Terminal::Feed(const std::string& bytes) {
  std::string in;
  if (utf8_) {
    in = bytes;
  } else {
    // Each high byte is converted on its own, so the result doesn't depend on how the stream was
    // split between calls.
    for (char c : bytes) {
      auto b = static_cast<std::uint8_t>(c);
      if (b < 0x80) in += c;
      else in += pc::Cp437ToUtf8(std::string(1, c));
    }
  }
  vterm_input_write(impl_->vt, in.data(), in.size());
}

std::vector<std::string> Terminal::Rows() const {
  std::vector<std::string> rows;
  for (int r = 1; r <= impl_->rows; ++r) {
    std::string line;
    // Holds the byte length just past the last non-blank glyph. Counting bytes rather than columns
    // lets the resize below cut the UTF-8 text without splitting a character.
    std::size_t keep = 0;
    for (int c = 1; c <= impl_->cols; ++c) {
      VTermScreenCell cell = impl_->Cell(r, c);
      char32_t ch = cell.chars[0] ? cell.chars[0] : U' ';
      pc::AppendUtf8(line, ch);
      if (ch != U' ') keep = line.size();
    }
    line.resize(keep);
    rows.push_back(line);
  }
  return rows;
}

std::string Terminal::Cursor() const {
  VTermPos p;
  vterm_state_get_cursorpos(vterm_obtain_state(impl_->vt), &p);
  return std::to_string(p.col + 1) + " " + std::to_string(p.row + 1);
}

int Terminal::Foreground(int row, int col) const {
  VTermScreenCell c = impl_->Cell(row, col);
  if (!VTERM_COLOR_IS_INDEXED(&c.fg)) return -1;
  int idx = c.fg.indexed.idx;
  // Bold raises the eight base colours to their bright versions: index 1 with bold gives 9, while
  // index 9 stays 9.
  return c.attrs.bold && idx < 8 ? idx + 8 : idx;
}

int Terminal::Background(int row, int col) const {
  VTermScreenCell c = impl_->Cell(row, col);
  // Tested before the index, so a cell whose background was never set counts as black instead of
  // -1.
  if (VTERM_COLOR_IS_DEFAULT_BG(&c.bg)) return 0;
  if (!VTERM_COLOR_IS_INDEXED(&c.bg)) return -1;
  return c.bg.indexed.idx;
}

std::optional<TcpCaller> TcpCaller::Dial(int port, double seconds) {
  double until = Now() + seconds;
  while (Now() < until) {
    int fd = testing_support::DialLoopback(port);
    if (fd >= 0) return TcpCaller(fd);
    ::usleep(5000);
  }
  return std::nullopt;
}

TcpCaller::~TcpCaller() { Close(); }

void TcpCaller::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool TcpCaller::ReadSome(double seconds) {
  if (fd_ < 0 || eof_) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0) return false;
  char buf[65536];
  ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
  // A receive error counts as the end of the connection just as an orderly close does; a poll
  // time-out above leaves eof_ unset.
  if (r <= 0) {
    eof_ = true;
    return false;
  }
  received_.append(buf, static_cast<std::size_t>(r));
  return true;
}

bool TcpCaller::ReadToEnd(double seconds) {
  double until = Now() + seconds;
  while (!eof_ && Now() < until) ReadSome(until - Now());
  return eof_;
}

bool TcpCaller::Send(const std::string& bytes) {
  // A partial send returns false too, and MSG_NOSIGNAL turns a closed peer into an error instead
  // of a SIGPIPE that would end the test.
  return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

std::optional<int> ListeningPort(const std::string& log_path, double seconds) {
  const std::string marker = "waiting for a caller on ";
  double until = Now() + seconds;
  while (Now() < until) {
    std::string log = testing_support::Exists(log_path) ? testing_support::ReadFile(log_path) : "";
    auto at = log.find(marker);
    if (at != std::string::npos) {
      auto nl = log.find('\n', at);
      auto colon = log.rfind(':', nl);
      // The newline must have been written already, or a half-written port such as "40" of "4000"
      // could be returned. Searching backwards from it finds the last colon, so colons within the
      // host do no harm.
      if (colon != std::string::npos && nl != std::string::npos && colon < nl) return std::atoi(log.c_str() + colon + 1);
    }
    ::usleep(5000);
  }
  return std::nullopt;
}

}  // namespace e2e
