#pragma once
// What a card on the PC's bus reaches: the I/O ports, the IRQ lines and the
// machine's clock.  A card is handed this, not the machine, and learns
// nothing of what else is plugged in.

#include <cstdint>

#include "pc/clock.h"
#include "pc/io.h"

namespace pc {

// The IRQ lines.  Cards that share one drive it together: the sink is told
// that a card's level on `irq` went to `level` (each change once) and works
// out the line's.
class IrqSink {
 public:
  virtual void IrqLevelChanged(std::uint8_t irq, bool level) = 0;

 protected:
  ~IrqSink() = default;
};

struct Bus {
  IoBus& io;
  IrqSink& irqs;
  Clock& clock;
  // Set by a card when it may have work for the next safe point.
  bool* activity;
  // Set while the machine runs interrupt routines.
  const bool* servicing;
};

}  // namespace pc
