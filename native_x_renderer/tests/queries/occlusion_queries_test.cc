// Occlusion queries on lavapipe: a host query around real draws, its result
// divided by the render scale's area and filed under the guest's address,
// results taken in the order the queries ended, the frame's budget, and
// answers to the command processor.
#include "queries/occlusion_queries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>

#include "fsv/glsl.h"
#include "rex/logging.h"
#include "vulkan_test/vulkan_test.h"

namespace {

using namespace Diligent;
using native_x_renderer::OcclusionQueries;

// One triangle over the whole viewport: the samples are the viewport's area.
constexpr const char* kVertex = R"(#version 450
void main() {
  vec2 p = vec2((gl_VertexIndex & 1) * 4.0 - 1.0, (gl_VertexIndex >> 1) * 4.0 - 1.0);
  gl_Position = vec4(p, 0.0, 1.0);
}
)";
constexpr const char* kPixel = R"(#version 450
layout(location = 0) out vec4 colour;
void main() { colour = vec4(1.0, 0.5, 0.0, 1.0); }
)";

class OcclusionQueriesTest : public vulkan_test::VulkanTest {
 protected:
  void Configure(EngineVkCreateInfo& ci) override { ci.Features.OcclusionQueries = DEVICE_FEATURE_STATE_OPTIONAL; }
  void SetUp() override {
    VulkanTest::SetUp();
    ASSERT_TRUE(device_);
    rex::RegisterLogCategory("core");
    ASSERT_TRUE(queries_->Initialize(device_));
    TextureDesc td;
    td.Name = "occlusion target";
    td.Type = RESOURCE_DIM_TEX_2D;
    td.Width = td.Height = 1024;
    td.Format = TEX_FORMAT_RGBA8_UNORM;
    td.BindFlags = BIND_RENDER_TARGET;
    device_->CreateTexture(td, nullptr, &target_);
    ASSERT_TRUE(target_);
    auto shader = [&](SHADER_TYPE type, fsv::GlslStage stage, const char* source) {
      const std::vector<uint32_t> spirv = fsv::CompileGlsl(stage, source);
      EXPECT_FALSE(spirv.empty());
      ShaderCreateInfo ci;
      ci.ByteCode = spirv.data();
      ci.ByteCodeSize = spirv.size() * 4;
      ci.Desc.ShaderType = type;
      ci.Desc.Name = "occlusion test";
      RefCntAutoPtr<IShader> s;
      device_->CreateShader(ci, &s);
      return s;
    };
    auto vs = shader(SHADER_TYPE_VERTEX, fsv::GlslStage::kVertex, kVertex);
    auto ps = shader(SHADER_TYPE_PIXEL, fsv::GlslStage::kFragment, kPixel);
    ASSERT_TRUE(vs && ps);
    GraphicsPipelineStateCreateInfo ci;
    ci.PSODesc.Name = "occlusion quad";
    ci.pVS = vs;
    ci.pPS = ps;
    ci.GraphicsPipeline.NumRenderTargets = 1;
    ci.GraphicsPipeline.RTVFormats[0] = TEX_FORMAT_RGBA8_UNORM;
    ci.GraphicsPipeline.RasterizerDesc.CullMode = CULL_MODE_NONE;
    ci.GraphicsPipeline.DepthStencilDesc.DepthEnable = false;
    device_->CreateGraphicsPipelineState(ci, &pipeline_);
    ASSERT_TRUE(pipeline_);
    pipeline_->CreateShaderResourceBinding(&binding_, true);
  }
  void TearDown() override {
    queries_.reset();
    binding_.Release();
    pipeline_.Release();
    target_.Release();
    VulkanTest::TearDown();
  }
  // Draws over a w x h viewport: w * h samples pass.
  void DrawArea(uint32_t w, uint32_t h) {
    ITextureView* rtv = target_->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
    context_->SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context_->SetPipelineState(pipeline_);
    context_->CommitShaderResources(binding_, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    Viewport vp(0, 0, float(w), float(h));
    context_->SetViewports(1, &vp, 1024, 1024);
    Rect scissor(0, 0, 1024, 1024);
    context_->SetScissorRects(1, &scissor, 1024, 1024);
    context_->Draw(DrawAttribs(3));
  }
  // One guest query around a draw of that area.
  void Query(uint32_t address, uint32_t w, uint32_t h, double divisor = 1.0) {
    queries_->divisor = divisor;
    queries_->Begin(context_);
    DrawArea(w, h);
    queries_->End(context_, address);
  }
  void FinishGpu() {
    context_->Flush();
    context_->WaitForIdle();
  }
  std::optional<uint64_t> Answer(uint32_t address) {
    uint64_t samples = 12345;
    if (!OcclusionQueries::Answer(queries_.get(), address, &samples)) return std::nullopt;
    return samples;
  }

  std::unique_ptr<OcclusionQueries> queries_ = std::make_unique<OcclusionQueries>();
  RefCntAutoPtr<ITexture> target_;
  RefCntAutoPtr<IPipelineState> pipeline_;
  RefCntAutoPtr<IShaderResourceBinding> binding_;
};

TEST_F(OcclusionQueriesTest, AQuadOf100By100WithDivisor4Answers2500) {
  // Drawn at a render scale of 2 by 2: a quarter of the host's samples.
  Query(0x1000, 100, 100, 4.0);
  FinishGpu();
  queries_->Collect();
  EXPECT_EQ(Answer(0x1000), 2500u);
}

TEST_F(OcclusionQueriesTest, SamplesAreDividedByTheScalesAreaAndRounded) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    uint32_t w, h;
    double divisor;
    uint64_t filed;
  };
  const Case cases[] = {
      {40, 25, 4.0, 250},  {2, 501, 4.0, 251} /* 250.5 away from zero */, {3, 1, 4.0, 1},
      {40, 25, 1.0, 1000}, {40, 25, 2.25, 444},
      // A divisor that cannot be one counts as 1.
      {40, 25, std::nan(""), 1000}, {40, 25, inf, 1000}, {40, 25, 0.0, 1000}, {40, 25, -4.0, 1000},
  };
  uint32_t address = 0x2000;
  for (const Case& c : cases) Query(address += 4, c.w, c.h, c.divisor);
  FinishGpu();
  queries_->Collect();
  address = 0x2000;
  for (const Case& c : cases) EXPECT_EQ(Answer(address += 4), c.filed) << c.w << "x" << c.h << " / " << c.divisor;
}

