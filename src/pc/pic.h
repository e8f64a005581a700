#pragma once
// The AT's pair of 8259A interrupt controllers: the master at 20h/21h with
// IRQ 0-7, the slave at A0h/A1h with IRQ 8-15, its INT output on the master's
// IR2.  The BIOS has initialised both before any program runs: edge
// triggered, vector bases 08h and 70h, fully nested priority (IR0 highest).

#include <cstdint>
#include <optional>

#include "pc/word_flag.h"

namespace pc {

// The master's input that the slave's output drives.
inline constexpr int kCascadeIr = 2;

// One 8259A.  Offset 0 is the command port (ICW1, OCW2, OCW3; reads IRR or
// ISR as OCW3 selected), offset 1 the data port (ICW2-4 during
// initialisation, else OCW1, the mask; reads IMR).
class Pic8259 {
 public:
  // As the BIOS leaves it: initialised with this vector base and mask,
  // cascaded through IR2 (master) or as slave 2.
  void Reset(std::uint8_t vector_base, std::uint8_t mask, bool master);

  std::uint8_t Read(std::uint8_t offset);
  void Write(std::uint8_t offset, std::uint8_t value);

  // The level of request input `ir` (0-7).  In edge mode a rising edge
  // latches the request in IRR until it is acknowledged, whatever the line
  // does after; in level mode IRR follows the line.
  void SetInput(int ir, bool level) { SetInputBit(static_cast<std::uint8_t>(1u << ir), level); }
  // The same for the input whose bit (1 << ir) is `bit`.
  void SetInputBit(std::uint8_t bit, bool level) {
    const bool was = lines_ & bit;
    if (level) {
      lines_ |= bit;
      // A rising edge requests; in level mode so does a line held high.
      if (!was || level_mask_) {
        irr_ |= bit;
        Notice();
      }
    } else {
      lines_ &= static_cast<std::uint8_t>(~bit);
      if (level_mask_) irr_ &= static_cast<std::uint8_t>(~bit);
    }
  }
  // The input the controller would interrupt for now (unmasked, of higher
  // priority than anything in service), or nothing: the INT output.
  std::optional<int> Pending() const {
    const int ir = PendingInput();
    if (ir < 0) return std::nullopt;
    return ir;
  }
  // The same, -1 for nothing.
  int PendingInput() const {
    const std::uint8_t requests = irr_ & open_;
    if (requests == 0) return -1;
    // Fully nested: only a request of higher priority than every one in
    // service gets through (the bits up to the highest request's own).
    if (isr_ & (requests ^ (requests - 1))) return -1;
    return __builtin_ctz(requests);
  }
  // A non-specific end of interrupt (OCW2 20h): the highest priority in
  // service ends.
  void EndOfInterrupt() {
    isr_ = static_cast<std::uint8_t>(isr_ & (isr_ - 1));  // the lowest bit set, if any
    Notice();
  }
  // The first INTA pulse for `ir`: the request moves from IRR to ISR (not in
  // automatic EOI mode).  Returns the vector: IR7's, with nothing in
  // service, when the input fell again before the acknowledge.
  std::uint8_t Acknowledge(int ir) { return static_cast<std::uint8_t>(base_ + AcknowledgeInput(ir)); }
  // The same, returning the input whose vector the controller gives: `ir`,
  // or 7 for the default IR7.
  int AcknowledgeInput(int ir) {
    const auto bit = static_cast<std::uint8_t>(1u << ir);
    // The input must still be high at the acknowledge; one that fell since
    // its edge gets the default IR7, with nothing put in service (8259A data
    // sheet).
    if (!(lines_ & bit)) {
      irr_ &= static_cast<std::uint8_t>(~bit);
      return 7;
    }
    // In level mode the line, still high, goes on requesting.
    irr_ &= static_cast<std::uint8_t>(~(bit & ~level_mask_));
    isr_ |= static_cast<std::uint8_t>(bit & service_mask_);
    return ir;
  }

  // Some unmasked input requests: the cheap test before Pending, which it
  // only narrows (priority, initialisation).
  bool Requesting() const { return (irr_ & unmasked_) != 0; }
  // Set whenever an input, a mask or a command leaves an unmasked request
  // (none: nobody asks).
  void set_attention(WordFlag<std::uint32_t> flag) { attention_ = flag; }
  std::uint8_t irr() const { return irr_; }
  std::uint8_t isr() const { return isr_; }
  std::uint8_t imr() const { return static_cast<std::uint8_t>(~unmasked_); }
  std::uint8_t vector_base() const { return base_; }
  bool initialising() const { return init_step_ != 0; }

