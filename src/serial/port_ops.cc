/*
 * Sets up the table through which port calls are made, so that with no driver in place a call sets
 * PortStatus to kNoDriver rather than jumping through a null pointer. InitPortTable also empties
 * the open port list and adds ClosePortsAtExit to the exit chain, which closes the ports still
 * listed when the program ends. AllocBlock and FreeBlock take their memory from the run-time's
 * budgeted heap.
 */
#include "serial/port_ops.h"

#include "rtl/halt.h"
#include "rtl/heap.h"

namespace serial {
namespace {
void NoDriver() { PortStatus() = kNoDriver; }
}  // namespace

namespace detail {
// constinit has the table initialised at compile time, ready before the constructors of other
// globals run.
constinit SerialTable table;
}

void NoErrorProc(void*, std::uint16_t&) {}
bool NeverAbort() { return false; }

bool AllocBlock(void*& ref, std::size_t size) {
  ref = rtl::GetMem(size);
  return ref != nullptr;
}

// size must be the one given to AllocBlock, since the heap adds it back to its free count; the
// cleared ref makes a second call do nothing.
void FreeBlock(void*& ref, std::size_t size) {
  if (!ref) return;
  rtl::FreeMem(ref, size);
  ref = nullptr;
}

void InitPortTable() {
  SerialTable& t = Table();
  t.PortStatus = 0;
  // Ports are forgotten here, not closed, so this belongs before the first one is opened.
  t.OpenPorts.fill(nullptr);
  PortOps& o = t.ops;
  o.InitPortFull = [](PortRef& p, std::uint8_t, std::int32_t, std::uint8_t, std::uint8_t, std::uint8_t,
                      std::uint16_t, std::uint16_t, std::uint16_t) { p = nullptr; NoDriver(); };
  o.InitPort = [](PortRef& p, std::uint8_t, std::uint16_t, std::uint16_t) { p = nullptr; NoDriver(); };
  o.DonePort = [](PortRef&) { NoDriver(); };
  o.SetLine = [](PortRef, std::int32_t, std::uint8_t, std::uint8_t, std::uint8_t) { NoDriver(); };
  // GetLine, GetModem, GetChar and PeekChar leave the caller's variables as they were; only
  // PortStatus tells of the failure.
  o.GetLine = [](PortRef, std::int32_t&, std::uint8_t&, std::uint8_t&, std::uint8_t&, bool) { NoDriver(); };
  o.SetModem = [](PortRef, bool, bool) { NoDriver(); };
  o.GetModem = [](PortRef, bool&, bool&) { NoDriver(); };
  o.GetChar = [](PortRef, std::uint8_t&) { NoDriver(); };
  o.PeekChar = [](PortRef, std::uint8_t&, std::uint16_t) { NoDriver(); };
  o.PutChar = [](PortRef, std::uint8_t) { NoDriver(); };
  o.StartTransmit = [](PortRef) { NoDriver(); };
  o.CharReady = [](PortRef) { NoDriver(); return false; };
  o.TransmitReady = [](PortRef) { NoDriver(); return false; };
  o.SendBreak = [](PortRef) { NoDriver(); };
  o.ActivatePort = [](PortRef, bool) { NoDriver(); };
  o.DeactivatePort = [](PortRef, bool) { NoDriver(); };
  o.SavePortState = [](PortRef, UartSaveState&) { NoDriver(); };
  o.RestorePortState = [](PortRef, const UartSaveState&) { NoDriver(); };
  // The only entry without a stub.
  o.ReportError = nullptr;
  o.ReadLineStatus = [](PortRef) -> std::uint8_t { NoDriver(); return 0; };
  o.ModemStatus = [](PortRef) -> std::uint8_t { NoDriver(); return 0; };
  o.SetHardwareFlow = [](PortRef, bool, std::uint16_t, std::uint16_t, std::uint16_t) { NoDriver(); };
  o.HardwareFlowState = [](PortRef) -> std::uint8_t { NoDriver(); return 0; };
  o.SetSoftwareFlow = [](PortRef, bool, std::uint16_t, std::uint16_t, std::uint8_t) { NoDriver(); };
  o.SoftwareFlowState = [](PortRef) -> std::uint8_t { NoDriver(); return 0; };
  o.SetFlowChars = [](PortRef, std::uint8_t, std::uint8_t, bool) { NoDriver(); };
  o.BufferCounts = [](PortRef, std::uint16_t& a, std::uint16_t& b, std::uint16_t& c, std::uint16_t& d) {
    a = b = c = d = 0;
    NoDriver();
  };
  o.FlushBuffers = [](PortRef, bool, bool) { NoDriver(); };
  o.SetPortResources = [](std::uint8_t, std::uint16_t, std::uint8_t, std::uint8_t) { NoDriver(); };
  rtl::AddExitProc("ClosePortsAtExit", ClosePortsAtExit);
}

void ClosePortsAtExit() {
  // The chain runs each routine once, so there is no previous head to put
  // back by hand.
  SerialTable& t = Table();
  // Entries count from 1; slot 0 is not visited, and a port without a CloseProc is skipped.
  for (std::size_t e = 1; e <= kOpenPortEntries; ++e) {
    PortRef& entry = t.OpenPorts[e];
    if (entry && entry->CloseProc) entry->CloseProc(entry);
  }
}

}  // namespace serial
