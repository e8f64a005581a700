#pragma once
// An 8250-family UART: the registers a driver reads and writes at offsets 0-7
// of the chip's base, in four types as PC serial boards carried them.
//
// The chip never learns its base address: a board maps it on the I/O bus.
// Output pins (the interrupt line, DTR, RTS, OUT1, OUT2, the serial data out,
// the line format) are callbacks; the far side's signals (a character
// received, a break, the modem status inputs, the transmitter having shifted
// a character out) are methods.  Every register side effect ends in one
// UpdateInterrupt(), which recomputes what is pending and the interrupt line
// from it; IIR names the highest of what is pending and enabled.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "pc/clock.h"
#include "pc/line.h"
#include "pc/word_flag.h"

namespace pc {

enum class UartChip {
  k8250B,   // no scratch register
  k16450,   // scratch register, no FIFO
  k16550,   // reports a FIFO that does not work: IIR bits 7-6 read 10 with it on
  k16550A,  // working 16-byte FIFOs
};

// Register offsets and bits.
namespace uart {
// 0  R-  receive buffer (DLAB 0)
// 0  -W  transmit holding (DLAB 0)
// 0  RW  divisor latch low byte (DLAB 1)
inline constexpr std::uint8_t kRbr = 0, kThr = 0, kDll = 0;
// 1  RW  interrupt enable (DLAB 0); divisor latch high byte (DLAB 1)
inline constexpr std::uint8_t kIer = 1, kDlm = 1;
// 2  R-  interrupt identification
// 2  -W  FIFO control (16550 and 16550A)
inline constexpr std::uint8_t kIir = 2, kFcr = 2;
// 3  RW  line control
inline constexpr std::uint8_t kLcr = 3;
// 4  RW  modem control
inline constexpr std::uint8_t kMcr = 4;
// 5  R-  line status (writes are ignored)
inline constexpr std::uint8_t kLsr = 5;
// 6  R-  modem status (reading clears the change bits)
inline constexpr std::uint8_t kMsr = 6;
// 7  RW  scratch (the 8250B has none)
inline constexpr std::uint8_t kScr = 7;
inline constexpr std::uint16_t kRegisterCount = 8;

namespace ier {
inline constexpr std::uint8_t kReceivedData = 0x01;  // ERBFI, also the FIFO time-out
inline constexpr std::uint8_t kThre = 0x02;          // ETBEI
inline constexpr std::uint8_t kLineStatus = 0x04;    // ELSI
inline constexpr std::uint8_t kModemStatus = 0x08;   // EDSSI
inline constexpr std::uint8_t kMask = 0x0F;          // bits 7-4 read 0
}  // namespace ier

namespace iir {
inline constexpr std::uint8_t kNonePending = 0x01;
inline constexpr std::uint8_t kModemStatus = 0x00;
inline constexpr std::uint8_t kThre = 0x02;
inline constexpr std::uint8_t kReceivedData = 0x04;
inline constexpr std::uint8_t kLineStatus = 0x06;
inline constexpr std::uint8_t kTimeout = 0x0C;  // FIFO mode: characters wait, nobody read them
inline constexpr std::uint8_t kIdMask = 0x0F;
inline constexpr std::uint8_t kFifoOn = 0xC0;      // 16550A with its FIFO enabled
inline constexpr std::uint8_t kFifoBroken = 0x80;  // 16550 with its FIFO "enabled"
}  // namespace iir

namespace fcr {
inline constexpr std::uint8_t kEnable = 0x01;
inline constexpr std::uint8_t kClearReceive = 0x02;
inline constexpr std::uint8_t kClearTransmit = 0x04;
inline constexpr std::uint8_t kDmaMode = 0x08;
inline constexpr std::uint8_t kTriggerMask = 0xC0;  // 00: 1, 40: 4, 80: 8, C0: 14 bytes
}  // namespace fcr

namespace lcr {
inline constexpr std::uint8_t kWordLengthMask = 0x03;  // 5 + value data bits
inline constexpr std::uint8_t kEightDataBits = 0x03;
inline constexpr std::uint8_t kTwoStopBits = 0x04;     // 1.5 with 5 data bits
inline constexpr std::uint8_t kParityEnable = 0x08;
inline constexpr std::uint8_t kEvenParity = 0x10;
inline constexpr std::uint8_t kStickParity = 0x20;
inline constexpr std::uint8_t kBreak = 0x40;
inline constexpr std::uint8_t kDlab = 0x80;
}  // namespace lcr

namespace mcr {
inline constexpr std::uint8_t kDtr = 0x01;
inline constexpr std::uint8_t kRts = 0x02;
inline constexpr std::uint8_t kOut1 = 0x04;
inline constexpr std::uint8_t kOut2 = 0x08;
inline constexpr std::uint8_t kLoopback = 0x10;
inline constexpr std::uint8_t kMask = 0x1F;  // bits 7-5 read 0
}  // namespace mcr

namespace lsr {
inline constexpr std::uint8_t kDataReady = 0x01;
inline constexpr std::uint8_t kOverrun = 0x02;
inline constexpr std::uint8_t kParityError = 0x04;
inline constexpr std::uint8_t kFramingError = 0x08;
inline constexpr std::uint8_t kBreak = 0x10;
inline constexpr std::uint8_t kThre = 0x20;         // transmit holding register (or FIFO) empty
inline constexpr std::uint8_t kTemt = 0x40;         // holding register and shift register empty
inline constexpr std::uint8_t kFifoError = 0x80;    // 16550A FIFO mode: an error waits in the FIFO
inline constexpr std::uint8_t kErrors = kOverrun | kParityError | kFramingError | kBreak;
}  // namespace lsr

namespace msr {
inline constexpr std::uint8_t kDeltaCts = 0x01;
inline constexpr std::uint8_t kDeltaDsr = 0x02;
inline constexpr std::uint8_t kTrailingRi = 0x04;  // RI went from on to off
inline constexpr std::uint8_t kDeltaDcd = 0x08;
inline constexpr std::uint8_t kCts = 0x10;
inline constexpr std::uint8_t kDsr = 0x20;
inline constexpr std::uint8_t kRi = 0x40;
inline constexpr std::uint8_t kDcd = 0x80;
inline constexpr std::uint8_t kDeltas = 0x0F;
}  // namespace msr

inline constexpr std::size_t kFifoSize = 16;
}  // namespace uart

// What the chip's interrupt logic works with: one bit per interrupt source,
// each in the place of the IER bit that enables it, so that what is pending
// and enabled is the sources ANDed with IER.  The character time-out shares
// the received-data bit (ERBFI enables both; received data at the trigger
// level is the higher): which of the two it names is the IIR table's.
namespace uart_sources {
inline constexpr std::uint8_t kReceivedData = uart::ier::kReceivedData, kThre = uart::ier::kThre,
                              kLineStatus = uart::ier::kLineStatus, kModemStatus = uart::ier::kModemStatus;

// IIR from the sources pending and enabled, one table for each state of the
// FIFO (its bits 7-6; with a working FIFO, whether the received-data bit is
// the time-out) and one for a time-out that may have come due.  An entry
// that IIR bits 5-4 (which read 0) mark is not what the read returns:
// kAcknowledge marks THRE named, which the read acknowledges (kLineFalls: and
// nothing else enabled is pending, so the line falls), kUpdateFirst marks
// every entry of the table for a time-out that may have come due.
inline constexpr std::uint8_t kAcknowledge = 0x10, kLineFalls = 0x20, kUpdateFirst = 0x20;
inline constexpr std::uint8_t kMarks = 0x30;
enum IirTable : std::uint8_t { kNoFifo, kBrokenFifo, kFifo, kFifoTimeout, kTimeoutMayBeDue, kIirTables };
constexpr std::uint8_t IirOf(std::uint8_t active, std::uint8_t fifo_bits, std::uint8_t received_id) {
  if (active & kLineStatus) return uart::iir::kLineStatus | fifo_bits;
  if (active & kReceivedData) return received_id | fifo_bits;
  if (active & kThre)
    return uart::iir::kThre | fifo_bits | kAcknowledge | ((active & kModemStatus) ? 0 : kLineFalls);
  if (active & kModemStatus) return uart::iir::kModemStatus | fifo_bits;
  return uart::iir::kNonePending | fifo_bits;
}
constexpr std::array<std::array<std::uint8_t, 16>, kIirTables> MakeIirTables() {
  std::array<std::array<std::uint8_t, 16>, kIirTables> t{};
  for (std::uint8_t a = 0; a < 16; ++a) {
    t[kNoFifo][a] = IirOf(a, 0, uart::iir::kReceivedData);
    t[kBrokenFifo][a] = IirOf(a, uart::iir::kFifoBroken, uart::iir::kReceivedData);
    t[kFifo][a] = IirOf(a, uart::iir::kFifoOn, uart::iir::kReceivedData);
    t[kFifoTimeout][a] = IirOf(a, uart::iir::kFifoOn, uart::iir::kTimeout);
    t[kTimeoutMayBeDue][a] = kUpdateFirst;
  }
  return t;
}
inline constexpr std::array<std::array<std::uint8_t, 16>, kIirTables> kIir = MakeIirTables();
}  // namespace uart_sources

// What the chip's output pins are wired to.  A pin left alone does nothing.
class UartPins {
 public:
  // Interrupt and TransmitterWritten are defined out of line: the chip's
  // calls, one or two for every register access that changes something, go
  // straight through the table without a guess at the pins left alone.
  virtual void Interrupt(bool level);  // INTRPT
  virtual void Modem(bool /*dtr*/, bool /*rts*/, bool /*out1*/, bool /*out2*/) {}  // the MCR output pins
  virtual void Transmit(std::uint8_t /*byte*/) {}                            // a character shifted out on SOUT
  virtual void Format(const LineFormat& /*f*/) {}                            // divisor or LCR changed, latch closed
  virtual void Break(bool /*on*/) {}                                         // SOUT held at space
  // A character was written to the transmitter.  A far side that takes it
  // at once (TakeShifted, ShiftDone) and leaves the chip nothing to be
  // pumped for says true; otherwise the chip asks for its pump (the
  // activity flag).
  virtual bool TransmitterWritten();

