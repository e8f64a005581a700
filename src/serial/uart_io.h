#pragma once
// How the UART driver reaches the PC: a UART register at a base address, an
// interrupt controller port, and the interrupt flag around the parts that
// must not meet the interrupt routine.

#include <cstdint>

#include "pc/machine.h"

namespace serial::uart {

inline std::uint8_t Read(std::uint16_t base, std::uint16_t reg) {
  return pc::M().In8(base, reg);
}
inline void Write(std::uint16_t base, std::uint16_t reg, std::uint8_t value) {
  pc::M().Out8(base, reg, value);
}
// The same, on a machine the caller already holds: where a path makes
// several accesses, the machine is looked up once.
inline std::uint8_t Read(pc::Machine& m, std::uint16_t base, std::uint16_t reg) {
  return m.In8(base, reg);
}
inline void Write(pc::Machine& m, std::uint16_t base, std::uint16_t reg, std::uint8_t value) {
  m.Out8(base, reg, value);
}

// CLI after PUSHF: returns the flag to hand back to RestoreInterrupts.
inline bool DisableInterrupts() {
  pc::Machine& m = pc::M();
  bool saved = m.SaveInterruptFlag();
  m.DisableInterrupts();
  return saved;
}
// POPF: an interrupt that came in meanwhile is taken here.
inline void RestoreInterrupts(bool saved) { pc::M().RestoreInterruptFlag(saved); }

}  // namespace serial::uart
