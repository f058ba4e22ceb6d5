// bench-links: native_x_renderer diligent
// The GPU layer on lavapipe: a graphics pipeline linked from shared library
// parts against the same pipeline compiled whole (the ratio of the two is the
// figure), and buffer creation with device memory in shared pages against an
// allocation of its own per buffer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <vector>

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

}  // namespace