 protected:
  ~UartPins() = default;
};

class Uart {
 public:
  // `clock` gives machine time for the FIFO's character time-out.
  Uart(UartChip chip, Clock& clock);

  UartChip chip() const { return chip_; }
  // Not owned; nullptr leaves every pin unwired.
  void set_pins(UartPins* pins) { pins_ = pins ? pins : Unwired(); }
  // Set whenever what the chip holds or has room for changes (a character
  // to send, received, read; loopback, the FIFOs): the board's pump may
  // then have work.  None: nobody asks.
  void set_activity_flag(WordFlag<std::uint32_t> flag) { activity_ = flag; }

  // Told whenever the chip's bus-side state changes: the divisor latch
  // opens or closes, or the character time-out is armed or falls (what
  // BusPlain() tests).  A bus that hands out the short handlers below
  // while BusPlain() holds swaps them here.  nullptr: nobody is told.
  using StateHook = void (*)(void* context, Uart& uart);
  void set_state_hook(StateHook hook, void* context) {
    state_hook_ = hook;
    state_context_ = context;
  }
  // The latch is closed and no time-out is armed: THR and IER are at
  // offsets 0 and 1, and their short paths below hold.
  bool BusPlain() const { return (q_.hot & (kHotDlab | kHotArmed)) == 0; }

