// Primitive processing per million guest indices: a 16-bit triangle fan and
// a quad list converted on the CPU (hash, read with the byte swap, convert,
// write), and a triangle list drawn from guest memory as it lies.
// bench-links: rex
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "rex/graphics/primitive_processor.h"

namespace {

using namespace rex::graphics;

class Mirror : public SharedMemory {
 public:
  using SharedMemory::SharedMemory;

 protected:
  bool UploadRanges(const std::vector<std::pair<uint32_t, uint32_t>>& runs) override {
    for (auto [first, count] : runs) MakeRangeValid(first << 12, count << 12, false);
    return true;
  }
};

class Primitives : public PrimitiveProcessor {
 public:
  using PrimitiveProcessor::PrimitiveProcessor;
  std::vector<uint8_t> space = std::vector<uint8_t>(32u << 20);

 protected:
  bool CreateBuiltinIndexBuffer(size_t, std::function<void(void*)> fill) override {
    std::vector<uint8_t> b(kBuiltinIndexBufferSize);
    fill(b.data());
    return true;
  }
  void* RequestHostConvertedIndexBufferForCurrentFrame(xenos::IndexFormat, uint32_t, bool, uint32_t,
                                                       size_t& handle) override {
    handle = 0;
    return space.data();
  }
};

constexpr uint32_t kCount = 1 << 20;

void Run(benchmark::State& state, xenos::PrimitiveType type) {
  rex::memory::Memory memory;
  RegisterFile registers;
  Mirror mirror(memory);
  mirror.InitializeCommon();
  Primitives primitives(registers, memory, mirror);
  primitives.InitializeCommon(true, false, false, false, false, false);
  auto* indices = memory.TranslatePhysical<uint16_t>(0x01000000u);
  for (uint32_t i = 0; i < kCount; ++i) indices[i] = static_cast<uint16_t>(__builtin_bswap16(i & 0x7FFF));
  // 16-bit indices count to 65535: the draw takes the first 65535.
  registers[reg::VGT_DRAW_INITIATOR] = uint32_t(type) | (0xFFFFu << 16);
  registers[reg::VGT_DMA_BASE] = 0x01000000u;
  registers[reg::VGT_DMA_SIZE] = (1u << 30) | 0xFFFF;
  for (auto _ : state) {
    PrimitiveProcessor::ProcessingResult r;
    benchmark::DoNotOptimize(primitives.Process(r));
    primitives.EndFrame();
  }
  state.counters["indices_per_second"] =
      benchmark::Counter(double(state.iterations()) * 0xFFFF, benchmark::Counter::kIsRate);
}

void BM_TriangleFan(benchmark::State& state) { Run(state, xenos::PrimitiveType::kTriangleFan); }
void BM_QuadList(benchmark::State& state) { Run(state, xenos::PrimitiveType::kQuadList); }
void BM_TriangleListAsItLies(benchmark::State& state) { Run(state, xenos::PrimitiveType::kTriangleList); }

}  // namespace

BENCHMARK(BM_TriangleFan);
BENCHMARK(BM_QuadList);
BENCHMARK(BM_TriangleListAsItLies);
