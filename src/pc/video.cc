/*
 * Emulates text-mode video memory and the interrupt 10h calls that act on it. Segment and offset
 * pass through Linear into one 64 KiB array whose pages get their blank content late; the ready_
 * bits record which pages have it, so code that stores into mem_ must call Ready first. Int10
 * keeps the mode and cursor, and mode_ chooses the segment the screen methods work in. Reset comes
 * first: until ReadyScreen has run, ScreenBytes would show unset memory.
 */
#include "pc/video.h"

#include <algorithm>
#include <cstring>

namespace pc {

void Video::Reset(Adapter adapter, int rows) {
  adapter_ = adapter;
  mode_ = adapter == Adapter::kMono ? 7 : 3;
  rows_ = rows;
  // Power-on memory: blank cells in attribute 07h.
  ready_ = 0;
  // Needs mode_, rows_ and the cleared ready_ from above; run earlier, it would mark pages that
  // are then forgotten.
  ReadyScreen();
  cur_row_ = cur_col_ = 0;
  cur_start_ = mode_ == 7 ? 11 : 6;
  cur_end_ = mode_ == 7 ? 12 : 7;
  status_reads_ = 0;
  beeps_ = 0;
  beam_ = 0;
}

// Gives each requested page without content 2048 blank cells, then sets its bit. Pages already
// marked are skipped, as filling them again would wipe what was written.
void Video::ReadyPages(std::uint16_t pages) {
  for (std::uint32_t p = 0; p < 16; ++p) {
    const auto bit = static_cast<std::uint16_t>(1u << p);
    if (!(pages & bit) || (ready_ & bit)) continue;
    std::uint8_t* at = mem_.data() + (p << kPageShift);
    for (std::uint32_t i = 0; i < (1u << kPageShift); i += 2) {
      at[i] = ' ';
      at[i + 1] = 0x07;
    }
    ready_ = static_cast<std::uint16_t>(ready_ | bit);
  }
}

void Video::ReadyScreen() {
  const std::uint32_t base = mode_ == 7 ? 0 : 0x8000;
  // At least one row, because Ready computes to - 1 and needs a non-empty range. 25 rows make 4000
  // bytes, all within page 8 in a colour mode; 50 rows make 8000 and reach page 9.
  const std::uint32_t bytes = static_cast<std::uint32_t>(rows_ > 0 ? rows_ : 1) * kColumns * 2;
  Ready(base, std::min<std::uint32_t>(base + bytes, static_cast<std::uint32_t>(mem_.size())));
}

namespace {
// Linear offset into the 64 KiB window that starts at B000:0000.
bool Linear(std::uint16_t seg, std::uint32_t off, std::uint32_t& lin) {
  // Signed 64-bit, so an address below the window comes out negative instead of wrapping.
  // B800:0000 gives B8000h - B0000h = 8000h.
  std::int64_t a = (static_cast<std::int64_t>(seg) << 4) + off - 0xB0000;
  if (a < 0 || a >= 0x10000) return false;
  lin = static_cast<std::uint32_t>(a);
  return true;
}
}  // namespace

std::uint8_t Video::Peek(std::uint16_t seg, std::uint32_t off) const {
  std::uint32_t a;
  if (!Linear(seg, off, a)) return 0xFF;
  // A const read cannot set the page up, so it answers with what the page would be filled with.
  return IsReady(a) ? mem_[a] : Blank(a);
}

void Video::Poke(std::uint16_t seg, std::uint32_t off, std::uint8_t v) {
  std::uint32_t a;
  if (!Linear(seg, off, a)) return;
  // Before the store: setting the page up afterwards would blank the new byte.
  Ready(a, a + 1);
  mem_[a] = v;
}

std::uint16_t Video::PeekWord(std::uint16_t seg, std::uint32_t off) const {
  return static_cast<std::uint16_t>(Peek(seg, off) | (Peek(seg, off + 1) << 8));
}

void Video::PokeWord(std::uint16_t seg, std::uint32_t off, std::uint16_t v) {
  Poke(seg, off, static_cast<std::uint8_t>(v & 0xFF));
  Poke(seg, off + 1, static_cast<std::uint8_t>(v >> 8));
}

std::uint8_t Video::CharAt(int row, int col) const {
  // 80 cells of two bytes make 160 bytes a row: row 2, column 3 is at 160 + 4 = 164, its attribute
  // at 165.
  return Peek(ScreenSegment(), static_cast<std::uint32_t>((row - 1) * 160 + (col - 1) * 2));
}
std::uint8_t Video::AttrAt(int row, int col) const {
  return Peek(ScreenSegment(), static_cast<std::uint32_t>((row - 1) * 160 + (col - 1) * 2 + 1));
}
std::span<const std::uint8_t> Video::ScreenBytes() const {
  std::size_t base = mode_ == 7 ? 0 : 0x8000;
  // A view of live memory, not a copy: later stores show through it. Fetch it again after Reset,
  // as base and length may differ.
  return {mem_.data() + base, static_cast<std::size_t>(rows_) * kColumns * 2};
}
void Video::SetCell(int row, int col, std::uint8_t ch, std::uint8_t attr) {
  auto off = static_cast<std::uint32_t>((row - 1) * 160 + (col - 1) * 2);
  Poke(ScreenSegment(), off, ch);
  Poke(ScreenSegment(), off + 1, attr);
}

void Video::ScrollUp(int top, int bottom, int left, int right, std::uint8_t attr) {
  std::uint32_t base;
  std::uint32_t last = static_cast<std::uint32_t>((bottom - 1) * 160 + right * 2);
  if (!Linear(ScreenSegment(), 0, base) || base + last > mem_.size()) return;
  if (last != 0) Ready(base, base + last);
  auto span = static_cast<std::size_t>((right - left + 1) * 2);
  if (span == 160) {
    // Whole rows lie end to end: one move shifts them all.
    std::uint32_t to = base + static_cast<std::uint32_t>((top - 1) * 160 + (left - 1) * 2);
    if (top < bottom) std::memmove(&mem_[to], &mem_[to + 160], static_cast<std::size_t>(bottom - top) * 160);
  } else {
    // Top to bottom, so each row is copied up before the row beneath overwrites it.
    for (int y = top; y < bottom; ++y) {
      std::uint32_t to = base + static_cast<std::uint32_t>((y - 1) * 160 + (left - 1) * 2);
      std::memmove(&mem_[to], &mem_[to + 160], span);
    }
  }
  std::uint32_t row = base + static_cast<std::uint32_t>((bottom - 1) * 160 + (left - 1) * 2);
  // The blank row four cells a store, then what is left a cell at a time.
  const std::uint8_t four[8] = {' ', attr, ' ', attr, ' ', attr, ' ', attr};
  std::uint8_t* at = &mem_[row];
  std::size_t i = 0;
  // Six columns give span 12: one 8-byte store, then two of 2 bytes.
  for (; i + 8 <= span; i += 8) std::memcpy(at + i, four, 8);
  for (; i < span; i += 2) std::memcpy(at + i, four, 2);
}

std::uint8_t Video::ReadCgaStatus() {
  ++status_reads_;
  // One frame: 262 scan lines of 4 reads each; the last read of every line is
  // horizontal retrace, lines 200..261 are vertical retrace.
  constexpr std::uint32_t kReadsPerLine = 4, kLines = 262, kVisible = 200;
  std::uint32_t line = beam_ / kReadsPerLine, pos = beam_ % kReadsPerLine;
  beam_ = (beam_ + 1) % (kReadsPerLine * kLines);
  if (line >= kVisible) return 0x09;
  return pos == kReadsPerLine - 1 ? 0x01 : 0x00;
}

void Video::Int10(Regs& r) {
  switch (r.ah()) {
    case 0x00: {  // set mode
      int m = r.al() & 0x7F;
      if ((adapter_ == Adapter::kMono) != (m == 7)) break;
      if (m != 3 && m != 7 && m != 2) break;
      mode_ = m == 2 ? 3 : m;
      // Cleared to blank cells: the segment's pages back as at power-on.
      if (!(r.al() & 0x80)) ready_ &= static_cast<std::uint16_t>(ScreenSegment() == kMonoSegment ? 0xFF00 : 0x00FF);
      ReadyScreen();
      cur_row_ = cur_col_ = 0;
      break;
    }
    case 0x01:  // cursor shape
      cur_start_ = r.ch();
      cur_end_ = r.cl();
      break;
    case 0x02:  // cursor position, page 0 only
      if (r.bh() == 0) {
        cur_row_ = r.dh();
        cur_col_ = r.dl();
      }
      break;
    case 0x03:  // read cursor
      r.set_dh(static_cast<std::uint8_t>(cur_row_));
      r.set_dl(static_cast<std::uint8_t>(cur_col_));
      r.set_ch(cur_start_);
      r.set_cl(cur_end_);
      break;
    case 0x0E:  // teletype output
      if (r.al() == 0x07) {
        ++beeps_;
        if (beep_) beep_();
      } else if (r.al() == 0x0D) {
        cur_col_ = 0;
      } else if (r.al() == 0x0A) {
        if (cur_row_ < rows_ - 1) ++cur_row_;
      } else if (r.al() == 0x08) {
        if (cur_col_ > 0) --cur_col_;
      } else {
        // Stores the character alone, so the cell keeps its attribute. The cursor is 0-based,
        // unlike the rows and columns of SetCell.
        Poke(ScreenSegment(), static_cast<std::uint32_t>(cur_row_ * 160 + cur_col_ * 2), r.al());
        if (++cur_col_ >= kColumns) {
          cur_col_ = 0;
          if (cur_row_ < rows_ - 1) ++cur_row_;
        }
      }
      break;
    case 0x0F:  // current mode
      r.set_al(static_cast<std::uint8_t>(mode_));
      r.set_ah(kColumns);
      r.set_bh(0);
      break;
    case 0x12:  // alternate select
      if (r.bl() == 0x10) {  // EGA information
        if (adapter_ == Adapter::kEga || adapter_ == Adapter::kVga) {
          r.set_bh(mode_ == 7 ? 1 : 0);
          r.set_bl(3);  // 256 KiB
          r.cx = 0x0009;
        }
      } else if (r.bl() == 0x32) {  // video addressing
        // Other adapters leave the registers unchanged, which is how a caller learns that the
        // function is absent.
        if (adapter_ == Adapter::kVga || adapter_ == Adapter::kMcga) r.set_al(0x12);
      }
      break;
    case 0x1A:  // display combination
      if (adapter_ == Adapter::kVga || adapter_ == Adapter::kMcga) {
        r.set_al(0x1A);
        r.bx = adapter_ == Adapter::kVga ? 0x0008 : 0x000C;
      }
      break;
    case 0x1C:  // video state buffer size
      if (adapter_ == Adapter::kVga && r.al() == 0x00) {
        r.set_al(0x1C);
        r.bx = 0x000D;
      }
      break;
    default:
      break;
  }
}

}  // namespace pc
