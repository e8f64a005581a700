/*
 * Converts numbers to and from text and shapes text to a width; text results are Str values, so
 * nothing past 255 characters survives.
 */
#include "rtl/strings.h"

#include <algorithm>

#include "pc/ascii.h"

namespace rtl {

Str IntToStr(std::int32_t v) {
  char buf[16];
  // 64 bits, since -2147483648 has no positive counterpart in 32.
  std::int64_t x = v;
  bool neg = x < 0;
  if (neg) x = -x;
  std::size_t i = 15;
  buf[i] = 0;
  // Digits go in from the back, lowest first; testing after the step gives 0 its one digit.
  do {
    buf[--i] = static_cast<char>('0' + x % 10);
    x /= 10;
  } while (x != 0);
  if (neg) buf[--i] = '-';
  return Str(std::string_view(buf + i, 15 - i));
}

std::optional<std::int32_t> StrToInt(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < s.size() && s[i] == '$') {
    hex = true;
    ++i;
  }
  if (i >= s.size()) return std::nullopt;
  std::int64_t v = 0;
  // The magnitude may be one larger for a negative value: -$80000000 passes, $80000000 does not.
  const std::int64_t limit = neg ? 2147483648LL : 2147483647LL;
  for (; i < s.size(); ++i) {
    char c = s[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = v * (hex ? 16 : 10) + d;
    // Tested after each digit, so v never grows far enough to overflow 64 bits on a long text.
    if (v > limit) return std::nullopt;
  }
  return static_cast<std::int32_t>(neg ? -v : v);
}

std::int32_t StrToIntOrZero(std::string_view s) { return StrToInt(s).value_or(0); }

Str UpperCase(std::string_view s) {
  Str r(s);
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = pc::AsciiUpper(r[i]);
  return r;
}

Str PadRight(std::string_view s, std::size_t w) {
  w = std::min(w, Str::kCapacity);
  Str r(s.substr(0, w));
  while (r.size() < w) r += ' ';
  return r;
}

Str RightJustify(std::string_view s, std::size_t w) {
  s = s.substr(0, w);
  Str r;
  for (std::size_t i = s.size(); i < w; ++i) r += ' ';
  r += s;
  return r;
}

}  // namespace rtl
