#include "display/video_writer.h"

#include <algorithm>

#include "pc/machine.h"

namespace display {
namespace {

constexpr std::uint8_t kModeMono = 7;

std::uint8_t CurrentMode() {
  pc::Regs r;
  r.set_ah(0x0F);
  pc::M().video.Int10(r);
  return r.al();
}

// A word at this byte offset lies wholly inside the visible text page.
bool InPage(std::int64_t off) {
  return off >= 0 && off + 1 < static_cast<std::int64_t>(pc::M().video.rows()) * 160;
}

void WaitIfSnowy() {
  if (VideoWriter().SnowCheck) RetraceWait();
}

}  // namespace

VideoWriterState& VideoWriter() {
  static VideoWriterState v;
  return v;
}

void ResetVideo() { VideoWriter() = VideoWriterState{}; }

void InitVideo() {
  VideoWriterState& v = VideoWriter();
  v.VideoSegment = CurrentMode() == kModeMono ? pc::Video::kMonoSegment : pc::Video::kColourSegment;
  v.AdapterType = DetectAdapter();
  v.SnowCheck = v.AdapterType == kAdapterCga;
}

std::uint8_t DetectAdapter() {
  pc::Video& video = pc::M().video;
  const std::uint8_t mode = CurrentMode();

  pc::Regs r;  // state buffer size, every state bit: answered only by a VGA
  r.ax = 0x1C00;
  r.cx = 0xFFFF;
  video.Int10(r);
  if (r.al() == 0x1C) return kAdapterVga;

  r = pc::Regs{};  // video addressing control: answered by an MCGA (and a VGA)
  r.ax = 0x1200;
  r.set_bl(0x32);
  video.Int10(r);
  if (r.al() == 0x12) return kAdapterMcga;

  r = pc::Regs{};  // EGA information: CX and BH change only when an EGA answers
  r.ax = 0x1200;
  r.bx = 0xFF10;
  r.cx = 0xFFFF;
  video.Int10(r);
  if (r.cx != 0xFFFF && r.bh() <= 1 && (r.bh() == 1) == (mode == kModeMono)) return kAdapterEga;

  return mode == kModeMono ? kAdapterMono : kAdapterCga;
}

void RetraceWait() {
  pc::Machine& m = pc::M();
  std::uint8_t s = m.In8(kCgaStatusPort);
  if (s & cga_status::kVerticalRetrace) return;
  // Let a horizontal retrace already under way pass: it may end mid-store.
  while (s & cga_status::kDisplayOff) {
    s = m.In8(kCgaStatusPort);
    if (s & cga_status::kVerticalRetrace) return;
  }
  while (!(s & cga_status::kDisplayOff)) s = m.In8(kCgaStatusPort);
}

namespace {
// Bytes of the visible text page.
std::int64_t PageBytes() { return static_cast<std::int64_t>(pc::M().video.rows()) * 160; }

// Stores into count consecutive cells from (row, col): store(i, offset) for
// each cell on the visible page, after a retrace wait on a CGA.
template <typename Store>
void EachCell(std::uint32_t count, std::uint8_t row, std::uint8_t col, Store store) {
  const std::int64_t page = PageBytes();
  const bool snowy = VideoWriter().SnowCheck;
  std::int64_t off = CellOffset(row, col);
  for (std::uint32_t i = 0; i < count; ++i, off += 2) {
    if (off < 0 || off + 1 >= page) continue;
    if (snowy) RetraceWait();
    store(i, static_cast<std::uint32_t>(off));
  }
}
}  // namespace

namespace {
constexpr std::uint16_t Cell(char c, std::uint8_t attr) {
  return static_cast<std::uint16_t>(attr << 8 | static_cast<std::uint8_t>(c));
}

// A cell at a time, each after its own retrace wait.
[[gnu::noinline]] void FastWriteSnowy(std::string_view text, std::uint8_t row, std::uint8_t col, std::uint8_t attr) {
  pc::Video& video = pc::M().video;
  const std::uint16_t seg = VideoWriter().VideoSegment;
  EachCell(static_cast<std::uint32_t>(text.size()), row, col,
           [&](std::uint32_t i, std::uint32_t off) { video.PokeWord(seg, off, Cell(text[i], attr)); });
}
}  // namespace

void FastWrite(std::string_view text, std::uint8_t row, std::uint8_t col, std::uint8_t attr) {
  const VideoWriterState& v = VideoWriter();
  if (v.SnowCheck) return FastWriteSnowy(text, row, col, attr);
  pc::Video& video = pc::M().video;
  // Without snow the cells on the page are one stretch, stored in one go.
  const std::int64_t page = static_cast<std::int64_t>(video.rows()) * 160;
  const std::int64_t off = CellOffset(row, col);
  const std::int64_t from = off < 0 ? (1 - off) / 2 : 0;
  const std::int64_t to = std::min<std::int64_t>(static_cast<std::int64_t>(text.size()), (page - off) / 2);
  if (from >= to) return;
  const auto at = static_cast<std::uint32_t>(off + 2 * from);
  const auto first = static_cast<std::size_t>(from), n = static_cast<std::size_t>(to - from);
  std::uint8_t* cells = video.Bytes(v.VideoSegment, at, 2 * n);
  if (!cells) {
    for (std::size_t k = 0; k < n; ++k)
      video.PokeWord(v.VideoSegment, at + 2 * static_cast<std::uint32_t>(k), Cell(text[first + k], attr));
    return;
  }
  const char* chars = text.data() + first;
  for (std::size_t k = 0; k < n; ++k) {
    cells[2 * k] = static_cast<std::uint8_t>(chars[k]);
    cells[2 * k + 1] = attr;
  }
}

void WriteTextOnly(std::string_view text, std::uint8_t row, std::uint8_t col) {
  pc::Video& video = pc::M().video;
  const std::uint16_t seg = VideoWriter().VideoSegment;
  EachCell(static_cast<std::uint32_t>(text.size()), row, col, [&](std::uint32_t i, std::uint32_t off) {
    video.Poke(seg, off, static_cast<std::uint8_t>(text[i]));
  });
}

void FillAttribute(std::uint16_t count, std::uint8_t row, std::uint8_t col, std::uint8_t attr) {
  pc::Video& video = pc::M().video;
  const std::uint16_t seg = VideoWriter().VideoSegment;
  EachCell(count, row, col, [&](std::uint32_t, std::uint32_t off) { video.Poke(seg, off + 1, attr); });
}

void CopyFromScreen(std::uint16_t src_offset, std::uint16_t* dst, std::uint16_t count) {
  pc::Video& video = pc::M().video;
  const std::uint16_t seg = VideoWriter().VideoSegment;
  std::int64_t off = src_offset;
  for (std::uint32_t i = 0; i < count; ++i, off += 2) {
    if (!InPage(off)) continue;
    WaitIfSnowy();
    dst[i] = video.PeekWord(seg, static_cast<std::uint32_t>(off));
  }
}

void CopyToScreen(const std::uint16_t* src, std::uint16_t dst_offset, std::uint16_t count) {
  pc::Video& video = pc::M().video;
  const std::uint16_t seg = VideoWriter().VideoSegment;
  std::int64_t off = dst_offset;
  for (std::uint32_t i = 0; i < count; ++i, off += 2) {
    if (!InPage(off)) continue;
    std::uint16_t w = src[i];
    WaitIfSnowy();
    video.PokeWord(seg, static_cast<std::uint32_t>(off), w);
  }
}

}  // namespace display
