#include "pc/com_board.h"

#include <algorithm>
#include <array>

namespace pc {

namespace {
// The divisor of 115200 bits/s: the chip's 1.8432 MHz clock over 16 x 1.
constexpr std::uint16_t kDivisorFor115200 = 1;
// A paused machine wakes for waiting input once this many characters may
// enter, not for each one.
constexpr std::uint64_t kInputWakeChars = 8;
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
  char_micros_ = std::max<std::uint64_t>(1, uart_.format().CharMicros());

  uart_.set_pins(this);

  bus_.io.MapUart(base_, &uart_);
  SetLine(line);
  // The cable was there at power-on: its levels are no change.
  uart_.Read(uart::kMsr);
}

ComBoard::~ComBoard() {
  bus_.io.Unmap(base_);
  // Pulled from the slot: the board no longer drives its IRQ line.
  if (irq_level_) irq_line_.Lowered();
}

void ComBoard::Modem(bool dtr, bool rts, bool, bool) {
  if ((dtr != dtr_ || rts != rts_) && line_) {
    line_->SetOutputs(dtr, rts);
    Unsee();  // dropping DTR may hang up
  }
  dtr_ = dtr;
  rts_ = rts;
  UpdateIrq();  // OUT2 gates the interrupt line
}

void ComBoard::Format(const LineFormat& f) {
  char_micros_ = std::max<std::uint64_t>(1, f.CharMicros());
  if (line_) line_->SetFormat(f);
  Unsee();
}

void ComBoard::Break(bool on) {
  if (line_) line_->SetBreak(on);
  Unsee();
}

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
  if (line_) line_->Unlooked();
  unseen_ = true;
  if (mode_ == kQuick) mode_ = kOrdinary;
  bus_.activity.Raise();
}


void ComBoard::PumpNow() {
  mode_ = kBusy;
  // Looked at before asking: a change the asking itself sets off (a hang-up
  // while sending) is seen at the next pump.
  const bool news = line_ && line_->news();
  if (line_) line_->Looked();
  unseen_ = false;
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
    if (room > 0 && rts_ && !bus_.servicing.raised()) {
      if (line_->ReceivePending() > 0) {
        ReceiveFromLine(room);
        input_waits = true;  // more bytes, or a break behind them
      } else if (line_->TakeBreak()) {
        // Taken only once the bytes before it are in, so it keeps its place.
        uart_.ReceiveBreak();
        ++arrivals_;
        input_waits = true;
      }
    } else {
      input_waits = true;  // not asked: no room, held back, or in a routine
    }
  }
  // What the line said it could take, asked before each character; after
  // the last one it is not asked again: not knowing counts as room, which
  // costs at most a pump that finds none.
  bool can_send = true;
  while (uart_.TransmitPending()) {
    if (!uart_.loopback() && line_ && !(can_send = line_->CanSend())) break;
    uart_.ShiftOut();
    ++departures_;
    can_send = true;
  }
  send_ = can_send ? kAsk : kRefuses;
  input_waits_ = input_waits;
  if (uart_.TimeoutArmed()) uart_.UpdateInterrupt();  // the character time-out
  mode_ = kOrdinary;
}

void ComBoard::ReceiveFromLine(std::size_t room) {
  const std::uint64_t now = bus_.clock.NowMicros();
  // Input after a quiet line starts now; input held back (the chip full, RTS
  // off) has gathered no more than a FIFO's worth meanwhile.
  if (!input_waits_) next_arrival_ = std::max(next_arrival_, now);
  const std::uint64_t gathered = (uart::kFifoSize - 1) * char_micros_;  // the last due now
  if (now > gathered && next_arrival_ < now - gathered) next_arrival_ = now - gathered;
  if (next_arrival_ > now) return;
  const std::uint64_t due = (now - next_arrival_) / char_micros_ + 1;
  std::array<std::uint8_t, uart::kFifoSize> buf;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>({room, buf.size(), due}));
  const std::size_t n = line_->Receive(buf.data(), want);
  for (std::size_t i = 0; i < n; ++i) uart_.Receive(buf[i]);
  arrivals_ += n;
  next_arrival_ += n * char_micros_;
}

void ComBoard::PumpHost(std::uint64_t micros) {
  if (line_) line_->Pump(micros);
}

std::uint64_t ComBoard::WakeAtMicros() const {
  std::uint64_t at = uart_.TimeoutDueMicros();
  if (line_ && uart_.TransmitPending() && !uart_.loopback()) at = std::min(at, line_->SendableAtMicros());
  if (line_) at = std::min(at, line_->ReadableAtMicros());
  // Input the line holds enters at its pace; a paused program is woken for
  // a few characters at a time.
  if (line_ && input_waits_ && rts_ && uart_.ReceiveRoom() > 0)
    at = std::min(at, next_arrival_ + (kInputWakeChars - 1) * char_micros_);
  return at;
}

void ComBoard::WakeFds(std::vector<int>& readable, std::vector<int>& writable) const {
  if (line_) line_->WakeFds(readable, writable);
}

}  // namespace pc
