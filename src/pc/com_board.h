#pragma once
// A serial board: one UART mapped at its base on the I/O bus (offsets 0-7),
// its interrupt line gated to the PIC by OUT2 as on PC serial cards, and the
// cable to a pc::Line.
//
// The board moves the cable's traffic at the machine's safe points: bytes
// from the line enter the chip at the line's speed (one a character time,
// as on a modem line, whatever the host has read ahead) and only as it has
// room, so the emulation itself never loses a byte of a burst; they wait
// on the line while RTS is off (the driver's receive flow control) and
// while interrupt routines run, so a routine that reads while data is
// ready ends, and the program between interrupts goes on, however fast the
// caller sends.  The chip shifts a byte out only when the line can take it,
// so how fast output leaves is the line's business (a network line takes
// it as fast as the caller reads, a serial device at its speed).  An
// overrun therefore means the driver did not service the chip.

#include <cstdint>
#include <vector>

#include "pc/bus.h"
#include "pc/line.h"
#include "pc/uart.h"

namespace pc {

class ComBoard final : private UartPins {
 public:
  // Maps the chip at base..base+7 of the bus.  `line` is not owned; nullptr
  // is a board with nothing on its cable (bytes sent go nowhere, all inputs
  // off).
  ComBoard(Bus bus, std::uint16_t base, std::uint8_t irq, UartChip chip, Line* line);
  ~ComBoard();
  ComBoard(const ComBoard&) = delete;
  ComBoard& operator=(const ComBoard&) = delete;

  std::uint16_t base() const { return base_; }
  std::uint8_t irq() const { return irq_; }
  Uart& uart() { return uart_; }
  Line* line() const { return line_; }
  // What the board drives onto its IRQ line: the chip's INTRPT gated by OUT2.
  bool irq_level() const { return irq_level_; }
  // Plugs another cable in (nullptr unplugs): the chip sees the new inputs.
  void SetLine(Line* line);

  // Moves bytes, modem inputs and breaks between line and chip; run at
  // every safe point, and next to nothing when neither side has anything
  // for the other: a line that tracks its changes is not asked again until
  // it changed, the chip holds a character it could take, or the chip has
  // room for input it had waiting.
  // Returns Settled() as the pump leaves it.
  bool Pump() {
    if (mode_ == kBusy) return false;
    if (OnlyTheTransmitterMoves()) {
      if (uart_.TransmitPending() && send_ != kRefuses) SendWaiting();
      return Quiet();
    }
    if (Quiet()) return true;
    PumpNow();
    return Quiet();
  }
  // Nothing for the pump to move until the chip's state changes, the board
  // calls its line, or the line's host side is pumped.
  bool Settled() const { return mode_ != kBusy && Quiet(); }
  // The line's host side (Line::Pump), run as often as the machine pumps its
  // host wiring.
  void PumpHost(std::uint64_t micros);
  void WakeFds(std::vector<int>& readable, std::vector<int>& writable) const;
  // The next machine time at which the board has work that no descriptor
  // announces: the chip's character time-out, a paced line ready for the
  // character the chip holds, a line that reads its input at its speed.
  // Line::kNever when there is none.
  std::uint64_t WakeAtMicros() const;
  // Inputs moved from the cable into the chip so far (bytes, breaks, modem
  // input changes): a pause tells by it that something came in.
  std::uint64_t arrivals() const { return arrivals_; }
  // Bytes the chip has sent so far.
  std::uint64_t departures() const { return departures_; }

