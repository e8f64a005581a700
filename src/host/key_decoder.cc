#include "host/key_decoder.h"

#include "pc/cp437.h"

namespace host {
namespace {

constexpr std::uint8_t kEscByte = 0x1B;

// xterm's modifier parameter is 1 + a bit mask.
constexpr int kModShift = 1, kModAlt = 2, kModCtrl = 4, kModMeta = 8;

enum class Nav { kUp, kDown, kLeft, kRight, kHome, kEnd, kPgUp, kPgDn, kIns, kDel };

// The PC's scan codes of the grey keys: alone (or with Shift), with Ctrl,
// with Alt.
pc::Key NavKey(Nav k, int mods) {
  static constexpr std::uint8_t codes[][3] = {
      {72, 141, 152}, {80, 145, 160}, {75, 115, 155}, {77, 116, 157}, {71, 119, 151},
      {79, 117, 159}, {73, 132, 153}, {81, 118, 161}, {82, 146, 162}, {83, 147, 163}};
  const auto& c = codes[static_cast<int>(k)];
  if (mods & kModCtrl) return {0, c[1]};
  if (mods & (kModAlt | kModMeta)) return {0, c[2]};
  return {0, c[0]};
}

// F1..F12 with their modifier: Ctrl wins over Alt, Alt over Shift.
pc::Key FunctionKey(int n, int mods) {
  static constexpr std::uint8_t f11[] = {133, 135, 137, 139};  // plain, Shift, Ctrl, Alt
  static constexpr std::uint8_t f12[] = {134, 136, 138, 140};
  int which = (mods & kModCtrl) ? 2 : (mods & (kModAlt | kModMeta)) ? 3 : (mods & kModShift) ? 1 : 0;
  if (n == 11) return {0, f11[which]};
  if (n == 12) return {0, f12[which]};
  static constexpr std::uint8_t first[] = {pc::scan::kF1, pc::scan::kShiftF1, pc::scan::kCtrlF1, pc::scan::kAltF1};
  return {0, static_cast<std::uint8_t>(first[which] + n - 1)};
}

bool IsLetter(std::uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Alt with a letter or a digit of the top row, as the PC reads them.
bool AltKey(std::uint8_t c, pc::Key& key) {
  if (IsLetter(c)) {
    key = {0, pc::scan::AltLetter(static_cast<char>(c))};
    return true;
  }
  static constexpr char top_row[] = "1234567890-=";
  for (int i = 0; top_row[i]; ++i)
    if (c == static_cast<std::uint8_t>(top_row[i])) {
      key = {0, static_cast<std::uint8_t>(120 + i)};
      return true;
    }
  return false;
}

// A single byte below 80h, not ESC.
void PlainByte(std::uint8_t b, std::vector<pc::Key>& keys) {
  if (b == 0) return;  // Ctrl-@: the PC has no character key for it
  if (b == 0x7F) b = 8;  // what most terminals send for Backspace
  keys.push_back(pc::KeyForChar(b));
}

// A byte with the meta bit: Alt and the key of its low seven bits; anything
// the PC has no Alt key for is dropped.
void MetaByte(std::uint8_t b, std::vector<pc::Key>& keys) {
  pc::Key k;
  if (AltKey(static_cast<std::uint8_t>(b & 0x7F), k)) keys.push_back(k);
}

// Splits "1;5" into numbers; an empty field reads as 0.
std::vector<int> Params(std::string_view s) {
  std::vector<int> out{0};
  for (char c : s) {
    if (c == ';') out.push_back(0);
    else if (c >= '0' && c <= '9') out.back() = out.back() * 10 + (c - '0');
  }
  return out;
}

// The modifier mask of xterm's second parameter (1 or missing: none).
int Mods(const std::vector<int>& p, std::size_t index) {
  if (p.size() <= index || p[index] <= 1) return 0;
  return p[index] - 1;
}

// CSI or SS3 final letters shared by both forms.
bool LetterKey(char final, int mods, pc::Key& key) {
  switch (final) {
    case 'A': key = NavKey(Nav::kUp, mods); return true;
    case 'B': key = NavKey(Nav::kDown, mods); return true;
    case 'C': key = NavKey(Nav::kRight, mods); return true;
    case 'D': key = NavKey(Nav::kLeft, mods); return true;
    case 'H': key = NavKey(Nav::kHome, mods); return true;
    case 'F': key = NavKey(Nav::kEnd, mods); return true;
    case 'P': case 'Q': case 'R': case 'S': key = FunctionKey(final - 'P' + 1, mods); return true;
    default: return false;
  }
}

// CSI n ~ (vt220 numbering, with rxvt's Home/End at 7/8).
bool TildeKey(int n, int mods, pc::Key& key) {
  switch (n) {
    case 1: case 7: key = NavKey(Nav::kHome, mods); return true;
    case 2: key = NavKey(Nav::kIns, mods); return true;
    case 3: key = NavKey(Nav::kDel, mods); return true;
    case 4: case 8: key = NavKey(Nav::kEnd, mods); return true;
    case 5: key = NavKey(Nav::kPgUp, mods); return true;
    case 6: key = NavKey(Nav::kPgDn, mods); return true;
    case 11: case 12: case 13: case 14: case 15: key = FunctionKey(n - 10, mods); return true;
    case 17: case 18: case 19: case 20: case 21: key = FunctionKey(n - 11, mods); return true;
    case 23: case 24: key = FunctionKey(n - 12, mods); return true;
    default: return false;
  }
}

}  // namespace

void KeyDecoder::Feed(std::string_view bytes, std::uint64_t now_ms, std::vector<pc::Key>& keys) {
  // What waited too long is given up before the new bytes are looked at, so
  // that a late '[' after a lone ESC is not taken as a sequence.
  Tick(now_ms, keys);
  if (bytes.empty()) return;
  pending_.append(bytes);
  last_ms_ = now_ms;
  Drain(keys, false);
}

void KeyDecoder::Tick(std::uint64_t now_ms, std::vector<pc::Key>& keys) {
  if (!pending_.empty() && now_ms >= Deadline()) Drain(keys, true);
}

void KeyDecoder::Drain(std::vector<pc::Key>& keys, bool flush) {
  std::size_t used = 0;
  while (used < pending_.size()) {
    std::size_t n = DecodeOne(std::string_view(pending_).substr(used), keys, flush);
    if (n == 0) break;
    used += n;
  }
  pending_.erase(0, used);
}

std::size_t KeyDecoder::DecodeOne(std::string_view p, std::vector<pc::Key>& keys, bool flush) {
  auto b = static_cast<std::uint8_t>(p[0]);
  if (b == kEscByte) return DecodeEscape(p, keys, flush);
  if (b >= 0x80) return DecodeUtf8(p, keys, flush);
  PlainByte(b, keys);
  return 1;
}

std::size_t KeyDecoder::DecodeEscape(std::string_view p, std::vector<pc::Key>& keys, bool flush) {
  if (p.size() < 2) {
    if (!flush) return 0;
    keys.push_back(pc::KeyForChar(27));
    return 1;
  }
  auto c = static_cast<std::uint8_t>(p[1]);
  if (c == '[') return DecodeCsi(p, keys, flush);
  if (c == 'O') return DecodeSs3(p, keys, flush);
  pc::Key alt;
  if (AltKey(c, alt)) {
    keys.push_back(alt);
    return 2;
  }
  // ESC and something that is no sequence: the sysop pressed Esc, then it.
  keys.push_back(pc::KeyForChar(27));
  return 1;
}

std::size_t KeyDecoder::DecodeCsi(std::string_view p, std::vector<pc::Key>& keys, bool flush) {
  // The Linux console's F1..F5: ESC [ [ A..E.
  if (p.size() >= 3 && p[2] == '[') {
    if (p.size() < 4) {
      if (!flush) return 0;
      keys.push_back(pc::KeyForChar(27));
      return 1;
    }
    if (p[3] >= 'A' && p[3] <= 'E') {
      keys.push_back(FunctionKey(p[3] - 'A' + 1, 0));
      return 4;
    } else {
      return 4;  // unknown: swallowed
    }
  }
  std::size_t i = 2;
  while (i < p.size() && static_cast<std::uint8_t>(p[i]) >= 0x30 && static_cast<std::uint8_t>(p[i]) <= 0x3F) ++i;
  std::size_t params_end = i;
  // rxvt ends modified keys with $ (Shift), ^ (Ctrl) or @ (both) after digits.
  bool rxvt_final = i < p.size() && i > 2 && (p[i] == '$' || p[i] == '^' || p[i] == '@');
  if (!rxvt_final)
    while (i < p.size() && static_cast<std::uint8_t>(p[i]) >= 0x20 && static_cast<std::uint8_t>(p[i]) <= 0x2F) ++i;
  if (i >= p.size()) {
    if (!flush) return 0;
    // Cut short: ESC and '[' were typed as keys.
    keys.push_back(pc::KeyForChar(27));
    return 1;
  }
  auto final = static_cast<std::uint8_t>(p[i]);
  if ((final < 0x40 || final > 0x7E) && !rxvt_final) {
    // Not a sequence after all (a control byte inside it).
    keys.push_back(pc::KeyForChar(27));
    return 1;
  }
  std::string_view param_text(p.data() + 2, params_end - 2);
  std::vector<int> params = Params(param_text);
  bool intermediates = i != params_end;
  pc::Key key;
  bool known = false;
  if (rxvt_final) {
    int mods = final == '$' ? kModShift : final == '^' ? kModCtrl : kModCtrl | kModShift;
    known = TildeKey(params[0], mods, key);
  } else if (intermediates || (!param_text.empty() && param_text[0] >= '<')) {
    known = false;  // private or intermediate forms: not keys
  } else if (final == '~') {
    known = TildeKey(params[0], Mods(params, 1), key);
  } else if (final == 'Z') {
    key = {0, pc::scan::kTab};  // Shift-Tab
    known = true;
  } else {
    known = LetterKey(static_cast<char>(final), Mods(params, 1), key);
  }
  if (known) keys.push_back(key);
  return i + 1;
}

std::size_t KeyDecoder::DecodeSs3(std::string_view p, std::vector<pc::Key>& keys, bool flush) {
  std::size_t i = 2;
  while (i < p.size() && p[i] >= '0' && p[i] <= '9') ++i;
  if (i >= p.size()) {
    if (!flush) return 0;
    if (i == 2) {  // ESC O and nothing more: Alt-O
      keys.push_back({0, pc::scan::AltLetter('O')});
      return 2;
    }
    keys.push_back(pc::KeyForChar(27));
    return 1;
  }
  // Old xterms put the modifier straight after SS3: ESC O 2 P is Shift-F1.
  int mod_param = 0;
  for (std::size_t k = 2; k < i; ++k) mod_param = mod_param * 10 + (p[k] - '0');
  int mods = mod_param > 1 ? mod_param - 1 : 0;
  char final = p[i];
  pc::Key key;
  if (LetterKey(final, mods, key)) {
    keys.push_back(key);
  } else if (final == 'M') {
    keys.push_back(pc::KeyForChar(13));  // keypad Enter
  } else if (final >= 'j' && final <= 'y') {
    static constexpr char keypad[] = "*+,-./0123456789";  // j..y in application keypad mode
    keys.push_back(pc::KeyForChar(static_cast<std::uint8_t>(keypad[final - 'j'])));
  } else if (static_cast<std::uint8_t>(final) < 0x40) {
    keys.push_back(pc::KeyForChar(27));
    return 1;
  }
  return i + 1;
}

std::size_t KeyDecoder::DecodeUtf8(std::string_view p, std::vector<pc::Key>& keys, bool flush) {
  auto b0 = static_cast<std::uint8_t>(p[0]);
  std::size_t len = b0 >= 0xC2 && b0 <= 0xDF ? 2 : b0 >= 0xE0 && b0 <= 0xEF ? 3 : b0 >= 0xF0 && b0 <= 0xF4 ? 4 : 0;
  if (len == 0) {
    MetaByte(b0, keys);
    return 1;
  }
  char32_t cp = b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    if (k >= p.size()) {
      if (!flush) return 0;
      MetaByte(b0, keys);
      return 1;
    }
    auto b = static_cast<std::uint8_t>(p[k]);
    // The second byte's range also rules out overlong forms and surrogates.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (k == 1) {
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    }
    if (b < lo || b > hi) {
      MetaByte(b0, keys);
      return 1;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  keys.push_back(pc::KeyForChar(pc::Cp437FromCodePoint(cp)));
  return len;
}

}  // namespace host
