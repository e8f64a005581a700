#pragma once
// Opens the line behind a COM slot from its DOORPC_COMn setting, before the
// door starts: a listen waits here for its caller, as a modem answers before
// the BBS starts the door.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/settings.h"
#include "host/stream_line.h"

namespace host {

// The slot's UART as a PC without other settings has it: COM1 3F8h IRQ 4,
// COM2 2F8h IRQ 3, COM3 3E8h IRQ 4, COM4 2E8h IRQ 3, COM5 to COM8 at
// 4220h, 4228h, 5220h, 5228h on IRQ 3.
std::uint16_t DefaultComBase(int slot);
std::uint8_t DefaultComIrq(int slot);

struct LineWait {
  // Called while a listen or connect waits, about ten times a second, so
  // the sysop's console stays answered.
  std::function<void()> idle;
  // Extra descriptors that end a poll early (the console's).
  std::function<void(std::vector<int>&)> wake_fds;
  // Shows the sysop what the line waits for (a listen's caller), while it waits.
  std::function<void(const std::string&)> show;
};

// Opens the line of slot n.  On failure returns nullptr with a message a
// sysop can act on.  A termination signal during a listen gives a line with
// no caller on it (its carrier off).
std::unique_ptr<StreamLine> OpenLine(int slot, const LineSetting& setting, const LineWait& wait, std::string& error);

}  // namespace host
