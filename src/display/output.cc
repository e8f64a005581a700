#include "display/output.h"

#include <algorithm>
#include <string_view>

#include "display/ansi.h"
#include "display/local_window.h"
#include "display/session_view.h"
#include "display/video_writer.h"
#include "rtl/short_string.h"
#include "serial/port_ops.h"
#include "serial/tick_timer.h"
#include "serial/uart_service.h"

namespace display {
namespace {

constexpr char kBackspace = 0x08;
constexpr std::uint16_t kDrainTicks = 100;

void PutByte(serial::PortRef p, char c) { serial::Table().ops.PutChar(p, static_cast<std::uint8_t>(c)); }

// A text as the door's strings hold it.
std::string_view Cut(std::string_view text) { return text.substr(0, rtl::Str::kCapacity); }

// What the fast path handles a character at a time.
bool IsLineControl(char c) { return c == '\n' || c == '\r' || c == kBackspace; }

// The loop, in a function of its own: the driver's code written out in it
// has the registers to itself.  kHasPort: the reference is known not to be
// empty, and the tests for that are left out.
template <bool kHasPort>
[[gnu::noinline]] void SendTo(serial::PortRef port, std::string_view text) {
  if (kHasPort && !port) __builtin_unreachable();
  for (char c : text) {
    // The driver is asked for its free room before every character, as the
    // kit always has; whatever the drain ends with, the character is queued:
    // PutChar drops what still does not fit.
    if (serial::OutBufferFree(port) == 0) serial::DrainOutput(port, kDrainTicks);
    if (c == kBackspace) {
      PutByte(port, kBackspace);
      PutByte(port, ' ');
      PutByte(port, kBackspace);
    } else {
      serial::PutCharThroughTable(port, static_cast<std::uint8_t>(c));
    }
  }
}

}  // namespace

void SendRemote(std::string_view text) {
  text = Cut(text);
  const SessionView& session = View();
  if (const SessionView::Remote remote = session.RemoteTarget(); !remote.local) {
    // An empty port is told apart once, not at every character.
    if (remote.port) SendTo<true>(remote.port, text);
    else SendTo<false>(nullptr, text);
  }
  if (session.CaptureOn() && !text.empty()) session.Capture(text);
}

void DoorWrite(std::string_view text) {
  text = Cut(text);
  SendRemote(text);
  for (char c : text) AnsiFeed(static_cast<std::uint8_t>(c));
  KitCursorToWindowCursor();
}

void DoorWriteLn(std::string_view text) { DoorWrite(rtl::Str(text) + "\r\n"); }

void WriteDirect(std::string_view text) {
  text = Cut(text);
  SendRemote(text);
  OutputState& o = Out();
  const std::uint8_t attr = CurrentAttr();
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const char c = text[i];
    switch (c) {
      case '\n':
        ++i;
        break;
      case '\r':
        ++o.LocalRow;
        o.LocalCol = 1;
        ++i;
        break;
      case kBackspace:
        // At column 1 the caller's terminal blanks column 1 and stays there;
        // the local screen does the same.
        if (o.LocalCol > 1) --o.LocalCol;
        FastWrite(" ", o.LocalRow, o.LocalCol, attr);
        ++i;
        break;
      default: {
        // The characters up to the next line end, backspace or the row's end
        // are stored in one pass: nothing in between can wrap or scroll.
        std::size_t run = 1;
        if (o.LocalCol < 81 && o.LocalRow < o.ScreenRows + 1) {
          const std::size_t room = std::min<std::size_t>(81u - o.LocalCol, n - i);
          while (run < room && !IsLineControl(text[i + run])) ++run;
        }
        FastWrite(text.substr(i, run), o.LocalRow, o.LocalCol, attr);
        o.LocalCol = static_cast<std::uint8_t>(o.LocalCol + run);
        i += run;
        break;
      }
    }
    if (o.LocalCol >= 81) {
      o.LocalCol = 1;
      ++o.LocalRow;
      WindowLineEnd();
    }
    if (o.LocalRow >= o.ScreenRows + 1) {
      --o.LocalRow;
      o.LocalCol = 1;
      WindowLineEnd();
    }
  }
}

void EraseChars(std::uint8_t count) {
  for (unsigned i = 0; i < count; ++i) {
    WindowWrite(kBackspace);
    WindowWrite(' ');
    WindowWrite(kBackspace);
    SendRemote("\b \b");
  }
  Out().LocalCol = static_cast<std::uint8_t>(CursorCol());
}

}  // namespace display
