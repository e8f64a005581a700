#pragma once
// Output routing: every text the door shows goes to the caller (through the
// session's port, and into the capture file while capture is on) and to the
// local screen.  This module also keeps the kit cursor and the session state
// the output needs: the port, the capture file, the graphics mode.

#include <cstdint>

#include "records/config_record.h"
#include "records/door_record.h"
#include "rtl/files.h"
#include "rtl/short_string.h"
#include "serial/port_ops.h"

namespace display {

// The session's records, owned here so that output, colour codes and the
// local screen can read the flags they follow; the kit fills them at start-up.
struct SessionRecords {
  records::ConfigRecord ConfigRecord;
  records::DoorRecord DoorRecord;
};
SessionRecords& Session();
inline records::DoorRecord& Door() { return Session().DoorRecord; }
inline records::ConfigRecord& Config() { return Session().ConfigRecord; }

struct OutputState {
  // The kit cursor, absolute and 1-based.
  std::uint8_t LocalCol = 1;
  std::uint8_t LocalRow = 1;
  std::uint8_t ScreenRows = 25;
  serial::PortRef PortHandle = nullptr;
  rtl::TextWriter CaptureFile;
  rtl::ShortString<3> GraphicsMode = "ASC";
};
OutputState& Out();
// Back to the state of a fresh program (tests).
void ResetOutput();

// To the port (unless the session is local), then to the capture file.
void SendRemote(rtl::Str text);
// SendRemote, then every character through the local ANSI screen; the kit
// cursor is then taken from the window cursor.
void DoorWrite(rtl::Str text);
void DoorWriteLn(rtl::Str text);
// SendRemote, then drawn with FastWrite at the kit cursor in CurrentAttr.
void WriteDirect(rtl::Str text);
// Erases count characters before the cursor, locally and remotely.
void EraseChars(std::uint8_t count);

}  // namespace display
