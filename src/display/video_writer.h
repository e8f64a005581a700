#pragma once
// The direct video writer: text stored straight into video memory, waiting
// for display retrace on a CGA so that the screen does not snow.
//
// Only the visible text page is ever touched: rows x 160 bytes from offset 0
// of VideoSegment.  Cells whose address falls outside it (row 0, rows past the
// last, or a text running off the end of the screen) are skipped, with no
// store and no retrace wait; the rest of the text is still written.

#include <cstdint>
#include <string_view>

namespace display {

enum AdapterKind : std::uint8_t { kAdapterMono = 0, kAdapterCga = 1, kAdapterEga = 2, kAdapterMcga = 3, kAdapterVga = 4 };

inline constexpr std::uint16_t kCgaStatusPort = 0x3DA;
namespace cga_status {
inline constexpr std::uint8_t kDisplayOff = 0x01;      // horizontal or vertical retrace
inline constexpr std::uint8_t kVerticalRetrace = 0x08;
}  // namespace cga_status

struct VideoWriterState {
  std::uint16_t VideoSegment = 0xB800;
  std::uint8_t AdapterType = kAdapterVga;
  bool SnowCheck = false;
};
VideoWriterState& VideoWriter();
// Back to the state before InitVideo (tests).
void ResetVideo();

// Sets VideoSegment (B000h in mode 7, else B800h) and SnowCheck (a CGA).
// Runs once at program start, before the door kit.
void InitVideo();
// Asks the video BIOS, newest adapter first; returns an AdapterKind.
std::uint8_t DetectAdapter();
// Waits for a moment when video memory can be touched without snow.  Reads
// the CGA status port, so only a caller that saw SnowCheck set may use it.
void RetraceWait();

// Byte offset of the 1-based cell (row, col); rows are 160 bytes whatever the
// mode.  Negative for cells before the screen.
constexpr std::int32_t CellOffset(int row, int col) { return (row - 1) * 160 + (col - 1) * 2; }

// One 16-bit store (attribute x 256 + character) per character, into
// consecutive cells from (row, col).  No clipping at the row's end: a text
// longer than the rest of the row goes on in the next row.  The cursor is
// neither read nor moved.
void FastWrite(std::string_view text, std::uint8_t row, std::uint8_t col, std::uint8_t attr);
// Characters only; the cells keep their attributes.
void WriteTextOnly(std::string_view text, std::uint8_t row, std::uint8_t col);
// Attributes only; the cells keep their characters.
void FillAttribute(std::uint16_t count, std::uint8_t row, std::uint8_t col, std::uint8_t attr);
// Copies count cells (words).  Screen-side addresses are byte offsets into
// VideoSegment; the memory side is a buffer of count words.  A screen word
// outside the page is not read (its buffer word is left as it was) or not
// written.
void CopyFromScreen(std::uint16_t src_offset, std::uint16_t* dst, std::uint16_t count);
void CopyToScreen(const std::uint16_t* src, std::uint16_t dst_offset, std::uint16_t count);

}  // namespace display
