#pragma once
// Number and text helpers of the run-time.

#include <cstdint>
#include <optional>

#include "rtl/short_string.h"

namespace rtl {

// Decimal, "-" for negative values, no leading zeros or spaces.
Str IntToStr(std::int32_t v);

// The number held in a text: leading spaces, an optional sign, then either
// decimal digits or "$" and hexadecimal digits up to the end of the text, the
// value fitting a signed 32-bit integer.  Empty when the text is no number.
std::optional<std::int32_t> StrToInt(std::string_view s);
// As StrToInt, 0 for a text that is no number.
std::int32_t StrToIntOrZero(std::string_view s);

// ASCII a..z to upper case, every other character unchanged.
Str UpperCase(std::string_view s);
// s followed by spaces, cut to exactly w characters.
Str PadRight(std::string_view s, std::size_t w);
// w - length(s) spaces then s, exactly w characters (s cut on the right).
Str RightJustify(std::string_view s, std::size_t w);

}  // namespace rtl
