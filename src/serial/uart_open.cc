/*
 * Probes, opens and closes UART ports and fills the operation table with the UART driver's
 * routines. An open checks its arguments, takes heap blocks, probes the chip, saves its registers,
 * claims a port entry and a handler entry, and hooks the interrupt last. A close turns the
 * interrupt off, restores registers or just the vector, frees the record and hands a shared hook
 * on to the other port. The record, OpenPorts and HandlerInUse must agree, so they are claimed and
 * released together.
 */
#include "serial/uart_open.h"

#include <new>

#include "rtl/halt.h"
#include "serial/line_control.h"
#include "serial/uart_io.h"
#include "serial/uart_regs.h"
#include "serial/uart_service.h"

namespace serial::uart {
namespace {

struct SchemeRow {
  std::uint16_t base;
  std::uint8_t irq, vector;
};
// COM3 and COM4: where a PS/2 puts them, and where an AT does.
constexpr SchemeRow kPs2Rows[2] = {{0x3220, 3, 0x0B}, {0x3228, 3, 0x0B}};
constexpr SchemeRow kAtRows[2] = {{0x3E8, 4, 0x0C}, {0x2E8, 3, 0x0B}};

// Model byte and configuration table answers of the PS/2 line.
constexpr std::uint8_t kAtModel = 0xFC;
constexpr std::uint8_t kSubmodelNotPs2 = 0x80;
constexpr std::uint8_t kLastAtSubmodel = 3;

constexpr std::uint8_t kHighestIrq = 15;
constexpr std::uint8_t kFirstSlaveIrq = 8;

struct IrqMask {
  std::uint16_t port;
  std::uint8_t bit;
};
// IRQ 4 gives master bit 10h; IRQ 10 gives slave bit 04h, as 10 - 8 = 2.
IrqMask MaskOf(std::uint8_t irq) {
  if (irq < kFirstSlaveIrq) return {pic::kMasterMask, static_cast<std::uint8_t>(1u << irq)};
  return {pic::kSlaveMask, static_cast<std::uint8_t>(1u << (irq - kFirstSlaveIrq))};
}

// The mask register is read, changed and written back, so callers keep interrupts off around this.
// A slave IRQ also needs the master's cascade bit open, or its requests never reach the CPU.
void UnmaskIrq(std::uint8_t irq) {
  IrqMask m = MaskOf(irq);
  pc::Machine& pcm = pc::M();
  pcm.Out8(m.port, static_cast<std::uint8_t>(pcm.In8(m.port) & ~m.bit));
  if (irq >= kFirstSlaveIrq)
    pcm.Out8(pic::kMasterMask, static_cast<std::uint8_t>(pcm.In8(pic::kMasterMask) & ~pic::kCascadeBit));
}

void MaskIrq(std::uint8_t irq) {
  IrqMask m = MaskOf(irq);
  pc::Machine& pcm = pc::M();
  pcm.Out8(m.port, static_cast<std::uint8_t>(pcm.In8(m.port) | m.bit));
}

// Reading these clears what the chip still has pending.
void DiscardPending(std::uint16_t base, bool keep_status, PortRef p) {
  std::uint8_t lsr = Read(base, kLsr);
  std::uint8_t msr = Read(base, kMsr);
  // The reads have already cleared the error and change bits in the chip, so without the shadows
  // they would be lost.
  if (keep_status) {
    p->LsrShadow = lsr;
    p->MsrShadow = msr;
  }
  Read(base, kRbr);
  Read(base, kIir);
}

// Gives back what an open took, the buffers first and the record last.
void Release(PortRef& p, void* in, std::uint16_t in_size, void* out, std::uint16_t out_size) {
  // Either buffer may be null after a failed allocation; FreeBlock leaves an empty reference
  // alone.
  FreeBlock(in, in_size);
  FreeBlock(out, out_size);
  void* rec = p;
  // The record was built by placement new, so its destructor is run by hand before the bytes go
  // back.
  p->~PortRecord();
  FreeBlock(rec, sizeof(PortRecord));
  p = nullptr;
}

// Two open ports on one vector (or one IRQ): the entry installed last serves
// both, and when one of them closes the other keeps its hook, its unmasked
// IRQ and the vector that was there before either opened.
void HandOverSharedHook(std::uint8_t vector, std::uint8_t irq, pc::InterruptRoutine closed_entry,
                        pc::InterruptRoutine closed_saved) {
  for (std::size_t e = 1; e <= kHandlerEntries; ++e) {
    PortRef other = Table().OpenPorts[e];
    if (!IsUartPort(other)) continue;
    if (other->Vector == vector) {
      // Say A opened first, then B: A saved the original routine, B saved A's entry. If A closes,
      // B's saved vector becomes the original, so B's own close will not bring back A's dead
      // entry. If B closes, A already holds the original and just gets the hook back.
      if (other->Saved.Vector == closed_entry) other->Saved.Vector = closed_saved;
      pc::M().vectors.Set(vector, HandlerEntry(other->Handler));
    }
    if (other->Irq == irq) {
      // The close has just masked this IRQ, which would silence the other port too.
      bool f = DisableInterrupts();
      UnmaskIrq(irq);
      RestoreInterrupts(f);
    }
  }
}

}  // namespace

std::string_view UartTypeName(UartType t) {
  switch (t) {
    case UartNone: return "No UART";
    case Uart8250B: return "8250B";
    case Uart16450: return "8250A/16450";
    case Uart16550: return "16550";
    case Uart16550A: return "16550A";
  }
  return "No UART";
}

// A zero keeps the row's value: (1, 0, 5, 0) changes only COM2's IRQ. An open port keeps its own
// Base and Vector, but ActivatePort reads the IRQ from the row again.
void SetPortResources(std::uint8_t index, std::uint16_t base, std::uint8_t irq, std::uint8_t vector) {
  PortStatus() = kPortOk;
  // There are eight rows; an index past them names no port, and InitPort
  // refuses it with 8906.  An IRQ above 15 is not a line of the PC's two
  // controllers and keeps the row's IRQ.
  if (index >= kPortRows) return;
  UartDriverState& d = Driver();
  if (base != 0) d.PortBases[index] = base;
  if (irq != 0 && irq <= kHighestIrq) d.PortIrqs[index] = irq;
  if (vector != 0) d.PortVectors[index] = vector;
}

// Model bytes above FCh are ruled out without the BIOS call; carry means the call gave no
// configuration. After that, FCh with submodel 4 passes, FCh with submodel 1 does not, and F8h
// with submodel 0 passes.
bool IsPs2Machine() {
  pc::Machine& m = pc::M();
  if (m.BiosModelByte() > kAtModel) return false;
  pc::SystemConfig c = m.Int15GetConfiguration();
  if (c.carry) return false;
  if (c.submodel & kSubmodelNotPs2) return false;
  return c.model < kAtModel || (c.model == kAtModel && c.submodel > kLastAtSubmodel);
}

// InitPort runs this for rows 2 and 3, so under schemes 0 to 2 it overwrites what SetPortResources
// put there. Values set by hand survive only under another scheme number.
void ApplyComAddressScheme(std::uint8_t index) {
  if (index != 2 && index != 3) return;
  UartDriverState& d = Driver();
  const SchemeRow* row = nullptr;
  switch (d.ComAddressScheme) {
    case 0: row = &kPs2Rows[index - 2]; break;
    case 1: row = &kAtRows[index - 2]; break;
    case 2: row = IsPs2Machine() ? &kPs2Rows[index - 2] : &kAtRows[index - 2]; break;
    default: return;
  }
  d.PortBases[index] = row->base;
  d.PortIrqs[index] = row->irq;
  d.PortVectors[index] = row->vector;
}

// Tests bits that a UART of this family returns as 0. An address where nothing answers usually
// reads FFh and fails.
bool UartPresent(std::uint16_t base) {
  return (Read(base, kIer) & kIerPresentMask) == 0 && (Read(base, kIir) & kIirPresentMask) == 0 &&
         (Read(base, kMcr) & kMcrPresentMask) == 0;
}

bool UartIerTest(std::uint16_t base) {
  std::uint8_t ier = Read(base, kIer);
  Write(base, kIer, 0);
  std::uint8_t probe = Read(base, kIer);
  Write(base, kIer, ier);
  return probe == 0;
}

// With full_check false the caller must know that a UART is there. The type follows from whether
// the scratch register holds a pattern and which FIFO bits IIR shows once the FIFO is switched on.
UartType DetectUart(std::uint16_t base, bool full_check) {
  if (full_check && (!UartPresent(base) || !UartIerTest(base))) return UartNone;
  std::uint8_t scr = Read(base, kScr);
  Write(base, kScr, kScratchPattern);
  if (Read(base, kScr) != kScratchPattern) return Uart8250B;
  Write(base, kScr, scr);

  std::uint8_t before = Read(base, kIir);
  Write(base, kFcr, kFcrTrigger14);
  std::uint8_t after = Read(base, kIir);
  // The trial switched the FIFO on; if it was off before, it goes off again.
  if ((before & kIirFifoMask) != iir::kFifoOn) {
    Write(base, kFcr, fcr::kEnable);
    Write(base, kFcr, kFcrOff);
  }
  switch (after & kIirFifoMask) {
    case 0x00: return Uart16450;
    case iir::kFifoBroken: return Uart16550;
    case iir::kFifoOn: return Uart16550A;
    default:
      // 01: no chip of the family answers so.  Whatever it is, its FIFO is
      // not one to trust: run it off, as a 16550's.
      Write(base, kFcr, fcr::kEnable);
      Write(base, kFcr, kFcrOff);
      return Uart16550;
  }
}

void SetFifo(std::uint16_t base, bool enable, std::uint8_t trigger_level) {
  Write(base, kFcr, fcr::kEnable);
  if (!enable) {
    Write(base, kFcr, kFcrOff);
    return;
  }
  // Rounds down to a level the chip has: 10 gives 8, 5 gives 4, and anything below 4 gives 1.
  std::uint8_t control = trigger_level < 4 ? fcr::kEnable
                     : trigger_level < 8 ? kFcrTrigger4
                     : trigger_level < 14 ? kFcrTrigger8
                                          : kFcrTrigger14;
  Write(base, kFcr, control);
}

void SaveUartState(std::uint16_t base, UartSaveState& save) {
  save.Ier = Read(base, kIer);
  save.Mcr = Read(base, kMcr);
  save.Lcr = Read(base, kLcr);
  // While DLAB is set, the data and IER addresses reach the divisor latch, so an interrupt taken
  // here would make the service routine read the divisor as input.
  bool f = DisableInterrupts();
  Write(base, kLcr, static_cast<std::uint8_t>(save.Lcr | lcr::kDlab));
  save.DivisorLow = Read(base, kDll);
  save.DivisorHigh = Read(base, kDlm);
  Write(base, kLcr, save.Lcr);
  RestoreInterrupts(f);
  if (DetectUart(base, false) == Uart16550A) save.Fifo = Read(base, kIir);
  const UartDriverState& d = Driver();
  for (std::size_t row = 0; row < kPortRows; ++row) {
    if (d.PortBases[row] == base) {
      save.Vector = pc::M().vectors.Get(d.PortVectors[row]);
      break;
    }
  }
}

void RestoreUartState(std::uint16_t base, const UartSaveState& save) {
  Write(base, kIer, save.Ier);
  Write(base, kMcr, save.Mcr);
  bool f = DisableInterrupts();
  Write(base, kLcr, static_cast<std::uint8_t>(save.Lcr | lcr::kDlab));
  Write(base, kDll, save.DivisorLow);
  Write(base, kDlm, save.DivisorHigh);
  Write(base, kLcr, save.Lcr);
  RestoreInterrupts(f);
  // FCR cannot be read back, so the saved IIR tells whether the FIFO was on but not its trigger
  // level; it comes back at 8.
  if (DetectUart(base, false) == Uart16550A) {
    if ((save.Fifo & kIirFifoMask) == iir::kFifoOn) SetFifo(base, true, 8);
    else SetFifo(base, false, 0);
  }
  const UartDriverState& d = Driver();
  for (std::size_t row = 0; row < kPortRows; ++row)
    if (d.PortBases[row] == base) pc::M().vectors.Set(d.PortVectors[row], save.Vector);
}

void SavePortState(PortRef p, UartSaveState& s) {
  if (NoPort(p)) return;
  SaveUartState(p->Base, s);
}

void RestorePortState(PortRef p, const UartSaveState& s) {
  if (NoPort(p)) return;
  RestoreUartState(p->Base, s);
  DiscardPending(p->Base, true, p);
}

void ActivatePort(PortRef p, bool set_vector) {
  if (NoPort(p)) return;
  // Interrupts stay off until the end, so the service routine cannot meet a half-set port. The
  // vector is set before the IRQ is unmasked.
  bool f = DisableInterrupts();
  Write(p->Base, kIer, kIerOff);
  Write(p->Base, kIer, kIerNoTx);
  DiscardPending(p->Base, true, p);
  p->Irq = Driver().PortIrqs[p->PortIndex];
  if (p->Irq < kFirstSlaveIrq) p->Options = static_cast<std::uint16_t>(p->Options & ~kOptionSlavePic);
  else p->Options = static_cast<std::uint16_t>(p->Options | kOptionSlavePic);
  if (set_vector) pc::M().vectors.Set(p->Vector, HandlerEntry(p->Handler));
  UnmaskIrq(p->Irq);
  // On a PC, OUT2 gates the UART's interrupt output to the bus; without it no interrupt arrives.
  p->McrShadow = static_cast<std::uint8_t>(Read(p->Base, kMcr) | mcr::kOut2);
  Write(p->Base, kMcr, p->McrShadow);
  p->TxIdle = true;
  p->TxIntEnabled = false;
  RestoreInterrupts(f);
}

// Shuts the path from the chip outwards: OUT2, IER, then the controller's mask. p->Irq must
// already be set.
void DeactivatePort(PortRef p, bool restore_vector) {
  if (NoPort(p)) return;
  bool f = DisableInterrupts();
  p->McrShadow = static_cast<std::uint8_t>(p->McrShadow & ~mcr::kOut2);
  Write(p->Base, kMcr, p->McrShadow);
  Write(p->Base, kIer, kIerOff);
  DiscardPending(p->Base, false, p);
  MaskIrq(p->Irq);
  if (restore_vector) pc::M().vectors.Set(p->Vector, p->Saved.Vector);
  RestoreInterrupts(f);
}

// p is emptied at once, not closed, so do not pass a reference to an open port. Every failure
// leaves p empty, the reason in PortStatus and no block held.
void InitPort(PortRef& p, std::uint8_t index, std::uint16_t in_size, std::uint16_t out_size) {
  PortStatus() = kPortOk;
  p = nullptr;
  if (!InRange(in_size, kMinBufferSize, kMaxBufferSize) || !InRange(out_size, kMinBufferSize, kMaxBufferSize)) {
    PortStatus() = kOutOfRange;
    return;
  }
  // A port index past the eight rows has no address: nothing can answer there.
  if (index >= kPortRows) {
    PortStatus() = kNoUart;
    return;
  }
  void* rec = nullptr;
  if (!AllocBlock(rec, sizeof(PortRecord))) {
    PortStatus() = kNoMemory;
    return;
  }
  p = new (rec) PortRecord{};
  void* in = nullptr;
  void* out = nullptr;
  if (!AllocBlock(in, in_size) || !AllocBlock(out, out_size)) {
    PortStatus() = kNoMemory;
    Release(p, in, in_size, out, out_size);
    return;
  }
  UartDriverState& d = Driver();
  if (index == 2 || index == 3) ApplyComAddressScheme(index);
  p->Base = d.PortBases[index];
  p->Vector = d.PortVectors[index];
  p->PortIndex = index;
  if (!UartPresent(p->Base) || !UartIerTest(p->Base)) {
    PortStatus() = kNoUart;
    Release(p, in, in_size, out, out_size);
    return;
  }
  // Must precede ActivatePort's hook and register changes, because DonePort puts back what is
  // saved here, the old vector included.
  SaveUartState(p->Base, p->Saved);

  SerialTable& t = Table();
  std::size_t e = 1;
  while (e <= kOpenPortEntries && t.OpenPorts[e]) ++e;
  std::size_t h = 1;
  while (h <= kHandlerEntries && d.HandlerInUse[h]) ++h;
  if (e > kOpenPortEntries || h > kHandlerEntries) {
    PortStatus() = kNoFreeEntry;
    Release(p, in, in_size, out, out_size);
    return;
  }
  // No early return follows, so the entries are claimed here and the failures above need only
  // Release.
  d.HandlerInUse[h] = true;
  p->Handler = static_cast<std::uint8_t>(h);
  p->TableEntry = static_cast<std::uint8_t>(e);
  t.OpenPorts[e] = p;

  p->SwFlow = 0;
  p->XoffReceived = p->XoffSent = false;
  p->XonChar = DefaultXonChar;
  p->XoffChar = DefaultXoffChar;
  p->HwMcrMask = p->HwMsrMask = 0;
  p->HwRxHeld = false;
  p->TxHeld = 0;
  p->InSize = in_size;
  p->OutSize = out_size;
  p->InBuffer = static_cast<std::uint8_t*>(in);
  p->OutBuffer = static_cast<std::uint8_t*>(out);
  p->InCount = 0;
  p->InWrite = p->InRead = 0;
  p->InEnd = in_size;
  p->OutCount = 0;
  p->OutWrite = p->OutRead = 0;
  p->OutEnd = out_size;
  p->Overflow = 0;
  p->Options = DefaultPortOptions;
  p->TxIdle = true;
  p->TxIntEnabled = false;
  p->CloseProc = &DonePort;
  p->ErrorProc = &NoErrorProc;
  p->ErrorData = nullptr;
  p->AbortProc = &NeverAbort;

  p->NoScratch = DetectUart(p->Base, false) == Uart8250B;
  GetLine(p, p->BaudRate, p->Parity, p->DataBits, p->StopBits, true);
  p->LcrShadow = 0;
  bool dtr = false, rts = false;
  GetModem(p, dtr, rts);
  // DeactivatePort masks p->Irq; left at 0, that would be IRQ 0, the system timer.
  p->Irq = d.PortIrqs[index];
  DeactivatePort(p, false);
  ActivatePort(p, true);
}

void InitPortFull(PortRef& p, std::uint8_t index, std::int32_t baud, std::uint8_t parity, std::uint8_t data,
                  std::uint8_t stop, std::uint16_t in_size, std::uint16_t out_size, std::uint16_t options) {
  // Qualified because PortRef's own namespace has an InitPort with the same parameters, and
  // argument-dependent lookup would make the plain name ambiguous.
  uart::InitPort(p, index, in_size, out_size);
  if (PortStatus() != kPortOk) return;
  SetLine(p, baud, parity, data, stop);
  if (PortStatus() != kPortOk) {
    // Closed without writing the saved registers back.
    std::uint16_t status = PortStatus();
    DeactivatePort(p, true);
    Table().OpenPorts[p->TableEntry] = nullptr;
    Driver().HandlerInUse[p->Handler] = false;
    Release(p, p->InBuffer, p->InSize, p->OutBuffer, p->OutSize);
    PortStatus() = status;
    return;
  }
  // Bit 1000h says where the IRQ is, for the end of each interrupt: it is
  // the open's to know, never the caller's to give.
  p->Options = static_cast<std::uint16_t>((options & ~kOptionSlavePic) | (p->Options & kOptionSlavePic));
  bool raise = (p->Options & kOptionRaiseLines) != 0;
  SetModem(p, raise, raise);
}

void DonePort(PortRef& p) {
  PortStatus() = kPortOk;
  if (!p) return;
  DeactivatePort(p, false);
  if (p->Options & kOptionRestoreState) {
    RestoreUartState(p->Base, p->Saved);
  } else {
    pc::M().vectors.Set(p->Vector, p->Saved.Vector);
    p->McrShadow = static_cast<std::uint8_t>(p->McrShadow & ~mcr::kOut2);
    Write(p->Base, kMcr, p->McrShadow);
  }
  // Comes after the restore and overrides its MCR: DefaultPortOptions (0077h) holds both 10h and
  // 20h, so the saved registers return but DTR and RTS end low.
  if (p->Options & kOptionDropLines) Write(p->Base, kMcr, 0);
  DiscardPending(p->Base, false, p);

  const std::uint8_t vector = p->Vector, irq = p->Irq, entry = p->TableEntry, handler = p->Handler;
  const pc::InterruptRoutine saved = p->Saved.Vector;
  Driver().HandlerInUse[handler] = false;
  // p may be the OpenPorts entry itself (the exit routine passes it so).
  PortRef rec = p;
  p = nullptr;
  Release(rec, rec->InBuffer, rec->InSize, rec->OutBuffer, rec->OutSize);
  Table().OpenPorts[entry] = nullptr;
  // By now the closed port has left both tables, so it cannot be picked as its own heir.
  HandOverSharedHook(vector, irq, HandlerEntry(handler), saved);
  PortStatus() = kPortOk;
}

// Resets the port rows and HandlerInUse, so no UART port may be open. It must follow
// InitPortTable, whose stubs would replace these entries.
void InitUartDriver() {
  UartDriverState& d = Driver();
  d = UartDriverState{};
  PortOps& o = Ops();
  o.InitPortFull = &InitPortFull;
  o.InitPort = &InitPort;
  o.DonePort = &DonePort;
  o.SetLine = &SetLine;
  o.GetLine = &GetLine;
  o.SetModem = &SetModem;
  o.GetModem = &GetModem;
  o.GetChar = &GetChar;
  o.PeekChar = &PeekChar;
  o.PutChar = &PutChar;
  o.StartTransmit = &StartTransmit;
  o.CharReady = &CharReady;
  o.TransmitReady = &TransmitReady;
  o.SendBreak = &SendBreak;
  o.ActivatePort = &ActivatePort;
  o.DeactivatePort = &DeactivatePort;
  o.SavePortState = &SavePortState;
  o.RestorePortState = &RestorePortState;
  o.ReportError = &ReportError;
  o.ReadLineStatus = &ReadLineStatus;
  o.ModemStatus = &ModemStatus;
  o.SetHardwareFlow = &SetHardwareFlow;
  o.HardwareFlowState = &HardwareFlowState;
  o.SetSoftwareFlow = &SetSoftwareFlow;
  o.SoftwareFlowState = &SoftwareFlowState;
  o.SetFlowChars = &SetFlowChars;
  // OutBufferFree compares this entry with uart::BufferCounts and, on a match, works out the
  // answer without a call.
  o.BufferCounts = &BufferCounts;
  o.FlushBuffers = &FlushBuffers;
  o.SetPortResources = &SetPortResources;
  // Nothing of its own to do at the end; it runs before the table layer's
  // ClosePortsAtExit, as the driver's hook always has.
  rtl::AddExitProc("UartExitHook", [] {});
}

}  // namespace serial::uart
