// bench-links: native_x_renderer diligent
// The shader cache and the pipeline cache on lavapipe, on the draw path's hot
// paths: a guest shader and its translation found again (one lookup each), a
// binding set found as the last one, through its hash, or made new; and a game
// pipeline of translated shaders linked from library parts against the same
// pipeline compiled whole (the ratio of the two is the figure).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "Diligent/Vulkan.h"
#include "device/device.h"
#include "pipelines/pipeline_cache.h"
#include "rex/cvar.h"
#include "shaders/shader_cache.h"

namespace {

using namespace Diligent;
using namespace native_x_renderer;

// Assembled microcode, as in guest memory: a vertex shader whose position is
// the sum of two float constants, and a pixel shader that samples one 2D
// texture at its first interpolator.
constexpr uint32_t kVertex[] = {0x00000000, 0x00C20110, 0x00000020, 0x3E800FC8, 0x00000000, 0x00010000};
constexpr uint32_t kPixel[] = {0x02100100, 0x00100000, 0x000000C4, 0x03100000, 0x00200000, 0x00000000,
                               0x01100010, 0x88F61F10, 0x00400000, 0x00800FC8, 0x00000000, 0x000101C2};

struct Caches {
  Device device;
  ShaderCache shaders;
  PipelineCache pipelines;
  rex::graphics::SpirvShader* vs = nullptr;
  rex::graphics::SpirvShader* ps = nullptr;
  uint64_t vs_modification = 0, ps_modification = 0;
  IShader* vs_host = nullptr;
  IShader* ps_host = nullptr;
};

IShader* Translated(ShaderCache& cache, rex::graphics::SpirvShader* shader, uint64_t modification) {
  bool pending = true;
  IShader* host = nullptr;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (pending && std::chrono::steady_clock::now() < end) {
    host = cache.RequestTranslation(shader, modification, &pending);
    if (pending) std::this_thread::yield();
  }
  return host;
}

bool Make(Caches& c, bool library) {
  setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
  rex::cvar::SetFlagByName("native_x_renderer_pipeline_library", library ? "on" : "off");
  if (!Device::Create(c.device, nullptr, false, 2) || c.device.pipeline_library != library) return false;
  c.shaders.Initialize(c.device.device, 1.0f, 1.0f, true, 1);
  c.pipelines.Initialize(c.device.device, {}, c.device.pipeline_library);
  c.vs = c.shaders.GetByMicrocode(0, kVertex, std::size(kVertex));
  c.ps = c.shaders.GetByMicrocode(1, kPixel, std::size(kPixel));
  if (!c.vs || !c.ps) return false;
  c.vs_modification = c.shaders.translator()->GetDefaultVertexShaderModification(0);
  c.ps_modification = c.shaders.translator()->GetDefaultPixelShaderModification(0);
  c.vs_host = Translated(c.shaders, c.vs, c.vs_modification);
  c.ps_host = Translated(c.shaders, c.ps, c.ps_modification);
  return c.vs_host && c.ps_host;
}

PipelineKey Key(const Caches& c, int32_t depth_bias) {
  PipelineKey key;
  key.vertex_shader = reinterpret_cast<uintptr_t>(c.vs_host);
  key.pixel_shader = reinterpret_cast<uintptr_t>(c.ps_host);
  key.color_formats[0] = TEX_FORMAT_RGBA8_UNORM;
  key.color_target_count = 1;
  key.depth_format = TEX_FORMAT_D32_FLOAT;
  key.depth_test = 1;
  key.depth_function = COMPARISON_FUNC_LESS;
  key.sample_count = 1;
  key.topology = PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  key.cull_mode = CULL_MODE_NONE;
  key.depth_bias = depth_bias;  // dynamic in a linked pipeline: every part shared
  key.blend[0][7] = COLOR_MASK_ALL;
  return key;
}

bool WaitReady(PipelineCache& cache, PipelineCache::Pipeline* p) {
  while (p && !cache.Ready(p)) {
    if (p->failed) return false;
    std::this_thread::yield();
  }
  return p != nullptr;
}

// state.range(0): 0 the guest shader by its microcode (hash and map), 1 its
// finished translation.
void BM_ShaderCacheHit(benchmark::State& state) {
  Caches c;
  if (!Make(c, false)) {
    state.SkipWithError("no device or no translation");
    return;
  }
  bool pending = false;
  for (auto _ : state) {
    if (state.range(0) == 0)
      benchmark::DoNotOptimize(c.shaders.GetByMicrocode(1, kPixel, std::size(kPixel)));
    else
      benchmark::DoNotOptimize(c.shaders.RequestTranslation(c.ps, c.ps_modification, &pending));
  }
}
BENCHMARK(BM_ShaderCacheHit)->Arg(0)->Arg(1)->ArgName("translation");

// state.range(0): 0 the last set again, 1 two lists in turn (found through
// the hash), 2 a set made and written each time.
void BM_BindingSet(benchmark::State& state) {
  Caches c;
  if (!Make(c, false)) {
    state.SkipWithError("no device or no translation");
    return;
  }
  PipelineCache::Pipeline* p = c.pipelines.Get(Key(c, 0), c.vs, c.ps, nullptr, 0);
  if (!WaitReady(c.pipelines, p) || !p->uses_binding_sets) {
    state.SkipWithError("no pipeline with binding sets");
    return;
  }
  auto texture = [&](const char* name) {
    TextureDesc d;
    d.Name = name;
    d.Type = RESOURCE_DIM_TEX_2D;
    d.Width = d.Height = 4;
    d.Format = TEX_FORMAT_RGBA8_UNORM;
    d.BindFlags = BIND_SHADER_RESOURCE;
    RefCntAutoPtr<ITexture> t;
    c.device.device->CreateTexture(d, nullptr, &t);
    return t;
  };
  RefCntAutoPtr<ITexture> a = texture("bench a"), b = texture("bench b");
  RefCntAutoPtr<ISampler> sampler;
  c.device.device->CreateSampler(SamplerDesc{}, &sampler);
  if (!a || !b || !sampler) {
    state.SkipWithError("no texture");
    return;
  }
  // Vertex textures and samplers, then the pixel shader's.
  auto list = [&](ITexture* t) {
    std::vector<IDeviceObject*> objects(p->texture_variables[0].size() + p->sampler_variables[0].size());
    for (size_t i = 0; i < p->texture_variables[1].size(); ++i)
      objects.push_back(t->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
    for (size_t i = 0; i < p->sampler_variables[1].size(); ++i) objects.push_back(sampler);
    return objects;
  };
  const std::vector<IDeviceObject*> lists[2] = {list(a), list(b)};
  const int mode = int(state.range(0));
  uint64_t frame = 1;
  c.pipelines.BindingFor(p, lists[0], frame, nullptr);
  c.pipelines.BindingFor(p, lists[1], frame, nullptr);
  for (auto _ : state) {
    if (mode == 2) {
      state.PauseTiming();
      c.pipelines.DropUnusedBindingSets(frame + 1, 0);
      state.ResumeTiming();
    }
    ++frame;
    benchmark::DoNotOptimize(c.pipelines.BindingFor(p, lists[mode == 1 ? frame & 1 : 0], frame, nullptr));
  }
  c.device.context->WaitForIdle();
}
BENCHMARK(BM_BindingSet)->Arg(0)->Arg(1)->Arg(2)->ArgName("path");

// state.range(0): 1 linked from library parts, 0 compiled whole. Each
// iteration is a new key (another depth bias) asked for and polled until the
// pipeline can draw.
void BM_GamePipeline(benchmark::State& state) {
  const bool linked = state.range(0) != 0;
  Caches c;
  if (!Make(c, linked)) {
    state.SkipWithError(linked ? "no device with graphics pipeline libraries" : "no device");
    return;
  }
  // The parts exist after the first pipeline: a game's later pipelines link.
  WaitReady(c.pipelines, c.pipelines.Get(Key(c, 0), c.vs, c.ps, nullptr, 0));
  int32_t bias = 0;
  for (auto _ : state) {
    if (!WaitReady(c.pipelines, c.pipelines.Get(Key(c, ++bias), c.vs, c.ps, nullptr, 0))) {
      state.SkipWithError("no pipeline");
      break;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  if (IThreadPool* pool = c.device.device->GetShaderCompilationThreadPool()) pool->WaitForAllTasks();
}
BENCHMARK(BM_GamePipeline)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("linked")
    ->Iterations(100)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
