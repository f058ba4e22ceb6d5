// CRC-32 of the shared helper against zlib's on the same buffer.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <vector>

#include "fsv/crc32.h"

static void BM_Crc32Ours(benchmark::State& state) {
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A);
  // The result is otherwise unused; DoNotOptimize keeps the compiler from dropping the call.
  for (auto _ : state) benchmark::DoNotOptimize(fsv::Crc32(data.data(), data.size()));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
static void BM_Crc32Zlib(benchmark::State& state) {
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A);
  // Zero is zlib's starting value for a new checksum; uInt limits the length to 32 bits.
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, data.data(), static_cast<uInt>(data.size())));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// 1 << 20 is 1,048,576 bytes; keep both arguments equal so the throughputs stay comparable.
BENCHMARK(BM_Crc32Ours)->Arg(1 << 20);
BENCHMARK(BM_Crc32Zlib)->Arg(1 << 20);
