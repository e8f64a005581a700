#pragma once
// Code page 437, the PC's character set, to and from UTF-8.

#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// The Unicode code point of the glyph the PC shows for a character cell
// (0 shows as a space, 01h..1Fh and 7Fh as their graphic glyphs).
char32_t Cp437Glyph(std::uint8_t c);
// Text of code page 437 bytes as UTF-8, every byte as its glyph.
std::string Cp437ToUtf8(std::string_view cp437);
// Like Cp437ToUtf8 but control characters (below 20h) pass unchanged: for
// text meant for a terminal or a log.
std::string Cp437TextToUtf8(std::string_view cp437);
// The code page 437 byte of a code point, or '?' when it has none.
std::uint8_t Cp437FromCodePoint(char32_t cp);
// UTF-8 text to code page 437 (code points that CP437 lacks become '?',
// malformed bytes are taken as they are).
std::string Utf8ToCp437(std::string_view utf8);
// Appends one code point as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace pc
