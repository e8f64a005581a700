#include "rtl/heap.h"

#include <cstdlib>

namespace rtl {
namespace {
std::uint32_t g_free = kHeapBudget;
std::uint32_t Rounded(std::size_t size) { return static_cast<std::uint32_t>((size + 7) / 8 * 8); }
// One segment less the 8 bytes the manager rounds to: the largest block a
// real-mode heap hands out (a serial buffer of 65521 bytes must fit).
constexpr std::size_t kMaxBlock = 65528;
}  // namespace

void ResetHeap(std::uint32_t budget) { g_free = budget; }

void* GetMem(std::size_t size) {
  std::uint32_t n = Rounded(size == 0 ? 1 : size);
  if (size > kMaxBlock || n > g_free) return nullptr;
  void* p = std::malloc(n);
  if (!p) return nullptr;
  g_free -= n;
  return p;
}

void FreeMem(void* p, std::size_t size) {
  if (!p) return;
  std::free(p);
  g_free += Rounded(size == 0 ? 1 : size);
}

std::uint32_t MemAvail() { return g_free; }

}  // namespace rtl
