#pragma once
// Colour code translation: "@X" + background + foreground codes become ANSI
// sequences for the caller and attribute changes locally; "@CLS@" clears the
// screen; the character 01h pauses with a prompt.

#include <cstdint>

#include "rtl/short_string.h"

namespace display {

struct CodesState {
  rtl::ShortString<1> RemoteBackground;
  std::uint8_t ShownCount = 0;
  bool SysopActed = false;
};
CodesState& Codes();
void ResetCodes();

// The key poll that the pause prompt waits with (the kit's DoorReadKey).
using KeyPoll = std::uint8_t (*)();
void SetKeyPoll(KeyPoll poll);

void WriteCodes(rtl::Str text);
void WriteCodesLn(rtl::Str text);
void PausePrompt();

// The screen cursor through the video BIOS.
void HideCursor();
void ShowCursor();
// Absolute 1-based screen position.
void PlaceCursor(std::uint8_t col, std::uint8_t row);

}  // namespace display
