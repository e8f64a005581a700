#include "door/who_is_online.h"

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

std::uint8_t WaitForKey() {
  WhoState& w = Who();
  std::int32_t pause = EffectiveRedrawPause(ListFiles().RedrawPause);
  for (std::int32_t i = 0; i < pause && w.Key == 0; ++i) {
    // Nothing is due before the redraw or the kit's next time check but a
    // key: the pause may sleep that far ahead.
    pc::M().Delay(1, session::PollQuiet(static_cast<std::uint32_t>(pause - i)));
    w.Key = session::DoorReadKey();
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
