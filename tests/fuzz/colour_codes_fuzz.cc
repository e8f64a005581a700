// Colour-code text: "@X" codes, "@" words, "@CLS@" and the 01h pause, in the
// texts the door shows (list files, other nodes' records, sysop macros).
// After every text the kit cursor must be on the screen and the screen
// cursor shown at it; a local session sends nothing to the port.
//
// Input: one byte of set-up, then the text, written in pieces of up to 255
// characters so that the remote background carries from one to the next.
//   bit 0  the caller's terminal takes ANSI ("ANS", else "ASC")
//   bit 1  status bar on
//   bit 2  a local session (nothing goes to the port)
//   bit 3  WriteCodesLn instead of WriteCodes

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "display/colour_codes.h"
#include "display/local_window.h"
#include "display/output.h"
#include "fuzz_support.h"
#include "records/door_record.h"
#include "session/kit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t setup = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  pc::Machine& m = fuzz::FreshMachine();
  fuzz::InstallFakePort();
  serial::PortRef port = nullptr;
  serial::Table().ops.InitPort(port, 0, 0, 0);
  session::Kit().PortHandle = port;
  display::SetKeyPoll(fuzz::SpaceEverySecondPoll);
  const bool bar = (setup & 2) != 0;
  session::Door().SetFlag(records::DoorRecord::kStatusBarOn, bar);
  session::Door().SetFlag(records::DoorRecord::kLocalSession, (setup & 4) != 0);
  session::Kit().GraphicsMode = (setup & 1) != 0 ? "ANS" : "ASC";
  display::SetLocalWindow(bar ? 3 : 1, 25);
  display::Out().LocalRow = bar ? 3 : 1;

  fuzz::RunProgram([&] {
    for (std::size_t at = 0; at < text.size(); at += 255) {
      rtl::Str piece(text.substr(at, 255));
      if ((setup & 8) != 0) display::WriteCodesLn(piece);
      else display::WriteCodes(piece);
      const display::OutputState& o = display::Out();
      fuzz::Check(o.LocalCol >= 1 && o.LocalCol <= 80, "kit cursor column outside 1..80");
      fuzz::Check(o.LocalRow >= 1 && o.LocalRow <= o.ScreenRows, "kit cursor row off the screen");
      fuzz::Check(m.video.cursor_visible(), "screen cursor left hidden");
      fuzz::Check(m.video.cursor_col() == o.LocalCol - 1 && m.video.cursor_row() == o.LocalRow - 1,
                  "screen cursor not at the kit cursor");
      if (session::Door().LocalSession()) fuzz::Check(fuzz::Sent().empty(), "a local session sent to the port");
    }
  });
  return 0;
}
