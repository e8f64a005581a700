/*
 * Copies cells of the machine's video memory into strings, one character per column.
 */
#include "support/screen_rows.h"

#include "pc/machine.h"

namespace testing_support {

std::string RowChars(int row, int from, int width) {
  std::string s;
  s.reserve(static_cast<std::size_t>(width));
  for (int c = from; c < from + width; ++c) s += static_cast<char>(pc::M().video.CharAt(row, c));
  return s;
}

std::string RowText(int row) {
  std::string s = RowChars(row);
  // On a blank row npos + 1 wraps to 0, so everything is erased.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

}  // namespace testing_support
