// bench-links: native_x_renderer diligent
// The guest memory mirror's upload pass on lavapipe: a batch request of N
// separate one-page ranges of pages the game rewrites every frame (left
// unwatched, compared with the CPU copy at each use), with 0 to 8 check
// workers beside the caller. Lists of 47 are checked on the caller alone, 48
// and more on the workers. "Unchanged" pages cost the comparison only;
// "changed" ones are copied and uploaded too. The rate is of the bytes
// requested, in real time.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Diligent/Vulkan.h"
#include "gpu_fixture.h"
#include "guest_memory/guest_memory.h"
#include "record_queue.h"
#include "rex/cvar.h"
#include "rex/memory.h"

namespace {

using namespace Diligent;
using native_x_renderer::GuestMemory;

using fsvbench::Gpu;

Gpu& TheGpu() {
  static Gpu gpu;
  return gpu;
}

uint64_t StillClock() { return 0; }

// Arguments: check workers, ranges in the list, whether every page changed.
void BM_MirrorUpload(benchmark::State& state) {
  const int32_t workers = static_cast<int32_t>(state.range(0));
  const uint32_t ranges = static_cast<uint32_t>(state.range(1));
  const bool changed = state.range(2) != 0;
  Gpu& gpu = TheGpu();
  if (!gpu.device) {
    state.SkipWithError("no Vulkan device (lavapipe)");
    return;
  }
  rex::cvar::SetFlagByName("native_x_renderer_map_guest_memory", "false");
  rex::cvar::SetFlagByName("native_x_renderer_memory_check_threads", std::to_string(workers));
  rex::memory::Memory memory;
  native_x_renderer::RecordQueue queue(gpu.context);
  auto mirror = std::make_unique<GuestMemory>(memory, gpu.device, queue);
  mirror->SetClockForTesting(&StillClock);
  if (!mirror->Initialize()) {
    state.SkipWithError("the mirror could not be made");
    return;
  }
  const uint32_t page = 1u << mirror->page_size_log2();
  std::vector<std::pair<uint32_t, uint32_t>> list;
  for (uint32_t i = 0; i < ranges; ++i) list.emplace_back(0x01000000 + i * 2 * page, page);
  auto touch = [&](uint8_t value) {
    for (auto [address, length] : list) memory.TranslatePhysical(address)[value % length] = value;
  };
  // Rewritten eight times within the window: left unwatched.
  for (uint8_t i = 1; i <= 8; ++i) {
    touch(i);
    mirror->RequestRanges(list);
    mirror->EndFrame();
  }
  uint8_t value = 9;
  uint64_t n = 0;
  for (auto _ : state) {
    if (changed) touch(value++);
    mirror->RequestRanges(list);
    if (changed && ++n % 64 == 0) {
      // The uploads' commands go to the GPU now and then, as frames would send them.
      state.PauseTiming();
      queue.Flush();
      gpu.context->Flush();
      gpu.context->WaitForIdle();
      state.ResumeTiming();
    }
  }
  queue.Flush();
  gpu.context->Flush();
  gpu.context->WaitForIdle();
  state.counters["threads"] = mirror->check_thread_count();
  state.counters["unwatched"] = mirror->unwatched_page_count();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * uint64_t{ranges} * page));
  mirror.reset();
  rex::cvar::SetFlagByName("native_x_renderer_memory_check_threads", "-1");
}

void Arguments(benchmark::internal::Benchmark* b) {
  for (int changed : {0, 1}) {
    for (int ranges : {47, 48, 1000}) {
      for (int workers : {0, 1, 2, 4, 8}) b->Args({workers, ranges, changed});
    }
  }
  b->ArgNames({"workers", "ranges", "changed"});
}

}  // namespace

// Real time: the workers' time is not the caller's.
BENCHMARK(BM_MirrorUpload)->Apply(Arguments)->Unit(benchmark::kMicrosecond)->UseRealTime();
