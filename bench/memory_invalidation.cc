// The cost of one watched write: the fault, the mirror's invalidation through
// the runtime's callback, and the page's protection again when it is next
// validated. Against it: the same write to a page nobody watches.
// bench-links: rex
#include <benchmark/benchmark.h>

#include "rex/graphics/shared_memory.h"
#include "rex/memory.h"

namespace {

class Mirror : public rex::graphics::SharedMemory {
 public:
  using SharedMemory::SharedMemory;

 protected:
  bool UploadRanges(const std::vector<std::pair<uint32_t, uint32_t>>&) override { return true; }
};

constexpr uint32_t kPages = 4096;

// Each iteration: validate one page (protects it in the three views), then
// write it (faults, invalidates, unprotects).
void BM_WatchedWriteFault(benchmark::State& state) {
  rex::memory::Memory memory;
  Mirror mirror(memory);
  mirror.InitializeCommon();
  uint32_t page = 0;
  for (auto _ : state) {
    const uint32_t address = 0x01000000u + (page << 12);
    mirror.MakeRangeValid(address, 0x1000, false);
    *memory.TranslatePhysical<volatile uint32_t>(address) = page;
    page = (page + 1) % kPages;
  }
  state.counters["faults"] = static_cast<double>(memory.handled_write_faults());
}

// The same writes with nothing watched.
void BM_UnwatchedWrite(benchmark::State& state) {
  rex::memory::Memory memory;
  Mirror mirror(memory);
  mirror.InitializeCommon();
  uint32_t page = 0;
  for (auto _ : state) {
    const uint32_t address = 0x01000000u + (page << 12);
    *memory.TranslatePhysical<volatile uint32_t>(address) = page;
    page = (page + 1) % kPages;
  }
}

}  // namespace

BENCHMARK(BM_WatchedWriteFault);
BENCHMARK(BM_UnwatchedWrite);