  // Power-on (master reset): registers as the data sheets give them; the
  // divisor latch is not touched by a reset.
  void Reset();

  // The bus side.  The registers a driver touches for every byte it sends
  // (IIR, LSR, IER, THR) are read and written inline.
  std::uint8_t Read(std::uint8_t offset) {
    switch (offset & 7) {
      case uart::kIer:
        if (q_.hot & kHotDlab) break;
        return ier_ & uart::ier::kMask;
      case uart::kIir:
        return ReadIir();
      case uart::kLsr:
        // Nothing received and no error: only the transmitter's bits.
        if (std::bit_cast<std::uint16_t>(rxs_) == 0) return TransmitterLsr();
        return ReadLsr();
      default:
        break;
    }
    return ReadRegister(offset);
  }
  void Write(std::uint8_t offset, std::uint8_t value) {
    // With the latch closed and no time-out to watch for, THR and IER take
    // their short paths; WriteRegister does everything else.
    switch (offset & 7) {
      case uart::kThr:
        if (q_.hot & (kHotDlab | kHotArmed)) break;
        WriteThrQuick(value);
        return;
      case uart::kIer:
        // Nothing pending and THRE not being enabled: the line is low and
        // stays so whatever the enables, as THRE does (turning ETBEI off
        // drops a request there is none of).
        if (!(value & uart::ier::kThre) && (std::bit_cast<std::uint16_t>(q_) & kIerStoreOnly) == 0) {
          ier_ = value;
          return;
        }
        if (q_.hot & (kHotDlab | kHotArmed)) break;
        if (value & uart::ier::kThre) {
          EnableThre(value);
        } else {
          WriteIerQuick(value);
        }
        return;
      default:
        break;
    }
    WriteRegister(offset, value);
  }

