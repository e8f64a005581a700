/*
 * Reads the PC's text screen out of the machine in two forms: text lines for characters,
 * attributes and cursor, and a ScreenFrame snapshot. CaptureFrame fills the snapshot and
 * ScreenDiffers later compares the live screen with it, so both must cover the same fields.
 * SmallTerminalNote stands apart and only words a notice.
 */
#include "host/screen_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "pc/cp437.h"

namespace host {

std::vector<std::string> ScreenLines(pc::Machine& m) {
  std::vector<std::string> lines;
  for (int r = 1; r <= m.video.rows(); ++r) {
    std::string line;
    // CharAt and AttrAt count rows and columns from 1. Each cell gives one glyph, but a glyph may
    // take several bytes, so a line's size is not its width.
    for (int c = 1; c <= pc::Video::kColumns; ++c) pc::AppendUtf8(line, pc::Cp437Glyph(m.video.CharAt(r, c)));
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<std::string> AttrLines(pc::Machine& m) {
  std::vector<std::string> lines;
  for (int r = 1; r <= m.video.rows(); ++r) {
    std::string line;
    for (int c = 1; c <= pc::Video::kColumns; ++c) {
      // Two digits and the terminator: attribute 7 becomes "07", so a column's attribute starts at
      // twice its 0-based number.
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", m.video.AttrAt(r, c));
      line += hex;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string CursorText(pc::Machine& m) {
  return std::to_string(m.video.cursor_col() + 1) + " " + std::to_string(m.video.cursor_row() + 1) + " " +
         (m.video.cursor_visible() ? "1" : "0");
}

void CaptureFrame(const pc::Machine& m, ScreenFrame& frame) {
  frame.rows = m.video.rows();
  frame.mono = m.video.mode() == 7;
  auto bytes = m.video.ScreenBytes();
  frame.cells.assign(bytes.begin(), bytes.end());
  frame.cursor_row = m.video.cursor_row();
  frame.cursor_col = m.video.cursor_col();
  frame.cursor_visible = m.video.cursor_visible();
}

bool ScreenDiffers(const pc::Machine& m, const ScreenFrame& frame) {
  auto bytes = m.video.ScreenBytes();
  // The sizes are compared before memcmp runs, so it cannot read past the end of the shorter
  // buffer.
  return frame.rows != m.video.rows() || frame.mono != (m.video.mode() == 7) || frame.cells.size() != bytes.size() ||
         frame.cursor_row != m.video.cursor_row() || frame.cursor_col != m.video.cursor_col() ||
         frame.cursor_visible != m.video.cursor_visible() ||
         std::memcmp(frame.cells.data(), bytes.data(), bytes.size()) != 0;
}

std::string SmallTerminalNote(int term_cols, int term_rows, int screen_cols, int screen_rows) {
  const std::string term = std::to_string(term_cols) + "x" + std::to_string(term_rows);
  const std::string screen = std::to_string(screen_cols) + "x" + std::to_string(screen_rows);
  const std::string wordings[] = {
      "This " + term + " terminal is smaller than the " + screen + " screen: showing what fits",
      "This " + term + " terminal is smaller than the " + screen + " screen",
      "Terminal " + term + " < screen " + screen,
      term + " < " + screen,
  };
  // The wordings run from longest to shortest and are plain ASCII, so bytes equal columns. For a
  // 40x12 terminal and an 80x25 screen the first two need 71 and 52 columns, and the third, with
  // 29, is returned.
  for (const std::string& w : wordings)
    if (static_cast<int>(w.size()) <= term_cols) return w;
  // A width of zero or less gives an empty string.
  return std::string("small").substr(0, static_cast<std::size_t>(std::max(0, term_cols)));
}

}  // namespace host
