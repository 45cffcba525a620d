// Replaces the global operator new/delete (the array forms forward to these).
#include "allocation_probe.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// A running total that the operators below add to and the deletes leave alone, so a test compares
// two readings.
std::atomic<std::size_t> g_bytes{0};
}

namespace quelmar::test {
std::size_t bytes_allocated_so_far() { return g_bytes.load(); }
}  // namespace quelmar::test

void* operator new(std::size_t size) {
  g_bytes += size;
  // malloc(0) may return null, which this line would take for exhausted memory; one byte avoids
  // that.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  g_bytes += size;
  return std::malloc(size == 0 ? 1 : size);
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
