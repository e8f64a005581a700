#include "pc/com_board.h"

#include <algorithm>
#include <array>

namespace pc {

namespace {
// The divisor of 115200 bits/s: the chip's 1.8432 MHz clock over 16 x 1.
constexpr std::uint16_t kDivisorFor115200 = 1;
}  // namespace

ComBoard::ComBoard(Bus bus, std::uint16_t base, std::uint8_t irq, UartChip chip, Line* line)
    : bus_(bus), base_(base), irq_(irq), uart_(chip, bus.clock), line_(line) {
  uart_.set_activity_flag(bus_.activity);
  // The chip as the BBS left it when it ran the door: 8 data bits, no
  // parity, 1 stop bit at 115200 bits/s, DTR and RTS on, interrupts off.
  uart_.Write(uart::kLcr, uart::lcr::kDlab);
  uart_.Write(uart::kDll, static_cast<std::uint8_t>(kDivisorFor115200 & 0xFF));
  uart_.Write(uart::kDlm, static_cast<std::uint8_t>(kDivisorFor115200 >> 8));
  uart_.Write(uart::kLcr, uart::lcr::kEightDataBits);
  uart_.Write(uart::kMcr, uart::mcr::kDtr | uart::mcr::kRts);
  dtr_ = uart_.dtr_pin();
  rts_ = uart_.rts_pin();

  Uart::Pins pins;
  pins.interrupt = [this](bool) { UpdateIrq(); };
  pins.modem = [this](bool dtr, bool rts, bool, bool) {
    if ((dtr != dtr_ || rts != rts_) && line_) {
      line_->SetOutputs(dtr, rts);
      Unsee();  // dropping DTR may hang up
    }
    dtr_ = dtr;
    rts_ = rts;
    UpdateIrq();  // OUT2 gates the interrupt line
  };
  pins.transmit = [this](std::uint8_t byte) {
    if (line_) line_->Send(byte);
  };
  pins.format = [this](const LineFormat& f) {
    if (line_) line_->SetFormat(f);
    Unsee();
  };
  pins.brk = [this](bool on) {
    if (line_) line_->SetBreak(on);
    Unsee();
  };
  uart_.set_pins(std::move(pins));

  bus_.io.Map(
      base_, uart::kRegisterCount, [this](std::uint16_t off) { return uart_.Read(static_cast<std::uint8_t>(off)); },
      [this](std::uint16_t off, std::uint8_t v) { uart_.Write(static_cast<std::uint8_t>(off), v); });
  SetLine(line);
  // The cable was there at power-on: its levels are no change.
  uart_.Read(uart::kMsr);
}

ComBoard::~ComBoard() { bus_.io.Unmap(base_); }

void ComBoard::SetLine(Line* line) {
  line_ = line;
  Unsee();
  if (line_) {
    // The cable is plugged in: the far side sees the pins as they are.
    line_->SetOutputs(dtr_, rts_);
    line_->SetFormat(uart_.format());
    inputs_ = line_->Inputs();
    uart_.SetModemInputs(inputs_);
  } else {
    inputs_ = LineInputs{};
    uart_.SetModemInputs(inputs_);
  }
}

void ComBoard::Unsee() {
  seen_changes_ = kUnseen;
  *bus_.activity = true;
}

void ComBoard::UpdateIrq() {
  const bool level = uart_.interrupt_line() && uart_.out2_pin();
  if (level == irq_level_) return;
  irq_level_ = level;
  bus_.irqs.IrqLevelChanged(irq_);
}

void ComBoard::PumpNow() {
  pumping_ = true;
  // Counted before asking: a change the asking itself sets off (a hang-up
  // while sending) is seen at the next pump.
  const std::uint64_t changes = !line_ ? 0 : line_->tracks_changes() ? line_->changes() : kUnseen;
  const bool news = changes == kUnseen || changes != seen_changes_;
  seen_changes_ = changes;
  bool input_waits = false;
  // A line without news has the inputs it had, and no input unless some
  // was left waiting: a pump for the transmitter alone leaves them be.
  if (line_ && (news || input_waits_)) {
    if (news) {
      const LineInputs in = line_->Inputs();
      if (!(in == inputs_)) {
        inputs_ = in;
        ++arrivals_;
      }
      uart_.SetModemInputs(in);
    }
    std::size_t room = uart_.ReceiveRoom();
    if (room > 0) {
      std::array<std::uint8_t, uart::kFifoSize> buf;
      if (line_->ReceivePending() > 0) {
        std::size_t n = line_->Receive(buf.data(), std::min(room, buf.size()));
        for (std::size_t i = 0; i < n; ++i) uart_.Receive(buf[i]);
        arrivals_ += n;
        input_waits = true;  // more bytes, or a break behind them
      } else if (line_->TakeBreak()) {
        // Taken only once the bytes before it are in, so it keeps its place.
        uart_.ReceiveBreak();
        ++arrivals_;
        input_waits = true;
      }
    } else {
      input_waits = true;  // not asked: the chip had no room
    }
  }
  while (uart_.TransmitPending() && (uart_.loopback() || !line_ || line_->CanSend())) {
    uart_.ShiftOut();
    ++departures_;
  }
  can_send_ = !line_ || line_->CanSend();
  input_waits_ = input_waits;
  if (uart_.TimeoutArmed()) uart_.UpdateInterrupt();  // the character time-out
  pumping_ = false;
}

void ComBoard::PumpHost(std::uint64_t micros) {
  if (line_) line_->Pump(micros);
}

std::uint64_t ComBoard::WakeAtMicros() const {
  std::uint64_t at = uart_.TimeoutDueMicros();
  if (line_ && uart_.TransmitPending() && !uart_.loopback()) at = std::min(at, line_->SendableAtMicros());
  if (line_) at = std::min(at, line_->ReadableAtMicros());
  return at;
}

void ComBoard::WakeFds(std::vector<int>& readable, std::vector<int>& writable) const {
  if (line_) line_->WakeFds(readable, writable);
}

}  // namespace pc
