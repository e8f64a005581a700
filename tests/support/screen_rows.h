#pragma once
// The text on the PC's screen as the tests compare it, read from video memory.

#include <string>

namespace testing_support {

// `width` characters of screen row `row` (1-based) from column `from`, as
// video memory holds them.
std::string RowChars(int row, int from = 1, int width = 80);
// Screen row `row` with its trailing blanks cut.
std::string RowText(int row);

}  // namespace testing_support
