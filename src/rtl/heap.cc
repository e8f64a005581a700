#include "rtl/heap.h"

#include <cstdlib>

namespace rtl {
namespace {
std::uint32_t g_free = kHeapBudget;
std::uint32_t Rounded(std::size_t size) { return static_cast<std::uint32_t>((size + 7) / 8 * 8); }
}  // namespace

void ResetHeap(std::uint32_t budget) { g_free = budget; }

void* GetMem(std::size_t size) {
  std::uint32_t n = Rounded(size == 0 ? 1 : size);
  if (size > 0xFFF0 || n > g_free) return nullptr;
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
