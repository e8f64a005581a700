/*
 * Points entries of the serial port table at small functions that work on one static line record
 * instead of hardware. PutChar appends to its sent string and GetChar takes from the front of its
 * queue, while a test reads and changes the same record through FakePort(). That record lasts as
 * long as the process, so without a new InstallFakePort call one test would see another's bytes.
 */
#include "support/fake_port.h"

#include "serial/port_ops.h"

namespace testing_support {

FakePortLine& FakePort() {
  static FakePortLine line;
  return line;
}

void InstallFakePort() {
  // This also puts carrier, out_free and sent_kept back to their defaults, so a test sets them
  // after the call.
  FakePort() = FakePortLine{};
  serial::PortOps& o = serial::Table().ops;
  o.SetPortResources = [](std::uint8_t, std::uint16_t, std::uint8_t, std::uint8_t) { serial::PortStatus() = 0; };
  o.InitPort = [](serial::PortRef& p, std::uint8_t, std::uint16_t, std::uint16_t) {
    p = &FakePort().record;
    serial::PortStatus() = 0;
  };
  o.DonePort = [](serial::PortRef& p) {
    p = nullptr;
    serial::PortStatus() = 0;
  };
  o.SetLine = [](serial::PortRef, std::int32_t, std::uint8_t, std::uint8_t, std::uint8_t) { serial::PortStatus() = 0; };
  o.GetModem = [](serial::PortRef, bool& dtr, bool& rts) { dtr = rts = true; };
  o.SetModem = [](serial::PortRef, bool, bool) { serial::PortStatus() = 0; };
  o.ModemStatus = [](serial::PortRef) -> std::uint8_t {
    return FakePort().carrier ? 0x80 | 0x20 | 0x10 : 0x20 | 0x10;  // DCD, DSR, CTS
  };
  o.PutChar = [](serial::PortRef, std::uint8_t ch) {
    std::string& s = FakePort().sent;
    // Dropping half at once spares an erase for each byte. With sent_kept at 1000, the next byte
    // finds 1000 held, leaves 500 and makes 501.
    if (s.size() >= FakePort().sent_kept) s.erase(0, s.size() / 2);
    s += static_cast<char>(ch);
  };
  o.CharReady = [](serial::PortRef) { return !FakePort().from_caller.empty(); };
  o.GetChar = [](serial::PortRef, std::uint8_t& ch) {
    ch = 0;
    if (FakePort().from_caller.empty()) return;
    ch = FakePort().from_caller.front();
    FakePort().from_caller.pop_front();
  };
  o.BufferCounts = [](serial::PortRef, std::uint16_t& in_free, std::uint16_t& out_free, std::uint16_t& in_used,
                      std::uint16_t& out_used) {
    in_free = out_free = FakePort().out_free;
    in_used = out_used = 0;
  };
  o.FlushBuffers = [](serial::PortRef, bool, bool) { serial::PortStatus() = 0; };
}

}  // namespace testing_support
