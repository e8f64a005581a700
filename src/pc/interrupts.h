#pragma once
// The CPU's interrupt flag and the table of 256 interrupt vectors.
//
// A vector holds a routine or nothing.  Routines are compared by identity, so
// a driver can save the vector it found, install its own and later put the
// saved one back, and a test can ask which routine is installed.

#include <array>
#include <cstdint>

namespace pc {

// An interrupt service routine as installed in the vector table.  `data` lets
// one function serve several entries; two routines are the same when both
// members are equal.
struct InterruptRoutine {
  void (*fn)(void* data) = nullptr;
  void* data = nullptr;
  explicit operator bool() const { return fn != nullptr; }
  friend bool operator==(const InterruptRoutine&, const InterruptRoutine&) = default;
};

class InterruptVectors {
 public:
  void Reset() { table_.fill({}); }
  InterruptRoutine Get(std::uint8_t vector) const { return table_[vector]; }
  void Set(std::uint8_t vector, InterruptRoutine r) { table_[vector] = r; }

 private:
  std::array<InterruptRoutine, 256> table_{};
};

// The interrupt flag (IF).  Set at power-on, as DOS leaves it for a program.
class InterruptFlag {
 public:
  void Reset() { enabled_ = true; }
  constexpr bool enabled() const { return enabled_; }
  constexpr void Disable() { enabled_ = false; }          // CLI
  void Enable() { enabled_ = true; }            // STI (the machine then takes a safe point)
  bool Save() const { return enabled_; }        // PUSHF
  void Restore(bool saved) { enabled_ = saved; }  // POPF (a safe point when it enables)

 private:
  bool enabled_ = true;
};

}  // namespace pc
