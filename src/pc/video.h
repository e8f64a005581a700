#pragma once
// Video memory (64 KiB covering segments B000h and B800h) and the video BIOS
// (interrupt 10h): mode, cursor shape and position, teletype beep, and the
// detection answers of the configured display adapter.  The CGA status port
// 3DAh lives here too, since only a CGA has one that cycles.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "pc/regs.h"

namespace pc {

enum class Adapter { kMono, kCga, kEga, kMcga, kVga };

class Video {
 public:
  static constexpr std::uint16_t kMonoSegment = 0xB000;
  static constexpr std::uint16_t kColourSegment = 0xB800;
  static constexpr int kColumns = 80;

  void Reset(Adapter adapter, int rows);

  // Memory access by segment and offset.  Addresses outside B000:0000 to
  // B000:FFFF are not video memory: writes vanish, reads give FFh.
  std::uint8_t Peek(std::uint16_t seg, std::uint32_t off) const;
  void Poke(std::uint16_t seg, std::uint32_t off, std::uint8_t v);
  std::uint16_t PeekWord(std::uint16_t seg, std::uint32_t off) const;
  void PokeWord(std::uint16_t seg, std::uint32_t off, std::uint16_t v);
  // The count bytes from seg:off, for a writer that stores a run of cells
  // itself; nullptr unless all of them are video memory.
  std::uint8_t* Bytes(std::uint16_t seg, std::uint32_t off, std::size_t count) {
    const std::int64_t a = (static_cast<std::int64_t>(seg) << 4) + off - 0xB0000;
    if (a < 0 || a + static_cast<std::int64_t>(count) > static_cast<std::int64_t>(mem_.size())) return nullptr;
    if (count) Ready(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(a + static_cast<std::int64_t>(count)));
    return mem_.data() + a;
  }

  // The text screen of the current mode: segment B000h in mode 7, else B800h.
  std::uint16_t ScreenSegment() const { return mode_ == 7 ? kMonoSegment : kColourSegment; }
  std::uint8_t CharAt(int row, int col) const;   // 1-based
  std::uint8_t AttrAt(int row, int col) const;
  void SetCell(int row, int col, std::uint8_t ch, std::uint8_t attr);
  // The text screen of the current mode as video memory holds it: rows() x
  // 80 (character, attribute) pairs, row by row, for consoles that copy or
  // compare it whole.
  std::span<const std::uint8_t> ScreenBytes() const;
  // Scrolls rows top..bottom (1-based) of columns left..right up by one row;
  // the new bottom row is blank in attr.
  void ScrollUp(int top, int bottom, int left, int right, std::uint8_t attr);

  // Interrupt 10h.
  void Int10(Regs& r);

  int mode() const { return mode_; }
  int rows() const { return rows_; }
  Adapter adapter() const { return adapter_; }
  // Cursor of page 0, 0-based as the BIOS keeps it.
  int cursor_row() const { return cur_row_; }
  int cursor_col() const { return cur_col_; }
  void SetCursor(int row0, int col0) { cur_row_ = row0; cur_col_ = col0; }
  std::uint8_t cursor_start() const { return cur_start_; }
  std::uint8_t cursor_end() const { return cur_end_; }
  // The cursor shape with start line bit 5 set (20h) hides the cursor.
  bool cursor_visible() const { return (cur_start_ & 0x20) == 0; }

  // Counts of accesses, so tests can check what touches the screen.
  std::uint64_t status_port_reads() const { return status_reads_; }
  std::uint64_t beeps() const { return beeps_; }

  // The CGA status port 3DAh (read).  On a CGA its bits cycle as the beam
  // draws: bit 0 during horizontal and vertical retrace, bit 3 during
  // vertical retrace.  Other adapters: the port is not there (FFh from the bus).
  std::uint8_t ReadCgaStatus();

  // Set by the machine: where beeps go.
  void set_beeper(std::function<void()> beep) { beep_ = std::move(beep); }

 private:
  // Memory is kept in pages of 4 KiB, each set up when first written: one
  // not set up yet reads as blank cells (20h, 07h), as all of it does after
  // power-on, so a start touches only the pages it shows or writes.
  static constexpr unsigned kPageShift = 12;
  static std::uint8_t Blank(std::uint32_t lin) { return lin & 1 ? 0x07 : ' '; }
  bool IsReady(std::uint32_t lin) const { return (ready_ >> (lin >> kPageShift)) & 1u; }
  // Sets up the pages that bytes [from, to) of the window lie in.
  void Ready(std::uint32_t from, std::uint32_t to) {
    const unsigned first = from >> kPageShift, last = (to - 1) >> kPageShift;
    const auto want = static_cast<std::uint16_t>((2u << last) - (1u << first));
    if ((ready_ & want) != want) ReadyPages(want);
  }
  void ReadyPages(std::uint16_t pages);
  // The current mode's text screen is always set up: ScreenBytes shows it.
  void ReadyScreen();
  std::array<std::uint8_t, 0x10000> mem_;  // not cleared: see ready_
  std::uint16_t ready_ = 0;                 // a bit a page
  Adapter adapter_ = Adapter::kVga;
  int mode_ = 3;
  int rows_ = 25;
  int cur_row_ = 0, cur_col_ = 0;
  std::uint8_t cur_start_ = 6, cur_end_ = 7;
  std::uint64_t status_reads_ = 0;
  std::uint64_t beeps_ = 0;
  std::uint32_t beam_ = 0;  // position within one CGA frame, in status reads
  std::function<void()> beep_;
};

}  // namespace pc
