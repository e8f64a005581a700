/*
 * Writes the difference between two screen frames as lines of text, and applies such lines to a
 * frame at the other end. FrameUpdate sends one run of cells per changed row, then the cursor.
 * FrameReader checks each line and writes straight into the caller's frame, so that frame must be
 * the same one from line to line and from update to update.
 */
#include "host/frame_stream.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "pc/video.h"

namespace host {
namespace {

constexpr int kCols = pc::Video::kColumns;
constexpr char kHex[] = "0123456789ABCDEF";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Each single space separates, so a doubled or trailing space yields an empty word, which then
// counts towards the number of words.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> words;
  for (std::size_t from = 0;;) {
    std::size_t sp = s.find(' ', from);
    words.push_back(s.substr(from, sp == std::string_view::npos ? sp : sp - from));
    if (sp == std::string_view::npos) return words;
    from = sp + 1;
  }
}

// A decimal number of at most five digits.
bool Number(std::string_view w, int& v) {
  // Five digits stay within an int, so the sum below cannot overflow.
  if (w.empty() || w.size() > 5) return false;
  v = 0;
  for (char c : w) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return true;
}

}  // namespace

std::string FrameUpdate(const ScreenFrame& from, const ScreenFrame& to) {
  // Rows can be compared only between frames of the same shape; a changed mode also resends
  // everything, even if the bytes are equal.
  bool all = from.rows != to.rows || from.mono != to.mono || from.cells.size() != to.cells.size();
  std::string runs;
  for (int r = 0; r < to.rows; ++r) {
    const std::uint8_t* now = to.cells.data() + static_cast<std::size_t>(r) * kCols * 2;
    const std::uint8_t* was = all ? nullptr : from.cells.data() + static_cast<std::size_t>(r) * kCols * 2;
    int first = 0, last = kCols - 1;
    if (was) {
      while (first < kCols && std::memcmp(now + 2 * first, was + 2 * first, 2) == 0) ++first;
      // Past this check the row has a differing cell, which is what stops the backward search
      // below.
      if (first == kCols) continue;
      while (std::memcmp(now + 2 * last, was + 2 * last, 2) == 0) --last;
    }
    // One run spans the first to the last change, equal cells between included. If only the third
    // cell of the top row became 41h with attribute 1Eh, this gives "cells 1 3 411E".
    runs += "cells " + std::to_string(r + 1) + " " + std::to_string(first + 1) + " ";
    for (int c = first; c <= last; ++c)
      for (int k = 0; k < 2; ++k) {
        std::uint8_t b = now[2 * c + k];
        runs += kHex[b >> 4];
        runs += kHex[b & 15];
      }
    runs += '\n';
  }
  bool cursor_same = from.cursor_row == to.cursor_row && from.cursor_col == to.cursor_col &&
                     from.cursor_visible == to.cursor_visible;
  // A cursor move alone still makes an update, one without cells lines.
  if (!all && runs.empty() && cursor_same) return {};
  std::string out = "frame " + std::to_string(to.rows) + (to.mono ? " 7\n" : " 3\n") + runs;
  out += "cursor " + std::to_string(to.cursor_col + 1) + " " + std::to_string(to.cursor_row + 1) +
         (to.cursor_visible ? " 1\n" : " 0\n");
  return out + ".\n";
}

FrameReader::Result FrameReader::Line(const std::string& line, ScreenFrame& frame) {
  std::vector<std::string_view> w = Words(line);
  int a = 0, b = 0, c = 0;
  if (!inside_) {
    if (w.size() != 3 || w[0] != "frame" || !Number(w[1], a) || !Number(w[2], b)) return Result::kBad;
    if (a < 1 || a > 60 || (b != 3 && b != 7)) return Result::kBad;
    // Cells of a frame with the same size are kept, because an update may carry only the changed
    // runs.
    if (frame.rows != a || frame.cells.size() != static_cast<std::size_t>(a) * kCols * 2) {
      frame.rows = a;
      frame.cells.assign(static_cast<std::size_t>(a) * kCols * 2, 0);
    }
    frame.mono = b == 7;
    inside_ = true;
    return Result::kMore;
  }
  if (line == ".") {
    inside_ = false;
    return Result::kDone;
  }
  if (w.size() == 4 && w[0] == "cells" && Number(w[1], a) && Number(w[2], b)) {
    std::string_view hex = w[3];
    int row = a - 1, col = b - 1;
    // Four digits a cell, and the run must end within its row; it does not wrap into the next.
    if (row >= 0 && row < frame.rows && col >= 0 && hex.size() % 4 == 0 &&
        col + static_cast<int>(hex.size() / 4) <= kCols) {
      std::uint8_t* at = frame.cells.data() + (row * kCols + col) * 2;
      bool good = true;
      // Bytes are stored as they are decoded, so a bad digit leaves the ones before it in the
      // frame.
      for (std::size_t i = 0; i < hex.size() && good; i += 2) {
        int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
        good = hi >= 0 && lo >= 0;
        if (good) *at++ = static_cast<std::uint8_t>(hi * 16 + lo);
      }
      if (good) return Result::kMore;
    }
  } else if (w.size() == 4 && w[0] == "cursor" && Number(w[1], a) && Number(w[2], b) && Number(w[3], c) && c <= 1) {
    frame.cursor_col = a - 1;
    frame.cursor_row = b - 1;
    frame.cursor_visible = c == 1;
    return Result::kMore;
  }
  // A bad line abandons the block: the lines after it are bad too, until a new "frame" header.
  inside_ = false;
  return Result::kBad;
}

}  // namespace host