  // Read(kIer), Write(kThr) and Write(kIer) while BusPlain() holds: what
  // they do then, without the test.
  std::uint8_t ReadIerPlain() const { return ier_ & uart::ier::kMask; }
  void WriteThrPlain(std::uint8_t value) { WriteThrQuick(value); }
  void WriteIerPlain(std::uint8_t value) {
    if (!(value & uart::ier::kThre)) {
      // Nothing pending: the line is low and stays so.  The sources byte
      // alone, as it was stored (a wider read just after a store of it
      // waits for the store to reach the cache).
      if (q_.sources == 0) {
        ier_ = value;
        return;
      }
      WriteIerQuick(value);
      return;
    }
    EnableThre(value);
  }

  // --- the far side's signals ---
  // How many characters the receiver can take now without an overrun: 1 or
  // 0 for a holding register, the FIFO's free places in FIFO mode.  0 in
  // loopback, where the serial input is disconnected.
  std::size_t ReceiveRoom() const {
    if (loopback()) return 0;
    return (FifoWorks() ? uart::kFifoSize : 1) - rxs_.count;
  }
  // A character completed at the receiver, with parity or framing error
  // bits (lsr::kParityError, lsr::kFramingError).  Without room it is an
  // overrun.  Ignored in loopback.
  void Receive(std::uint8_t byte, std::uint8_t errors = 0);
  // A break condition (a character time of space) ended at the receiver.
  void ReceiveBreak();
  // The levels of CTS, DSR, RI and DCD at the pins.
  void SetModemInputs(const LineInputs& in);
  // A character waits in the transmit shift register.
  bool TransmitPending() const { return tsr_full_; }
  // No character waits in the receive buffer or FIFO.
  bool ReceiveEmpty() const { return rxs_.count == 0; }
  // The shift register has sent its character: it goes out on `transmit`
  // (or back to the receiver in loopback) and the next one moves in.
  void ShiftOut() {
    if (!tsr_full_) return;
    Touch();
    Shift();
  }
  // ShiftOut in two halves for the pins' TransmitterWritten outside
  // loopback, which puts the character on its line itself between them and
  // answers for the chip's attention: the character leaves the shift
  // register, then the next one moves in.
  std::uint8_t TakeShifted() {
    tsr_full_ = false;
    if (tx_count_ == 0) tx_lsr_ = uart::lsr::kThre | uart::lsr::kTemt;
    return tsr_;
  }
  // True when a character moved in: the shift register is full again.
  bool ShiftDone() {
    // With the holding register empty, THRE is as it was: nothing to update.
    if (tx_count_ == 0) return false;
    ShiftNext();
    return true;
  }

  // Recomputes what is pending and the interrupt line from it and IER;
  // also raises the character time-out once its time has come.
  void UpdateInterrupt() {
    if (TimeoutArmedNow()) RaiseTimeoutWhenDue();
    // THRE is kept in the sources itself: only the transmitter's own steps
    // change it.
    std::uint8_t sources = q_.sources & uart_sources::kThre;
    if (rxs_.errors & uart::lsr::kErrors) sources |= uart_sources::kLineStatus;
    const bool at_trigger = rxs_.count >= rx_trigger_;
    if (at_trigger || timeout_) sources |= uart_sources::kReceivedData;
    if (msr_ & uart::msr::kDeltas) sources |= uart_sources::kModemStatus;
    q_.sources = sources;
    const bool armed = TimeoutArmedNow();
    SetHot(static_cast<std::uint8_t>((q_.hot & ~kHotArmed) | (armed ? kHotArmed : 0)));
    iir_ = uart_sources::kIir[armed                     ? uart_sources::kTimeoutMayBeDue
                              : timeout_ && !at_trigger ? uart_sources::kFifoTimeout
                                                        : iir_fifo_table_]
               .data();
    ResolveInterrupt();
  }

