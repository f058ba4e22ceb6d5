// bench-links: native_x_renderer diligent rex
// The main view's stages on lavapipe, CPU side (the recording thread's time;
// lavapipe draws on the CPU too, on its own threads): a warm Apply of the
// ambient occlusion (four compute passes and the composite) and a frame of
// the 2D layer's motion (200 quads tracked, matched and drawn). Each reports
// the heap allocations per call after warm-up ("allocs"), counted by this
// program's operator new.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "Diligent/SuperResolution.h"
#include "Diligent/Vulkan.h"
#include "ao/ambient_occlusion.h"
#include "fsv_test/counting_new.h"
#include "gpu_fixture.h"
#include "overlay_motion/overlay_motion.h"
#include "rex/logging.h"
#include "upscaler/upscaler.h"

namespace {

using namespace Diligent;
using namespace native_x_renderer;

using fsvbench::Gpu;
using fsvbench::Measure;

// 160 x 90 (the recording cost does not depend on the size); arg 0 without,
// 1 with a temporal upscaler after it (one denoise pass fewer).
void BM_AmbientOcclusionApply(benchmark::State& state) {
  Gpu gpu;
  if (!gpu.device) return state.SkipWithError("no Vulkan device (lavapipe)");
  AmbientOcclusion ao;
  AmbientOcclusion::Settings settings;
  settings.quality = AmbientOcclusion::kHigh;
  settings.radius = 2;
  if (!ao.Initialize(gpu.device, settings)) return state.SkipWithError("no passes");
  auto scene = gpu.Texture(160, 90, TEX_FORMAT_RGBA8_UNORM, BIND_RENDER_TARGET | BIND_SHADER_RESOURCE);
  auto colour = gpu.Texture(160, 90, TEX_FORMAT_RGBA8_UNORM, BIND_RENDER_TARGET | BIND_SHADER_RESOURCE);
  auto depth = gpu.Texture(160, 90, TEX_FORMAT_R32_FLOAT, BIND_RENDER_TARGET | BIND_SHADER_RESOURCE);
  const double camera[16] = {1.0 / 0.8, 0, 0, 0, 0, 1.0 / 0.45, 0, 0, 0, 0, 1.001, -0.1001, 0, 0, 1, 0};
  Projection projection;
  if (!ExtractProjection(camera, projection)) return state.SkipWithError("camera");
  ITextureView* target = scene->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
  ITextureView* colour_view = colour->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
  ITextureView* depth_view = depth->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
  const bool temporal = state.range(0) != 0;
  uint32_t counter = 0;
  Measure(state, gpu, [&] {
    std::shared_ptr<const AmbientOcclusion::Targets> t = ao.TargetsFor(160, 90);
    ao.Apply(gpu.context, t.get(), target, colour_view, depth_view, projection, 0, 1, counter++, temporal);
  });
}
BENCHMARK(BM_AmbientOcclusionApply)->Arg(0)->Arg(1)->Iterations(2000);

// One DLSS variant with DLAA whose instances do nothing.
class IdleInstance final : public ObjectBase<ISuperResolution> {
 public:
  explicit IdleInstance(const SuperResolutionDesc& d) : desc_(d) {}
  void QueryInterface(const INTERFACE_ID&, IObject** pp) override { *pp = nullptr; }
  const SuperResolutionDesc& GetDesc() const override { return desc_; }
  void Execute(const ExecuteSuperResolutionAttribs&) override {}

