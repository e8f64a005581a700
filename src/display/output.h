#pragma once
// Output routing: every text the door shows goes to the caller (through the
// session's port, and into the capture file while capture is on) and to the
// local screen.  The session's flags come through its view (session_view.h);
// output's own state, the kit cursor and the screen's rows, is in
// output_state.h.

#include <cstdint>
#include <string_view>

#include "display/output_state.h"

namespace display {

// To the port unless the session is local (a backspace goes out as BS, space,
// BS; a full output buffer is drained for up to 100 ticks before each
// character), then appended unchanged to the capture file while capture is
// on.  A failed capture write ends the program with its I/O error.  Texts
// here and below are the door's strings: only their first 255 characters
// count.
void SendRemote(std::string_view text);
// SendRemote, then every character through the local ANSI screen; the kit
// cursor is then taken from the window cursor.
void DoorWrite(std::string_view text);
// DoorWrite of the text with CR LF, cut to 255 characters.
void DoorWriteLn(std::string_view text);
// SendRemote, then drawn with FastWrite at the kit cursor in CurrentAttr,
// with the fast path's own wrap and scroll: CR is a new line, LF draws
// nothing, BS blanks the cell before the kit cursor (at column 1, column 1
// itself).  Leaves the window cursor alone but for the line ends it writes
// when the kit cursor wraps or passes the last screen row.
void WriteDirect(std::string_view text);
// Erases count characters before the cursor, locally and remotely; the kit
// cursor's column follows the window cursor, its row stays.
void EraseChars(std::uint8_t count);

}  // namespace display
