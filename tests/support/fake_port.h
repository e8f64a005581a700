#pragma once
// A serial driver for tests that stands for a caller's line with no chip
// behind it: the port is one record, what the door sends is kept, what the
// caller types waits in a queue, and the carrier is a flag.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "serial/port_record.h"

namespace testing_support {

struct FakePortLine {
  serial::PortRecord record;             // the port InitPort hands out
  std::string sent;                      // what the door sent
  std::size_t sent_kept = SIZE_MAX;      // at this size the older half of sent goes
  std::deque<std::uint8_t> from_caller;  // typed, not yet read (GetChar reads 0 when empty)
  bool carrier = true;                   // DCD; DSR and CTS are always on
  std::uint16_t out_free = 1000;         // room BufferCounts reports, in and out
};
FakePortLine& FakePort();

// Resets FakePort() and puts its driver in the port table, over whatever was
// there: open, close, line and modem settings that always succeed, output,
// input, modem status, buffer counts and flushes.  The other entries stay
// as they were.
void InstallFakePort();

}  // namespace testing_support