TEST_F(OcclusionQueriesTest, ResultsWaitInTheOrderTheQueriesEnded) {
  Query(0x3000, 10, 10);
  queries_->Collect();  // not submitted yet: nothing has arrived
  EXPECT_EQ(Answer(0x3000), 0u) << "no result yet: the host answers 0 samples";
  EXPECT_EQ(queries_->pending_count(), 1u);
  FinishGpu();
  Query(0x3000, 20, 10);  // behind it, not submitted
  queries_->Collect();
  EXPECT_EQ(Answer(0x3000), 100u);
  EXPECT_EQ(queries_->pending_count(), 1u);
  FinishGpu();
  queries_->Collect();
  EXPECT_EQ(Answer(0x3000), 200u) << "the newest result for the address";
  const OcclusionQueries::Statistics s = queries_->TakeStatistics();
  EXPECT_EQ(s.begun, 2u);
  EXPECT_EQ(s.ended, 2u);
  EXPECT_EQ(s.results_arrived, 2u);
  EXPECT_EQ(s.answered, 2u);
  EXPECT_EQ(s.answered_before_result, 1u);
  EXPECT_EQ(s.most_begun_in_frame, 1u);
  ASSERT_EQ(s.most_samples.size(), 1u);
  EXPECT_EQ(s.most_samples.at(0x3000), 200u);
  EXPECT_EQ(Answer(0x3000), 200u) << "taking the statistics keeps the results";
  EXPECT_EQ(queries_->TakeStatistics().answered, 1u) << "the counters start again";
}

TEST_F(OcclusionQueriesTest, BeginsAndEndsOutOfPair) {
  // An end with no begin changes nothing.
  queries_->End(context_, 0x4000);
  EXPECT_EQ(queries_->pending_count(), 0u);
  // Two begins: the first host query ends unread, the second is filed.
  queries_->Begin(context_);
  DrawArea(5, 5);
  EXPECT_TRUE(queries_->query_open());
  queries_->Begin(context_);
  DrawArea(7, 7);
  queries_->End(context_, 0x4000);
  EXPECT_FALSE(queries_->query_open());
  EXPECT_EQ(queries_->pending_count(), 1u);
  FinishGpu();
  queries_->Collect();
  EXPECT_EQ(Answer(0x4000), 49u);
  const OcclusionQueries::Statistics s = queries_->TakeStatistics();
  EXPECT_EQ(s.begun, 2u);
  EXPECT_EQ(s.ended, 1u);
}

