#pragma once
// What a card on the PC's bus reaches: the I/O ports, the IRQ lines and the
// machine's clock.  A card is handed this, not the machine, and learns
// nothing of what else is plugged in.

#include <array>
#include <cstdint>

#include "pc/clock.h"
#include "pc/io.h"
#include "pc/pic.h"

namespace pc {

// The IRQ lines into the interrupt controllers.  Cards that share one drive
// it together: it is high while any card drives it.
class IrqLines {
 public:
  explicit IrqLines(PicPair& pic) : pic_(pic) {}
  // A card's level on `irq` went to `level` (each change once).
  void LevelChanged(std::uint8_t irq, bool level) {
    if (irq >= drivers_.size()) return;  // no such line on the bus
    std::uint8_t& n = drivers_[irq];
    n = static_cast<std::uint8_t>(level ? n + 1 : n - 1);
    pic_.SetIrq(irq, n != 0);
  }

 private:
  PicPair& pic_;
  std::array<std::uint8_t, 16> drivers_{};  // how many cards drive each line high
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