  // Pin levels as the board sees them (MCR outputs are inactive in loopback).
  bool interrupt_line() const { return intr_; }
  bool out2_pin() const { return Pin(uart::mcr::kOut2); }
  bool dtr_pin() const { return Pin(uart::mcr::kDtr); }
  bool rts_pin() const { return Pin(uart::mcr::kRts); }
  bool loopback() const { return mcr_ & uart::mcr::kLoopback; }
  LineFormat format() const { return LineFormat{divisor_, static_cast<std::uint8_t>(lcr_ & ~uart::lcr::kDlab)}; }
  bool fifo_enabled() const { return fifo_on_; }
  // One character time at the programmed divisor and format, in microseconds.
  std::uint64_t CharacterMicros() const;
  // When the character time-out will be raised if nothing happens before:
  // characters wait in the FIFO and received-data interrupts are enabled.
  // Line::kNever otherwise.
  std::uint64_t TimeoutDueMicros() const;
  // The character time-out can still come: FIFO characters wait and it has
  // not been raised (UpdateInterrupt raises it once its time has come).
  bool TimeoutArmed() const { return q_.hot & kHotArmed; }
  // loopback() || TimeoutArmed(), in one test.
  bool LoopbackOrArmed() const { return q_.hot & (kHotLoopback | kHotArmed); }

 private:
  bool Pin(std::uint8_t bit) const { return (mcr_ & (bit | uart::mcr::kLoopback)) == bit; }
  struct RxEntry {
    std::uint8_t byte;
    std::uint8_t errors;  // parity, framing, break
  };

