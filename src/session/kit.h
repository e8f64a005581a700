#pragma once
// The door kit's state for the one session of this run: the BBS's records as
// the kit read them, the port, the capture file, the caller's graphics mode.
// Display sees only the flags it follows, through the view below.

#include <cstdint>

#include "display/session_view.h"
#include "records/config_record.h"
#include "records/door_record.h"
#include "rtl/files.h"
#include "rtl/short_string.h"
#include "serial/port_ops.h"

namespace session {

struct KitState {
  records::ConfigRecord ConfigRecord;
  records::DoorRecord DoorRecord;
  std::uint8_t NodeNumber = 0;
  rtl::ShortString<80> SystemDir;
  std::uint8_t PortSlot = 0;
  std::uint16_t PortError = 0;
  // The open port; empty in a local session.
  serial::PortRef PortHandle = nullptr;
  rtl::TextWriter CaptureFile;
  // "ANS" or "ASC": whether colour codes become ANSI sequences for the caller.
  rtl::ShortString<3> GraphicsMode = "ASC";
};
KitState& Kit();
inline records::DoorRecord& Door() { return Kit().DoorRecord; }
inline records::ConfigRecord& Config() { return Kit().ConfigRecord; }
// Back to the state of a fresh program (tests); a capture file still open is
// closed without flushing errors.
void ResetKit();

// The view of this state that display reads; start-up installs it.
const display::SessionView& KitView();

// Paths built from the records; the kit writes every fixed name part in
// upper case.
rtl::Str DoorRecordPath();
rtl::Str NodeStatusPath(int node);

}  // namespace session
