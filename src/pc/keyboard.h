#pragma once
// The BIOS keyboard buffer: (character, scan code) pairs.  An extended key
// has character 0; reading it gives 0 and then its scan code.

#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

#include "pc/ascii.h"

namespace pc {

struct Key {
  std::uint8_t ch = 0;
  std::uint8_t scan = 0;
};

class Keyboard {
 public:
  static constexpr std::size_t kCapacity = 15;  // the BIOS ring holds 15 keys

  void Reset() { keys_.clear(); pending_scan_.reset(); }
  // A key from the host; false (the PC would beep) when the buffer is full.
  bool Push(Key k);
  bool Waiting() const { return !keys_.empty() || pending_scan_.has_value(); }
  // The next character as Crt's ReadKey gives it; nothing when none waits.
  std::optional<std::uint8_t> Take();
  std::size_t size() const { return keys_.size(); }
  // Keys taken into the buffer so far: a pause tells by it that one came.
  std::uint64_t arrivals() const { return arrivals_; }

 private:
  std::deque<Key> keys_;
  std::optional<std::uint8_t> pending_scan_;
  std::uint64_t arrivals_ = 0;
};

// Scan codes of the keys the door knows.
namespace scan {
inline constexpr std::uint8_t kEsc = 1, kBackspace = 14, kTab = 15, kEnter = 28, kSpace = 57;
inline constexpr std::uint8_t kF1 = 59, kF10 = 68, kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75,
                              kRight = 77, kEnd = 79, kDown = 80, kPgDn = 81;
inline constexpr std::uint8_t kShiftF1 = 84, kCtrlF1 = 94, kAltF1 = 104;
// Alt and a letter A..Z (either case); 0 for anything else.
constexpr std::uint8_t AltLetter(char letter) {
  constexpr std::string_view rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
  constexpr std::uint8_t first[] = {16, 30, 44};
  const char c = AsciiUpper(letter);
  for (int r = 0; r < 3; ++r)
    if (std::size_t at = rows[r].find(c); c != 0 && at != std::string_view::npos)
      return static_cast<std::uint8_t>(first[r] + at);
  return 0;
}
}  // namespace scan

// A key by its name: Esc, Enter, Tab, Backspace, Space, F1-F10,
// Shift-F1-Shift-F10, Ctrl-F1-Ctrl-F10, Alt-A-Alt-Z, Up, Down, Left, Right,
// Home, End, PgUp, PgDn (names matched without regard to case).
std::optional<Key> KeyByName(std::string_view name);
// The key that types a code page 437 character.
Key KeyForChar(std::uint8_t c);

}  // namespace pc