  bool FifoWorks() const { return fifo_works_; }
  // TimeoutArmed from the state itself; UpdateInterrupt, which every change
  // to it ends in, keeps kHotArmed to it.
  bool TimeoutArmedNow() const { return rxs_.count > 0 && !timeout_ && FifoWorks(); }
  // What the bus side's short paths test, in one byte: the divisor latch
  // open (LCR bit 7, in its place), loopback (MCR bit 4, in its place), the
  // character time-out armed.
  static constexpr std::uint8_t kHotArmed = 0x01, kHotLoopback = uart::mcr::kLoopback, kHotDlab = uart::lcr::kDlab;
  // The kHot bits, and what UpdateInterrupt found pending (THRE: the
  // interrupt, until IIR names it or THR is written) as uart_sources, side by
  // side so that an IER write tests both at once.
  struct Quick {
    std::uint8_t hot;
    std::uint8_t sources;
  };
  // Every change to the kHot bits: the state hook hears of a change to
  // what BusPlain() tests.
  void SetHot(std::uint8_t hot) {
    const std::uint8_t changed = q_.hot ^ hot;
    q_.hot = hot;
    if ((changed & (kHotDlab | kHotArmed)) && state_hook_) [[unlikely]]
      state_hook_(state_context_, *this);
  }
  // An IER write only stores the enables when none of these is set: the
  // latch, an armed time-out, any source pending.
  static constexpr std::uint16_t kIerStoreOnly = std::bit_cast<std::uint16_t>(Quick{kHotDlab | kHotArmed, 0xFF});
  // The interrupt line from the sources found pending and enabled; IIR is
  // worked out from the same when it is read.
  void ResolveInterrupt() {
    const bool line = (q_.sources & ier_) != 0;
    if (line != intr_) SetInterruptLine(line);
  }
  // UpdateInterrupt where only THRE (or the enables) can have changed: every
  // other source is as the last UpdateInterrupt found it, unless time can
  // raise the character time-out.
  void UpdateThre() {
    if (TimeoutArmed()) {
      UpdateInterrupt();
      return;
    }
    ResolveInterrupt();
  }
  bool thre_pending() const { return q_.sources & uart_sources::kThre; }
  void SetThrePending(bool on) {
    q_.sources = static_cast<std::uint8_t>((q_.sources & ~uart_sources::kThre) | (on ? uart_sources::kThre : 0));
  }
  std::size_t TriggerLevel() const;
  std::uint8_t ReadRegister(std::uint8_t offset);
  void WriteRegister(std::uint8_t offset, std::uint8_t value);
  // IIR from the sources as they stand: with no time-out armed every change
  // has updated them already; with one, the table says to update them first.
  std::uint8_t ReadIir() {
    const std::uint8_t id = iir_[q_.sources & ier_];
    if (id & uart_sources::kMarks) [[unlikely]] {
      if (id & uart_sources::kAcknowledge) return AcknowledgeThre(id);
      return ReadIirArmed();
    }
    return id;
  }
  // Reading IIR while it names THRE is what acknowledges that source.  Out
  // of line, as ReadIirArmed is, so that a read that acknowledges nothing
  // saves no registers.
  [[gnu::noinline]] std::uint8_t AcknowledgeThre(std::uint8_t id) {
    SetThrePending(false);
    if (id & uart_sources::kLineFalls) SetInterruptLine(false);
    return static_cast<std::uint8_t>(id & ~uart_sources::kMarks);
  }
  // IIR while time may raise the character time-out: the update, then the
  // read from the table it leaves (the one for the FIFO's state while the
  // time-out is still to come).
  [[gnu::noinline]] std::uint8_t ReadIirArmed();
  void SetIer(std::uint8_t value) {
    const std::uint8_t old = ier_;
    ier_ = value;
    // THRE raised on enable: turning ETBEI on while the holding register is
    // empty interrupts at once; turning it off drops the request.
    if ((old ^ ier_) & uart::ier::kThre) SetThrePending((ier_ & uart::ier::kThre) && tx_count_ == 0);
  }
  void WriteIer(std::uint8_t value) {
    SetIer(value);
    UpdateThre();
  }
  // WriteIer with no time-out armed, for a value that enables THRE.
  void EnableThre(std::uint8_t value) {
    const std::uint8_t old = ier_;
    ier_ = value;
    // ETBEI turned on with the holding register empty: THRE is pending and
    // enabled, the line high whatever else the enables changed.  Otherwise
    // THRE is as it was.
    if (!(old & uart::ier::kThre) && (tx_lsr_ & uart::lsr::kThre)) {
      q_.sources |= uart_sources::kThre;
      if (!intr_) SetInterruptLine(true);
      return;
    }
    ResolveInterruptOutOfLine();
  }
  // So that the path that raises THRE keeps nothing loaded for the other.
  [[gnu::noinline]] void ResolveInterruptOutOfLine() { ResolveInterrupt(); }
  // ... and for one that does not: THRE's request, if any, drops.
  void WriteIerQuick(std::uint8_t value) {
    ier_ = value;
    SetThrePending(false);
    ResolveInterrupt();
  }
  void RaiseTimeoutWhenDue();
  void SetInterruptLine(bool level) {
    intr_ = level;
    pins_->Interrupt(level);
  }
  void ReceiveChar(std::uint8_t byte, std::uint8_t errors);
  std::uint8_t ReadRbr();
  void HoldThr(std::uint8_t value) {
    const std::size_t depth = FifoWorks() ? uart::kFifoSize : 1;
    if (tx_count_ < depth) {
      tx_[(tx_head_ + tx_count_) % uart::kFifoSize] = value;
      ++tx_count_;
    } else if (!FifoWorks()) {
      tx_[tx_head_] = value;  // writing a full holding register overwrites it
    }
    SetThrePending(false);
    LoadShiftRegister();
    SyncTxLsr();
  }
  void WriteThr(std::uint8_t value) {
    HoldThr(value);
    UpdateThre();
    if (!pins_->TransmitterWritten()) Touch();
  }
  // WriteThr with no time-out armed.  An idle transmitter moves the
  // character into its shift register at once: the holding register is
  // empty again (THRE as ETBEI asks) before the pins hear of it.
  void WriteThrQuick(std::uint8_t value) {
    if (!(tx_lsr_ & uart::lsr::kTemt)) [[unlikely]] {
      WriteThrHolding(value);
      return;
    }
    tsr_ = value;
    tsr_full_ = true;
    tx_lsr_ = uart::lsr::kThre;
    // THRE is pending again, if enabled (and disabled, it was not pending:
    // the line is as it was).
    if (ier_ & uart::ier::kThre) {
      q_.sources |= uart_sources::kThre;
      if (!intr_) SetInterruptLine(true);
    }
    if (!pins_->TransmitterWritten()) Touch();
  }
  // ... and with the transmitter busy: the character waits.
  [[gnu::noinline]] void WriteThrHolding(std::uint8_t value) {
    HoldThr(value);
    ResolveInterrupt();
    if (!pins_->TransmitterWritten()) Touch();
  }
  // ShiftDone with a character to move in: out of line, so that the usual
  // end of a shift (nothing waits behind it) costs its caller no registers.
  [[gnu::noinline]] void ShiftNext() {
    LoadShiftRegister();
    SyncTxLsr();
    UpdateThre();
  }
  void Shift() {
    const std::uint8_t byte = TakeShifted();
    if (loopback()) {
      ReceiveChar(byte, 0);
    } else {
      pins_->Transmit(byte);
    }
    ShiftDone();
  }
  void LoadShiftRegister() {
    if (tsr_full_ || tx_count_ == 0) return;
    tsr_ = tx_[tx_head_];
    tx_head_ = (tx_head_ + 1) % uart::kFifoSize;
    tsr_full_ = true;
    if (--tx_count_ == 0) SetThrePending(ier_ & uart::ier::kThre);
  }
  void WriteFcr(std::uint8_t value);
  void WriteMcr(std::uint8_t value);
  void UpdateModemStatus();
  void ClearReceiver();
  void ClearTransmitter();
  void EmitPins();
  std::uint8_t LsrValue() const {
    std::uint8_t v = rxs_.errors;
    if (rxs_.count > 0) v |= uart::lsr::kDataReady;
    v |= TransmitterLsr();
    if (FifoWorks() && ErrorWaitsInFifo()) v |= uart::lsr::kFifoError;
    return v;
  }
  // LSR's THRE and TEMT.
  std::uint8_t TransmitterLsr() const { return tx_lsr_; }
  void SyncTxLsr() {
    tx_lsr_ = tx_count_ != 0 ? 0 : tsr_full_ ? uart::lsr::kThre : uart::lsr::kThre | uart::lsr::kTemt;
  }
  std::uint8_t ReadLsr();
  // In FIFO mode: a character with a parity or framing error or a break
  // waits in the FIFO.
  bool ErrorWaitsInFifo() const {
    if (rxs_.errors & (uart::lsr::kParityError | uart::lsr::kFramingError | uart::lsr::kBreak)) return true;
    for (std::size_t i = 1; i < rxs_.count; ++i)
      if (rx_[(rx_head_ + i) % uart::kFifoSize].errors) return true;
    return false;
  }
  void Touch() {
    activity_.Raise();
  }

