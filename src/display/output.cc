#include "display/output.h"

#include <string_view>

#include "display/ansi.h"
#include "display/colour_codes.h"
#include "display/local_window.h"
#include "display/session_view.h"
#include "display/video_writer.h"
#include "serial/port_ops.h"
#include "serial/tick_timer.h"

namespace display {
namespace {

constexpr char kBackspace = 0x08;
constexpr std::uint16_t kDrainTicks = 100;

// Absolute row = window row + this.
std::uint8_t RowOffset() { return HomeRow(View().StatusBarOn()) - 1; }

void PutByte(serial::PortRef p, char c) { serial::Table().ops.PutChar(p, static_cast<std::uint8_t>(c)); }

}  // namespace

OutputState& Out() {
  static OutputState o;
  return o;
}

void ResetOutput() {
  Out() = OutputState{};
  ResetAnsi();
  ResetCodes();
}

void ResetDisplay() {
  ResetOutput();
  ResetVideo();
}

void HomeKitCursor() {
  OutputState& o = Out();
  o.LocalCol = 1;
  o.LocalRow = HomeRow(View().StatusBarOn());
}

void SendRemote(rtl::Str text) {
  const SessionView& session = View();
  if (!session.LocalSession()) {
    serial::PortRef port = session.Port();
    for (char c : text.view()) {
      // Whatever the drain ends with, the character is queued: PutChar drops
      // what still does not fit.
      if (serial::OutBufferFree(port) == 0) serial::DrainOutput(port, kDrainTicks);
      if (c == kBackspace) {
        PutByte(port, kBackspace);
        PutByte(port, ' ');
        PutByte(port, kBackspace);
      } else {
        PutByte(port, c);
      }
    }
  }
  if (session.CaptureOn() && !text.empty()) session.Capture(text.view());
}

void DoorWrite(rtl::Str text) {
  SendRemote(text);
  for (char c : text.view()) AnsiFeed(static_cast<std::uint8_t>(c));
  OutputState& o = Out();
  o.LocalCol = static_cast<std::uint8_t>(CursorCol());
  o.LocalRow = static_cast<std::uint8_t>(CursorRow() + RowOffset());
}

void DoorWriteLn(rtl::Str text) { DoorWrite(text + "\r\n"); }

void WriteDirect(rtl::Str text) {
  SendRemote(text);
  OutputState& o = Out();
  for (char c : text.view()) {
    switch (c) {
      case '\n':
        break;
      case '\r':
        ++o.LocalRow;
        o.LocalCol = 1;
        break;
      case kBackspace:
        // At column 1 the caller's terminal blanks column 1 and stays there;
        // the local screen does the same.
        if (o.LocalCol > 1) --o.LocalCol;
        FastWrite(" ", o.LocalRow, o.LocalCol, CurrentAttr());
        break;
      default:
        FastWrite(std::string_view(&c, 1), o.LocalRow, o.LocalCol, CurrentAttr());
        ++o.LocalCol;
        break;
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
