// bench-links: native_x_renderer diligent rex
// The post-processing stages on lavapipe, CPU side (the recording thread's
// time; the images are small because lavapipe draws them on the CPU too, and
// the recording cost does not depend on their size): a warm Blit, an Apply of
// each stage (display gamma, scaling with CAS and with FSR 1 from the test
// stand-in sources, FXAA), a 10,000-vertex overlay frame recorded and drawn,
// and BeginFrame of the texture replacements with nothing pending. Each
// reports the heap allocations per call after warm-up ("allocs"), counted by
// this program's operator new, split into the stage's own code and the GPU
// layer's calls where the layer allocates.
#include <benchmark/benchmark.h>

#include <vector>

#include "Diligent/Vulkan.h"
#include "aa/antialiasing.h"
#include "blit/blitter.h"
#include "fsv_test/counting_new.h"
#include "gamma/display_gamma.h"
#include "gpu_fixture.h"
#include "overlay/overlay.h"
#include "post/pass.h"
#include "rex/cvar.h"
#include "rex/graphics/gamma_ramp.h"
#include "rex/logging.h"
#include "rex/ui/ui_draw_context.h"
#include "scaling/scaling.h"
#include "texture_replacements/texture_replacements.h"

namespace {

using namespace Diligent;
using namespace native_x_renderer;

using fsvbench::Gpu;
using fsvbench::Measure;

void BM_BlitWarm(benchmark::State& state) {
  Gpu gpu;
  Blitter blitter;
  if (!gpu.device || !blitter.Initialize(gpu.device)) return state.SkipWithError("no device");
  auto src = gpu.Texture(320, 180, TEX_FORMAT_RGBA8_UNORM);
  auto dst = gpu.Texture(320, 180, TEX_FORMAT_RGBA8_UNORM);
  ITextureView* s = src->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
  ITextureView* d = dst->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
  const BlitKind kind = BlitKind(state.range(0));
  Measure(state, gpu, [&] { blitter.Blit(gpu.context, s, kind, {0, 0, 320, 180}, d, {0, 0, 320, 180}, {}); });
}
BENCHMARK(BM_BlitWarm)->Arg(kColor)->Arg(kScaled)->Arg(kBox)->Iterations(2000);

// The GPU layer's own share of a blit: the same calls Blit makes (a bound
// constants buffer mapped with discard, the target, viewport, scissor,
// pipeline, the binding committed, one draw), made directly with a pipeline
// of the same shape. A Blit that allocates as often as this allocates nothing
// of its own.
void BM_BlitLayerCallsAlone(benchmark::State& state) {
  Gpu gpu;
  if (!gpu.device) return state.SkipWithError("no device");
  auto src = gpu.Texture(320, 180, TEX_FORMAT_RGBA8_UNORM);
  auto dst = gpu.Texture(320, 180, TEX_FORMAT_RGBA8_UNORM);
  ITextureView* s = src->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
  ITextureView* d = dst->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
  auto vs = MakeShader(gpu.device, 0,
                       std::string("#version 450\n") + kFullScreenTriangleGlsl +
                           "void main() { gl_Position = FullScreenPosition(); }\n",
                       "bench VS");
  auto ps = MakeShader(gpu.device, 1, R"(#version 450
layout(set = 0, binding = 1) uniform C { vec4 v[7]; };
layout(set = 0, binding = 0) uniform sampler2D source;
layout(location = 0) out vec4 o;
void main() { o = texelFetch(source, ivec2(gl_FragCoord.xy), 0) * v[0].x; }
)",
                       "bench PS");
  RefCntAutoPtr<IBuffer> constants = MakeConstantBuffer(gpu.device, sizeof(BlitConstants), "bench constants");
  GraphicsPipelineStateCreateInfo ci;
  ci.PSODesc.Name = "bench";
  ci.pVS = vs;
  ci.pPS = ps;
  ci.GraphicsPipeline.NumRenderTargets = 1;
  ci.GraphicsPipeline.RTVFormats[0] = TEX_FORMAT_RGBA8_UNORM;
  ci.GraphicsPipeline.RasterizerDesc.CullMode = CULL_MODE_NONE;
  ci.GraphicsPipeline.RasterizerDesc.ScissorEnable = true;
  ci.GraphicsPipeline.DepthStencilDesc.DepthEnable = false;
  ShaderResourceVariableDesc var{SHADER_TYPE_PIXEL, "source", SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC};
  ImmutableSamplerDesc sampler{SHADER_TYPE_PIXEL, "source", ClampSampler(true)};
  ci.PSODesc.ResourceLayout.NumVariables = 1;
  ci.PSODesc.ResourceLayout.Variables = &var;
  ci.PSODesc.ResourceLayout.NumImmutableSamplers = 1;
  ci.PSODesc.ResourceLayout.ImmutableSamplers = &sampler;
  RefCntAutoPtr<IPipelineState> pso;
  if (vs && ps && constants) gpu.device->CreateGraphicsPipelineState(ci, &pso);
  if (!pso) return state.SkipWithError("no pipeline");
  SetStaticVariable(pso, SHADER_TYPE_PIXEL, "C", constants);
  RefCntAutoPtr<IShaderResourceBinding> srb;
  pso->CreateShaderResourceBinding(&srb, true);
  Measure(state, gpu, [&] {
    void* mapped = nullptr;
    gpu.context->MapBuffer(constants, MAP_WRITE, MAP_FLAG_DISCARD, mapped);
    gpu.context->UnmapBuffer(constants, MAP_WRITE);
    srb->GetVariableByName(SHADER_TYPE_PIXEL, "source")->Set(s);
    gpu.context->SetRenderTargets(1, &d, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    Viewport vp(0, 0, 320, 180);
    gpu.context->SetViewports(1, &vp, 320, 180);
    Rect r(0, 0, 320, 180);
    gpu.context->SetScissorRects(1, &r, 320, 180);
    gpu.context->SetPipelineState(pso);
    gpu.context->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    gpu.context->Draw(DrawAttribs(3));
  });
}
BENCHMARK(BM_BlitLayerCallsAlone)->Iterations(2000);

struct Ramp : rex::system::IGraphicsSystem {
  Ramp() { rex::graphics::GammaRampRegisters().Read(&ramp); }
  rex::ui::Presenter* presenter() override { return nullptr; }
  bool GetGammaRamp(rex::system::GammaRamp* out) override {
    *out = ramp;
    return true;
  }
  rex::system::GammaRamp ramp{};
};

void BM_DisplayGammaApplyToTexture(benchmark::State& state) {
  Gpu gpu;
  Blitter blitter;
  Ramp ramp;
  DisplayGamma gamma;
  if (!gpu.device || !blitter.Initialize(gpu.device) || !gamma.Initialize(gpu.device, &ramp))
    return state.SkipWithError("no device");
  auto front = gpu.Texture(320, 180, TEX_FORMAT_RGBA8_UNORM);
  ITextureView* f = front->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
  Measure(state, gpu, [&] { gamma.ApplyToTexture(gpu.context, blitter, f, 320, 180, 6, kIdentitySwizzle); });
}
BENCHMARK(BM_DisplayGammaApplyToTexture)->Iterations(2000);

// Scaling 320 x 180 into 480 x 270: bilinear with CAS (0) or FSR 1 (1),
// compiled from the tests' stand-in sources.
void BM_ScalingApply(benchmark::State& state) {
  rex::cvar::SetFlagByName("native_x_renderer_filter_sources",
                           std::string(FSV_SOURCE_DIR) + "/native_x_renderer/tests/post/fixtures/filters");
  Gpu gpu;
  Blitter blitter;
  Scaling scaling;
  const int32_t filter = state.range(0) ? Scaling::kFsr1 : Scaling::kBilinear;
  if (!gpu.device || !blitter.Initialize(gpu.device) || !scaling.Initialize(gpu.device, filter, 0.5f, "bench"))
    return state.SkipWithError("no device or no filter sources");
  auto src = gpu.Texture(320, 180, TEX_FORMAT_RGBA16_FLOAT);
  auto dst = gpu.Texture(480, 270, TEX_FORMAT_RGBA8_UNORM);
  ITextureView* s = src->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
  ITextureView* d = dst->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
  Measure(state, gpu, [&] { scaling.Apply(gpu.context, blitter, s, 320, 180, d, {0, 0, 480, 270}); });
}
BENCHMARK(BM_ScalingApply)->Arg(0)->Arg(1)->Iterations(2000);

void BM_FxaaApply(benchmark::State& state) {
  Gpu gpu;
  Antialiasing aa;
  if (!gpu.device || !aa.Initialize(gpu.device, Antialiasing::kFxaa)) return state.SkipWithError("no device");
  auto scene = gpu.Texture(320, 180, TEX_FORMAT_RGBA8_UNORM);
  ITextureView* rtv = scene->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
  Measure(state, gpu, [&] { aa.Apply(gpu.context, scene, rtv); });
}
BENCHMARK(BM_FxaaApply)->Iterations(2000);

// A UI frame of 10,000 vertices in 100 quads-strips recorded on the "UI
// thread" side, then drawn by the presenting side.
void BM_OverlayFrame10000Vertices(benchmark::State& state) {
  Gpu gpu;
  Overlay overlay;
  if (!gpu.device || !overlay.Initialize(gpu.device, TEX_FORMAT_RGBA8_UNORM)) return state.SkipWithError("no device");
  auto window = gpu.Texture(480, 270, TEX_FORMAT_RGBA8_UNORM);
  ITextureView* rtv = window->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
  std::vector<rex::ui::ImmediateVertex> vertices(10000);
  std::vector<uint16_t> indices;
  for (uint32_t q = 0; q < 2500; ++q) {
    const float x = float(q % 50) * 38, y = float(q / 50) * 21;
    vertices[q * 4 + 0] = {x, y, 0, 0, 0x80FFFFFFu};
    vertices[q * 4 + 1] = {x + 30, y, 1, 0, 0x80FFFFFFu};
    vertices[q * 4 + 2] = {x + 30, y + 15, 1, 1, 0x80FFFFFFu};
    vertices[q * 4 + 3] = {x, y + 15, 0, 1, 0x80FFFFFFu};
    for (uint16_t k : {0, 1, 2, 0, 2, 3}) indices.push_back(uint16_t(q * 4 + k));
  }
  rex::ui::AppUIDrawContext ui(nullptr, 480, 270);
  auto record = [&] {
    overlay.Begin(ui, 480, 270);
    for (uint32_t batch = 0; batch < 10; ++batch) {
      overlay.BeginDrawBatch({vertices.data() + batch * 1000, 1000, indices.data(), 1500});
      for (uint32_t d = 0; d < 10; ++d) {
        rex::ui::ImmediateDraw draw;
        draw.count = 150;
        draw.index_offset = d * 150;
        draw.base_vertex = 0;
        overlay.Draw(draw);
      }
      overlay.EndDrawBatch();
    }
    overlay.End();
  };
  // The recording (UI thread) and the drawing (presenting thread) are counted
  // apart: the drawing's allocations are the GPU layer's, one set per draw.
  uint64_t record_allocations = 0;
  Measure(state, gpu, [&] {
    const uint64_t before = fsvtest::Allocations();
    record();
    record_allocations += fsvtest::Allocations() - before;
    overlay.DrawNewest(gpu.context, rtv, 480, 270);
  });
  state.counters["allocs_recording"] =
      benchmark::Counter(double(record_allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_OverlayFrame10000Vertices)->Iterations(2000);

void BM_TextureReplacementsBeginFrameIdle(benchmark::State& state) {
  TextureReplacements replacements;
  for (int i = 0; i < 8; ++i) replacements.BeginFrame();
  fsvbench::CountAllocations(state, [&] { replacements.BeginFrame(); }, [] {});
}
BENCHMARK(BM_TextureReplacementsBeginFrameIdle);

}  // namespace
