#pragma once
// The local ANSI screen: a byte-at-a-time interpreter of the escape
// sequences the door sends, drawing through the local window.  Its state
// survives between calls, so a sequence may be split across writes.

#include <cstdint>

#include "rtl/short_string.h"

namespace display {

enum class AnsiMode : std::uint8_t { Text, Escape, Sequence };

struct AnsiStateData {
  AnsiMode AnsiState = AnsiMode::Text;
  // Digits and ";" of the sequence being read; characters past the tenth are
  // dropped.
  rtl::ShortString<10> AnsiParams;
  // Window-relative position of the last save; 0, 0 (nowhere) until then.
  std::uint8_t SavedCol = 0;
  std::uint8_t SavedRow = 0;
};
AnsiStateData& Ansi();
void ResetAnsi();

// One character: text is drawn through the local window, ESC [ params final
// runs the command of final (H f A B C D J K m s u; others do nothing), an ESC
// followed by anything but "[" is dropped with that character, and a form
// feed clears the window.
void AnsiFeed(std::uint8_t c);

// Takes the first number off AnsiParams: all of it when it is one number,
// else the digits before the first ";" (0 when there are none), which go
// together with the ";".  A number above 999999999 (only a ten-digit list
// holds one) reads as 65535; any other is taken to its low 16 bits.
std::uint16_t NextAnsiParam();

}  // namespace display