 private:
  SuperResolutionDesc desc_;
};

class IdleFactory final : public ObjectBase<ISuperResolutionFactory> {
 public:
  void QueryInterface(const INTERFACE_ID&, IObject** pp) override { *pp = nullptr; }
  void EnumerateVariants(Uint32& n, SuperResolutionInfo* out) override {
    if (out && n > 0) {
      out[0] = SuperResolutionInfo{};
      std::strncpy(out[0].Name, "DLSS", sizeof(out[0].Name) - 1);
      out[0].Type = SUPER_RESOLUTION_TYPE_TEMPORAL;
      out[0].CapFlags = SUPER_RESOLUTION_CAP_FLAG_NATIVE;
    }
    n = 1;
  }
  void GetSourceSettings(const SuperResolutionSourceSettingsAttribs&, SuperResolutionSourceSettings& s) override {
    s.OptimalInputWidth = 107;
    s.OptimalInputHeight = 60;
  }
  void CreateSuperResolution(const SuperResolutionDesc& d, ISuperResolution** pp) override {
    *pp = new IdleInstance(d);
    (*pp)->AddRef();
  }
};

bool MakeIdleFactory(IRenderDevice*, bool, ISuperResolutionFactory** pp) {
  *pp = new IdleFactory();
  (*pp)->AddRef();
  return true;
}

// DLSS quality from 107 x 60 to 160 x 90, with frame generation's depth copy.
void BM_UpscalerApply(benchmark::State& state) {
  Gpu gpu;
  if (!gpu.device) return state.SkipWithError("no Vulkan device (lavapipe)");
  SetSuperResolutionFactoryForTesting(&MakeIdleFactory);
  Upscaler up;
  up.set_frame_generation(true);
  if (!up.Initialize(gpu.device, 160, 90, 1, Upscaler::kDlss)) {
    SetSuperResolutionFactoryForTesting(nullptr);
    return state.SkipWithError("no upscaler");
  }
  auto colour = gpu.Texture(107, 60, TEX_FORMAT_RGBA16_FLOAT, BIND_RENDER_TARGET | BIND_SHADER_RESOURCE);
  auto depth = gpu.Texture(107, 60, TEX_FORMAT_R32_FLOAT, BIND_RENDER_TARGET | BIND_SHADER_RESOURCE);
  auto output = gpu.Texture(160, 90, TEX_FORMAT_RGBA16_FLOAT, BIND_RENDER_TARGET | BIND_SHADER_RESOURCE);
  ITextureView* depth_view = depth->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
  // A camera turning a little each frame (row vectors: w from the z column).
  float camera[16] = {1.25f, 0, 0, 0, 0, 2.2f, 0, 0, 0, 0, 1.001f, 1, 0, 0, -0.1001f, 0};
  const Upscaler::MotionDraws no_draws;
  Measure(state, gpu, [&] {
    up.NextJitter();
    camera[8] = camera[8] > 0.01f ? 0 : camera[8] + 0.001f;
    if (!up.Apply(gpu.context, colour, depth, depth_view, output, camera, 0, 1, no_draws, nullptr))
      state.SkipWithError("Apply declined");
  });
  SetSuperResolutionFactoryForTesting(nullptr);
}
BENCHMARK(BM_UpscalerApply)->Iterations(2000);

// 200 quads a frame, each moved by a pixel since the last: tracked, matched
// and drawn into the frame generation's motion and depth.
void BM_OverlayMotionFrame(benchmark::State& state) {
  Gpu gpu;
  if (!gpu.device) return state.SkipWithError("no Vulkan device (lavapipe)");
  auto motion = gpu.Texture(320, 180, TEX_FORMAT_RG16_FLOAT, BIND_RENDER_TARGET | BIND_SHADER_RESOURCE);
  auto depth = gpu.Texture(320, 180, TEX_FORMAT_R32_FLOAT, BIND_RENDER_TARGET | BIND_SHADER_RESOURCE);
  OverlayMotion overlay;
  float shift = 0;
  Measure(state, gpu, [&] {
    shift = shift > 100 ? 0 : shift + 1;
    for (uint32_t q = 0; q < 200; ++q) {
      const float x = float(q % 20) * 60 + shift, y = float(q / 20) * 70;
      const float p[8] = {x, y, x + 40, y, x + 40, y + 30, x, y + 30};
      overlay.Track(q, 0x1000 + q * 64, OverlayMotion::kQuadList, p, 4);
    }
    overlay.Draw(gpu.device, gpu.context, motion, depth, 1280, 720, nullptr);
  });
}
BENCHMARK(BM_OverlayMotionFrame)->Iterations(2000);

}  // namespace