 private:
  // The highest-priority (lowest-numbered) bit set, or -1.
  static int Highest(unsigned bits) { return bits ? __builtin_ctz(bits) : -1; }
  void WriteRegister(std::uint8_t offset, std::uint8_t value);
  void Ocw2(std::uint8_t value);
  void Ocw3(std::uint8_t value);
  std::uint8_t PollWord();
  void Notice() {
    if (Requesting()) attention_.Raise();
  }
  // What the flags stand in for, as masks of every input or none.
  void SetModes(bool level_mode, bool auto_eoi) {
    level_mask_ = level_mode ? 0xFF : 0x00;
    service_mask_ = auto_eoi ? 0x00 : 0xFF;
  }
  // Initialising, the controller requests nothing.
  void UpdateOpen() { open_ = init_step_ != 0 ? 0x00 : unmasked_; }
  void SetMask(std::uint8_t imr) { unmasked_ = static_cast<std::uint8_t>(~imr); }

  // The mask is kept as the inputs it lets through, as the tests of a
  // request want it.
  std::uint8_t irr_ = 0, isr_ = 0, unmasked_ = 0x00;
  std::uint8_t lines_ = 0;  // input levels, for edge detection
  std::uint8_t base_ = 0;
  std::uint8_t icw1_ = 0, icw3_ = 0, icw4_ = 0;
  int init_step_ = 0;  // the ICW expected next: 2, 3, 4; 0 when initialised
  std::uint8_t open_ = 0x00;          // the unmasked inputs, or none while initialising
  std::uint8_t level_mask_ = 0x00;    // every input in level mode
  std::uint8_t service_mask_ = 0xFF;  // no input in automatic EOI mode
  bool read_isr_ = false;
  bool poll_ = false;
  // Where Notice tells of a request: never absent, so that it need not test.
  WordFlag<std::uint32_t> attention_;
};

// The pair, with the cascade wired.
class PicPair {
 public:
  void Reset();

  // Ports 20h, 21h, A0h, A1h.
  std::uint8_t Read(std::uint16_t port);
  void Write(std::uint16_t port, std::uint8_t value) {
    // The master's end of interrupt, which every routine writes, directly.
    if (port == kMasterCommand && value == kNonSpecificEoi) {
      master.EndOfInterrupt();
      return;
    }
    WriteSlow(port, value);
  }

  // IRQ 0-15.  IRQ 2 on the bus is the slave's IR1 (IRQ 9), as on an AT,
  // where the master's IR2 carries the cascade.
  void SetIrq(int irq, bool level) {
    if (irq < 8 && irq != kCascadeIr) {
      master.SetInput(irq, level);  // the slave's output stays as it was
    } else {
      SetSlaveIrq(irq, level);
    }
  }
  // The flag the master sets when it has an unmasked request: a slave's
  // shows at its cascade input.
  void set_attention(WordFlag<std::uint32_t> flag) { master.set_attention(flag); }

  // An interrupt the processor would take if its flag were set.
  bool Pending() const { return master.Pending().has_value(); }
  // Runs the acknowledge cycle: the vector and the IRQ it came from.
  struct Ack {
    std::uint8_t vector;
    int irq;
  };
  std::optional<Ack> Acknowledge() {
    const int ir = master.PendingInput();
    if (ir < 0) return std::nullopt;
    return AcknowledgeInput(ir);
  }
  // The same for the master's pending input `ir` (PendingInput, not -1).
  Ack AcknowledgeInput(int ir) {
    if (ir == kCascadeIr) return AcknowledgeCascade();
    // An input that fell before the acknowledge gets the default IR7.
    const int got = master.AcknowledgeInput(ir);
    return Ack{static_cast<std::uint8_t>(master.vector_base() + got), got};
  }

  Pic8259 master, slave;

 private:
  static constexpr std::uint16_t kMasterCommand = 0x20;
  static constexpr std::uint8_t kNonSpecificEoi = 0x20;
  void WriteSlow(std::uint16_t port, std::uint8_t value);
  Ack AcknowledgeCascade();
  void SetSlaveIrq(int irq, bool level);
  void Cascade();
};

}  // namespace pc
