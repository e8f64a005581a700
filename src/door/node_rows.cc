#include "door/node_rows.h"

#include <algorithm>
#include <array>

#include "display/colour_codes.h"
#include "pc/machine.h"
#include "rtl/files.h"
#include "rtl/halt.h"
#include "rtl/strings.h"

namespace door {
namespace {

constexpr char kInfoToken[] = "@INFO@";
constexpr char kFrameStart[] = "@X01|@X03";
constexpr char kBarSpace[] = "@X01|@X03 ";
constexpr char kFrameEnd[] = "@X01|";

// The action codes whose info column is not simply the node's action text.
constexpr std::uint8_t kActionInit = 1;        // "Init:" and the init speed
constexpr std::uint8_t kActionConnect = 4;     // "Connect:" and the connect speed, or "Local"
constexpr std::uint8_t kActionNoInfo = 9;      // nothing
constexpr std::uint8_t kActionUpload = 10;     // "UL:" and the file
constexpr std::uint8_t kActionDownload = 11;   // "DL:" and the file
constexpr std::uint8_t kActionMessageTo = 25;  // "To:" and the recipient

// The number's digits after what s holds (IntToStr without building a string).
void AppendNumber(rtl::Str& s, int n) {
  if (n < 0) {
    s += rtl::IntToStr(n);
    return;
  }
  char digits[10];
  std::size_t at = sizeof digits;
  do {
    digits[--at] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  s += std::string_view(digits + at, sizeof digits - at);
}

}  // namespace

RowState& Rows() {
  static RowState s;
  return s;
}

void ResetRows() { Rows() = RowState{}; }

bool ReadNodeStatus(int node, std::string_view dir, records::NodeRecord& buffer) {
  rtl::Str path(dir);
  path += "\\Node.";
  AppendNumber(path, node);
  records::NodeRecord fresh;
  for (int attempt = 0;; ++attempt) {
    rtl::File f;
    if (f.TryOpen(path.view(), rtl::OpenMode::kReadOnly) != 0) break;
    int err = f.TryBlockRead(fresh.bytes);
    if (err == 0) {
      // A read that meets its node's rewrite in place may get half the old
      // record and half the new, and so may a second read at once while that
      // writer is held up in the middle.  Only a record that changed since
      // the last read can be one: it is taken once a read a moment later
      // agrees with it.  A node not read before is read again at once, so
      // that the first drawing of a large table does not wait.
      RowState& st = Rows();
      const std::size_t slot = static_cast<std::size_t>(node) & 0xFF;
      if (f.rereadable() && !(st.Known[slot] && st.LastRead[slot].bytes == fresh.bytes)) {
        records::NodeRecord again;
        for (int n = 0; n < kChangedReadRetries; ++n) {
          if (st.Known[slot]) pc::M().Nap(1);
          if (f.TryBlockReadFromStart(again.bytes) != 0 || again.bytes == fresh.bytes) break;
          fresh.bytes = again.bytes;
        }
      }
      f.Close();
      st.LastRead[slot].bytes = fresh.bytes;
      st.Known[slot] = true;
      buffer.bytes = fresh.bytes;
      return true;
    }
    f.Close();
    // Another node truncates its file before writing the new record; a
    // moment later the record is whole again.
    if (err != rtl::ioerr::kReadPastEnd) rtl::RunError(err, "file read failed", path.view());
    if (attempt == kShortReadRetries) break;
    pc::M().Nap(1);
  }
  buffer.SetAction(kCustomAction);
  buffer.SetActionText("Error!");
  return false;
}

rtl::Str SubstituteInfo(std::string_view text, int node, const InfoEntry* list) {
  rtl::Str result(text);
  if (!result.contains(kInfoToken)) return result;
  std::string_view info = "N/A";
  for (const InfoEntry* e = list; e; e = e->Next)
    if (e->Node == node) info = e->Text.view();
  ReplaceAll(result, kInfoToken, info);
  return result;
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

rtl::Str FitText(std::string_view text, std::size_t w) {
  static constexpr auto kSpaces = [] {
    std::array<char, rtl::Str::kCapacity> a{};
    a.fill(' ');
    return a;
  }();
  w = std::min(w, rtl::Str::kCapacity);
  rtl::Str fitted(text.substr(0, w));
  if (fitted.size() < w) fitted += std::string_view(kSpaces.data(), w - fitted.size());
  return fitted;
}

rtl::Str TwoDigits(int node) {
  rtl::Str s;
  if (node >= 0 && node < 10) s += '0';
  AppendNumber(s, node);
  return s;
}

std::array<display::TextPiece, 11> NodeRow::Pieces() const {
  // Each piece is walked on its own, so not even the sysop's action name can
  // run a word or a cut-off code into the frame after it.
  return {{{kFrameStart, false},
           {Number.view(), false},
           {kBarSpace, false},
           {Handle.view(), HandleOutside, kHandleWidth},
           {kBarSpace, false},
           {Location.view(), LocationOutside, kLocationWidth},
           {kBarSpace, false},
           {Action.view(), false},
           {kBarSpace, false},
           {Info.view(), InfoOutside, kInfoWidth},
           {kFrameEnd, false}}};
}

NodeRow BuildNodeRow(int node, std::string_view node_files_dir, const InfoEntry* list) {
  RowState& st = Rows();
  const ListSettings& set = ListFiles();
  records::NodeRecord& b = st.Buffer;

  if (ReadNodeStatus(node, node_files_dir, b)) st.HandleIsSysops = st.LocationIsSysops = false;

  rtl::Str action_text = b.ActionText();
  bool info_outside = false;
  switch (b.Action()) {
    case kActionInit: st.InfoText = "Init:" + rtl::IntToStr(b.InitBaud()); break;
    case kActionConnect:
      st.InfoText = b.ConnectBaud() == 0 ? rtl::Str("Connect:Local") : "Connect:" + rtl::IntToStr(b.ConnectBaud());
      break;
    case kActionNoInfo: st.InfoText.clear(); break;
    case kActionUpload: st.InfoText = "UL:" + action_text, info_outside = true; break;
    case kActionDownload: st.InfoText = "DL:" + action_text, info_outside = true; break;
    case kActionMessageTo: st.InfoText = "To:" + action_text, info_outside = true; break;
    default:
      st.InfoText = action_text;
      info_outside = true;
      if (b.Action() >= kCustomAction) b.SetAction(kCustomAction);
      break;
  }

  if (b.Handle().empty()) {
    b.SetHandle(SubstituteInfo(set.NoHandleText, node, list).substr(0, 30).view());
    st.HandleIsSysops = true;
  }
  if (b.Location().empty()) {
    b.SetLocation(SubstituteInfo(set.NoLocationText, node, list).substr(0, 30).view());
    st.LocationIsSysops = true;
  }
  if (b.Hidden() == 1) {
    rtl::Str hidden = SubstituteInfo(set.HiddenText, node, list).substr(0, 30);
    b.SetHandle(hidden.view());
    b.SetLocation(hidden.view());
    st.HandleIsSysops = st.LocationIsSysops = true;
  }

  const bool handle_outside = !st.HandleIsSysops, location_outside = !st.LocationIsSysops;
  // Outside text is fitted as it is shown, its colour codes taking no room.
  auto fit = [](std::string_view value, bool outside, std::size_t w) {
    return outside ? rtl::Str(value) : FitText(value, w);
  };
  // Each value is made in its place in the row, in this order: no blank row
  // first and no copies into it.
  return NodeRow{.Number = TwoDigits(node),
                 .Handle = fit(b.Handle(), handle_outside, kHandleWidth),
                 .Location = fit(b.Location(), location_outside, kLocationWidth),
                 .Action = FitText(SubstituteInfo(set.ActionNames[b.Action()], node, list), kActionWidth),
                 .Info = fit(st.InfoText, info_outside, kInfoWidth),
                 .HandleOutside = handle_outside,
                 .LocationOutside = location_outside,
                 .InfoOutside = info_outside};
}

void WriteNodeRow(int node, std::string_view node_files_dir, const InfoEntry* list) {
  const NodeRow row = BuildNodeRow(node, node_files_dir, list);
  display::WritePiecesLn(row.Pieces());
}

}  // namespace door
