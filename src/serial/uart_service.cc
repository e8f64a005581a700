#include "serial/uart_service.h"

#include <array>

#include "pc/machine.h"
#include "serial/line_control.h"
#include "serial/port_ops.h"
#include "serial/uart_driver.h"
#include "serial/uart_io.h"
#include "serial/uart_regs.h"
#include "serial/uart_transmit.h"

namespace serial::uart {

using transmit::Current;
using transmit::Held;
using transmit::Next;
using transmit::Send;
using transmit::Transmit;

void transmit::WaitForThre(PortRef p) {
  do pc::M().Idle();
  while (!(Read(p->Base, kLsr) & lsr::kThre));
}

namespace {

// A chip that never stops asking, or a line that never stops sending, must
// not keep the main program from running: after this many conditions in one
// entry the routine ends the interrupt, and the IER toggle asks again.
constexpr int kMaxConditionsPerEntry = 1024;

// Either reason the last send was held for: the transmitter interrupt then
// leaves the queue to whatever lifts the hold.
constexpr std::uint8_t kHeldForAnyReason = kHeldByModemLines | kHeldByXoff;

void Receive(PortRef p, std::uint8_t id) {
  const std::uint16_t base = p->Base;
  for (;;) {
    std::uint8_t c = Read(base, kRbr);
    bool flow_char = false;
    if (p->SwFlow & kSwFlowObey) {
      if (c == p->XoffChar) {
        p->XoffReceived = true;
        flow_char = true;
      } else if (c == p->XonChar) {
        p->XoffReceived = false;
        if (p->OutCount != 0) TransmitNext(p);
        flow_char = true;
      }
    }
    if (!flow_char) {
      if ((p->SwFlow & kSwFlowSend) && p->InCount >= p->XoffThreshold && !p->XoffSent) {
        p->XoffSent = true;
        SendImmediate(p, p->XoffChar);
      }
      if (p->HwMcrMask != 0 && p->InCount >= p->HwStopThreshold && !p->HwRxHeld) {
        p->McrShadow = static_cast<std::uint8_t>(p->McrShadow ^ p->HwMcrMask);
        p->HwRxHeld = true;
        Write(base, kMcr, p->McrShadow);
      }
      if (p->InCount >= p->InSize) {
        ++p->Overflow;
        return;
      }
      p->InBuffer[p->InWrite] = c;
      ++p->InCount;
      p->InWrite = Next(p->InWrite, p->InEnd);
    }
    if ((id & kIirFifoMask) == 0) return;
    std::uint8_t status = Read(base, kLsr);
    p->LsrShadow = static_cast<std::uint8_t>(p->LsrShadow | status);
    if (!(status & lsr::kDataReady)) return;
  }
}

[[gnu::always_inline]] inline void TransmitterEmpty(pc::Machine& m, PortRef p) {
  p->TxIdle = true;
  // The status is read before the shadow is, so that the shadow need not be
  // kept across the read.
  const std::uint8_t status = Read(m, p->Base, kLsr);
  p->LsrShadow = static_cast<std::uint8_t>(p->LsrShadow | status);
  if (p->OutCount != 0 && (p->TxHeld & kHeldForAnyReason) == 0) {
    Transmit(Held{m}, p);
  } else {
    Write(m, p->Base, kIer, kIerNoTx);
    p->TxIntEnabled = false;
  }
}

// Steps 1 and 2 of the routine: every condition the chip has pending, from
// id on, the n-th of this entry.  Out of line: Serve takes the usual entry
// itself.
[[gnu::noinline]] void ServeFrom(pc::Machine& m, PortRef p, std::uint8_t id, int n) {
  for (; !(id & iir::kNonePending) && n < kMaxConditionsPerEntry; ++n) {
    // The transmitter's condition is tested first: while output streams it
    // comes once a byte, and the switch tested it last.
    const std::uint8_t condition = id & kIirConditionMask;
    if (condition == iir::kThre) [[likely]] {
      TransmitterEmpty(m, p);
      id = Read(m, p->Base, kIir);
      continue;
    }
    switch (condition) {
      case iir::kLineStatus: {
        const std::uint8_t status = Read(m, p->Base, kLsr);
        p->LsrShadow = static_cast<std::uint8_t>(p->LsrShadow | status);
        break;
      }
      case iir::kReceivedData:
        Receive(p, id);
        break;
      default:  // modem status
        p->MsrShadow = static_cast<std::uint8_t>(Read(m, p->Base, kMsr) | (p->MsrShadow & kMsrKeptDeltas));
        if (p->OutCount != 0) TransmitNext(p);
        break;
    }
    id = Read(m, p->Base, kIir);
  }
}

// Written out in each entry for its own port; ServeConditions for the ports
// that share its vector.  While output streams, an entry nearly always finds
// the transmitter's condition and then nothing: that is served here with no
// loop, which would keep its count and more in registers for the whole
// routine; anything else goes on in ServeFrom.
[[gnu::always_inline]] inline void Serve(pc::Machine& m, PortRef p) {
  std::uint8_t id = Read(m, p->Base, kIir);
  int n = 0;
  if ((id & (iir::kNonePending | kIirConditionMask)) == iir::kThre) [[likely]] {
    TransmitterEmpty(m, p);
    id = Read(m, p->Base, kIir);
    if (id & iir::kNonePending) [[likely]]
      return;
    n = 1;
  } else if (id & iir::kNonePending) {
    return;
  }
  ServeFrom(m, p, id, n);
}

void ServeConditions(PortRef p) { Serve(pc::M(), p); }

[[gnu::always_inline]] inline void EndOfInterrupt(pc::Machine& m, PortRef p) {
  if (p->Options & kOptionSlavePic) m.Out8(pic::kSlaveCommand, pic::kEoi);
  m.Out8(pic::kMasterCommand, pic::kEoi);
}

// A hook left behind by nothing open: no port says which IRQ this is, so the
// master's in-service register does.  When the cascade is what it serves,
// the slave is ended first, as a port's own end does.
void EndUnknownInterrupt() {
  pc::Machine& m = pc::M();
  m.Out8(pic::kMasterCommand, pic::kReadIsr);
  const std::uint8_t in_service = m.In8(pic::kMasterCommand);
  m.Out8(pic::kMasterCommand, pic::kReadIrr);
  const bool cascade = in_service != 0 && (in_service & -in_service) == pic::kCascadeBit;
  if (cascade) m.Out8(pic::kSlaveCommand, pic::kEoi);
  m.Out8(pic::kMasterCommand, pic::kEoi);
}

// The 8259 latches edges: a condition that arose while the routine ran
// would never raise the line again.  Switching the enables off and on again
// makes the chip drop and raise its interrupt output.
[[gnu::always_inline]] inline void Retrigger(pc::Machine& m, PortRef p) {
  if (p->NoScratch) return;
  std::uint8_t ier = Read(m, p->Base, kIer);
  Write(m, p->Base, kIer, kIerOff);
  Write(m, p->Base, kIer, ier);
}

void RetriggerOther(PortRef p) { Retrigger(pc::M(), p); }

// The routine when other entries hold ports: which of them share the vector
// is taken once, before any is served, so a routine that opens or closes a
// port changes the next interrupt's list, not this one's.
template <std::uint8_t J>
[[gnu::noinline]] void EntryWithOthers(const SerialTable& t, PortRef own) {
  std::array<PortRef, kHandlerEntries - 1> others;
  std::size_t n = 0;
#pragma GCC unroll 4
  for (std::uint8_t e = 1; e <= kHandlerEntries; ++e) {
    if (e == J) continue;
    PortRef other = t.OpenPorts[e];
    if (IsUartPort(other) && other->Vector == own->Vector) others[n++] = other;
  }
  pc::Machine& m = pc::M();
  Serve(m, own);
  for (std::size_t i = 0; i < n; ++i) ServeConditions(others[i]);
  EndOfInterrupt(m, own);
  Retrigger(m, own);
  for (std::size_t i = 0; i < n; ++i) RetriggerOther(others[i]);
}

template <std::uint8_t J>
void Entry(void*) {
  const SerialTable& t = Table();
  PortRef own = t.OpenPorts[J];
  if (!IsUartPort(own)) {
    EndUnknownInterrupt();
    return;
  }
  // Nearly always the port is alone: one test of the other entries together
  // says so, and the port is served with no list to keep.
  std::uintptr_t any_other = 0;
#pragma GCC unroll 4
  for (std::uint8_t e = 1; e <= kHandlerEntries; ++e)
    if (e != J) any_other |= reinterpret_cast<std::uintptr_t>(t.OpenPorts[e]);
  if (any_other != 0) [[unlikely]] {
    EntryWithOthers<J>(t, own);
    return;
  }
  pc::Machine& m = pc::M();
  Serve(m, own);
  EndOfInterrupt(m, own);
  Retrigger(m, own);
}

constexpr std::array<pc::InterruptRoutine, kHandlerEntries + 1> kEntries = {
    pc::InterruptRoutine{}, pc::InterruptRoutine{&Entry<1>}, pc::InterruptRoutine{&Entry<2>},
    pc::InterruptRoutine{&Entry<3>}, pc::InterruptRoutine{&Entry<4>}};

[[gnu::always_inline]] inline void StartTransmitLocked(PortRef p) {
  if (p->TxIdle && p->OutCount != 0) Transmit(Current{}, p);
}

}  // namespace

pc::InterruptRoutine HandlerEntry(std::uint8_t j) {
  return j >= 1 && j <= kHandlerEntries ? kEntries[j] : pc::InterruptRoutine{};
}

void PortInterrupt(PortRef p) {
  pc::Machine& m = pc::M();
  Serve(m, p);
  EndOfInterrupt(m, p);
  Retrigger(m, p);
}

void TransmitNext(PortRef p) { Transmit(Current{}, p); }

void SendImmediate(PortRef p, std::uint8_t c) { Send(Current{}, p, c); }

void SendFlowChar(PortRef p, std::uint8_t c) {
  // The interrupt routine also writes the holding register: between our
  // status read and our write it could put a byte there that ours would
  // overwrite.
  bool f = DisableInterrupts();
  SendImmediate(p, c);
  RestoreInterrupts(f);
}

// Kept whole: split, its empty-reference test would sit in a part of its own
// that every call through the table jumps through.
[[gnu::noipa]] void PutChar(PortRef p, std::uint8_t c) { transmit::PutChar(p, c); }

void StartTransmit(PortRef p) {
  if (NoPort(p)) return;
  // Always with interrupts off: the IER write that switches the transmitter
  // interrupt on is answered at once, and the routine would send the byte
  // this call is about to send.
  bool f = DisableInterrupts();
  StartTransmitLocked(p);
  RestoreInterrupts(f);
}

void GetChar(PortRef p, std::uint8_t& c) {
  if (NoPort(p)) {
    c = kNoChar;
    return;
  }
  PortStatus() = kPortOk;
  if (p->InCount == 0) {
    c = kNoChar;
    ReportError(p, Reported(kNotEnoughInput));
    PortStatus() = kNotEnoughInput;
    return;
  }
  c = p->InBuffer[p->InRead];
  p->InRead = Next(p->InRead, p->InEnd);
  --p->InCount;

  std::uint16_t code = 0;
  if (p->LsrShadow & lsr::kOverrun) code = kOverrunError;
  else if (p->LsrShadow & lsr::kParityError) code = kParityError;
  else if (p->LsrShadow & lsr::kFramingError) code = kFramingError;
  if (code != 0) p->LsrShadow = static_cast<std::uint8_t>(p->LsrShadow & ~kLsrReportedErrors);
  if (code == 0 && p->Overflow > 0) {
    code = kBufferFull;
    p->Overflow = 0;
  }
  if (code != 0) ReportError(p, Reported(code));

  // The interrupt routine writes McrShadow and the holding register too: the
  // lines' toggle and the XON must not interleave with it.
  bool f = DisableInterrupts();
  if (p->HwMcrMask != 0 && p->HwRxHeld && p->InCount < p->HwResumeThreshold) {
    p->McrShadow = static_cast<std::uint8_t>(p->McrShadow ^ p->HwMcrMask);
    Write(p->Base, kMcr, p->McrShadow);
    p->HwRxHeld = false;
  }
  if (p->SwFlow != 0 && p->XoffSent && p->InCount < p->XonThreshold) {
    p->XoffSent = false;
    SendImmediate(p, p->XonChar);
  }
  RestoreInterrupts(f);
}

void PeekChar(PortRef p, std::uint8_t& c, std::uint16_t position) {
  if (NoPort(p)) {
    c = kNoChar;
    return;
  }
  PortStatus() = kPortOk;
  // Positions count from 1; 0 is as far out of range as one past InSize.
  if (position == 0) {
    c = kNoChar;
    ReportError(p, Reported(kBadArgument));
    return;
  }
  if (p->InCount < position) {
    c = kNoChar;
    ReportError(p, Reported(kNotEnoughInput));
    PortStatus() = kNotEnoughInput;
    return;
  }
  if (position > p->InSize) {
    ReportError(p, Reported(kBadArgument));
    return;
  }
  std::uint32_t at = (static_cast<std::uint32_t>(p->InRead) + position - 1) % p->InSize;
  c = p->InBuffer[at];
}

bool CharReady(PortRef p) { return !NoPort(p) && p->InCount > 0; }
bool TransmitReady(PortRef p) { return !NoPort(p) && p->OutCount < p->OutSize; }

void BufferCounts(PortRef p, std::uint16_t& in_free, std::uint16_t& out_free, std::uint16_t& in_used,
                  std::uint16_t& out_used) {
  if (NoPort(p)) {
    in_free = out_free = in_used = out_used = 0;
    return;
  }
  in_used = p->InCount;
  out_used = p->OutCount;
  in_free = static_cast<std::uint16_t>(p->InSize - in_used);
  out_free = static_cast<std::uint16_t>(p->OutSize - out_used);
}

void FlushBuffers(PortRef p, bool input, bool output) {
  if (NoPort(p)) return;
  if (input) {
    bool f = DisableInterrupts();
    p->InRead = p->InWrite;
    p->InCount = 0;
    RestoreInterrupts(f);
    if (p->HwRxHeld) {
      p->HwRxHeld = false;
      if (p->HwMcrMask & mcr::kDtr)
        SetModem(p, (p->HwMcrLevel & mcr::kDtr) != 0, (p->McrShadow & mcr::kRts) != 0);
      if (p->HwMcrMask & mcr::kRts)
        SetModem(p, (p->McrShadow & mcr::kDtr) != 0, (p->HwMcrLevel & mcr::kRts) != 0);
    }
    if (p->SwFlow != 0 && p->XoffSent) {
      p->XoffSent = false;
      PutChar(p, p->XonChar);
    }
  }
  if (output) {
    bool f = DisableInterrupts();
    p->OutRead = p->OutWrite;
    p->OutCount = 0;
    RestoreInterrupts(f);
  }
}

void SetHardwareFlow(PortRef p, bool on, std::uint16_t stop, std::uint16_t resume, std::uint16_t options) {
  if (NoPort(p)) return;
  PortStatus() = kPortOk;
  if (!on) {
    p->HwMcrMask = 0;
    p->HwMsrMask = 0;
    return;
  }
  if (options == 0) {
    ReportError(p, Reported(kBadArgument));
    return;
  }
  if (!InRange(stop, kMinBufferSize, p->InSize) || !InRange(resume, kMinBufferSize, stop)) {
    ReportError(p, Reported(kOutOfRange));
    return;
  }
  std::uint8_t expected = 0, watched = 0;
  if (options & kHwWatchDsr) {
    watched = msr::kDsr;
    if (!(options & kHwDsrLow)) expected |= msr::kDsr;
  }
  if (options & kHwWatchCts) {
    watched |= msr::kCts;
    if (!(options & kHwCtsLow)) expected |= msr::kCts;
  }
  std::uint8_t level = 0, driven = 0;
  if (options & kHwDriveDtr) {
    driven = mcr::kDtr;
    if (!(options & kHwDtrGoLow)) level |= mcr::kDtr;
  }
  if (options & kHwDriveRts) {
    driven |= mcr::kRts;
    if (!(options & kHwRtsGoLow)) level |= mcr::kRts;
  }
  p->HwMsrExpected = expected;
  p->HwMsrMask = watched;
  p->HwMcrLevel = level;
  p->HwMcrMask = driven;
  p->HwStopThreshold = stop;
  p->HwResumeThreshold = resume;
}

std::uint8_t HardwareFlowState(PortRef p) {
  if (NoPort(p)) return kFlowOff;
  if (p->HwMcrMask == 0 && p->HwMsrMask == 0) return kFlowOff;
  bool tx = p->TxHeld == kHeldByModemLines;
  if (p->HwRxHeld && tx) return kFlowBothHeld;
  if (tx) return kFlowTxHeld;
  if (p->HwRxHeld) return kFlowRxHeld;
  return kFlowOn;
}

void SetSoftwareFlow(PortRef p, bool on, std::uint16_t xoff_at, std::uint16_t xon_at, std::uint8_t options) {
  if (NoPort(p)) return;
  PortStatus() = kPortOk;
  if (!on) {
    p->SwFlow = 0;
    return;
  }
  if ((options & kSwFlowSend) &&
      (!InRange(xoff_at, kMinBufferSize, p->InSize) || !InRange(xon_at, kMinBufferSize, xoff_at))) {
    ReportError(p, Reported(kOutOfRange));
    return;
  }
  p->SwFlow = options;
  p->XoffThreshold = xoff_at;
  p->XonThreshold = xon_at;
  p->XoffReceived = false;
  p->XoffSent = false;
}

std::uint8_t SoftwareFlowState(PortRef p) {
  if (NoPort(p)) return kFlowOff;
  if (p->SwFlow == 0) return kFlowOff;
  if (p->XoffSent && p->XoffReceived) return kFlowBothHeld;
  if (p->XoffSent) return kFlowRxHeld;
  if (p->XoffReceived) return kFlowTxHeld;
  return kFlowOn;
}

void SetFlowChars(PortRef p, std::uint8_t xon, std::uint8_t xoff, bool resume) {
  if (NoPort(p)) return;
  if (resume && p->XoffReceived) {
    p->XoffReceived = false;
    if (p->OutCount > 0) StartTransmit(p);
  }
  if (xon != xoff) {
    p->XonChar = xon;
    p->XoffChar = xoff;
  }
}

}  // namespace serial::uart
