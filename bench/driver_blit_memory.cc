// bench-links: native_x_renderer diligent
// A small program of our own that shows the Vulkan driver holding on to
// memory: the window's blit of a 1280x720 frame, drawn frame after frame,
// once with the swizzle computed from the blit's constants (a swizzle other
// than the identity) and once with the identity swizzle, which the blitter
// draws with a shader that has no swizzle code. The counter "rss_kb/frame"
// is the process's growth per frame after a warm-up: on lavapipe (Mesa 22.3)
// about 390 for the first and 0 for the second. The draws, the descriptor
// sets and the Vulkan objects made are the same in both (no object is made
// per frame), so the memory is the driver's.
#include <benchmark/benchmark.h>

#include <vector>

#include "blit/blitter.h"
#include "fsv_test/resident_memory.h"
#include "gpu_fixture.h"

namespace {

using namespace native_x_renderer;

void BlitFrames(benchmark::State& state, int32_t swizzle) {
  static fsvbench::Gpu gpu;
  Blitter blitter;
  if (!gpu.device || !blitter.Initialize(gpu.device)) {
    state.SkipWithError("no Vulkan device (lavapipe) or no blitter");
    return;
  }
  auto frame = gpu.Texture(1280, 720, Diligent::TEX_FORMAT_RGBA8_UNORM);
  auto window = gpu.Texture(1280, 720, Diligent::TEX_FORMAT_RGBA8_UNORM);
  Diligent::ITextureView* source = frame->GetDefaultView(Diligent::TEXTURE_VIEW_SHADER_RESOURCE);
  Diligent::ITextureView* target = window->GetDefaultView(Diligent::TEXTURE_VIEW_RENDER_TARGET);
  BlitOptions options;
  options.swizzle = swizzle;
  auto one_frame = [&] {
    blitter.Blit(gpu.context, source, kScaled, {0, 0, 1280, 720}, target, {0, 0, 1280, 720}, options);
    gpu.context->Flush();
    gpu.context->FinishFrame();
    gpu.context->WaitForIdle();
  };
  for (int i = 0; i < 30; ++i) one_frame();
  const uint64_t start = fsvtest::ResidentBytes();
  uint64_t frames = 0;
  for (auto _ : state) {
    one_frame();
    ++frames;
  }
  const double grown = double(fsvtest::ResidentBytes()) - double(start);
  state.counters["rss_kb/frame"] = frames ? grown / 1024.0 / double(frames) : 0.0;
}

// Red and blue exchanged: the swizzle is computed in the shader.
void BM_BlitSwizzledByConstants(benchmark::State& state) { BlitFrames(state, 2 | 1 << 3 | 0 << 6 | 3 << 9); }
void BM_BlitIdentitySwizzle(benchmark::State& state) { BlitFrames(state, kIdentitySwizzle); }

BENCHMARK(BM_BlitSwizzledByConstants)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlitIdentitySwizzle)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace
