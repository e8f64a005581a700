#include "door/who_is_online.h"

#include <algorithm>

#include "display/colour_codes.h"
#include "display/output.h"
#include "door/node_rows.h"
#include "pc/machine.h"
#include "records/record_io.h"
#include "rtl/strings.h"
#include "session/ends.h"
#include "session/key_poll.h"
#include "session/kit.h"
#include "session/node_activity.h"
#include "session/supervision.h"

namespace door {

const char kHeader[] =
    "@X06 Nd@X01.@X06 Handle          @X01.@X06 Location          @X01.@X06 Action            @X01.@X06 Misc Info";
const char kHeaderRule[] = "@X01.--+-----------------+-------------------+-------------------+----------------.";
const char kBottomRule[] = "@X01|__|_________________|___________________|___________________|________________|";
const char kFooter[] =
    " |__________________________________________ @X07Pelorind v1.2 @X03\xA9@X05 velkamor/tind @X01__|";

WhoState& Who() {
  static WhoState s;
  return s;
}

void ResetWho() {
  FreeInfoList(Who().InfoList);
  Who() = WhoState{};
  ResetListFiles();
  ResetRows();
}

void ReadRecords() {
  WhoState& w = Who();
  pc::Machine& m = pc::M();
  // The node as the kit read it, in decimal: the argument as typed ("007",
  // "$0A") would name files the BBS never wrote.
  rtl::Str node = rtl::IntToStr(session::Kit().NodeNumber);
  rtl::Str system(m.dos.GetEnv("System"));
  records::ReadRecord((system + "\\Config." + node).view(), rtl::OpenMode::kReadWrite, w.ConfigRecord);
  records::ReadRecord((w.ConfigRecord.NodeFilesDir() + "\\Vhdoor." + node).view(), rtl::OpenMode::kReadWrite,
                      w.DoorRecord);
}

std::int32_t EffectiveRedrawPause(std::int16_t redraw_pause) {
  return redraw_pause > 0 ? redraw_pause : kFallbackRedrawPause;
}

void DrawTable() {
  WhoState& w = Who();
  // This drawing shows every change so far.
  pc::M().node_news.Take();
  if (w.FirstPass) {
    w.FirstPass = false;
  } else {
    display::DoorWrite("\x1B[" + w.UpCount + "A");
  }
  display::WriteCodesLn(kHeader);
  display::WriteCodesLn(kHeaderRule);
  int nodes = w.ConfigRecord.NodeCount();
  rtl::Str dir = w.ConfigRecord.NodeFilesDir();
  for (int node = 1; node <= nodes; ++node) WriteNodeRow(node, dir.view(), w.InfoList);
  display::WriteCodesLn(kBottomRule);
  display::WriteCodesLn(kFooter);
  w.UpCount = rtl::IntToStr(nodes + 4);
}

void RedrawRows(const std::bitset<256>& changed) {
  WhoState& w = Who();
  const int nodes = w.ConfigRecord.NodeCount();
  rtl::Str dir = w.ConfigRecord.NodeFilesDir();
  // The cursor stands on the line below the footer; node m's row is
  // nodes + 3 - m lines up.
  int line = nodes + 4;
  for (int node = 1; node <= nodes; ++node) {
    if (!changed.test(static_cast<std::size_t>(node))) continue;
    const int row = node + 1;
    if (line > row) display::DoorWrite("\x1B[" + rtl::IntToStr(line - row) + "A");
    else if (line < row) display::DoorWrite("\x1B[" + rtl::IntToStr(row - line) + "B");
    WriteNodeRow(node, dir.view(), w.InfoList);
    line = row + 1;
  }
  if (line < nodes + 4) display::DoorWrite("\x1B[" + rtl::IntToStr(nodes + 4 - line) + "B");
}

namespace {
// Microseconds until changed rows may be redrawn again (0: now).
std::uint64_t NewsDueIn(std::uint64_t now) {
  const std::uint64_t at = Who().NewsDrawnAt;
  return at == 0 || now - at >= kNewsRedrawMicros ? 0 : at + kNewsRedrawMicros - now;
}
}  // namespace

void DrawNews() {
  pc::Machine& m = pc::M();
  if (!m.node_news.Pending()) return;
  const std::uint64_t now = m.clock().NowMicros();
  if (NewsDueIn(now) != 0) return;
  Who().NewsDrawnAt = now == 0 ? 1 : now;
  RedrawRows(m.node_news.Take());
}

std::uint8_t WaitForKey() {
  WhoState& w = Who();
  pc::Machine& m = pc::M();
  std::int32_t pause = EffectiveRedrawPause(ListFiles().RedrawPause);
  for (std::int32_t i = 0; i < pause && w.Key == 0; ++i) {
    // Nothing is due before the redraw or the kit's next time check but a
    // key, or changed rows held back by the last redraw of some: the pause
    // may sleep that far ahead.
    pc::Machine::Quiet quiet = session::PollQuiet(static_cast<std::uint32_t>(pause - i));
    if (m.node_news.Pending()) {
      const auto due_ms = static_cast<std::uint32_t>((NewsDueIn(m.clock().NowMicros()) + 999) / 1000);
      quiet.pause_ms = std::min(quiet.pause_ms, std::max<std::uint32_t>(due_ms, 1));
    }
    m.Delay(1, quiet);
    w.Key = session::DoorReadKey();
    if (w.Key == 0) DrawNews();
  }
  return w.Key;
}

void WhoIsOnline() {
  WhoState& w = Who();
  ReadRecords();
  LoadActionNames();
  w.InfoList = nullptr;
  LoadInfoList(w.InfoList);
  session::SetNodeActivity(kCustomAction, kActivityText);
  w.FirstPass = true;
  w.Key = 0;
  do {
    DrawTable();
  } while (WaitForKey() == 0);
  FreeInfoList(w.InfoList);
  session::EndState end;
  end.door_key = w.Key;
  end.key_local = session::Keys().LastKeyLocal;
  session::EndSession(session::WhichEnd(end));
}

}  // namespace door
