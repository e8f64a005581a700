#include "session/status_bar.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "display/local_window.h"
#include "display/output.h"
#include "pc/machine.h"
#include "pc/video.h"
#include "rtl/heap.h"
#include "rtl/strings.h"
#include "session/clock.h"
#include "session/kit.h"

namespace session {
namespace {

constexpr std::uint8_t kBarRows = display::kStatusBarRows;
// Hiding the bar gives the window the rows of a standard screen, whatever
// its height.
constexpr int kHiddenBarWindowRows = 25;

std::uint8_t BarFore() { return Config().StatusFore(); }
std::uint8_t BarBack() { return Config().StatusBack(); }

void Put(std::uint8_t x, std::uint8_t y, std::string_view text) { PutStatusText(x, y, text, BarFore(), BarBack()); }

void Blank(std::uint8_t fore, std::uint8_t back) {
  const std::string spaces(80, ' ');
  for (std::uint8_t y = 1; y <= kBarRows; ++y) PutStatusText(1, y, spaces, fore, back);
}

void DrawNames() {
  auto& door = Door();
  // The blink bit marks a caller who paged the sysop; like the rest of the
  // bar's attribute it is a sum, not a mask.
  const auto alert = static_cast<std::uint8_t>(Config().AlertFore() + display::attr::kBlink);
  std::uint8_t fore = door.PageAlert() ? alert : BarFore();
  PutStatusText(1, 1, HandleField().view(), fore, BarBack());
  Put(1, 2, LocationField().view());
}

void DrawTimeLeft() { Put(43, 1, TimeLeftField().view()); }
void DrawToggles() { Put(61, 1, ToggleField().view()); }
void DrawMemory() { Put(76, 1, MemoryField().view()); }

char Letter(char up, bool on) { return on ? up : static_cast<char>(up - 'A' + 'a'); }

// To the nearest whole number, halves away from zero, as std::round: worked
// out here so that the door needs nothing of the maths library, a shared
// library mapped at every start for this one call.  From 2^52 up a double is
// whole already; below, the cast is exact and so is what it leaves over.
double RoundHalfAway(double v) {
  if (!(std::fabs(v) < 4503599627370496.0)) return v;  // also infinities and NaN
  double whole = static_cast<double>(static_cast<std::int64_t>(v));
  const double rest = v - whole;
  if (rest >= 0.5) whole += 1.0;
  else if (rest <= -0.5) whole -= 1.0;
  return whole;
}

// The amount with no decimals: to the nearest whole number, halves away from
// zero; a stored minus zero reads as 0.
rtl::Str WholeNumber(double v) {
  double r = RoundHalfAway(v) + 0.0;
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.0f", r);
  return rtl::Str(std::string_view(buf));
}

}  // namespace

rtl::Str HandleField() { return rtl::PadRight(Door().Handle().view(), 28); }
rtl::Str LocationField() { return rtl::PadRight(Door().Location().view(), 28); }

rtl::Str SecurityField() {
  return rtl::Str("SecLvl:[") + rtl::PadRight(rtl::IntToStr(Door().SecLevel()).view(), 3) + "]";
}

rtl::Str TimeLeftField() { return rtl::Str("Left: ") + rtl::PadRight(rtl::IntToStr(TimeLeft() / 60).view(), 11); }

rtl::Str ToggleField() {
  auto& door = Door();
  rtl::ShortString<5> letters;
  letters += Letter('A', Kit().GraphicsMode == "ANS");
  letters += Letter('S', door.FlagS());
  letters += Letter('C', door.FlagC());
  letters += Letter('Q', door.CaptureOn());
  letters += Letter('F', door.FlagF());
  return rtl::Str("Flags:[") + letters + "-]";
}

rtl::Str MemoryField() {
  auto kb = static_cast<std::int32_t>(static_cast<double>(rtl::MemAvail()) / 1000.0);
  return rtl::RightJustify((rtl::IntToStr(kb) + "kb").view(), 5);
}

rtl::Str ConferenceField() {
  return rtl::Str("CnfAxs:[") + rtl::PadRight(rtl::UpperCase(Door().ConfAccess().view()).view(), 3) + "]";
}

rtl::Str TransferText(double amount, std::int32_t count) {
  return rtl::PadRight((WholeNumber(amount) + "(" + rtl::IntToStr(count) + ")").view(), 16);
}

rtl::Str UploadField() {
  auto& door = Door();
  return rtl::Str("UL:") + TransferText(door.UploadAmount(), door.UploadCount());
}

rtl::Str DownloadField() {
  auto& door = Door();
  return rtl::Str("DL:") + TransferText(door.DownloadAmount(), door.DownloadCount());
}

void PutStatusText(std::uint8_t x, std::uint8_t y, std::string_view text, std::uint8_t fore, std::uint8_t back) {
  pc::Video& v = pc::M().video;
  auto attr = static_cast<std::uint8_t>(back * 16 + fore);
  // Offsets that fall past the colour segment's 32 KiB are not video memory
  // and are dropped by the machine.
  std::int32_t off = (y - 1) * 160 + (x - 1) * 2;
  for (char c : text) {
    if (off >= 0) {
      v.Poke(pc::Video::kColourSegment, static_cast<std::uint32_t>(off), static_cast<std::uint8_t>(c));
      v.Poke(pc::Video::kColourSegment, static_cast<std::uint32_t>(off) + 1, attr);
    }
    off += 2;
  }
}

void StatusBar(std::uint8_t mode) {
  switch (mode) {
    case kStatusFull:
      DrawNames();
      DrawTimeLeft();
      DrawToggles();
      Put(30, 1, SecurityField().view());
      Put(43, 2, UploadField().view());
      Put(62, 2, DownloadField().view());
      Put(30, 2, ConferenceField().view());
      DrawMemory();
      break;
    case kStatusNames:
      DrawNames();
      break;
    case kStatusClock:
      if (!Door().Handle().empty()) DrawTimeLeft();
      DrawMemory();
      break;
    case kStatusClear:
      Blank(BarFore(), BarBack());
      break;
    case kStatusFlags:
      DrawToggles();
      break;
    case kStatusErase:
      Blank(0, 0);
      break;
    default:
      break;
  }
}

void SetDoorWindow() {
  int x = display::CursorCol();
  int y = display::CursorRow();
  display::SetLocalWindow(display::HomeRow(Door().StatusBarOn()), display::Out().ScreenRows);
  display::MoveCursor(x, y);
}

void ToggleStatusBar() {
  auto& door = Door();
  const pc::Video& v = pc::M().video;
  const int screen_col = v.cursor_col(), screen_row = v.cursor_row();
  int x = display::CursorCol();
  int y = display::CursorRow();
  if (door.StatusBarOn()) {
    door.SetFlag(records::DoorRecord::kStatusBarOn, false);
    display::SetLocalWindow(1, kHiddenBarWindowRows);
    StatusBar(kStatusErase);
    display::MoveCursor(x, y + kBarRows);
  } else {
    door.SetFlag(records::DoorRecord::kStatusBarOn, true);
    SetDoorWindow();
    StatusBar(kStatusClear);
    StatusBar(kStatusFull);
    display::MoveCursor(x, y - kBarRows);
  }
  // Where the screen cursor could not keep its cell (it stood on a bar row,
  // or below the 25 rows of the grown window), the kit cursor follows it to
  // its new place, so that the door's next drawing lands there instead of on
  // the bar or outside the window.
  if (v.cursor_col() != screen_col || v.cursor_row() != screen_row) display::KitCursorToWindowCursor();
}

}  // namespace session
