#pragma once
// The local ANSI screen: a byte-at-a-time interpreter of the escape
// sequences the door sends, drawing through the local window.

#include <cstdint>

#include "rtl/short_string.h"

namespace display {

enum class AnsiMode : std::uint8_t { Text, Escape, Sequence };

struct AnsiStateData {
  AnsiMode AnsiState = AnsiMode::Text;
  rtl::ShortString<10> AnsiParams;
  std::uint8_t SavedCol = 0;
  std::uint8_t SavedRow = 0;
};
AnsiStateData& Ansi();
void ResetAnsi();

void AnsiFeed(std::uint8_t c);
// Takes the first number off AnsiParams.
std::uint16_t NextAnsiParam();

}  // namespace display
