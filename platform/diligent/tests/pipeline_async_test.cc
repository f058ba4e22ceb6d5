// Pipelines compiled on the device's thread pool and pipelines linked from
// graphics-pipeline-library parts, on lavapipe: the status while compiling, a
// pipeline destroyed while its compile is queued or running, parts shared
// between pipelines, the conditions for linking, and linked pipelines that
// draw the same pixels as whole ones, before and after the whole pipeline is
// swapped in.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "../src/vk_internal.h"
#include "fixtures/glsl.h"
#include "fsv_test/gate.h"
#include "vulkan_test/readback.h"
#include "vulkan_test/vulkan_test.h"

using namespace Diligent;

namespace {

// A triangle over the left half of the target at depth 0.25; its winding is
// clockwise in framebuffer space.
constexpr const char* kVertex = R"(#version 450
void main() {
  const vec2 p[3] = vec2[](vec2(-1, -1), vec2(0, -1), vec2(-1, 3));
  gl_Position = vec4(p[gl_VertexIndex], 0.25, 1);
}
)";
constexpr const char* kPixel = R"(#version 450
layout(location = 0) out vec4 o;
void main() { o = vec4(1, 0.5, 0, 1); }
)";

constexpr Uint32 kSize = 8;

class PipelineAsyncTest : public vulkan_test::VulkanTest {
 protected:
  void Configure(EngineVkCreateInfo& ci) override {
    ci.Features.AsyncShaderCompilation = DEVICE_FEATURE_STATE_OPTIONAL;
    ci.NumAsyncShaderCompilationThreads = threads_;
    ci.FeaturesVk.DynamicRendering = DEVICE_FEATURE_STATE_OPTIONAL;
    if (library_) {
      static const char* const kExtensions[] = {"VK_KHR_pipeline_library", "VK_EXT_graphics_pipeline_library"};
      library_features_.graphicsPipelineLibrary = VK_TRUE;
      ci.DeviceExtensionCount = 2;
      ci.ppDeviceExtensionNames = kExtensions;
      ci.pDeviceExtensionFeatures = &library_features_;
    }
  }
  void SetUp() override {
    VulkanTest::SetUp();
    if (!device_) return;
    impl_ = static_cast<RenderDeviceVkImpl*>(device_.RawPtr<IRenderDeviceVk>());
    vs_ = test_glsl::MakeShader(device_, SHADER_TYPE_VERTEX, test_glsl::Compile(EShLangVertex, kVertex), "VS");
    ps_ = test_glsl::MakeShader(device_, SHADER_TYPE_PIXEL, test_glsl::Compile(EShLangFragment, kPixel), "PS");
    ASSERT_TRUE(vs_ && ps_);
  }
  void TearDown() override {
    if (impl_) impl_->before_compile_for_testing = nullptr;
    VulkanTest::TearDown();
  }

  GraphicsPipelineStateCreateInfo Describe(const char* name, PSO_CREATE_FLAGS flags) {
    GraphicsPipelineStateCreateInfo ci;
    ci.PSODesc.Name = name;
    ci.Flags = flags;
    ci.pVS = vs_;
    ci.pPS = ps_;
    ci.GraphicsPipeline.NumRenderTargets = 1;
    ci.GraphicsPipeline.RTVFormats[0] = TEX_FORMAT_RGBA8_UNORM;
    ci.GraphicsPipeline.DSVFormat = TEX_FORMAT_D32_FLOAT;
    ci.GraphicsPipeline.RasterizerDesc.CullMode = CULL_MODE_NONE;
    ci.GraphicsPipeline.RasterizerDesc.ScissorEnable = true;
    ci.GraphicsPipeline.DepthStencilDesc.DepthEnable = true;
    ci.GraphicsPipeline.DepthStencilDesc.DepthFunc = COMPARISON_FUNC_LESS;
    return ci;
  }
  RefCntAutoPtr<IPipelineState> Make(const GraphicsPipelineStateCreateInfo& ci) {
    RefCntAutoPtr<IPipelineState> pso;
    device_->CreateGraphicsPipelineState(ci, &pso);
    EXPECT_TRUE(pso) << ci.PSODesc.Name;
    return pso;
  }

