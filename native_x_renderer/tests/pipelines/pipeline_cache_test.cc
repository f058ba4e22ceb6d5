// The pipeline cache on lavapipe: pipelines on the shared signature and with
// layouts of their own, their variables by place or translator name, keys
// whose creation failed, the settings, and the description made from a key.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "Diligent/Vulkan.h"
#include "glsl/compile_glsl.h"
#include "pipelines/pipeline_cache.h"
#include "rex/cvar.h"
#include "rex/logging.h"
#include "vulkan_test/vulkan_test.h"

namespace native_x_renderer {
namespace {

using namespace Diligent;

constexpr const char* kVertex = R"(#version 450
layout(set = 0, binding = 0) uniform XeFloatConstants { vec4 c[4]; };
void main() { gl_Position = c[0] + vec4(float(gl_VertexIndex)); }
)";

// A pixel shader with one texture and one sampler under the given names.
std::string Pixel(const char* texture, const char* sampler) {
  return std::string("#version 450\n") + "layout(set = 0, binding = 1) uniform texture2D " + texture + ";\n" +
         "layout(set = 0, binding = 2) uniform sampler " + sampler + ";\n" +
         "layout(location = 0) out vec4 color;\n"
         "void main() { color = texture(sampler2D(" + texture + ", " + sampler + "), vec2(0.5)); }\n";
}

class PipelineCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rex::RegisterLogCategory("core");
    rex::log::BeginCapture();
    ASSERT_TRUE(vulkan_test::UseValidatedLavapipe());
    EngineVkCreateInfo ci;
    IDeviceContext* ctx = nullptr;
    GetEngineFactoryVk()->CreateDeviceAndContextsVk(ci, &device_, &ctx);
    context_.Attach(ctx);
    ASSERT_TRUE(device_ && context_);
    vs_ = Make(SHADER_TYPE_VERTEX, kVertex);
    ps_ = Make(SHADER_TYPE_PIXEL, Pixel("xe_ps_t0", "xe_ps_s0").c_str());
    own_ps_ = Make(SHADER_TYPE_PIXEL, Pixel("xe_texture0_2d_u", "xe_sampler0_llp_a0").c_str());
    vs_entry_ = {0x1111, 4, {}, {}, {"XeFloatConstants"}};
    ps_entry_ = {0x2222, 0, {0}, {0}, {"xe_ps_t0", "xe_ps_s0"}};
    // Texture fetch 0, 2D, unsigned; sampler fetch 0 with linear, linear, point, aniso 0.
    own_ps_entry_ = {0x3333, 2, {0}, {(1u << 5) | (1u << 7)}, {"xe_texture0_2d_u", "xe_sampler0_llp_a0"}};
  }
  void TearDown() override {
    rex::cvar::SetFlagByName("native_x_renderer_resource_signature", "true");
    rex::cvar::SetFlagByName("native_x_renderer_binding_cache", "true");
    rex::log::EndCapture();
  }
  RefCntAutoPtr<IShader> Make(SHADER_TYPE type, const char* source) {
    const auto words = CompileGlsl(type == SHADER_TYPE_VERTEX ? kGlslVertex : kGlslFragment, source, "test");
    EXPECT_FALSE(words.empty());
    ShaderCreateInfo ci;
    ci.ByteCode = words.data();
    ci.ByteCodeSize = words.size() * 4;
    ci.Desc.ShaderType = type;
    RefCntAutoPtr<IShader> shader;
    device_->CreateShader(ci, &shader);
    EXPECT_TRUE(shader);
    return shader;
  }
  PipelineKey Key(IShader* vs, IShader* ps, uint8_t topology = PRIMITIVE_TOPOLOGY_TRIANGLE_LIST) {
    PipelineKey key;
    key.vertex_shader = reinterpret_cast<uintptr_t>(vs);
    key.pixel_shader = reinterpret_cast<uintptr_t>(ps);
    key.color_formats[0] = TEX_FORMAT_RGBA8_UNORM;
    key.color_target_count = 1;
    key.sample_count = 1;
    key.topology = topology;
    key.cull_mode = CULL_MODE_NONE;
    key.blend[0][7] = COLOR_MASK_ALL;
    return key;
  }
  bool WaitReady(PipelineCache& cache, PipelineCache::Pipeline* p) {
    for (int i = 0; i < 5000; ++i) {
      if (cache.Ready(p)) return true;
      if (p->failed) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  RefCntAutoPtr<IRenderDevice> device_;
  RefCntAutoPtr<IDeviceContext> context_;
  RefCntAutoPtr<IShader> vs_, ps_, own_ps_;
  PipelineShader vs_entry_, ps_entry_, own_ps_entry_;
};

TEST_F(PipelineCacheTest, PipelinesOnTheSharedSignature) {
  PipelineCache cache;
  cache.Initialize(device_, {}, false);
  ASSERT_NE(cache.signature(), nullptr);
  EXPECT_TRUE(rex::log::CapturedContains(
      "game pipelines: one resource signature, 32 textures and 16 samplers per pixel shader, 8 and 8 per vertex "
      "shader (D131)"));
  bool created = false;
  PipelineCache::Pipeline* p = cache.Get(Key(vs_, ps_), &vs_entry_, &ps_entry_, &created, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(created);
  EXPECT_EQ(p->name, "RizoreZAzazided draw pipeline 1");
  EXPECT_TRUE(p->on_signature);
  EXPECT_TRUE(p->uses_binding_sets);
  EXPECT_EQ(p->vertex_float_constants->GetDesc().Size, 64u);
  EXPECT_EQ(p->pixel_float_constants->GetDesc().Size, 16u);
  ASSERT_TRUE(WaitReady(cache, p));
  ASSERT_TRUE(p->binding);
  ASSERT_EQ(p->texture_variables[1].size(), 1u);
  EXPECT_NE(p->texture_variables[1][0], nullptr);
  EXPECT_NE(p->sampler_variables[1][0], nullptr);
  EXPECT_NE(p->texture_indices[1][0], ~0u);
  EXPECT_EQ(p->bound_textures[1].size(), 1u);
  EXPECT_EQ(cache.Get(Key(vs_, ps_), &vs_entry_, &ps_entry_, &created, 0), p);
  EXPECT_FALSE(created);
  // A key without a pixel shader fits when its vertex shader does.
  PipelineCache::Pipeline* vertex_only = cache.Get(Key(vs_, nullptr), &vs_entry_, nullptr, &created, 0);
  ASSERT_NE(vertex_only, nullptr);
  EXPECT_TRUE(vertex_only->on_signature);
  EXPECT_EQ(vertex_only->pixel_float_constants->GetDesc().Size, 16u);
  const PipelineCache::Statistics s = cache.TakeStatistics();
  EXPECT_EQ(s.pipelines, 2u);
  EXPECT_EQ(s.on_signature, 2u);
  EXPECT_EQ(s.own_layout, 0u);
  EXPECT_EQ(s.created, 2u);
  EXPECT_EQ(cache.TakeStatistics().created, 0u);
  // A specialized variant shares the signature.
  EXPECT_TRUE(cache.MakeVariant(Key(vs_, ps_), ps_));
  EXPECT_EQ(cache.TakeStatistics().variants, 1u);
}

TEST_F(PipelineCacheTest, OwnLayoutsAreCountedAndWarnedOnce) {
  PipelineCache cache;
  cache.Initialize(device_, {}, false);
  PipelineCache::Pipeline* a = cache.Get(Key(vs_, own_ps_), &vs_entry_, &own_ps_entry_, nullptr, 0);
  PipelineCache::Pipeline* b =
      cache.Get(Key(vs_, own_ps_, PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP), &vs_entry_, &own_ps_entry_, nullptr, 0);
  PipelineCache::Pipeline* motion =
      cache.Get(Key(vs_, nullptr, PRIMITIVE_TOPOLOGY_LINE_LIST), &vs_entry_, nullptr, nullptr, 1);
  ASSERT_TRUE(a && b && motion);
  EXPECT_FALSE(a->on_signature);
  EXPECT_FALSE(motion->on_signature);
  EXPECT_FALSE(motion->uses_binding_sets);
  EXPECT_EQ(motion->name, "RizoreZAzazided motion pipeline 3");
  EXPECT_TRUE(motion->last_vertex_float_constants);
  int warnings = 0;
  for (const std::string& line : rex::log::CapturedLines())
    if (line.find("has a layout of its own") != std::string::npos) ++warnings;
  EXPECT_EQ(warnings, 1);
  EXPECT_TRUE(rex::log::CapturedContains(
      "RizoreZAzazided draw pipeline 1 has a layout of its own: VS 0000000000001111 or PS 0000000000003333"));
  EXPECT_EQ(cache.TakeStatistics().own_layout, 2u);  // motion pipelines are not counted
  ASSERT_TRUE(WaitReady(cache, a));
  ASSERT_EQ(a->texture_variables[1].size(), 1u);
  EXPECT_NE(a->texture_variables[1][0], nullptr);  // found by the translator's name
  EXPECT_NE(a->sampler_variables[1][0], nullptr);
  // No variant without the shared layout.
  EXPECT_FALSE(cache.MakeVariant(Key(vs_, own_ps_), own_ps_));
}

TEST_F(PipelineCacheTest, FailedKeysStayFailedAndStillCountInNames) {
  PipelineCache cache;
  cache.Initialize(device_, {}, false);
  PipelineKey broken = Key(nullptr, ps_);
  EXPECT_EQ(cache.Get(broken, &vs_entry_, &ps_entry_, nullptr, 0), nullptr);
  EXPECT_TRUE(rex::log::CapturedContains(
      "could not create RizoreZAzazided draw pipeline 1 (VS 0000000000001111, PS 0000000000002222)"));
  const size_t lines = rex::log::CapturedLines().size();
  bool created = true;
  EXPECT_EQ(cache.Get(broken, &vs_entry_, &ps_entry_, &created, 0), nullptr);
  EXPECT_FALSE(created);
  EXPECT_EQ(rex::log::CapturedLines().size(), lines);
  cache.Get(Key(vs_, ps_), &vs_entry_, &ps_entry_, nullptr, 0);
  PipelineCache::Pipeline* third = cache.Get(Key(vs_, nullptr), &vs_entry_, nullptr, nullptr, 0);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->name, "RizoreZAzazided draw pipeline 3");
  EXPECT_EQ(cache.TakeStatistics().pipelines, 3u);
}

TEST_F(PipelineCacheTest, SettingsOff) {
  rex::cvar::SetFlagByName("native_x_renderer_resource_signature", "false");
  rex::cvar::SetFlagByName("native_x_renderer_binding_cache", "false");
  EXPECT_FALSE(ResourceSignatureEnabled());
  PipelineCache cache;
  cache.Initialize(device_, {}, true);
  EXPECT_EQ(cache.signature(), nullptr);
  EXPECT_TRUE(rex::log::CapturedLines().empty());
  PipelineCache::Pipeline* p = cache.Get(Key(vs_, ps_), &vs_entry_, &ps_entry_, nullptr, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->on_signature);
  EXPECT_FALSE(p->uses_binding_sets);
  EXPECT_FALSE(cache.MakeVariant(Key(vs_, ps_), ps_));
  GraphicsPipelineStateCreateInfo info;
  EXPECT_FALSE(cache.Describe(Key(vs_, ps_), nullptr, &vs_entry_, &ps_entry_, false, "x", info));
  EXPECT_EQ(uint32_t(info.Flags), 9u);  // never linked from parts without the signature
  EXPECT_EQ(info.PSODesc.ResourceLayout.DefaultVariableType, SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC);
  EXPECT_EQ(cache.TakeStatistics().own_layout, 0u);  // counted only while a signature exists
}

TEST_F(PipelineCacheTest, DescriptionFromTheKey) {
  PipelineCache cache;
  cache.Initialize(device_, {}, true);
  PipelineKey key = Key(vs_, ps_);
  key.wireframe = 2;
  key.cull_mode = CULL_MODE_BACK;
  key.front_counter_clockwise = 1;
  key.depth_test = 1;
  key.depth_function = COMPARISON_FUNC_GREATER_EQUAL;
  key.front_stencil[2] = STENCIL_OP_REPLACE;  // stencil test off: not copied
  key.blend[0][0] = 0;
  key.blend[0][1] = BLEND_FACTOR_SRC_ALPHA;  // blend off: not copied
  key.blend[1][0] = 1;
  key.blend[1][1] = BLEND_FACTOR_SRC_ALPHA;
  key.blend[1][7] = 3;
  key.depth_bias = -7;
  GraphicsPipelineStateCreateInfo info;
  EXPECT_TRUE(cache.Describe(key, nullptr, &vs_entry_, &ps_entry_, false, "name", info));
  EXPECT_EQ(uint32_t(info.Flags), 9u | kPsoCreateFlagLinkFromParts);
  EXPECT_EQ(info.ResourceSignaturesCount, 1u);
  const GraphicsPipelineDesc& g = info.GraphicsPipeline;
  EXPECT_EQ(g.RasterizerDesc.FillMode, FILL_MODE_WIREFRAME);
  EXPECT_EQ(g.RasterizerDesc.CullMode, CULL_MODE_BACK);
  EXPECT_TRUE(g.RasterizerDesc.FrontCounterClockwise);
  EXPECT_TRUE(g.RasterizerDesc.ScissorEnable);
  EXPECT_EQ(g.RasterizerDesc.DepthBias, -7);
  EXPECT_EQ(g.DepthStencilDesc.DepthFunc, COMPARISON_FUNC_GREATER_EQUAL);
  EXPECT_EQ(g.DepthStencilDesc.FrontFace.StencilPassOp, STENCIL_OP_KEEP);
  EXPECT_EQ(g.BlendDesc.RenderTargets[0].SrcBlend, BLEND_FACTOR_ONE);
  EXPECT_EQ(g.BlendDesc.RenderTargets[1].SrcBlend, BLEND_FACTOR_SRC_ALPHA);
  EXPECT_EQ(g.BlendDesc.RenderTargets[1].RenderTargetWriteMask, 3);
  EXPECT_TRUE(g.BlendDesc.IndependentBlendEnable);
  // A motion pipeline keeps its own layout with the motion buffers static.
  EXPECT_FALSE(cache.Describe(key, nullptr, &vs_entry_, nullptr, true, "motion", info));
  ASSERT_EQ(info.PSODesc.ResourceLayout.NumVariables, 7u);
  EXPECT_STREQ(info.PSODesc.ResourceLayout.Variables[5].Name, "XeFloatConstantsPrevious");
  EXPECT_EQ(uint32_t(info.Flags), 9u);
}

}  // namespace
}  // namespace native_x_renderer
