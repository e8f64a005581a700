#pragma once
// The sysop chat: sysop and caller type into one shared line, each side in
// its own colour, wrapped at 80 columns by carrying the last word down.

#include <cstdint>

#include "rtl/short_string.h"

namespace session {

struct ChatState {
  rtl::ShortString<255> ChatLine;
  // The side whose colour was sent last; true for the sysop.
  bool SysopSide = true;
};
ChatState& Chat();

inline constexpr char kSysopColour[] = "@X02";
inline constexpr char kCallerColour[] = "@X05";
inline constexpr char kChatGreeting[] = "\r\n\nThis is Sysop, How can I help you?\r\n";
inline constexpr char kChatEnded[] = "\r\n\nEnding Chat.\r\n";
inline constexpr char kChatExited[] = "\r\n\n@X07Ending Chat.\r\n";

// Called by the key poll right after it toggled ChatActive: runs the whole
// chat when it became true (nesting the poll inside it), announces the end
// when it became false.
void SysopChat();

// After a printable character was appended (and before it is shown): true
// when the line's last word has been erased from the screen and moved to the
// front of the line, which the caller then shows on a new line.  A line of 79
// or fewer characters is left alone.
bool WordWrap(rtl::ShortString<255>& line);

}  // namespace session
