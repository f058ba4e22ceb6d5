// bench-links: native_x_renderer diligent rex
// Presentation on lavapipe: presents per second in the "immediate" present
// mode on a small window (needs a display: run under xvfb-run), and the time
// the frame pacing waits add to each ended frame.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "device/device.h"
#include "rex/cvar.h"

namespace {

using namespace Diligent;

void UseLavapipe() { setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0); }

void BM_PresentImmediateSmallWindow(benchmark::State& state) {
  UseLavapipe();
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    state.SkipWithError("no display (run under xvfb-run)");
    return;
  }
  SDL_Window* window = SDL_CreateWindow("present bench", 0, 0, 128, 96, SDL_WINDOW_SHOWN);
  rex::cvar::SetFlagByName("native_x_renderer_present_mode", "immediate");
  {
    native_x_renderer::Device device;
    if (!window || !native_x_renderer::Device::Create(device, window, false, 0)) {
      state.SkipWithError("no device");
    } else {
      double waited = 0;
      for (auto _ : state) {
        ITextureView* rtv = device.swap_chain->GetCurrentBackBufferRTV();
        const float c[4] = {0.1f, 0.2f, 0.3f, 1};
        if (rtv) device.context->ClearRenderTarget(rtv, c, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        waited += device.Present(true, true);
      }
      state.SetItemsProcessed(int64_t(state.iterations()));
      state.counters["presents_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
      state.counters["pacing_wait_ms"] = benchmark::Counter(waited, benchmark::Counter::kAvgIterations);
      device.context->WaitForIdle();
    }
  }
  rex::cvar::SetFlagByName("native_x_renderer_present_mode", "");
  if (window) SDL_DestroyWindow(window);
  SDL_Quit();
}
BENCHMARK(BM_PresentImmediateSmallWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

// Ended frames without a window: the pacing waits for the frame two before.
void BM_PacingWaitPerFrame(benchmark::State& state) {
  UseLavapipe();
  native_x_renderer::Device device;
  if (!native_x_renderer::Device::Create(device, nullptr, false, 0)) {
    state.SkipWithError("no device");
    return;
  }
  double waited = 0;
  for (auto _ : state) waited += device.Present(true, false);
  state.counters["pacing_wait_ms"] = benchmark::Counter(waited, benchmark::Counter::kAvgIterations);
  device.context->WaitForIdle();
}
BENCHMARK(BM_PacingWaitPerFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