  // Clears colour to black and depth to 0.5, draws with the pipeline (three
  // vertices, or the 16-bit indices given) and returns the colour target's
  // pixels.
  std::vector<uint32_t> Draw(IPipelineState* pso, const std::vector<Uint16>& indices = {}) {
    auto make = [&](TEXTURE_FORMAT f, BIND_FLAGS bind, USAGE usage) {
      TextureDesc td;
      td.Type = RESOURCE_DIM_TEX_2D;
      td.Width = td.Height = kSize;
      td.Format = f;
      td.BindFlags = bind;
      td.Usage = usage;
      RefCntAutoPtr<ITexture> t;
      device_->CreateTexture(td, nullptr, &t);
      return t;
    };
    auto colour = make(TEX_FORMAT_RGBA8_UNORM, BIND_RENDER_TARGET, USAGE_DEFAULT);
    auto depth = make(TEX_FORMAT_D32_FLOAT, BIND_DEPTH_STENCIL, USAGE_DEFAULT);
    ITextureView* rtv = colour->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
    ITextureView* dsv = depth->GetDefaultView(TEXTURE_VIEW_DEPTH_STENCIL);
    const float black[4] = {0, 0, 0, 1};
    context_->ClearRenderTarget(rtv, black, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context_->ClearDepthStencil(dsv, CLEAR_DEPTH_FLAG, 0.5f, 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context_->SetRenderTargets(1, &rtv, dsv, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    Rect scissor(0, 0, kSize, kSize);
    context_->SetScissorRects(1, &scissor, kSize, kSize);
    context_->SetPipelineState(pso);
    if (indices.empty()) {
      context_->Draw(DrawAttribs(3));
    } else {
      BufferDesc bd;
      bd.Name = "indices";
      bd.Size = indices.size() * 2;
      bd.BindFlags = BIND_INDEX_BUFFER;
      BufferData data(indices.data(), bd.Size);
      RefCntAutoPtr<IBuffer> buffer;
      device_->CreateBuffer(bd, &data, &buffer);
      context_->SetIndexBuffer(buffer, 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
      DrawIndexedAttribs da;
      da.NumIndices = Uint32(indices.size());
      da.IndexType = VT_UINT16;
      context_->DrawIndexed(da);
    }
    return test_readback::ReadTexels(device_, context_, colour);
  }
  native_x_renderer::PipelineLibraryCounters Counters() {
    native_x_renderer::PipelineLibraryCounters c;
    RefCntAutoPtr<IRenderDeviceVk>(device_, IID_RenderDeviceVk)->GetPipelineLibraryStatistics(c);
    return c;
  }
  static PipelineStateVkImpl* Impl(IPipelineState* p) { return static_cast<PipelineStateVkImpl*>(p); }

  Uint32 threads_ = 1;
  bool library_ = false;
  VkPhysicalDeviceGraphicsPipelineLibraryFeaturesEXT library_features_{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GRAPHICS_PIPELINE_LIBRARY_FEATURES_EXT};
  RenderDeviceVkImpl* impl_ = nullptr;
  RefCntAutoPtr<IShader> vs_, ps_;
};

constexpr uint32_t kDrawn = 0xFF0080FF, kBlack = 0xFF000000;

TEST_F(PipelineAsyncTest, StatusIsCompilingUntilTheCompileRanThenReady) {
  ASSERT_NE(device_->GetShaderCompilationThreadPool(), nullptr);
  EXPECT_EQ(device_->GetDeviceInfo().Features.AsyncShaderCompilation, DEVICE_FEATURE_STATE_ENABLED);
  fsvtest::Gate gate;
  impl_->before_compile_for_testing = [&](IPipelineState*) { gate.Arrive(); };
  auto pso = Make(Describe("async", PSO_CREATE_FLAG_ASYNCHRONOUS));
  ASSERT_TRUE(pso);
  gate.WaitForArrivals(1);
  EXPECT_EQ(pso->GetStatus(false), PIPELINE_STATE_STATUS_COMPILING);
  const auto while_compiling = Draw(pso);
  EXPECT_EQ(while_compiling[kSize * 4 + 1], kBlack) << "a draw with a pipeline still compiling draws nothing";
  gate.Open();
  EXPECT_EQ(pso->GetStatus(true), PIPELINE_STATE_STATUS_READY);
  const auto ready = Draw(pso);
  EXPECT_EQ(ready[kSize * 4 + 1], kDrawn);
  EXPECT_EQ(ready[kSize * 4 + 6], kBlack);

  // Without the flag the creation compiles at once.
  auto now = Make(Describe("at once", PSO_CREATE_FLAG_NONE));
  EXPECT_EQ(now->GetStatus(false), PIPELINE_STATE_STATUS_READY);
}

TEST_F(PipelineAsyncTest, DestroyedWhileQueuedIsTakenOutWithoutWaitingAndWhileRunningIsWaitedFor) {
  IThreadPool* pool = device_->GetShaderCompilationThreadPool();
  ASSERT_NE(pool, nullptr);
  fsvtest::Gate gate;
  impl_->before_compile_for_testing = [&](IPipelineState*) { gate.Arrive(); };
  auto running = Make(Describe("running", PSO_CREATE_FLAG_ASYNCHRONOUS));
  gate.WaitForArrivals(1);  // the one thread is busy with it now
  auto queued = Make(Describe("queued", PSO_CREATE_FLAG_ASYNCHRONOUS));
  ASSERT_TRUE(running && queued);
  EXPECT_EQ(pool->GetQueueSize(), 1u);
  RefCntAutoPtr<IAsyncTask> queued_task(Impl(queued)->pending_task());
  ASSERT_TRUE(queued_task);
  queued = nullptr;  // returns while the thread is still held at the gate
  EXPECT_EQ(pool->GetQueueSize(), 0u);
  EXPECT_EQ(queued_task->GetStatus(), ASYNC_TASK_STATUS_CANCELLED);

  RefCntAutoPtr<IAsyncTask> running_task(Impl(running)->pending_task());
  ASSERT_TRUE(running_task);
  EXPECT_EQ(running_task->GetStatus(), ASYNC_TASK_STATUS_RUNNING);
  std::thread destroyer([&] { running = nullptr; });
  gate.Open();
  destroyer.join();
  EXPECT_TRUE(running_task->IsFinished()) << "the destruction waited for the compile";
  pool->WaitForAllTasks();
}

class PipelineLibraryTest : public PipelineAsyncTest {
 protected:
  PipelineLibraryTest() {
    library_ = true;
    threads_ = 2;
  }
};

TEST_F(PipelineLibraryTest, LinkedPipelinesDrawTheSamePixelsAsWholeOnesBeforeAndAfterTheSwap) {
  ASSERT_TRUE(impl_->pipeline_library_enabled());
  fsvtest::Gate whole_compiles;
  impl_->before_compile_for_testing = [&](IPipelineState* p) {
    // Only the whole compiles behind linked pipelines wait (the first
    // compile of a linked pipeline is what links it).
    if (Impl(p)->linked()) whole_compiles.Arrive();
  };
  const PSO_CREATE_FLAGS link = PSO_CREATE_FLAG_ASYNCHRONOUS | PSO_CREATE_FLAG_LINK_FROM_PARTS;
  auto less_ci = Describe("less", link);
  auto greater_ci = Describe("greater", link);
  greater_ci.GraphicsPipeline.DepthStencilDesc.DepthFunc = COMPARISON_FUNC_GREATER;
  greater_ci.GraphicsPipeline.RasterizerDesc.CullMode = CULL_MODE_BACK;
  greater_ci.GraphicsPipeline.RasterizerDesc.DepthBias = 1;
  auto less = Make(less_ci), greater = Make(greater_ci);
  ASSERT_TRUE(less && greater);
  ASSERT_EQ(less->GetStatus(true), PIPELINE_STATE_STATUS_READY);
  ASSERT_EQ(greater->GetStatus(true), PIPELINE_STATE_STATUS_READY);
  EXPECT_TRUE(Impl(less)->linked() && Impl(greater)->linked());
  auto c = Counters();
  EXPECT_EQ(c.parts_made, 4u);
  EXPECT_EQ(c.parts_reused, 4u) << "depth compare, cull mode and depth bias are dynamic: all four parts shared";
  EXPECT_EQ(c.linked, 2u);

  auto whole_less_ci = Describe("whole less", PSO_CREATE_FLAG_NONE);
  auto whole_greater_ci = greater_ci;
  whole_greater_ci.PSODesc.Name = "whole greater";
  whole_greater_ci.Flags = PSO_CREATE_FLAG_NONE;
  auto whole_less = Make(whole_less_ci), whole_greater = Make(whole_greater_ci);
  const auto expected_less = Draw(whole_less), expected_greater = Draw(whole_greater);
  EXPECT_EQ(expected_less[kSize * 4 + 1], kDrawn);
  EXPECT_EQ(expected_greater[kSize * 4 + 1], kBlack) << "0.25 is not greater than 0.5";

  EXPECT_EQ(Draw(less), expected_less) << "linked";
  EXPECT_EQ(Draw(greater), expected_greater) << "linked";
  EXPECT_EQ(Counters().replaced, 0u);

  whole_compiles.Open();
  device_->GetShaderCompilationThreadPool()->WaitForAllTasks();
  EXPECT_EQ(Draw(less), expected_less) << "swapped";
  EXPECT_EQ(Draw(greater), expected_greater) << "swapped";
  EXPECT_FALSE(Impl(less)->linked());
  EXPECT_FALSE(Impl(greater)->linked());
  EXPECT_EQ(Counters().replaced, 2u);
}

// Two squares drawn as one strip restarted at the all-ones index, back faces
// culled: a strip that went on through the reset index would turn the second
// square's winding and cull it. The linked pipeline, the whole one swapped in
// behind it and a pipeline made whole at once all restart.
TEST_F(PipelineLibraryTest, StripsRestartAtTheResetIndexInEveryFormOfThePipeline) {
  constexpr const char* kStrip = R"(#version 450
void main() {
  // Vertices 0-3 the top left square, 4-7 the bottom right one, each as a
  // strip: top left, top right, bottom left, bottom right.
  int square = gl_VertexIndex / 4, corner = gl_VertexIndex % 4;
  gl_Position = vec4(-1.0 + float(square) + float(corner % 2), -1.0 + float(square) + float(corner / 2), 0.25, 1);
}
)";
  auto strip_vs = test_glsl::MakeShader(device_, SHADER_TYPE_VERTEX, test_glsl::Compile(EShLangVertex, kStrip), "strip VS");
  ASSERT_TRUE(strip_vs);
  fsvtest::Gate whole_compiles;
  impl_->before_compile_for_testing = [&](IPipelineState* p) {
    if (Impl(p)->linked()) whole_compiles.Arrive();
  };
  auto describe = [&](const char* name, PSO_CREATE_FLAGS flags) {
    auto ci = Describe(name, flags);
    ci.pVS = strip_vs;
    ci.GraphicsPipeline.PrimitiveTopology = PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    ci.GraphicsPipeline.RasterizerDesc.CullMode = CULL_MODE_BACK;
    ci.GraphicsPipeline.RasterizerDesc.FrontCounterClockwise = false;
    return ci;
  };
  auto linked = Make(describe("strip linked", PSO_CREATE_FLAG_ASYNCHRONOUS | PSO_CREATE_FLAG_LINK_FROM_PARTS));
  auto whole = Make(describe("strip whole", PSO_CREATE_FLAG_NONE));
  ASSERT_TRUE(linked && whole);
  ASSERT_EQ(linked->GetStatus(true), PIPELINE_STATE_STATUS_READY);
  ASSERT_TRUE(Impl(linked)->linked());
  std::vector<uint32_t> expected(kSize * kSize, kBlack);
  for (Uint32 y = 0; y < kSize; ++y)
    for (Uint32 x = 0; x < kSize; ++x)
      if ((x < kSize / 2) == (y < kSize / 2)) expected[y * kSize + x] = kDrawn;
  const std::vector<Uint16> indices = {0, 1, 2, 3, 0xFFFF, 4, 5, 6, 7};
  EXPECT_EQ(Draw(whole, indices), expected) << "made whole at once";
  EXPECT_EQ(Draw(linked, indices), expected) << "linked";
  whole_compiles.Open();
  device_->GetShaderCompilationThreadPool()->WaitForAllTasks();
  EXPECT_EQ(Draw(linked, indices), expected) << "the whole pipeline swapped in";
  EXPECT_FALSE(Impl(linked)->linked());
}

// A pipeline keeps the shaders it is made from until it is built: shaders
// released while the compile waits on the pool, with a layout of the
// pipeline's own (whose stages use the shaders' modules), leave a pipeline
// that draws, without a validation message; so does a linked pipeline whose
// whole compile is still to come.
TEST_F(PipelineLibraryTest, ShadersReleasedWhileTheirPipelinesCompileStayUntilTheyAreBuilt) {
  fsvtest::Gate compiles;
  impl_->before_compile_for_testing = [&](IPipelineState*) { compiles.Arrive(); };
  auto pso = Make(Describe("async own layout", PSO_CREATE_FLAG_ASYNCHRONOUS));
  ASSERT_TRUE(pso);
  compiles.WaitForArrivals(1);
  vs_ = nullptr;
  ps_ = nullptr;
  compiles.Open();
  ASSERT_EQ(pso->GetStatus(true), PIPELINE_STATE_STATUS_READY);
  EXPECT_EQ(Draw(pso)[kSize * 4 + 1], kDrawn);

  // The shaders again; released once the pipeline is linked, before the
  // whole compile behind it ran.
  vs_ = test_glsl::MakeShader(device_, SHADER_TYPE_VERTEX, test_glsl::Compile(EShLangVertex, kVertex), "VS");
  ps_ = test_glsl::MakeShader(device_, SHADER_TYPE_PIXEL, test_glsl::Compile(EShLangFragment, kPixel), "PS");
  fsvtest::Gate whole_compiles;
  impl_->before_compile_for_testing = [&](IPipelineState* p) {
    if (Impl(p)->linked()) whole_compiles.Arrive();
  };
  auto linked = Make(Describe("linked own layout", PSO_CREATE_FLAG_ASYNCHRONOUS | PSO_CREATE_FLAG_LINK_FROM_PARTS));
  ASSERT_TRUE(linked);
  ASSERT_EQ(linked->GetStatus(true), PIPELINE_STATE_STATUS_READY);
  ASSERT_TRUE(Impl(linked)->linked());
  vs_ = nullptr;
  ps_ = nullptr;
  whole_compiles.Open();
  device_->GetShaderCompilationThreadPool()->WaitForAllTasks();
  EXPECT_EQ(Draw(linked)[kSize * 4 + 1], kDrawn);
  EXPECT_FALSE(Impl(linked)->linked()) << "the whole pipeline was built and swapped in";
}

TEST_F(PipelineLibraryTest, PipelinesThatCannotBeLinkedAreMadeWholeAndCounted) {
  const PSO_CREATE_FLAGS link = PSO_CREATE_FLAG_LINK_FROM_PARTS;
  LayoutElement element(0, 0, 2, VT_FLOAT32, false);
  struct Case {
    const char* what;
    std::function<void(GraphicsPipelineStateCreateInfo&)> change;
    bool linked;
  } cases[] = {
      {"linkable", [](auto&) {}, true},
      {"without a pixel shader", [](auto& ci) { ci.pPS = nullptr; }, true},
      {"scissor off", [](auto& ci) { ci.GraphicsPipeline.RasterizerDesc.ScissorEnable = false; }, false},
      {"a vertex input layout",
       [&](auto& ci) {
         ci.GraphicsPipeline.InputLayout.LayoutElements = &element;
         ci.GraphicsPipeline.InputLayout.NumElements = 1;
       },
       false},
  };
  for (const Case& c : cases) {
    auto ci = Describe(c.what, link);
    c.change(ci);
    const auto before = Counters();
    auto pso = Make(ci);
    ASSERT_TRUE(pso) << c.what;
    EXPECT_EQ(pso->GetStatus(true), PIPELINE_STATE_STATUS_READY) << c.what;
    EXPECT_EQ(Impl(pso)->linked(), c.linked) << c.what;
    const auto after = Counters();
    EXPECT_EQ(after.linked - before.linked, c.linked ? 1u : 0u) << c.what;
    EXPECT_EQ(after.whole_for_want_of_parts - before.whole_for_want_of_parts, c.linked ? 0u : 1u) << c.what;
  }
  device_->GetShaderCompilationThreadPool()->WaitForAllTasks();
}

// Parts that depend on the layout (pre-rasterization and fragment shader) are
// shared only between pipelines whose layouts are the same one: a signature
// made after another was destroyed (perhaps at its address) and a layout of
// the pipeline's own with other resources each get parts of their own, while
// the layout-free parts (vertex input, output interface) are still shared.
TEST_F(PipelineLibraryTest, LayoutPartsAreSharedOnlyBetweenPipelinesOfTheSameLayout) {
  const PSO_CREATE_FLAGS link = PSO_CREATE_FLAG_LINK_FROM_PARTS;
  auto make_signature = [&] {
    PipelineResourceDesc resource;
    resource.ShaderStages = SHADER_TYPE_PIXEL;
    resource.Name = "Unused";
    resource.ResourceType = SHADER_RESOURCE_TYPE_CONSTANT_BUFFER;
    resource.VarType = SHADER_RESOURCE_VARIABLE_TYPE_STATIC;
    PipelineResourceSignatureDesc sd;
    sd.Name = "signature";
    sd.Resources = &resource;
    sd.NumResources = 1;
    RefCntAutoPtr<IPipelineResourceSignature> signature;
    device_->CreatePipelineResourceSignature(sd, &signature);
    EXPECT_TRUE(signature);
    return signature;
  };
  auto linked_on = [&](IPipelineResourceSignature* signature, IShader* ps, const char* name) {
    auto ci = Describe(name, link);
    IPipelineResourceSignature* list[1] = {signature};
    if (signature) {
      ci.ppResourceSignatures = list;
      ci.ResourceSignaturesCount = 1;
    }
    if (ps) ci.pPS = ps;
    const auto before = Counters();
    auto pso = Make(ci);
    EXPECT_EQ(pso->GetStatus(true), PIPELINE_STATE_STATUS_READY) << name;
    EXPECT_TRUE(Impl(pso)->linked()) << name;
    const auto after = Counters();
    return std::make_pair(after.parts_made - before.parts_made, after.parts_reused - before.parts_reused);
  };
  using Made = std::pair<uint32_t, uint32_t>;  // parts made, parts reused
  {
    auto first = make_signature();
    EXPECT_EQ(linked_on(first, nullptr, "first signature"), Made(4, 0));
    EXPECT_EQ(linked_on(first, nullptr, "first signature again"), Made(0, 4));
  }
  device_->GetShaderCompilationThreadPool()->WaitForAllTasks();
  auto second = make_signature();
  EXPECT_EQ(linked_on(second, nullptr, "a later signature"), Made(2, 2));

  // Own layouts: the same shaders share every part; a pixel shader reading a
  // uniform block makes another layout, so even the vertex shader's part
  // (whose key holds the same vertex words) is made again.
  constexpr const char* kBlockPixel = R"(#version 450
layout(set = 0, binding = 0) uniform Colour { vec4 colour; };
layout(location = 0) out vec4 o;
void main() { o = colour; }
)";
  auto block_ps =
      test_glsl::MakeShader(device_, SHADER_TYPE_PIXEL, test_glsl::Compile(EShLangFragment, kBlockPixel), "block PS");
  ASSERT_TRUE(block_ps);
  EXPECT_EQ(linked_on(nullptr, nullptr, "own layout"), Made(2, 2));
  EXPECT_EQ(linked_on(nullptr, nullptr, "own layout again"), Made(0, 4));
  EXPECT_EQ(linked_on(nullptr, block_ps, "own layout with a block"), Made(2, 2));
  device_->GetShaderCompilationThreadPool()->WaitForAllTasks();
}

TEST_F(PipelineAsyncTest, WithoutTheLibraryOnTheDeviceTheFlagMakesWholePipelines) {
  auto pso = Make(Describe("wanted parts", PSO_CREATE_FLAG_LINK_FROM_PARTS));
  ASSERT_TRUE(pso);
  EXPECT_FALSE(Impl(pso)->linked());
  EXPECT_EQ(Counters().whole_for_want_of_parts, 1u);
  EXPECT_EQ(Draw(pso)[kSize * 4 + 1], kDrawn);
}

}  // namespace