TEST_F(OcclusionQueriesTest, TheFramesBudgetAndTheWaitingLimit) {
  for (uint32_t i = 0; i < OcclusionQueries::kFrameBudget; ++i) {
    queries_->Begin(context_);
    queries_->End(context_, 0x5000 + 4 * i);
  }
  EXPECT_EQ(queries_->pending_count(), OcclusionQueries::kMaxPending) << "the oldest beyond 1024 are dropped";
  queries_->Begin(context_);
  EXPECT_FALSE(queries_->query_open()) << "the 2049th gets no host query";
  queries_->End(context_, 0x6000);
  OcclusionQueries::Statistics s = queries_->TakeStatistics();
  EXPECT_EQ(s.begun, OcclusionQueries::kFrameBudget);
  EXPECT_EQ(s.over_budget, 1u);
  EXPECT_EQ(s.ended, OcclusionQueries::kFrameBudget);
  FinishGpu();
  queries_->Collect();
  EXPECT_EQ(Answer(0x5000), 0u) << "dropped unread: no result for it";
  EXPECT_EQ(Answer(0x5000 + 4 * (OcclusionQueries::kFrameBudget - 1)), 0u) << "nothing drawn inside it";
  queries_->Begin(context_);
  EXPECT_TRUE(queries_->query_open()) << "a new frame, a new budget";
  queries_->End(context_, 0x6000);
  s = queries_->TakeStatistics();
  EXPECT_EQ(s.most_begun_in_frame, OcclusionQueries::kFrameBudget);
  EXPECT_EQ(s.results_arrived, OcclusionQueries::kMaxPending);
}

TEST_F(OcclusionQueriesTest, AQueryOpenAcrossSubmissionsSumsItsPieces) {
  // A guest query spanning two submissions of the context: the host query
  // ends before each and a new one begins after it (the validation layer
  // rejects a query left active at the end of a command buffer), and the
  // guest reads the sum of the pieces.
  queries_->divisor = 4.0;
  queries_->Begin(context_);
  DrawArea(100, 100);
  queries_->Suspend(context_);
  EXPECT_TRUE(queries_->query_open()) << "suspended, still the guest's open query";
  context_->Flush();
  queries_->Resume(context_);
  DrawArea(40, 10);
  queries_->Suspend(context_);
  context_->Flush();
  queries_->Resume(context_);
  DrawArea(20, 20);
  queries_->End(context_, 0x7000);
  EXPECT_FALSE(queries_->query_open());
  // A suspension with no guest query open, and one ended right after its
  // submission, without drawing again.
  queries_->Suspend(context_);
  EXPECT_FALSE(queries_->suspended());
  queries_->Begin(context_);
  DrawArea(8, 8);
  queries_->Suspend(context_);
  context_->Flush();
  queries_->End(context_, 0x7004);
  // A query begun again while suspended drops its pieces unread.
  queries_->Begin(context_);
  DrawArea(30, 30);
  queries_->Suspend(context_);
  context_->Flush();
  queries_->Begin(context_);
  DrawArea(2, 2);
  queries_->End(context_, 0x7008);
  FinishGpu();
  queries_->Collect();
  EXPECT_EQ(Answer(0x7000), (10000u + 400u + 400u) / 4);
  EXPECT_EQ(Answer(0x7004), 64u / 4);
  EXPECT_EQ(Answer(0x7008), 1u);
  EXPECT_EQ(queries_->pending_count(), 0u);
  const OcclusionQueries::Statistics s = queries_->TakeStatistics();
  EXPECT_EQ(s.begun, 4u) << "pieces are not guest queries";
  EXPECT_EQ(s.ended, 3u);
}

class NoOcclusionQueriesTest : public vulkan_test::VulkanTest {};

TEST_F(NoOcclusionQueriesTest, ADeviceWithoutThemLeavesTheFakeCount) {
  ASSERT_TRUE(device_);
  rex::RegisterLogCategory("core");
  rex::log::BeginCapture();
  OcclusionQueries queries;
  EXPECT_FALSE(queries.Initialize(device_));
  EXPECT_TRUE(rex::log::CapturedContains(
      "[native_x_renderer] the device has no occlusion queries: the guest's get the fake sample count"));
  rex::log::EndCapture();
  uint64_t samples = 7;
  EXPECT_FALSE(OcclusionQueries::Answer(nullptr, 0x1000, &samples)) << "no queries object";
  EXPECT_EQ(samples, 7u);
}

}  // namespace
