#pragma once
// What a card on the PC's bus reaches: the I/O ports, the IRQ lines and the
// machine's clock.  A card is handed this, not the machine, and learns
// nothing of what else is plugged in.

#include <array>
#include <cstddef>
#include <cstdint>

#include "pc/clock.h"
#include "pc/io.h"
#include "pc/pic.h"
#include "pc/word_flag.h"

namespace pc {

// The IRQ lines into the interrupt controllers.  Cards that share one drive
// it together: it is high while any card drives it.
class IrqLines {
 public:
  // One line: how many cards drive it high, and the controller input it
  // ends at, worked out once.  A card holds on to its line.
  class Line {
   public:
    // A card's level on the line went to `level` (each change once).  The
    // controller hears the line's level at every change.
    void LevelChanged(bool level) {
      if (level) {
        Raised();
      } else {
        Lowered();
      }
    }
    // The same, for a change to high and to low.  Nearly always the board
    // is the line's only driver and the line a master input: the count
    // itself tells, as it goes from none to one and back.
    void Raised() {
      if (++drivers_ == 1) [[likely]] {
        input_->SetInputBit(bit_, true);
      } else {
        Drive();
      }
    }
    void Lowered() {
      if (--drivers_ == 0) [[likely]] {
        input_->SetInputBit(bit_, false);
      } else {
        Drive();
      }
    }

   private:
    friend class IrqLines;
    // The controller hears the line's level: high while any card drives it.
    [[gnu::noinline]] void Drive() {
      const bool high = (drivers_ & ~kIndirect) != 0;
      if (drivers_ & kIndirect) {
        pic_->SetIrq(irq_, high);
      } else {
        input_->SetInputBit(bit_, high);
      }
    }
    // Set in the count of a line the pair is told of (the slave, IRQ 2, a
    // line beyond the bus): its count never reaches one or none, so every
    // change goes through Drive.
    static constexpr std::uint8_t kIndirect = 0x80;
    std::uint8_t drivers_ = 0;  // how many cards drive it high, with kIndirect
    std::uint8_t bit_ = 0;      // of input_
    int irq_ = 0;
    // A master input other than the cascade, reached directly; else through
    // the pair.
    Pic8259* input_ = nullptr;
    PicPair* pic_ = nullptr;
  };

  explicit IrqLines(PicPair& pic) {
    for (std::size_t irq = 0; irq <= kLines; ++irq) {
      Line& l = irq < kLines ? lines_[irq] : beyond_;
      l.irq_ = static_cast<int>(irq);
      l.pic_ = &pic;
      if (irq < 8 && irq != kCascadeIr) {
        l.input_ = &pic.master;
        l.bit_ = static_cast<std::uint8_t>(1u << irq);
      } else {
        l.drivers_ = Line::kIndirect;
      }
    }
  }
  IrqLines(const IrqLines&) = delete;
  IrqLines& operator=(const IrqLines&) = delete;

  // Line `irq`; beyond the bus's lines, one that reaches no controller.
  Line& line(std::uint8_t irq) { return irq < kLines ? lines_[irq] : beyond_; }

 private:
  static constexpr std::size_t kLines = 16;
  std::array<Line, kLines> lines_{};
  Line beyond_;  // the pair ignores IRQ 16
};

struct Bus {
  IoBus& io;
  IrqLines& irqs;
  Clock& clock;
  // Set by a card when it may have work for the next safe point.
  WordFlag<std::uint32_t> activity;
  // Set while the machine runs interrupt routines.
  WordFlag<std::uint32_t> servicing;
};

}  // namespace pc
