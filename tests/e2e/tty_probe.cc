// A stand-in program for the terminal console's end-to-end test: it wires the
// machine as the door does, puts coloured cells and box glyphs into video
// memory, and shows every key it reads until Alt-X.
//
// Screen: row 1 the title (yellow on blue) and the process id; row 2 box
// glyphs, blinking light red on blue; row 3 "keys N: CODE" for the last key,
// CODE being the character, or "0:SCAN" for an extended key; from row 5 a
// log of every key.  The cursor stands at column 10 of row 3.
// Keys with a job: Alt-X ends normally (as do SIGTERM, SIGHUP and SIGINT); E calls exit(3); A aborts; S raises
// SIGSEGV; H hides the cursor and V shows it again; L logs a diagnostic; B
// beeps; P shows "paused" on row 4 and pauses for five seconds.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/wiring.h"
#include "pc/machine.h"

namespace {

void Put(pc::Machine& m, int row, int col, const std::string& text, std::uint8_t attr) {
  for (std::size_t i = 0; i < text.size(); ++i)
    m.video.SetCell(row, col + static_cast<int>(i), static_cast<std::uint8_t>(text[i]), attr);
}

void CursorShape(pc::Machine& m, std::uint16_t cx) {
  pc::Regs r;
  r.ax = 0x0100;
  r.cx = cx;
  m.video.Int10(r);
}

}  // namespace

int main(int argc, char** argv) {
  host::Wired wired = host::WireProcess(argc, argv);
  if (wired.exit_code != 0) return wired.exit_code;
  pc::Machine& m = pc::M();
  Put(m, 1, 1, "tty probe", 0x1E);
  Put(m, 1, 20, "pid " + std::to_string(::getpid()), 0x07);
  // Black square, horizontal and vertical line, reversed not sign.
  Put(m, 2, 1, std::string("\xFE\xC4\xB3\xA9\xDA\xC4\xBF"), 0x9C);
  Put(m, 3, 1, "keys 0:", 0x07);
  m.video.SetCursor(2, 9);

  int count = 0;
  int log_row = 5;
  for (;;) {
    // SIGTERM, SIGHUP, SIGINT: the orderly end, as the door's local session.
    if (m.EndRequested()) break;
    if (!m.KeyPressed()) {
      m.Delay(1);
      continue;
    }
    std::uint8_t ch = m.keyboard.Take().value_or(0);
    std::string code;
    std::uint8_t scan = 0;
    if (ch == 0) {
      scan = m.keyboard.Take().value_or(0);
      code = "0:" + std::to_string(scan);
    } else {
      code = std::to_string(ch);
    }
    ++count;
    std::string line = "keys " + std::to_string(count) + ": " + code;
    line.resize(40, ' ');
    Put(m, 3, 1, line, 0x07);
    std::string entry = std::to_string(count) + "=" + code;
    entry.resize(20, ' ');
    Put(m, log_row, 1, entry, 0x07);
    log_row = log_row >= m.video.rows() ? 5 : log_row + 1;

    if (ch == 0 && scan == 45) break;  // Alt-X
    if (ch == 'E') std::exit(3);
    if (ch == 'A') std::abort();
    if (ch == 'S') std::raise(SIGSEGV);
    if (ch == 'H') CursorShape(m, 0x2000);
    if (ch == 'V') CursorShape(m, 0x0607);
    if (ch == 'L') m.Log("probe diagnostic: held while the screen is up");
    if (ch == 'B') m.Beep();
    if (ch == 'P') {
      Put(m, 4, 1, "paused ", 0x07);
      m.Delay(5000);
      Put(m, 4, 1, "resumed", 0x07);
    }
  }
  Put(m, 3, 1, "bye" + std::string(37, ' '), 0x07);
  host::Unwire(wired, 0);
  return 0;
}
