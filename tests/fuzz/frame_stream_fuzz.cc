// Screen updates as the viewer reads them from a door's control socket.
// Arbitrary lines must leave the viewer's frame whole (its cells always the
// size its rows say), and an update made from any two frames must bring a
// viewer from the first to the second exactly.
//
// Input: one byte of set-up, then two screens' cells and cursors, then lines.
//   bits 0-1  the first frame's rows: 25, 43, 50, none (a viewer that has seen nothing)
//   bits 2-3  the second frame's rows: 25, 43, 50, 25
//   bits 4-5  monochrome (mode 7) for the first, for the second frame

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "host/frame_stream.h"

namespace {

host::ScreenFrame Frame(int rows, bool mono, const std::uint8_t* data, std::size_t size, std::size_t& at) {
  host::ScreenFrame f;
  f.rows = rows;
  f.mono = mono;
  f.cells.resize(static_cast<std::size_t>(rows) * 160);
  for (auto& b : f.cells) b = size ? data[at++ % size] : 0;
  if (rows > 0) {
    f.cursor_row = size ? data[at++ % size] % 60 : 0;
    f.cursor_col = size ? data[at++ % size] % 90 : 0;
    f.cursor_visible = size && (data[at++ % size] & 1) != 0;
  }
  return f;
}

void ApplyLines(const std::string& text, host::ScreenFrame& frame) {
  host::FrameReader reader;
  std::size_t from = 0;
  for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1) {
    reader.Line(text.substr(from, nl - from), frame);
    fuzz::Check(frame.cells.size() == static_cast<std::size_t>(frame.rows) * 160, "cells do not fit the rows");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t setup = data[0];
  static constexpr int kRows[4] = {25, 43, 50, 0};
  std::size_t at = 1;
  host::ScreenFrame from = Frame(kRows[setup & 3], (setup & 0x10) != 0, data, size, at);
  host::ScreenFrame to = Frame(kRows[(setup >> 2) & 3] ? kRows[(setup >> 2) & 3] : 25, (setup & 0x20) != 0, data, size, at);

  host::ScreenFrame seen = from;
  ApplyLines(host::FrameUpdate(from, to), seen);
  fuzz::Check(seen == to, "an update does not bring the viewer to the door's frame");

  // The rest of the input as lines from a door that sends anything.
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  host::ScreenFrame any = from;
  ApplyLines(rest + "\n", any);
  return 0;
}
