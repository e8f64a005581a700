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
    // The same, for a change to high and to low.
    void Raised() {
      ++drivers_;
      Drive(true);
    }
    void Lowered() {
      --drivers_;
      Drive(drivers_ != 0);
    }

   private:
    friend class IrqLines;
    void Drive(bool high) {
      if (input_) {
        input_->SetInputBit(bit_, high);
      } else {
        pic_->SetIrq(irq_, high);
      }
    }
    std::uint8_t drivers_ = 0;  // how many cards drive it high
    std::uint8_t bit_ = 0;      // of input_
    int irq_ = 0;
    // A master input other than the cascade, reached directly; else through
    // the pair (the slave, IRQ 2, a line beyond the bus).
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
  bool* activity;
  // Set while the machine runs interrupt routines.
  const bool* servicing;
};

}  // namespace pc
