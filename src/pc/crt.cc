/*
 * Turns window-relative calls into cell writes and cursor moves on a Video. No position is kept
 * here: it is read back from Video, whose cursor is 0-based while cells and window corners are
 * 1-based. Reset must come first, as the other methods use the pointer it stores.
 */
#include "pc/crt.h"

#include <algorithm>

namespace pc {

void Crt::Reset(Video& video) {
  v_ = &video;
  x1_ = 1;
  y1_ = 1;
  x2_ = Video::kColumns;
  y2_ = v_->rows();
  // The attribute of the cell under the cursor, as at program start.
  text_attr = v_->AttrAt(v_->cursor_row() + 1, v_->cursor_col() + 1);
}

void Crt::Window(int x1, int y1, int x2, int y2) {
  if (x1 < 1 || y1 < 1 || x1 > x2 || y1 > y2 || x2 > Video::kColumns || y2 > v_->rows()) return;
  x1_ = x1;
  y1_ = y1;
  x2_ = x2;
  y2_ = y2;
  GotoXY(1, 1);
}

void Crt::ClrScr() {
  for (int y = y1_; y <= y2_; ++y)
    for (int x = x1_; x <= x2_; ++x) v_->SetCell(y, x, ' ', text_attr);
  GotoXY(1, 1);
}

void Crt::ClrEol() {
  int y = v_->cursor_row() + 1;
  for (int x = v_->cursor_col() + 1; x <= x2_; ++x) v_->SetCell(y, x, ' ', text_attr);
}

void Crt::GotoXY(int x, int y) {
  if (x < 1 || y < 1 || x > width() || y > height()) return;
  // Both terms are 1-based: with x1_ = 10, x = 1 gives cursor column 9, which is cell column 10.
  v_->SetCursor(y1_ + y - 2, x1_ + x - 2);
}

int Crt::WhereX() const { return v_->cursor_col() + 2 - x1_; }
int Crt::WhereY() const { return v_->cursor_row() + 2 - y1_; }

void Crt::ScrollUp() { v_->ScrollUp(y1_, y2_, x1_, x2_, text_attr); }

void Crt::LineFeed() {
  int row = v_->cursor_row() + 1;
  // The cursor's 1-based row equals the 0-based row below it, so row is passed on unchanged.
  if (row >= y2_) ScrollUp();
  else v_->SetCursor(row, v_->cursor_col());
}

void Crt::Write(std::uint8_t c) {
  Video& v = *v_;
  // A cursor left outside the window (by a BIOS call) is brought back in.
  int row = v.cursor_row() + 1, col = v.cursor_col() + 1;
  if (row < y1_ || row > y2_ || col < x1_ || col > x2_) {
    row = std::min(std::max(row, y1_), y2_);
    col = std::min(std::max(col, x1_), x2_);
    v.SetCursor(row - 1, col - 1);
  }
  switch (c) {
    case 0x07: {
      Regs r;
      r.ax = 0x0E07;
      v.Int10(r);
      return;
    }
    case 0x08:
      // Moves without erasing, and stops at the window's left edge.
      if (col > x1_) v.SetCursor(row - 1, col - 2);
      return;
    case 0x0D:
      v.SetCursor(row - 1, x1_ - 1);
      return;
    case 0x0A:
      LineFeed();
      return;
    default:
      v.SetCell(row, col, c, text_attr);
      // Wraps as soon as the last column is filled, so a character in the bottom-right cell
      // scrolls the window at once.
      if (col + 1 > x2_) {
        v.SetCursor(row - 1, x1_ - 1);
        LineFeed();
      } else {
        v.SetCursor(row - 1, col);
      }
  }
}

void Crt::Write(std::string_view s) {
  for (char c : s) Write(static_cast<std::uint8_t>(c));
}

void Crt::WriteLn(std::string_view s) {
  Write(s);
  Write(0x0D);
  Write(0x0A);
}

}  // namespace pc
