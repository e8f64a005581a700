#pragma once
// The far side of a UART: what the serial cable (or the modem behind it)
// connects the chip to.  The host implements it for a TCP or telnet
// connection, an inherited descriptor, stdio or a real serial device; tests
// implement it with a script.
//
// The COM board calls it only from the machine's safe points.  Nothing here
// blocks.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc {

// Modem status inputs, as the caller's side drives them.
struct LineInputs {
  bool dcd = false;  // carrier detect
  bool cts = false;  // clear to send
  bool dsr = false;  // data set ready
  bool ri = false;   // ring indicator
  friend bool operator==(const LineInputs&, const LineInputs&) = default;
};

// Line format as the UART's divisor latch and line control register set it.
struct LineFormat {
  std::uint16_t divisor = 0;  // 115200 / divisor baud; 0 until programmed
  std::uint8_t lcr = 0;       // word length, stop bits, parity, break (bit 6)
  friend bool operator==(const LineFormat&, const LineFormat&) = default;
  // Bits on the wire per character: start, data, parity, stop.
  unsigned CharBits() const { return 1u + 5u + (lcr & 0x03u) + ((lcr & 0x08u) ? 1u : 0u) + ((lcr & 0x04u) ? 2u : 1u); }
  // Micros one character takes at the divisor's rate (a divisor of 0
  // divides like 1, as the latch does on the 8250 family).
  std::uint64_t CharMicros() const {
    return 1000000ULL * CharBits() * (divisor == 0 ? 1u : divisor) / 115200u;
  }
};

class Line {
 public:
  virtual ~Line() = default;

  // --- caller to chip ---
  // Bytes the caller has sent that are waiting to enter the chip.  The board
  // takes them only as the chip has room, so a waiting byte is never lost
  // by the emulation.
  virtual std::size_t ReceivePending() = 0;
  // Takes up to `max` waiting bytes into `out`; returns how many.
  virtual std::size_t Receive(std::uint8_t* out, std::size_t max) = 0;
  // A break condition the caller sent, reported once.
  virtual bool TakeBreak() { return false; }

  // --- chip to caller ---
  // Whether the line can take another byte now.  A network line takes bytes
  // as fast as the caller reads them (within a bounded buffer); a real serial
  // device paces them at the line's speed.
  virtual bool CanSend() = 0;
  // One byte the chip has shifted out.  Answers CanSend() as it stands
  // after the byte, so that a board sending byte after byte asks once per
  // byte, with the byte.  On a line that tracks its changes the answer
  // holds until the line's next change or the board's next Send.
  virtual bool Send(std::uint8_t byte) = 0;

  // --- modem lines ---
  // SetOutputs and SetFormat are called once when the cable is plugged into
  // a board, with the chip's pins as they are; every setter is called again
  // on each change.
  virtual LineInputs Inputs() = 0;
  virtual void SetOutputs(bool dtr, bool rts) = 0;  // dropping DTR hangs up
  virtual void SetFormat(const LineFormat& /*f*/) {}
  virtual void SetBreak(bool /*on*/) {}

  // --- host side ---
  // Moves data between the host and the line's buffers; non-blocking and
  // cheap when nothing changed.  `micros` is machine time now.
  virtual void Pump(std::uint64_t /*micros*/) {}
  // Descriptors to wake a pause on: readable (input waits) and writable
  // (output is queued and the host could not take it yet).
  virtual void WakeFds(std::vector<int>& /*readable*/, std::vector<int>& /*writable*/) const {}
  // Machine time at which the line can take more without any descriptor
  // becoming ready (a device paced at its speed: when its next character may
  // go), asked while the chip has a character waiting to go out; kNever when
  // only a descriptor can change that.  A pause does not sleep past it.
  static constexpr std::uint64_t kNever = ~std::uint64_t{0};
  virtual std::uint64_t SendableAtMicros() const { return kNever; }
  // Machine time at which the line reads its host side again without any
  // descriptor becoming ready (input read at the line's speed, held back
  // for now); kNever when a descriptor announces it.  A pause does not
  // sleep past it.
  virtual std::uint64_t ReadableAtMicros() const { return kNever; }
  // The program ends: deliver what the chip has already sent, then close.
  // Machine::CloseLines calls it for every board.
  virtual void Close() {}

  // --- change tracking ---
  // The board asks Inputs, ReceivePending and CanSend at every safe point
  // unless the line says when their answers (or a break waiting) can have
  // changed: a line that calls TrackChanges() promises to call Changed()
  // whenever that may be so, other than through the board's own Receive,
  // TakeBreak and Send, which the board accounts for itself.  Between
  // changes the board then leaves the line alone while the chip has nothing
  // for it.
  bool tracks_changes() const { return tracks_changes_; }
  // Whether the line may have changed since the board it is plugged into
  // last looked (always, for a line that does not track its changes).
  bool news() const { return news_; }
  // The board looks now, before it asks: a change from here on, the asking's
  // own included, is news for its next look.
  void Looked() { news_ = !tracks_changes_; }
  // The board called the line itself (a setter), or plugged it in: what the
  // line answers may have changed.
  void Unlooked() { news_ = true; }

 protected:
  void TrackChanges() { tracks_changes_ = true; }
  void Changed() { news_ = true; }

 private:
  bool tracks_changes_ = false;
  bool news_ = true;
};

}  // namespace pc
