#pragma once
// The table of 256 interrupt vectors.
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

}  // namespace pc
