#pragma once
// The serial driver's table layer: the status word, the table of port
// operations that a device driver installs, the list of open ports, the exit
// routine that closes what is still open, and the small helpers the drivers
// share.  Until a driver fills the table every entry but ReportError's is a
// stub that answers "no driver" (8905).

#include <array>
#include <cstddef>
#include <cstdint>

#include "serial/port_record.h"
#include "serial/port_status.h"

namespace serial {

// The 29 operations, in their table order.
struct PortOps {
  void (*InitPortFull)(PortRef& p, std::uint8_t index, std::int32_t baud, std::uint8_t parity, std::uint8_t data,
                       std::uint8_t stop, std::uint16_t in_size, std::uint16_t out_size, std::uint16_t options);
  void (*InitPort)(PortRef& p, std::uint8_t index, std::uint16_t in_size, std::uint16_t out_size);
  void (*DonePort)(PortRef& p);
  void (*SetLine)(PortRef p, std::int32_t baud, std::uint8_t parity, std::uint8_t data, std::uint8_t stop);
  void (*GetLine)(PortRef p, std::int32_t& baud, std::uint8_t& parity, std::uint8_t& data, std::uint8_t& stop,
                  bool from_hardware);
  void (*SetModem)(PortRef p, bool dtr, bool rts);
  void (*GetModem)(PortRef p, bool& dtr, bool& rts);
  void (*GetChar)(PortRef p, std::uint8_t& ch);
  void (*PeekChar)(PortRef p, std::uint8_t& ch, std::uint16_t pos);
  void (*PutChar)(PortRef p, std::uint8_t ch);
  void (*StartTransmit)(PortRef p);
  bool (*CharReady)(PortRef p);
  bool (*TransmitReady)(PortRef p);
  void (*SendBreak)(PortRef p);
  void (*ActivatePort)(PortRef p, bool set_vector);
  void (*DeactivatePort)(PortRef p, bool restore_vector);
  void (*SavePortState)(PortRef p, UartSaveState& s);
  void (*RestorePortState)(PortRef p, const UartSaveState& s);
  void (*ReportError)(PortRef p, std::uint16_t code);
  std::uint8_t (*ReadLineStatus)(PortRef p);
  std::uint8_t (*ModemStatus)(PortRef p);
  void (*SetHardwareFlow)(PortRef p, bool on, std::uint16_t stop, std::uint16_t resume, std::uint16_t options);
  std::uint8_t (*HardwareFlowState)(PortRef p);
  void (*SetSoftwareFlow)(PortRef p, bool on, std::uint16_t xoff_at, std::uint16_t xon_at, std::uint8_t options);
  std::uint8_t (*SoftwareFlowState)(PortRef p);
  void (*SetFlowChars)(PortRef p, std::uint8_t xon, std::uint8_t xoff, bool resume);
  void (*BufferCounts)(PortRef p, std::uint16_t& in_free, std::uint16_t& out_free, std::uint16_t& in_used,
                       std::uint16_t& out_used);
  void (*FlushBuffers)(PortRef p, bool in, bool out);
  void (*SetPortResources)(std::uint8_t index, std::uint16_t base, std::uint8_t irq, std::uint8_t vector);
};

inline constexpr std::size_t kOpenPortEntries = 36;

struct SerialTable {
  std::uint16_t PortStatus = 0;
  PortOps ops{};
  std::array<PortRef, kOpenPortEntries + 1> OpenPorts{};  // entries 1..36; 0 unused
};
// Inline, and constant-initialised: the kit asks for it at every byte it
// sends.
namespace detail {
extern SerialTable table;
}
inline SerialTable& Table() { return detail::table; }
inline std::uint16_t& PortStatus() { return Table().PortStatus; }
inline PortOps& Ops() { return Table().ops; }

// Start-up of the table layer: stubs in every entry but ReportError's, no
// open ports, and ClosePortsAtExit at the head of the exit chain.
void InitPortTable();
// The exit routine: closes every port still open, entry 1 to 36, through its
// own CloseProc with the entry itself as the reference.
void ClosePortsAtExit();

// The routines a new port's ErrorProc and AbortProc start as: nothing to
// report to, and never give up.
void NoErrorProc(void* data, std::uint16_t& code);
bool NeverAbort();

// Heap blocks of the run-time: AllocBlock stores the block (or nothing) in
// ref and says whether it got one; FreeBlock releases a held block and empties
// ref, and leaves an empty ref alone.
bool AllocBlock(void*& ref, std::size_t size);
void FreeBlock(void*& ref, std::size_t size);
// low <= value <= high, as unsigned 16-bit numbers.
constexpr bool InRange(std::uint16_t value, std::uint16_t low, std::uint16_t high) {
  return low <= value && value <= high;
}

// The operations the kit reaches by name, through the table.
inline void SetPortResources(std::uint8_t index, std::uint16_t base, std::uint8_t irq, std::uint8_t vector) {
  Ops().SetPortResources(index, base, irq, vector);
}
inline void InitPort(PortRef& p, std::uint8_t index, std::uint16_t in_size, std::uint16_t out_size) {
  Ops().InitPort(p, index, in_size, out_size);
}
inline void DonePort(PortRef& p) { Ops().DonePort(p); }

}  // namespace serial
