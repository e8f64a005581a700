#pragma once
// The direct video writer: text stored straight into video memory, waiting
// for display retrace on a CGA so that the screen does not snow.

#include <cstdint>
#include <string_view>

namespace display {

enum AdapterKind : std::uint8_t { kAdapterMono = 0, kAdapterCga = 1, kAdapterEga = 2, kAdapterMcga = 3, kAdapterVga = 4 };

struct VideoState {
  std::uint16_t VideoSegment = 0xB800;
  std::uint8_t AdapterType = kAdapterVga;
  bool SnowCheck = false;
};
VideoState& Video();

// Sets VideoSegment (B000h in mode 7, else B800h) and SnowCheck (a CGA).
void InitVideo();
std::uint8_t DetectAdapter();
// Waits for a moment when video memory can be touched without snow.
void RetraceWait();

// Rows and columns are 1-based; rows are 160 bytes whatever the mode.  No
// clipping: a text longer than the rest of the row goes on in the next row.
void FastWrite(std::string_view text, std::uint8_t row, std::uint8_t col, std::uint8_t attr);
void WriteTextOnly(std::string_view text, std::uint8_t row, std::uint8_t col);
void FillAttribute(std::uint16_t count, std::uint8_t row, std::uint8_t col, std::uint8_t attr);
// Addresses are byte offsets into VideoSegment (screen side) or into the
// given buffer of words (memory side).
void CopyFromScreen(std::uint16_t src_offset, std::uint16_t* dst, std::uint16_t count);
void CopyToScreen(const std::uint16_t* src, std::uint16_t dst_offset, std::uint16_t count);

}  // namespace display
