#include "host/screen_text.h"

#include <cstdio>

#include "pc/cp437.h"

namespace host {

std::vector<std::string> ScreenLines(pc::Machine& m) {
  std::vector<std::string> lines;
  for (int r = 1; r <= m.video.rows(); ++r) {
    std::string line;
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

}  // namespace host
