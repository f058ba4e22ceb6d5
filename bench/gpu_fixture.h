// A Diligent device with its immediate context on lavapipe, for benchmarks of
// what the renderer records on the CPU, and the loop that measures a call on
// it with its heap allocations per call after warm-up ("allocs"), which the
// benchmark's own source counts by including fsv_test/counting_new.h.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

#include "Diligent/Vulkan.h"
#include "count_allocations.h"
#include "rex/logging.h"

namespace fsvbench {

struct Gpu {
  Gpu() {
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    rex::RegisterLogCategory("core");
    rex::SetLogLevel(spdlog::level::warn);
    Diligent::EngineVkCreateInfo ci;
    Diligent::IDeviceContext* immediate = nullptr;
    Diligent::GetEngineFactoryVk()->CreateDeviceAndContextsVk(ci, &device, &immediate);
    context.Attach(immediate);
  }
  Diligent::RefCntAutoPtr<Diligent::ITexture> Texture(
      uint32_t w, uint32_t h, Diligent::TEXTURE_FORMAT format,
      Diligent::BIND_FLAGS bind = Diligent::BIND_SHADER_RESOURCE | Diligent::BIND_RENDER_TARGET) {
    Diligent::TextureDesc d;
    d.Type = Diligent::RESOURCE_DIM_TEX_2D;
    d.Width = w;
    d.Height = h;
    d.Format = format;
    d.BindFlags = bind;
    Diligent::RefCntAutoPtr<Diligent::ITexture> t;
    device->CreateTexture(d, nullptr, &t);
    return t;
  }
  // Submits what was recorded now and then and lets the GPU catch up, as the
  // frames of the game would, so that the command buffer and the resources
  // released behind it stay small; not part of the measured calls.
  void Settle(benchmark::State& state, uint64_t i) {
    if (i % 32 != 31) return;
    state.PauseTiming();
    context->WaitForIdle();
    context->FinishFrame();
    device->ReleaseStaleResources(false);
    state.ResumeTiming();
  }
  Diligent::RefCntAutoPtr<Diligent::IRenderDevice> device;
  Diligent::RefCntAutoPtr<Diligent::IDeviceContext> context;
};

// Runs `call` per iteration after a warm-up, counting its allocations; the
// GPU catches up now and then outside the measured calls.
template <typename Call>
void Measure(benchmark::State& state, Gpu& gpu, Call&& call) {
  if (!gpu.device) {
    state.SkipWithError("no Vulkan device (lavapipe)");
    return;
  }
  for (int i = 0; i < 8; ++i) call();
  gpu.context->Flush();
  uint64_t i = 0;
  CountAllocations(state, call, [&] { gpu.Settle(state, i++); });
  gpu.context->WaitForIdle();
}

}  // namespace fsvbench
