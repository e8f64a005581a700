#include "pc/uart.h"

namespace pc {

using namespace uart;

void UartPins::Interrupt(bool) {}
bool UartPins::TransmitterWritten() { return false; }

UartPins* Uart::Unwired() {
  struct None final : UartPins {};
  static None none;
  return &none;
}

Uart::Uart(UartChip chip, Clock& clock) : chip_(chip), clock_(clock) { Reset(); }

void Uart::Reset() {
  Touch();
  ier_ = lcr_ = mcr_ = fcr_ = 0;
  SetHot(0);
  fifo_on_ = fifo_works_ = false;
  iir_fifo_table_ = uart_sources::kNoFifo;
  rx_trigger_ = 1;
  rx_head_ = 0;
  rxs_.count = 0;
  rxs_.errors = 0;
  timeout_ = false;
  rx_activity_ = clock_.NowMicros();
  tx_head_ = tx_count_ = 0;
  tsr_full_ = false;
  SyncTxLsr();
  SetThrePending(false);
  msr_ = 0;
  reported_format_ = format();
  UpdateModemStatus();
  msr_ &= static_cast<std::uint8_t>(~msr::kDeltas);
  UpdateInterrupt();
  EmitPins();
}

// --- bus side ---------------------------------------------------------------

std::uint8_t Uart::ReadRegister(std::uint8_t offset) {
  switch (offset & 7) {
    case kRbr:
      if (lcr_ & lcr::kDlab) return static_cast<std::uint8_t>(divisor_);
      return ReadRbr();
    case kIer:
      if (lcr_ & lcr::kDlab) return static_cast<std::uint8_t>(divisor_ >> 8);
      return ier_ & ier::kMask;
    case kIir:
      return ReadIir();
    case kLcr:
      return lcr_;
    case kMcr:
      return mcr_;
    case kLsr:
      return ReadLsr();
    case kMsr: {
      std::uint8_t v = msr_;
      if (msr_ & msr::kDeltas) {
        msr_ &= static_cast<std::uint8_t>(~msr::kDeltas);
        UpdateInterrupt();
      }
      return v;
    }
    default:  // kScr
      // The 8250B decodes no register here: the bus floats.
      return chip_ == UartChip::k8250B ? 0xFF : scr_;
  }
}

void Uart::WriteRegister(std::uint8_t offset, std::uint8_t value) {
  switch (offset & 7) {
    case kThr:
      if (lcr_ & lcr::kDlab) {
        divisor_ = static_cast<std::uint16_t>((divisor_ & 0xFF00) | value);
      } else {
        WriteThr(value);
      }
      return;
    case kIer:
      if (lcr_ & lcr::kDlab) {
        divisor_ = static_cast<std::uint16_t>((divisor_ & 0x00FF) | (value << 8));
      } else {
        WriteIer(value);
      }
      return;
    case kFcr:
      if (chip_ == UartChip::k16550 || chip_ == UartChip::k16550A) WriteFcr(value);
      return;
    case kLcr: {
      lcr_ = value;
      SetHot(static_cast<std::uint8_t>((q_.hot & ~kHotDlab) | (value & kHotDlab)));
      // The format goes out once the latch is closed again, so the far side
      // never sees a divisor half written or the LCR a driver parks while
      // it writes the latch.
      if (!(lcr_ & lcr::kDlab) && !(format() == reported_format_)) {
        reported_format_ = format();
        pins_->Format(reported_format_);
      }
      EmitPins();
      UpdateInterrupt();  // a new divisor or word length changes the time-out
      return;
    }
    case kMcr:
      WriteMcr(value & mcr::kMask);
      return;
    case kLsr:
    case kMsr:
      return;  // factory test registers on some parts: not for programs
    default:  // kScr
      if (chip_ != UartChip::k8250B) scr_ = value;
      return;
  }
}

// --- receiver ---------------------------------------------------------------

void Uart::Receive(std::uint8_t byte, std::uint8_t errors) {
  if (loopback()) return;  // the serial input is disconnected
  ReceiveChar(byte, errors & (lsr::kParityError | lsr::kFramingError));
}

void Uart::ReceiveBreak() {
  if (loopback()) return;
  // One zero character, with the framing error a missing stop bit gives.
  ReceiveChar(0x00, lsr::kBreak | lsr::kFramingError);
}

void Uart::ReceiveChar(std::uint8_t byte, std::uint8_t errors) {
  Touch();
  // A new character restarts the time-out's wait; one already raised stays
  // until the FIFO is read (16550A data sheet).
  rx_activity_ = clock_.NowMicros();
  const std::size_t depth = FifoWorks() ? kFifoSize : 1;
  if (rxs_.count < depth) {
    rx_[(rx_head_ + rxs_.count) % kFifoSize] = RxEntry{byte, errors};
    if (++rxs_.count == 1) rxs_.errors |= errors;  // the top of the FIFO shows its errors
  } else {
    rxs_.errors |= lsr::kOverrun;
    // Without FIFO the new character replaces the unread one; with it, the
    // character in the shift register is lost and the FIFO kept.
    if (!FifoWorks()) {
      rx_[rx_head_] = RxEntry{byte, errors};
      rxs_.errors |= errors;
    }
  }
  UpdateInterrupt();
}

std::uint8_t Uart::ReadRbr() {
  if (rxs_.count > 0) {
    Touch();
    last_rbr_ = rx_[rx_head_].byte;
    rx_head_ = (rx_head_ + 1) % kFifoSize;
    if (--rxs_.count > 0) rxs_.errors |= rx_[rx_head_].errors;
    rx_activity_ = clock_.NowMicros();
    timeout_ = false;
    UpdateInterrupt();
  }
  return last_rbr_;
}

std::uint8_t Uart::ReadLsr() {
  const std::uint8_t v = LsrValue();
  if (rxs_.errors) {
    rxs_.errors = 0;
    UpdateInterrupt();
  }
  return v;
}

std::uint8_t Uart::ReadIirArmed() {
  UpdateInterrupt();
  const std::uint8_t* table = TimeoutArmed() ? uart_sources::kIir[iir_fifo_table_].data() : iir_;
  const std::uint8_t id = table[q_.sources & ier_];
  if (id & uart_sources::kAcknowledge) return AcknowledgeThre(id);
  return id;
}

void Uart::ClearReceiver() {
  rx_head_ = 0;
  rxs_.count = 0;
  timeout_ = false;
  rxs_.errors &= lsr::kOverrun;
}

void Uart::ClearTransmitter() {
  // The shift register finishes its character; the holding side empties.
  if (tx_count_ > 0) SetThrePending(ier_ & ier::kThre);
  tx_head_ = tx_count_ = 0;
  SyncTxLsr();
}

std::size_t Uart::TriggerLevel() const {
  static constexpr std::size_t kLevels[] = {1, 4, 8, 14};
  return kLevels[(fcr_ & fcr::kTriggerMask) >> 6];
}

// --- transmitter ------------------------------------------------------------

// --- FIFO control, modem control --------------------------------------------

void Uart::WriteFcr(std::uint8_t value) {
  Touch();
  const bool enable = value & fcr::kEnable;
  if (enable != fifo_on_) {
    // Switching the FIFOs on or off empties both.
    ClearReceiver();
    ClearTransmitter();
    fifo_on_ = enable;
    fifo_works_ = enable && chip_ == UartChip::k16550A;
    iir_fifo_table_ = !enable                      ? uart_sources::kNoFifo
                      : chip_ == UartChip::k16550A ? uart_sources::kFifo
                                                   : uart_sources::kBrokenFifo;
  }
  if (enable) {
    if (value & fcr::kClearReceive) ClearReceiver();
    if (value & fcr::kClearTransmit) ClearTransmitter();
    fcr_ = value & (fcr::kEnable | fcr::kDmaMode | fcr::kTriggerMask);
  } else {
    fcr_ = 0;  // the other bits are written only with bit 0 set
  }
  rx_trigger_ = FifoWorks() ? TriggerLevel() : 1;
  UpdateInterrupt();
}

void Uart::WriteMcr(std::uint8_t value) {
  Touch();
  mcr_ = value;
  SetHot(static_cast<std::uint8_t>((q_.hot & ~kHotLoopback) | (value & kHotLoopback)));
  UpdateModemStatus();
  EmitPins();
}

void Uart::SetModemInputs(const LineInputs& in) {
  if (in == inputs_) return;
  inputs_ = in;
  if (!loopback()) UpdateModemStatus();
}

void Uart::UpdateModemStatus() {
  std::uint8_t levels = 0;
  if (loopback()) {
    // Loopback wires the outputs to the inputs: RTS to CTS, DTR to DSR,
    // OUT1 to RI, OUT2 to DCD.
    if (mcr_ & mcr::kRts) levels |= msr::kCts;
    if (mcr_ & mcr::kDtr) levels |= msr::kDsr;
    if (mcr_ & mcr::kOut1) levels |= msr::kRi;
    if (mcr_ & mcr::kOut2) levels |= msr::kDcd;
  } else {
    if (inputs_.cts) levels |= msr::kCts;
    if (inputs_.dsr) levels |= msr::kDsr;
    if (inputs_.ri) levels |= msr::kRi;
    if (inputs_.dcd) levels |= msr::kDcd;
  }
  const std::uint8_t changed = (msr_ ^ levels) & 0xF0;
  std::uint8_t deltas = msr_ & msr::kDeltas;
  if (changed & msr::kCts) deltas |= msr::kDeltaCts;
  if (changed & msr::kDsr) deltas |= msr::kDeltaDsr;
  if (changed & msr::kDcd) deltas |= msr::kDeltaDcd;
  if ((changed & msr::kRi) && !(levels & msr::kRi)) deltas |= msr::kTrailingRi;  // only the trailing edge
  msr_ = static_cast<std::uint8_t>(levels | deltas);
  UpdateInterrupt();
}

void Uart::EmitPins() {
  // In loopback the output pins are forced inactive and SOUT marks.
  const std::uint8_t modem = loopback() ? 0 : (mcr_ & (mcr::kDtr | mcr::kRts | mcr::kOut1 | mcr::kOut2));
  const bool brk = !loopback() && (lcr_ & lcr::kBreak);
  if (!pins_emitted_ || modem != last_modem_pins_) {
    last_modem_pins_ = modem;
    pins_->Modem(modem & mcr::kDtr, modem & mcr::kRts, modem & mcr::kOut1, modem & mcr::kOut2);
  }
  if (!pins_emitted_ || brk != last_break_pin_) {
    last_break_pin_ = brk;
    if (pins_emitted_ || brk) pins_->Break(brk);
  }
  pins_emitted_ = true;
}

// --- status and interrupts --------------------------------------------------

std::uint64_t Uart::CharacterMicros() const {
  const unsigned data = 5 + (lcr_ & lcr::kWordLengthMask);
  unsigned half_bits = 2 * (1 + data + ((lcr_ & lcr::kParityEnable) ? 1 : 0));
  half_bits += (lcr_ & lcr::kTwoStopBits) ? (data == 5 ? 3 : 4) : 2;
  const std::uint64_t divisor = divisor_ ? divisor_ : 65536;  // a zero divisor counts the full 16 bits
  // Bit time = divisor x 16 / 1.8432 MHz = divisor / 115200 s.
  return (half_bits * divisor * 1000000ULL + 2 * 115200 - 1) / (2 * 115200);
}

std::uint64_t Uart::TimeoutDueMicros() const {
  if (!FifoWorks() || rxs_.count == 0 || timeout_ || !(ier_ & ier::kReceivedData)) return Line::kNever;
  return rx_activity_ + 4 * CharacterMicros();
}

void Uart::RaiseTimeoutWhenDue() {
  if (clock_.NowMicros() - rx_activity_ >= 4 * CharacterMicros()) timeout_ = true;
}
}  // namespace pc
