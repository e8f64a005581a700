// ANSI input to the local screen: every byte the door sends goes through the
// interpreter, whose state survives between writes.  The window cursor must
// stay inside the window and the parameter list inside its ten characters.
//
// Input: one byte of set-up, then the bytes fed.
//   bit 0     status bar on (the window starts on row 3)
//   bit 1     the sysop turned local colour off
//   bits 2-3  screen rows: 25, 43, 50, 25
//   bit 4     fed through DoorWrite in writes of up to 255 characters
//             (else byte by byte through AnsiFeed)

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "display/ansi.h"
#include "display/local_window.h"
#include "display/output.h"
#include "fuzz_support.h"
#include "records/door_record.h"
#include "session/kit.h"

namespace {

void CheckCursor() {
  const int col = display::CursorCol(), row = display::CursorRow();
  fuzz::Check(col >= 1 && col <= 80, "window cursor column outside 1..80");
  fuzz::Check(row >= 1 && row <= display::WindowHeight(), "window cursor row outside the window");
  fuzz::Check(display::Ansi().AnsiParams.size() <= 10, "more than ten parameter characters kept");
  const pc::Video& v = pc::M().video;
  fuzz::Check(v.cursor_row() >= 0 && v.cursor_row() < v.rows() && v.cursor_col() >= 0 && v.cursor_col() < 80,
              "BIOS cursor off the screen");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t setup = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  static constexpr int kRows[4] = {25, 43, 50, 25};

  pc::MachineConfig config;
  config.rows = kRows[(setup >> 2) & 3];
  fuzz::FreshMachine(config);
  fuzz::InstallFakePort();
  const bool bar = (setup & 1) != 0;
  session::Door().SetFlag(records::DoorRecord::kStatusBarOn, bar);
  session::Config().SetLocalNoColor((setup & 2) != 0 ? 1 : 0);
  display::Out().ScreenRows = static_cast<std::uint8_t>(config.rows);
  display::SetLocalWindow(bar ? 3 : 1, config.rows);

  fuzz::RunProgram([&] {
    if ((setup & 0x10) != 0) {
      for (std::size_t at = 0; at < bytes.size(); at += 255) {
        display::DoorWrite(bytes.substr(at, 255));
        CheckCursor();
        const display::OutputState& o = display::Out();
        fuzz::Check(o.LocalCol == display::CursorCol() &&
                        o.LocalRow == display::CursorRow() + display::WindowTop() - 1,
                    "kit cursor not where the window cursor is after DoorWrite");
      }
    } else {
      for (char c : bytes) {
        display::AnsiFeed(static_cast<std::uint8_t>(c));
        CheckCursor();
      }
    }
  });
  return 0;
}
