// Untiling a tiled 2D guest texture into rows with the tiled-address
// function (what the texture dumps and the CPU read-backs do), against a
// plain memcpy of the same bytes; the ratio of the two rates is the figure.
// bench-links: rex
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "rex/graphics/texture_address.h"

namespace {

constexpr uint32_t kWidth = 1024, kHeight = 1024;

// Arguments: log2 of the bytes per block.
void BM_Untile2D(benchmark::State& state) {
  const uint32_t log2 = static_cast<uint32_t>(state.range(0));
  const uint32_t bpb = 1u << log2;
  const size_t bytes = size_t{kWidth} * kHeight * bpb;
  std::vector<uint8_t> tiled(bytes, 0x5A), linear(bytes);
  for (auto _ : state) {
    uint8_t* out = linear.data();
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x, out += bpb)
        std::memcpy(out, tiled.data() + rex::graphics::texture_address::Tiled2D(x, y, kWidth, log2), bpb);
    }
    benchmark::DoNotOptimize(linear.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_Memcpy(benchmark::State& state) {
  const size_t bytes = size_t{kWidth} * kHeight * (1u << state.range(0));
  std::vector<uint8_t> a(bytes, 0x5A), b(bytes);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::DoNotOptimize(b.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

}  // namespace

BENCHMARK(BM_Untile2D)->Arg(2)->Arg(4);
BENCHMARK(BM_Memcpy)->Arg(2)->Arg(4);
