// bench-links: native_x_renderer diligent
// The GPU layer on lavapipe: a graphics pipeline linked from shared library
// parts against the same pipeline compiled whole (the ratio of the two is the
// figure), buffer creation with device memory in shared pages against an
// allocation of its own per buffer, maps with discard of dynamic buffers that
// each draw reads, and the free ranges of a fragmented memory page.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "../platform/diligent/src/memory_vk.h"
#include "Diligent/Vulkan.h"
#include "glsl/compile_glsl.h"

namespace {

using namespace Diligent;

constexpr const char* kVertex = R"(#version 450
layout(set = 0, binding = 0) uniform Constants { vec4 c[16]; } constants;
layout(location = 0) out vec4 colour;
void main() {
  vec4 p = vec4(float(gl_VertexIndex & 1), float(gl_VertexIndex >> 1), 0, 1);
  for (int i = 0; i < 16; ++i) p = p * constants.c[i].x + constants.c[i];
  colour = p.yzwx;
  gl_Position = p;
}
)";
constexpr const char* kPixel = R"(#version 450
layout(location = 0) in vec4 colour;
layout(location = 0) out vec4 o;
void main() {
  vec4 c = colour;
  for (int i = 0; i < 8; ++i) c = sin(c * 1.7 + float(i));
  o = c;
}
)";

struct Gpu {
  RefCntAutoPtr<IRenderDevice> device;
  RefCntAutoPtr<IDeviceContext> context;
  RefCntAutoPtr<IShader> vs, ps;
};

bool MakeGpu(Gpu& gpu, Uint32 page_size, bool library) {
  setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
  EngineVkCreateInfo ci;
  ci.DeviceLocalMemoryPageSize = ci.HostVisibleMemoryPageSize = page_size;
  ci.Features.AsyncShaderCompilation = DEVICE_FEATURE_STATE_OPTIONAL;
  ci.NumAsyncShaderCompilationThreads = 1;
  ci.FeaturesVk.DynamicRendering = DEVICE_FEATURE_STATE_OPTIONAL;
  static const char* const kExtensions[] = {"VK_KHR_pipeline_library", "VK_EXT_graphics_pipeline_library"};
  static VkPhysicalDeviceGraphicsPipelineLibraryFeaturesEXT features{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GRAPHICS_PIPELINE_LIBRARY_FEATURES_EXT};
  features.graphicsPipelineLibrary = VK_TRUE;
  if (library) {
    ci.DeviceExtensionCount = 2;
    ci.ppDeviceExtensionNames = kExtensions;
    ci.pDeviceExtensionFeatures = &features;
  }
  IDeviceContext* context = nullptr;
  GetEngineFactoryVk()->CreateDeviceAndContextsVk(ci, &gpu.device, &context);
  gpu.context.Attach(context);
  if (!gpu.device || !gpu.context) return false;
  auto shader = [&](SHADER_TYPE type, int stage, const char* source) {
    const auto words = native_x_renderer::CompileGlsl(stage, source, "bench");
    ShaderCreateInfo sci;
    sci.ByteCode = words.data();
    sci.ByteCodeSize = words.size() * 4;
    sci.Desc.ShaderType = type;
    RefCntAutoPtr<IShader> s;
    gpu.device->CreateShader(sci, &s);
    return s;
  };
  gpu.vs = shader(SHADER_TYPE_VERTEX, native_x_renderer::kGlslVertex, kVertex);
  gpu.ps = shader(SHADER_TYPE_PIXEL, native_x_renderer::kGlslFragment, kPixel);
  return gpu.vs && gpu.ps;
}

GraphicsPipelineStateCreateInfo Describe(const Gpu& gpu, PSO_CREATE_FLAGS flags, int variant) {
  GraphicsPipelineStateCreateInfo ci;
  ci.PSODesc.Name = "bench pipeline";
  ci.PSODesc.ResourceLayout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
  ci.Flags = flags;
  ci.pVS = gpu.vs;
  ci.pPS = gpu.ps;
  ci.GraphicsPipeline.NumRenderTargets = 1;
  ci.GraphicsPipeline.RTVFormats[0] = TEX_FORMAT_RGBA8_UNORM;
  ci.GraphicsPipeline.DSVFormat = TEX_FORMAT_D32_FLOAT;
  ci.GraphicsPipeline.RasterizerDesc.ScissorEnable = true;
  // States a game changes between draws: all dynamic in a linked pipeline.
  ci.GraphicsPipeline.RasterizerDesc.CullMode = variant & 1 ? CULL_MODE_BACK : CULL_MODE_NONE;
  ci.GraphicsPipeline.DepthStencilDesc.DepthFunc = variant & 2 ? COMPARISON_FUNC_GREATER : COMPARISON_FUNC_LESS;
  ci.GraphicsPipeline.RasterizerDesc.DepthBias = variant >> 2;
  return ci;
}

