#pragma once
// Heap accounting: the door's dynamic memory draws on a fixed budget of
// conventional memory, as it would under DOS, so the free-memory figure is
// real and falls as the door allocates.

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace rtl {

// What a door of this size had free for its heap under DOS.
inline constexpr std::uint32_t kHeapBudget = 542720;

void ResetHeap(std::uint32_t budget = kHeapBudget);
// Null when the budget cannot hold the block.  Blocks are counted in units of
// 8 bytes, as the run-time's heap manager rounds them.
void* GetMem(std::size_t size);
void FreeMem(void* p, std::size_t size);
// Free bytes in all.
std::uint32_t MemAvail();

// Construct / destroy one T on the budget.  New returns null when the budget
// is spent.
template <typename T, typename... Args>
T* New(Args&&... args) {
  void* p = GetMem(sizeof(T));
  return p ? new (p) T(std::forward<Args>(args)...) : nullptr;
}
template <typename T>
void Dispose(T* p) {
  if (!p) return;
  p->~T();
  FreeMem(p, sizeof(T));
}

}  // namespace rtl
