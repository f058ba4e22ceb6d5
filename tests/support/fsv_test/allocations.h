// How many heap allocations the program has made through operator new, by
// every thread: for tests and benchmarks that check a path allocates nothing
// once warm. The counter and the counting operators are defined in
// counting_new.h, which exactly one translation unit of the program includes;
// a program that reads the count without it does not link, so a count of
// zero always means no allocation.
#pragma once
#include <atomic>
#include <cstdint>

namespace fsvtest {

extern std::atomic<uint64_t> g_allocations;

inline uint64_t Allocations() { return g_allocations.load(std::memory_order_relaxed); }

}  // namespace fsvtest