  UartChip chip_;
  Clock& clock_;
  static UartPins* Unwired();
  UartPins* pins_ = Unwired();
  WordFlag<std::uint32_t> activity_;
  StateHook state_hook_ = nullptr;
  void* state_context_ = nullptr;

  std::uint16_t divisor_ = 0;
  std::uint8_t ier_ = 0;  // as written: bits 7-4 enable nothing and read 0
  std::uint8_t lcr_ = 0;
  std::uint8_t mcr_ = 0;
  std::uint8_t scr_ = 0;
  std::uint8_t fcr_ = 0;  // the last value that took effect
  Quick q_{};
  bool fifo_on_ = false;
  bool fifo_works_ = false;          // a 16550A with its FIFO on
  uart_sources::IirTable iir_fifo_table_ = uart_sources::kNoFifo;  // the FIFO's state
  const std::uint8_t* iir_ = uart_sources::kIir[uart_sources::kNoFifo].data();  // IIR by what is pending and enabled
  // Characters waiting that raise the received-data interrupt: the FIFO's
  // trigger level, or 1 for a holding register.
  std::size_t rx_trigger_ = 1;

  // Receiver: the holding register is a FIFO of depth 1 outside FIFO mode.
  std::array<RxEntry, uart::kFifoSize> rx_{};
  std::size_t rx_head_ = 0;
  // OE, PE, FE, BI as LSR shows them until read, and the characters waiting:
  // side by side, so that an LSR read tests both at once.
  struct RxStatus {
    std::uint8_t errors;
    std::uint8_t count;
  };
  RxStatus rxs_{};
  std::uint8_t last_rbr_ = 0;          // an empty receive buffer reads its last character again
  std::uint64_t rx_activity_ = 0;      // machine time of the last receive or RBR read
  bool timeout_ = false;

  // Transmitter.
  std::array<std::uint8_t, uart::kFifoSize> tx_{};
  std::size_t tx_head_ = 0, tx_count_ = 0;
  std::uint8_t tsr_ = 0;
  bool tsr_full_ = false;
  // LSR's THRE and TEMT as the above give them, kept with every change.
  std::uint8_t tx_lsr_ = uart::lsr::kThre | uart::lsr::kTemt;

  // Modem status.
  LineInputs inputs_{};
  std::uint8_t msr_ = 0;  // levels and change bits

  bool intr_ = false;
  LineFormat reported_format_{};
  bool pins_emitted_ = false;
  std::uint8_t last_modem_pins_ = 0;
  bool last_break_pin_ = false;
};

}  // namespace pc
