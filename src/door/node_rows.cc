#include "door/node_rows.h"

#include "display/colour_codes.h"
#include "pc/machine.h"
#include "rtl/files.h"
#include "rtl/halt.h"
#include "rtl/strings.h"

namespace door {
namespace {

constexpr char kInfoToken[] = "@INFO@";
constexpr char kBarSpace[] = "@X01|@X03 ";

}  // namespace

RowState& Rows() {
  static RowState s;
  return s;
}

void ResetRows() { Rows() = RowState{}; }

void ReadNodeStatus(int node, std::string_view dir, records::NodeRecord& buffer) {
  rtl::Str path = dir + rtl::Str("\\Node.") + rtl::IntToStr(node);
  records::NodeRecord fresh;
  for (int attempt = 0;; ++attempt) {
    rtl::File f;
    if (f.TryOpen(path.view(), rtl::OpenMode::kReadOnly) != 0) break;
    int err = f.TryBlockRead(fresh.bytes);
    f.Close();
    if (err == 0) {
      buffer.bytes = fresh.bytes;
      return;
    }
    // Another node truncates its file before writing the new record; a
    // moment later the record is whole again.
    if (err != rtl::ioerr::kReadPastEnd) rtl::RunError(err, "file read failed", path.view());
    if (attempt == kShortReadRetries) break;
    pc::M().Delay(1);
  }
  buffer.SetAction(kCustomAction);
  buffer.SetActionText("Error!");
}

rtl::Str SubstituteInfo(rtl::Str text, int node, const InfoEntry* list) {
  if (!text.contains(kInfoToken)) return text;
  rtl::Str info = "N/A";
  for (const InfoEntry* e = list; e; e = e->Next)
    if (e->Node == node) info = e->Text;
  ReplaceAll(text, kInfoToken, info.view());
  return text;
}

void ReplaceAll(rtl::Str& text, std::string_view token, std::string_view replacement) {
  if (token.empty()) return;
  std::size_t from = 0;
  for (;;) {
    std::size_t at = text.find(token, from);
    if (at == std::string_view::npos) return;
    rtl::Str rest = text.substr(at + token.size());
    rtl::Str joined = text.substr(0, at);
    joined += replacement;
    from = joined.size();
    joined += rest;
    text = joined;
    if (from >= text.size()) return;
  }
}

rtl::Str FitText(rtl::Str text, std::size_t w) { return rtl::PadRight(text.view(), w); }

rtl::Str TwoDigits(int node) {
  rtl::Str s = rtl::IntToStr(node);
  return s.size() == 1 ? "0" + s : s;
}

rtl::Str Harmless(rtl::Str text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text.byte(i) < 0x20) text[i] = kControlStandIn;
  return text;
}

rtl::Str BuildNodeRow(int node, std::string_view node_files_dir, const InfoEntry* list) {
  RowState& st = Rows();
  const ListSettings& set = Settings();
  records::NodeRecord& b = st.Buffer;

  ReadNodeStatus(node, node_files_dir, b);

  rtl::Str action_text = b.ActionText();
  switch (b.Action()) {
    case 1: st.InfoText = "Init:" + rtl::IntToStr(b.InitBaud()); break;
    case 4:
      st.InfoText = b.ConnectBaud() == 0 ? rtl::Str("Connect:Local") : "Connect:" + rtl::IntToStr(b.ConnectBaud());
      break;
    case 9: st.InfoText.clear(); break;
    case 10: st.InfoText = "UL:" + action_text; break;
    case 11: st.InfoText = "DL:" + action_text; break;
    case 25: st.InfoText = "To:" + action_text; break;
    default:
      st.InfoText = action_text;
      if (b.Action() >= kCustomAction) b.SetAction(kCustomAction);
      break;
  }

  if (b.Handle().empty()) b.SetHandle(SubstituteInfo(set.NoHandleText, node, list).substr(0, 30).view());
  if (b.Location().empty()) b.SetLocation(SubstituteInfo(set.NoLocationText, node, list).substr(0, 30).view());
  if (b.Hidden() == 1) {
    rtl::Str hidden = SubstituteInfo(set.HiddenText, node, list).substr(0, 30);
    b.SetHandle(hidden.view());
    b.SetLocation(hidden.view());
  }

  rtl::Str row = "@X01|@X03" + TwoDigits(node);
  row += kBarSpace;
  row += FitText(Harmless(b.Handle()), 16);
  row += kBarSpace;
  row += FitText(Harmless(b.Location()), 18);
  row += kBarSpace;
  row += FitText(SubstituteInfo(set.ActionNames[b.Action()], node, list), 18);
  row += kBarSpace;
  row += FitText(Harmless(st.InfoText), 15);
  row += "@X01|";
  return row;
}

void WriteNodeRow(int node, std::string_view node_files_dir, const InfoEntry* list) {
  display::WriteCodesLn(BuildNodeRow(node, node_files_dir, list));
}

}  // namespace door
