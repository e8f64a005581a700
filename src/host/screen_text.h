#pragma once
// The PC's text screen as lines of UTF-8 and of hex attributes.

#include <string>
#include <vector>

#include "pc/machine.h"

namespace host {

std::vector<std::string> ScreenLines(pc::Machine& m);
std::vector<std::string> AttrLines(pc::Machine& m);
// "COL ROW VISIBLE", 1-based.
std::string CursorText(pc::Machine& m);

}  // namespace host
