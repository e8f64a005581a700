/*
 * Queues keys from the host and hands them out one byte at a time, as a DOS program reads them.
 * Push fills the queue up to its limit and Take empties it, holding back the scan code of an
 * extended key for the following call. KeyByName and KeyForChar build the keys to push from a name
 * or a character.
 */
#include "pc/keyboard.h"

#include "pc/ascii.h"

namespace pc {

bool Keyboard::Push(Key k) {
  // A refused key is not counted in arrivals_ either.
  if (keys_.size() >= kCapacity) return false;
  keys_.push_back(k);
  ++arrivals_;
  return true;
}

std::optional<std::uint8_t> Keyboard::Take() {
  // The held scan code goes out before any queued key, or the pair would be torn apart. F1, stored
  // as (0, 59), gives 0 and then 59.
  if (pending_scan_) {
    auto s = *pending_scan_;
    pending_scan_.reset();
    return s;
  }
  if (keys_.empty()) return std::nullopt;
  Key k = keys_.front();
  keys_.pop_front();
  if (k.ch == 0) pending_scan_ = k.scan;
  return k.ch;
}

namespace {
// "F3" -> 3, for F1..F10; 0 otherwise.
int FunctionNumber(std::string_view s) {
  // The test for a leading zero turns away both "F0" and "F01".
  if (s.size() < 2 || (s[0] != 'F' && s[0] != 'f') || s[1] == '0') return 0;
  int n = 0;
  for (char c : s.substr(1)) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
    if (n > 10) return 0;  // no such key, and no number past it to overflow
  }
  return n >= 1 ? n : 0;
}
}  // namespace

std::optional<Key> KeyByName(std::string_view name) {
  struct Named {
    const char* name;
    Key key;
  };
  static const Named plain[] = {
      {"Esc", {27, scan::kEsc}},        {"Enter", {13, scan::kEnter}}, {"Tab", {9, scan::kTab}},
      {"Backspace", {8, scan::kBackspace}}, {"Space", {32, scan::kSpace}}, {"Up", {0, scan::kUp}},
      {"Down", {0, scan::kDown}},       {"Left", {0, scan::kLeft}},    {"Right", {0, scan::kRight}},
      {"Home", {0, scan::kHome}},       {"End", {0, scan::kEnd}},      {"PgUp", {0, scan::kPgUp}},
      {"PgDn", {0, scan::kPgDn}}};
  for (auto& n : plain)
    if (EqualIgnoringCase(name, n.name)) return n.key;
  // F10 gives 59 + 10 - 1 = 68, which is kF10.
  if (int f = FunctionNumber(name)) return Key{0, static_cast<std::uint8_t>(scan::kF1 + f - 1)};
  auto prefixed = [&](std::string_view prefix) -> std::string_view {
    // The name must be longer than the prefix, so a bare "Alt-" gives an empty rest and matches
    // nothing.
    if (name.size() > prefix.size() && EqualIgnoringCase(name.substr(0, prefix.size()), prefix)) return name.substr(prefix.size());
    return {};
  };
  if (auto rest = prefixed("Shift-"); !rest.empty())
    if (int f = FunctionNumber(rest)) return Key{0, static_cast<std::uint8_t>(scan::kShiftF1 + f - 1)};
  if (auto rest = prefixed("Ctrl-"); !rest.empty())
    if (int f = FunctionNumber(rest)) return Key{0, static_cast<std::uint8_t>(scan::kCtrlF1 + f - 1)};
  // Exactly one character may follow, so "Alt-F1" is no key here.
  if (auto rest = prefixed("Alt-"); rest.size() == 1)
    if (std::uint8_t s = scan::AltLetter(rest[0])) return Key{0, s};
  return std::nullopt;
}

Key KeyForChar(std::uint8_t c) {
  switch (c) {
    case 13: return {13, scan::kEnter};
    case 27: return {27, scan::kEsc};
    case 8: return {8, scan::kBackspace};
    case 9: return {9, scan::kTab};
    case 32: return {32, scan::kSpace};
    default: return {c, 0};
  }
}

}  // namespace pc
