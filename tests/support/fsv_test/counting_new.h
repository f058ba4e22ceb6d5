// The program's global operator new and delete, replaced by ones that count
// every allocation (fsvtest::Allocations()) and take their memory from
// malloc. Include in exactly one translation unit of a program: a program
// may replace these operators once.
#pragma once
#include <cstdlib>
#include <new>

#include "fsv_test/allocations.h"

std::atomic<uint64_t> fsvtest::g_allocations{0};

// Kept out of line: inlined into the library's own new/delete pairs, the
// malloc/free inside would read to the compiler as a mismatch.
[[gnu::noinline]] void* operator new(std::size_t size) {
  fsvtest::g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
// The nothrow forms belong to the same set: left to the library they would
// allocate with its own operator new while the deletes above free with free
// (the alternate-signal-stack thread start allocates with nothrow).
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  fsvtest::g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