 private:
  // The chip's pins.
  // The chip calls it only when INTRPT changes, and the board drives its
  // line only while INTRPT is high: a rise finds the line's level low, and
  // OUT2 alone decides.
  void Interrupt(bool level) override {
    if (level) {
      if (!uart_.out2_pin()) return;
      irq_level_ = true;
      irq_line_.Raised();
    } else if (irq_level_) {
      irq_level_ = false;
      irq_line_.Lowered();
    }
  }
  void Modem(bool dtr, bool rts, bool out1, bool out2) override;
  void Transmit(std::uint8_t byte) override {
    if (line_) line_->Send(byte);
  }
  void Format(const LineFormat& f) override;
  void Break(bool on) override;
  void UpdateIrq() { SetIrqLevel(uart_.interrupt_line() && uart_.out2_pin()); }
  void SetIrqLevel(bool level) {
    if (level == irq_level_) return;
    irq_level_ = level;
    irq_line_.LevelChanged(level);
  }
  // Nothing to move since the last pump.
  bool Quiet() const {
    if (line_ ? line_->news() : unseen_) return false;
    // Nearly always: nothing to send, nothing received, nothing waiting.
    if (!uart_.TransmitPending() && uart_.ReceiveEmpty() && !input_waits_) return true;
    if (uart_.TransmitPending() && (send_ != kRefuses || uart_.loopback())) return false;
    if (input_waits_ && rts_ && uart_.ReceiveRoom() > 0) return false;
    return !uart_.TimeoutArmed();
  }
  void PumpNow();
  // What the pump does while a line that tracks its changes has no news,
  // no input waits on it and the chip neither loops back nor can time out:
  // hand the line what the chip shifts out, as far as it takes it.  The
  // rest of the pump would find nothing to do.
  bool OnlyTheTransmitterMoves() const {
    return line_ && !line_->news() && !input_waits_ && !uart_.LoopbackOrArmed();
  }
  // The chip is not told to ask for its pump: the pump answers with what it
  // leaves, and TransmitterWritten says it itself.  The line is asked only
  // when the board does not know its answer: each Send answers for the
  // next byte, and that holds until the line changes, which sends the board
  // through PumpNow first.
  [[gnu::noinline]] void SendWaiting() {
    mode_ = kBusy;
    bool takes = send_ == kTakes || line_->CanSend();
    while (takes) {
      takes = line_->Send(uart_.TakeShifted());
      ++departures_;
      if (!uart_.ShiftDone()) break;
    }
    Sent(takes);
  }
  // Leaves a send with the transmitter alone moving and the line's answer.
  void Sent(bool takes) {
    send_ = takes ? kTakes : kRefuses;
    mode_ = ModeAfter(send_);
  }
  // What the pump would do next, done at once when it is only that: the
  // machine then need not pump for the character at all.  Nearly always the
  // line took the last character and said it takes another, and nothing
  // else moved since: the character goes straight to it.
  bool TransmitterWritten() override {
    if (mode_ == kQuick && !line_->news() && !uart_.LoopbackOrArmed() &&
        uart_.TransmitPending()) [[likely]] {
      mode_ = kBusy;
      // The answer is kept where it goes, not in a register across the
      // chip's refill; a character behind this one (a FIFO) goes on in
      // SendWaiting, out of this path's way.
      send_ = line_->Send(uart_.TakeShifted()) ? kTakes : kRefuses;
      ++departures_;
      if (uart_.ShiftDone() && send_ == kTakes) [[unlikely]] {
        SendWaiting();
      } else {
        mode_ = ModeAfter(send_);
      }
      // Quiet(), as below.
      return !line_->news();
    }
    return TransmitterWrittenSlowly();
  }
  [[gnu::noinline]] bool TransmitterWrittenSlowly() {
    if (mode_ == kBusy || !OnlyTheTransmitterMoves()) return false;
    if (uart_.TransmitPending() && send_ != kRefuses) SendWaiting();
    // Quiet(), knowing what the test above found: what is left to send waits
    // for the line, and sending changed nothing on the receiving side; only
    // the line itself may have news (a hang-up while sending).
    return !line_->news();
  }
  // Moves what the line's speed lets in by now into the chip's room.
  void ReceiveFromLine(std::size_t room);
  // The line may have changed by the board's own doing.
  void Unsee();

  Bus bus_;
  std::uint16_t base_;
  std::uint8_t irq_;
  IrqLines::Line& irq_line_ = bus_.irqs.line(irq_);
  Uart uart_;
  Line* line_;
  bool irq_level_ = false;
  bool dtr_ = false, rts_ = false;
  // kBusy while the board pumps or sends (what the chip sets off meanwhile
  // is not pumped again); kQuick while a tracking line took the last
  // character and said it takes another, with a line there and no input
  // waiting on it: TransmitterWritten then need only see that neither the
  // line nor the chip's loopback and time-out changed.
  enum Mode : std::uint8_t { kOrdinary = 0, kBusy = 1, kQuick = 2 };
  Mode mode_ = kOrdinary;
  // What the last pump left: whether, with no line on the cable, it has
  // looked since the cable changed (a line keeps that itself: Line::news),
  // what the line said of another character (not knowing counts as room,
  // which costs at most a pump that finds none), whether input (or a break)
  // may still wait on it.
  bool unseen_ = true;
  enum SendAnswer : std::uint8_t { kRefuses = 0, kAsk = 1, kTakes = 2 };
  SendAnswer send_ = kAsk;
  // The mode a send with the transmitter alone moving leaves, from the
  // line's last answer (kTakes or kRefuses): the same number.
  static Mode ModeAfter(SendAnswer a) {
    static_assert(int{kTakes} == int{kQuick} && int{kRefuses} == int{kOrdinary});
    return static_cast<Mode>(a);
  }
  bool input_waits_ = true;
  LineInputs inputs_;
  // Input pacing: a character takes char_micros_ at the chip's speed, and
  // the next one the line holds may enter at next_arrival_.
  std::uint64_t char_micros_ = 1;
  std::uint64_t next_arrival_ = 0;
  std::uint64_t arrivals_ = 0;
  std::uint64_t departures_ = 0;
};

}  // namespace pc
