// The loop of a benchmark that reports the heap allocations per call of what
// it measures ("allocs"); the benchmark's own source includes
// fsv_test/counting_new.h, whose operator new counts them.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdint>

#include "fsv_test/allocations.h"

namespace fsvbench {

// Runs `call` once per iteration, then `after` outside the count.
template <typename Call, typename After>
void CountAllocations(benchmark::State& state, Call&& call, After&& after) {
  uint64_t allocations = 0;
  for (auto _ : state) {
    const uint64_t before = fsvtest::Allocations();
    call();
    allocations += fsvtest::Allocations() - before;
    after();
  }
  state.counters["allocs"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
}

}  // namespace fsvbench