// state.range(0): 1 linked from parts, 0 compiled whole.
void BM_GraphicsPipelineCreation(benchmark::State& state) {
  const bool linked = state.range(0) != 0;
  Gpu gpu;
  if (!MakeGpu(gpu, 16u << 20, true)) {
    state.SkipWithError("no device");
    return;
  }
  // The parts exist after the first pipeline: a game's later pipelines link.
  const PSO_CREATE_FLAGS flags = linked ? PSO_CREATE_FLAG_LINK_FROM_PARTS : PSO_CREATE_FLAG_NONE;
  {
    RefCntAutoPtr<IPipelineState> warm;
    gpu.device->CreateGraphicsPipelineState(Describe(gpu, flags, 0), &warm);
  }
  std::vector<RefCntAutoPtr<IPipelineState>> made;
  int variant = 0;
  for (auto _ : state) {
    RefCntAutoPtr<IPipelineState> pso;
    gpu.device->CreateGraphicsPipelineState(Describe(gpu, flags, ++variant), &pso);
    if (!pso) {
      state.SkipWithError("no pipeline");
      break;
    }
    state.PauseTiming();
    made.push_back(pso);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  made.clear();  // queued whole compiles are taken out, a running one waited for
  gpu.context->WaitForIdle();
}
BENCHMARK(BM_GraphicsPipelineCreation)->Arg(0)->Arg(1)->ArgName("linked")->Unit(benchmark::kMicrosecond);

// state.range(0): the memory page size in MiB (0: memory of its own per buffer).
void BM_SmallBufferCreation(benchmark::State& state) {
  Gpu gpu;
  if (!MakeGpu(gpu, Uint32(state.range(0)) << 20, false)) {
    state.SkipWithError("no device");
    return;
  }
  BufferDesc d;
  d.Size = 4096;
  d.BindFlags = BIND_VERTEX_BUFFER | BIND_UNIFORM_BUFFER;
  constexpr int kBatch = 64;
  std::vector<RefCntAutoPtr<IBuffer>> buffers;
  buffers.reserve(kBatch);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      RefCntAutoPtr<IBuffer> b;
      gpu.device->CreateBuffer(d, nullptr, &b);
      buffers.push_back(b);
    }
    buffers.clear();
    gpu.device->ReleaseStaleResources(false);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
}
BENCHMARK(BM_SmallBufferCreation)->Arg(0)->Arg(16)->ArgName("page_MiB")->Unit(benchmark::kMicrosecond);

// Maps with discard of a dynamic constant buffer, each followed by a draw
// that reads it, as the draw path does per draw; submitted and the frame ended
// every 256 maps.
void BM_MapDiscardPerDraw(benchmark::State& state) {
  Gpu gpu;
  if (!MakeGpu(gpu, 16u << 20, false)) {
    state.SkipWithError("no device");
    return;
  }
  BufferDesc d;
  d.Name = "constants";
  d.Size = 256;
  d.BindFlags = BIND_UNIFORM_BUFFER;
  d.Usage = USAGE_DYNAMIC;
  d.CPUAccessFlags = CPU_ACCESS_WRITE;
  RefCntAutoPtr<IBuffer> constants;
  gpu.device->CreateBuffer(d, nullptr, &constants);
  BufferDesc vd;
  vd.Name = "vertices";
  vd.Size = 64;
  vd.BindFlags = BIND_VERTEX_BUFFER;
  vd.Usage = USAGE_DYNAMIC;
  vd.CPUAccessFlags = CPU_ACCESS_WRITE;
  RefCntAutoPtr<IBuffer> vertices;
  gpu.device->CreateBuffer(vd, nullptr, &vertices);
  if (!constants || !vertices) {
    state.SkipWithError("no buffers");
    return;
  }
  int n = 0;
  for (auto _ : state) {
    for (IBuffer* b : {constants.RawPtr(), vertices.RawPtr()}) {
      void* p = nullptr;
      gpu.context->MapBuffer(b, MAP_WRITE, MAP_FLAG_DISCARD, p);
      benchmark::DoNotOptimize(p);
      if (p) static_cast<float*>(p)[0] = float(n);
      gpu.context->UnmapBuffer(b, MAP_WRITE);
    }
    // Stands for the draw that reads both: the buffers are used by this submission.
    gpu.context->CopyBuffer(constants, 0, RESOURCE_STATE_TRANSITION_MODE_NONE, vertices, 0, 4,
                            RESOURCE_STATE_TRANSITION_MODE_NONE);
    if (++n % 256 == 0) {
      gpu.context->Flush();
      gpu.context->FinishFrame();
      gpu.device->ReleaseStaleResources(false);
    }
  }
  gpu.context->WaitForIdle();
  state.SetItemsProcessed(int64_t(state.iterations()) * 2);
}
BENCHMARK(BM_MapDiscardPerDraw)->Unit(benchmark::kNanosecond);

// A take and a give of 1 KiB on a page with state.range(0) free holes of
// 256 bytes before its free end.
void BM_FreeRangesTakeGive(benchmark::State& state) {
  const int64_t holes = state.range(0);
  MemoryPage page;
  page.size = VkDeviceSize(holes) * 512 + 4096;
  page.free.Reset(page.size);
  std::vector<VkDeviceSize> taken;
  for (int64_t i = 0; i < holes * 2; ++i) taken.push_back(page.Take(256, 256));
  for (int64_t i = 0; i < holes * 2; i += 2) page.Give(taken[size_t(i)], 256);
  for (auto _ : state) {
    const VkDeviceSize at = page.Take(1024, 256);
    benchmark::DoNotOptimize(at);
    page.Give(at, 1024);
  }
}
BENCHMARK(BM_FreeRangesTakeGive)->Arg(16)->Arg(16384)->ArgName("free_ranges")->Unit(benchmark::kNanosecond);

}  // namespace
