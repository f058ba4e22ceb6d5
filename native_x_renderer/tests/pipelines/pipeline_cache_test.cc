// The pipeline cache on lavapipe: pipelines on the shared signature and with
// layouts of their own, their variables by place or translator name, keys
// whose creation failed, the settings, and the description made from a key.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "Diligent/Vulkan.h"
#include "glsl/compile_glsl.h"
#include "pipelines/pipeline_cache.h"
#include "rex/cvar.h"
#include "rex/graphics/spirv_shader.h"
#include "rex/logging.h"
#include "ucode_test/ucode_fixture.h"
#include "vulkan_test/readback.h"
#include "vulkan_test/textures.h"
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
    // The guest shaders the pipelines' entries stand for: what the cache reads
    // of them (hash, float constants, texture and sampler bindings) matches
    // the host shaders above.
    vs_entry_ = Analyzed(0x1111, "vs");
    ps_entry_ = Analyzed(0x2222, "ps");
    own_ps_entry_ = Analyzed(0x3333, "own_ps");
  }
  void TearDown() override {
    rex::cvar::SetFlagByName("native_x_renderer_resource_signature", "true");
    rex::cvar::SetFlagByName("native_x_renderer_binding_cache", "true");
    rex::log::EndCapture();
  }
  // An analysed guest shader of the fixture assembler's, by program name;
  // the programs are assembled once for the whole test program.
  static std::unique_ptr<rex::graphics::SpirvShader> Analyzed(uint64_t hash, const std::string& name) {
    static const std::map<std::string, ucode_test::Program> programs = ucode_test::Assemble(R"(
program vs vertex
  alloc position
  exec_end
    add r1, c0, c1
    add r2, c2, c3
    add oPos, r1, r2
program ps pixel
  exec
    tfetch2D r1.xyzw, r0.xy, tf0
  alloc colors
  exec_end
    max oC0, r1, r1
; texture fetch 0, 2D; its sampler linear, linear, point, aniso 0
program own_ps pixel
  exec
    tfetch2D r1.xyzw, r0.xy, tf0 mag=linear min=linear mip=point aniso=0
  alloc colors
  exec_end
    add r2, c0, c1
    mul oC0, r1, r2
)");
    const auto found = programs.find(name);
    EXPECT_NE(found, programs.end()) << name;
    if (found == programs.end()) return nullptr;
    const ucode_test::Program& program = found->second;
    auto shader = std::make_unique<rex::graphics::SpirvShader>(program.type, hash, program.dwords.data(),
                                                               program.dwords.size());
    rex::string::StringBuffer listing;
    EXPECT_TRUE(shader->AnalyzeUcode(listing)) << shader->analysis_error();
    return shader;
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
  std::unique_ptr<rex::graphics::SpirvShader> vs_entry_, ps_entry_, own_ps_entry_;
};

TEST_F(PipelineCacheTest, PipelinesOnTheSharedSignature) {
  PipelineCache cache;
  cache.Initialize(device_, {}, false);
  ASSERT_NE(cache.signature(), nullptr);
  EXPECT_TRUE(rex::log::CapturedContains(
      "game pipelines: one resource signature, 32 textures and 16 samplers per pixel shader, 8 and 8 per vertex "
      "shader (D131)"));
  bool created = false;
  PipelineCache::Pipeline* p = cache.Get(Key(vs_, ps_), vs_entry_.get(), ps_entry_.get(), &created, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(created);
  EXPECT_EQ(p->name, "RizoreZAzazided draw pipeline 1");
  EXPECT_TRUE(p->on_signature);
  EXPECT_TRUE(p->uses_binding_sets);
  EXPECT_EQ(p->vertex_float_constants->GetDesc().Size, 64u);
  EXPECT_EQ(p->pixel_float_constants->GetDesc().Size, 16u);
  ASSERT_TRUE(WaitReady(cache, p));
  ASSERT_TRUE(p->binding);
  // A fetch whose sign the fetch constant decides reads an unsigned and a
  // signed view: two texture places, one sampler.
  ASSERT_EQ(p->texture_variables[1].size(), 2u);
  ASSERT_EQ(p->sampler_variables[1].size(), 1u);
  EXPECT_NE(p->texture_variables[1][0], nullptr);
  EXPECT_NE(p->texture_variables[1][1], nullptr) << "every place is in the signature";
  EXPECT_NE(p->sampler_variables[1][0], nullptr);
  EXPECT_NE(p->texture_indices[1][0], ~0u);
  EXPECT_EQ(p->bound_textures[1].size(), 2u);
  EXPECT_EQ(cache.Get(Key(vs_, ps_), vs_entry_.get(), ps_entry_.get(), &created, 0), p);
  EXPECT_FALSE(created);
  // A key without a pixel shader fits when its vertex shader does.
  PipelineCache::Pipeline* vertex_only = cache.Get(Key(vs_, nullptr), vs_entry_.get(), nullptr, &created, 0);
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
  PipelineCache::Pipeline* a = cache.Get(Key(vs_, own_ps_), vs_entry_.get(), own_ps_entry_.get(), nullptr, 0);
  PipelineCache::Pipeline* b =
      cache.Get(Key(vs_, own_ps_, PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP), vs_entry_.get(), own_ps_entry_.get(), nullptr, 0);
  PipelineCache::Pipeline* motion =
      cache.Get(Key(vs_, nullptr, PRIMITIVE_TOPOLOGY_LINE_LIST), vs_entry_.get(), nullptr, nullptr, 1);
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
  ASSERT_EQ(a->texture_variables[1].size(), 2u);
  EXPECT_NE(a->texture_variables[1][0], nullptr);  // found by the translator's name
  EXPECT_EQ(a->texture_variables[1][1], nullptr) << "the host shader has no signed view";
  EXPECT_EQ(a->texture_indices[1][1], ~0u);
  EXPECT_NE(a->sampler_variables[1][0], nullptr);
  // No variant without the shared layout.
  EXPECT_FALSE(cache.MakeVariant(Key(vs_, own_ps_), own_ps_));
}

TEST_F(PipelineCacheTest, FailedKeysStayFailedAndStillCountInNames) {
  PipelineCache cache;
  cache.Initialize(device_, {}, false);
  PipelineKey broken = Key(nullptr, ps_);
  EXPECT_EQ(cache.Get(broken, vs_entry_.get(), ps_entry_.get(), nullptr, 0), nullptr);
  EXPECT_TRUE(rex::log::CapturedContains(
      "could not create RizoreZAzazided draw pipeline 1 (VS 0000000000001111, PS 0000000000002222)"));
  const size_t lines = rex::log::CapturedLines().size();
  bool created = true;
  EXPECT_EQ(cache.Get(broken, vs_entry_.get(), ps_entry_.get(), &created, 0), nullptr);
  EXPECT_FALSE(created);
  EXPECT_EQ(rex::log::CapturedLines().size(), lines);
  cache.Get(Key(vs_, ps_), vs_entry_.get(), ps_entry_.get(), nullptr, 0);
  PipelineCache::Pipeline* third = cache.Get(Key(vs_, nullptr), vs_entry_.get(), nullptr, nullptr, 0);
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
  PipelineCache::Pipeline* p = cache.Get(Key(vs_, ps_), vs_entry_.get(), ps_entry_.get(), nullptr, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->on_signature);
  EXPECT_FALSE(p->uses_binding_sets);
  EXPECT_FALSE(cache.MakeVariant(Key(vs_, ps_), ps_));
  GraphicsPipelineStateCreateInfo info;
  EXPECT_FALSE(cache.Describe(Key(vs_, ps_), nullptr, false, "x", info));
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
  EXPECT_TRUE(cache.Describe(key, nullptr, false, "name", info));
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
  EXPECT_FALSE(cache.Describe(key, nullptr, true, "motion", info));
  ASSERT_EQ(info.PSODesc.ResourceLayout.NumVariables, 7u);
  EXPECT_STREQ(info.PSODesc.ResourceLayout.Variables[5].Name, "XeFloatConstantsPrevious");
  EXPECT_EQ(uint32_t(info.Flags), 9u);
}

// ---- Binding sets and texture release ----

// A triangle over the whole target that reads its float constants, so that it
// fits the shared signature's vertex stage.
constexpr const char* kCoveringVertex = R"(#version 450
layout(set = 0, binding = 0) uniform XeFloatConstants { vec4 c[1]; };
void main() {
  const vec2 p[3] = vec2[](vec2(-1, -1), vec2(3, -1), vec2(-1, 3));
  gl_Position = vec4(p[gl_VertexIndex], 0, 1) + c[0] * 0.0;
}
)";

class BindingSetTest : public PipelineCacheTest {
 protected:
  void SetUp() override {
    PipelineCacheTest::SetUp();
    covering_vs_ = Make(SHADER_TYPE_VERTEX, kCoveringVertex);
    // Every buffer of the signature is written, as the draw path writes them.
    BufferDesc bd;
    bd.Size = 1024;
    bd.BindFlags = BIND_UNIFORM_BUFFER;
    for (auto* b : {&constants_[0], &constants_[1], &constants_[2], &constants_[3]}) {
      device_->CreateBuffer(bd, nullptr, b);
      ASSERT_TRUE(*b);
    }
    BufferDesc md;
    md.Size = 4096;
    md.BindFlags = BIND_SHADER_RESOURCE;
    md.Mode = BUFFER_MODE_RAW;
    device_->CreateBuffer(md, nullptr, &memory_);
    ASSERT_TRUE(memory_);
    PipelineCache::SharedResources shared;
    shared.shared_memory = memory_->GetDefaultView(BUFFER_VIEW_SHADER_RESOURCE);
    shared.system_constants = constants_[0];
    shared.bool_loop_constants = constants_[1];
    shared.fetch_constants = constants_[2];
    shared.motion_constants = constants_[3];
    cache_.Initialize(device_, shared, false);
    SamplerDesc sd;
    device_->CreateSampler(sd, &sampler_);
    ASSERT_TRUE(sampler_);
  }
  // A ready draw pipeline sampling one texture, on the shared signature.
  PipelineCache::Pipeline* Ready(uint8_t topology = PRIMITIVE_TOPOLOGY_TRIANGLE_LIST) {
    PipelineCache::Pipeline* p = cache_.Get(Key(covering_vs_, ps_, topology), vs_entry_.get(), ps_entry_.get(), nullptr, 0);
    EXPECT_TRUE(p && WaitReady(cache_, p));
    return p;
  }
  // A 1x1 texture of one colour, RGBA8 (4 bytes).
  RefCntAutoPtr<ITexture> Solid(uint32_t rgba) {
    auto t = vulkan_test::MakeTexture(device_, 1, 1, &rgba);
    EXPECT_TRUE(t);
    return t;
  }
  static IDeviceObject* View(ITexture* t) { return t->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE); }
  // The object list of the pipeline's pixel shader: its texture's unsigned
  // and signed views (the host shader reads the first), then its sampler.
  std::vector<IDeviceObject*> List(ITexture* t) { return {t ? View(t) : nullptr, nullptr, sampler_}; }
  // The pixel the pipeline draws with the set's binding.
  void Draw(PipelineCache::Pipeline* p, PipelineCache::BindingSet* set, uint32_t* pixel) {
    *pixel = 0;
    RefCntAutoPtr<ITexture> target = vulkan_test::MakeTexture(device_, 2, 2, nullptr, BIND_RENDER_TARGET);
    ITextureView* rtv = target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
    context_->SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    Viewport viewport;
    viewport.Width = viewport.Height = 2;
    context_->SetViewports(1, &viewport, 2, 2);
    Rect scissor(0, 0, 2, 2);
    context_->SetScissorRects(1, &scissor, 2, 2);
    // The float constants are dynamic buffers: written (mapped) before each
    // draw, as the draw path does.
    for (IBuffer* b : {p->vertex_float_constants.RawPtr(), p->pixel_float_constants.RawPtr()}) {
      void* data = nullptr;
      context_->MapBuffer(b, MAP_WRITE, MAP_FLAG_DISCARD, data);
      ASSERT_NE(data, nullptr);
      std::memset(data, 0, b->GetDesc().Size);
      context_->UnmapBuffer(b, MAP_WRITE);
    }
    context_->SetPipelineState(p->state);
    context_->CommitShaderResources(set->binding, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context_->Draw(DrawAttribs(3));
    const std::vector<uint32_t> texels = test_readback::ReadTexels(device_, context_, target);
    if (!texels.empty()) *pixel = texels[0];
  }
  // A list told apart from others by an entry past the pipeline's bindings,
  // which is part of the key but never bound.
  static std::vector<IDeviceObject*> Distinct(std::vector<IDeviceObject*> list, uintptr_t tag) {
    list.push_back(reinterpret_cast<IDeviceObject*>(tag));
    return list;
  }

  RefCntAutoPtr<IShader> covering_vs_;
  RefCntAutoPtr<IBuffer> constants_[4], memory_;
  RefCntAutoPtr<ISampler> sampler_;
  PipelineCache cache_;
};

constexpr uint32_t kRed = 0xFF0000FF, kGreen = 0xFF00FF00;

TEST_F(BindingSetTest, AListComesBackToItsSetLastFirstThenByHash) {
  PipelineCache::Pipeline* p = Ready();
  ASSERT_TRUE(p);
  auto red = Solid(kRed), green = Solid(kGreen);
  const std::vector<IDeviceObject*> reds = List(red), greens = List(green);
  bool created = false;
  PipelineCache::BindingSet* r = cache_.BindingFor(p, reds, 1, &created);
  ASSERT_TRUE(r);
  EXPECT_TRUE(created);
  EXPECT_EQ(cache_.BindingFor(p, reds, 2, &created), r) << "the last set, compared first";
  EXPECT_FALSE(created);
  EXPECT_EQ(r->last_use, 2u);
  PipelineCache::BindingSet* g = cache_.BindingFor(p, greens, 3, &created);
  ASSERT_TRUE(g);
  EXPECT_TRUE(created);
  EXPECT_NE(g, r);
  EXPECT_EQ(cache_.BindingFor(p, reds, 4, &created), r) << "found again through the hash";
  EXPECT_FALSE(created);
  EXPECT_EQ(p->last_set, r);
  EXPECT_EQ(r->last_use, 4u);
  // Nothing bound: a valid set that holds nothing.
  PipelineCache::BindingSet* empty = cache_.BindingFor(p, {nullptr, nullptr, nullptr}, 5, &created);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(created);
  EXPECT_TRUE(empty->textures.empty());
  EXPECT_EQ(r->textures, std::vector<ITextureView*>{static_cast<ITextureView*>(View(red))});

  const PipelineCache::Statistics s = cache_.TakeStatistics();
  EXPECT_EQ(s.binding_sets, 3u);
  EXPECT_EQ(s.variables_written, 4u) << "two per set with objects, written once";
  EXPECT_EQ(cache_.TakeStatistics().variables_written, 0u);
  // Each set binds its own texture.
  uint32_t pixel = 0;
  Draw(p, g, &pixel);
  EXPECT_EQ(pixel, kGreen);
  Draw(p, r, &pixel);
  EXPECT_EQ(pixel, kRed);
}

TEST_F(BindingSetTest, SetsAreDroppedByAgeAndAboveTheLimit) {
  PipelineCache::Pipeline* p = Ready();
  ASSERT_TRUE(p);
  auto red = Solid(kRed);
  const std::vector<IDeviceObject*> reds = List(red);
  // Dropped at frame 100 with age 8 when last used in frame 92 or before.
  struct Case {
    const char* name;
    uint64_t last_use;
    bool dropped;
  } cases[] = {
      {"used 9 frames ago", 91, true},
      {"used 8 frames ago", 92, true},
      {"used 7 frames ago", 93, false},
      {"used this frame", 100, false},
  };
  for (const Case& c : cases) cache_.BindingFor(p, Distinct(reds, &c - cases + 1), c.last_use, nullptr);
  ASSERT_EQ(cache_.binding_sets_alive(), 4u);
  EXPECT_EQ(cache_.DropUnusedBindingSets(100, 8), 2u);
  EXPECT_EQ(cache_.binding_sets_alive(), 2u);
  for (const Case& c : cases) {
    bool created = false;
    cache_.BindingFor(p, Distinct(reds, &c - cases + 1), 100, &created);
    EXPECT_EQ(created, c.dropped) << c.name;
  }

  // The frame end's limit: with 16384 sets alive nothing goes; one more and
  // every set not used in the last 8 frames goes.
  cache_.DropUnusedBindingSets(~0ull / 2, 0);
  ASSERT_EQ(cache_.binding_sets_alive(), 0u);
  for (uintptr_t i = 0; i < PipelineCache::kBindingSetLimit; ++i) cache_.BindingFor(p, Distinct(reds, i + 1), 1, nullptr);
  EXPECT_EQ(cache_.ReleaseAtFrameEnd(20).over_limit_dropped, 0u);
  EXPECT_EQ(cache_.binding_sets_alive(), PipelineCache::kBindingSetLimit);
  cache_.BindingFor(p, Distinct(reds, 0), 21, nullptr);
  const PipelineCache::FrameEndRelease r = cache_.ReleaseAtFrameEnd(21);
  EXPECT_EQ(r.over_limit_dropped, PipelineCache::kBindingSetLimit);
  EXPECT_FALSE(r.periodic);
  EXPECT_EQ(cache_.binding_sets_alive(), 1u);
  EXPECT_TRUE(cache_.ReleaseAtFrameEnd(600).periodic);
}

// Recorded commits may name what the frame end lets go of: the cache calls
// its owner's finish once, before the first set goes or the first pipeline
// lets go of its textures, and not at all in a frame end that lets go of
// nothing (the record thread then runs on undisturbed).
TEST_F(BindingSetTest, TheFrameEndFinishesRecordedWorkOnlyBeforeItLetsSomethingGo) {
  PipelineCache::Pipeline* p = Ready();
  ASSERT_TRUE(p);
  auto red = Solid(kRed);
  const std::vector<IDeviceObject*> reds = List(red);
  uint32_t calls = 0, alive_at_call = 0;
  bool held_at_call = false;
  const PipelineCache::BeforeRelease finish = [&] {
    ++calls;
    alive_at_call = cache_.binding_sets_alive();
    held_at_call = p->holds_textures;
  };
  // One frame end: how many times it finished, and that it did so while
  // what it let go of was still there.
  auto frame_end = [&](uint64_t frame) {
    const uint32_t alive = cache_.binding_sets_alive(), before = calls;
    const bool held = p->holds_textures;
    cache_.ReleaseAtFrameEnd(frame, finish);
    if (calls != before) {
      EXPECT_EQ(alive_at_call, alive) << "frame " << frame << ": finished before the sets went";
      EXPECT_EQ(held_at_call, held) << "frame " << frame << ": finished before the textures went";
    }
    return calls - before;
  };
  cache_.BindingFor(p, Distinct(reds, 1), 1, nullptr);
  EXPECT_EQ(frame_end(599), 0u) << "under the limit, not a 600th frame";
  EXPECT_EQ(frame_end(600), 0u) << "a 600th frame, the set used 599 frames before";
  EXPECT_EQ(frame_end(1200), 1u) << "a 600th frame that drops the set";
  // A texture bound to the pipeline's own binding, drawn in frame 1200.
  p->texture_variables[1][0]->Set(View(red));
  p->bound_textures[1][0] = View(red);
  p->holds_textures = true;
  p->last_drawn_frame = 1200;
  EXPECT_EQ(frame_end(1200), 0u) << "a 600th frame, the pipeline drawn in it";
  EXPECT_EQ(frame_end(1800), 1u) << "a 600th frame that unbinds the pipeline's texture";
  EXPECT_FALSE(p->holds_textures);
  // Above the limit: once for all the sets that go, none while all are recent.
  for (uintptr_t i = 0; i <= PipelineCache::kBindingSetLimit; ++i) {
    cache_.BindingFor(p, Distinct(reds, i + 2), 1801, nullptr);
  }
  EXPECT_EQ(frame_end(1805), 0u) << "above the limit, every set used within 8 frames";
  EXPECT_EQ(frame_end(1809), 1u) << "above the limit, the sets of 8 frames before dropped";
  EXPECT_EQ(cache_.binding_sets_alive(), 0u);
}

TEST_F(BindingSetTest, TexturesOnlyTheReleasedBindingsHeldAreCountedAsFreed) {
  // A key whose creation failed has no entry; both releases skip it.
  EXPECT_EQ(cache_.Get(Key(nullptr, ps_), vs_entry_.get(), ps_entry_.get(), nullptr, 0), nullptr);
  PipelineCache::Pipeline* sets = Ready();
  PipelineCache::Pipeline* direct = Ready(PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP);
  PipelineCache::Pipeline* recent = Ready(PRIMITIVE_TOPOLOGY_LINE_LIST);
  ASSERT_TRUE(sets && direct && recent);
  auto only_in_a_set = Solid(kRed), shared_by_sets = Solid(kGreen), kept_elsewhere = Solid(kRed);
  auto only_direct = Solid(kGreen), direct_recent = Solid(kRed);
  RefCntWeakPtr<ITexture> weak_set(only_in_a_set), weak_direct(only_direct);
  // Sets last used in frame 0 go at frame 600; one used in frame 1 stays.
  cache_.BindingFor(sets, List(only_in_a_set), 0, nullptr);
  cache_.BindingFor(sets, List(shared_by_sets), 0, nullptr);
  cache_.BindingFor(sets, Distinct(List(shared_by_sets), 1), 1, nullptr);
  cache_.BindingFor(sets, List(kept_elsewhere), 0, nullptr);
  // Textures bound by the draw path to a pipeline's own binding: one drawn
  // exactly 600 frames before, one 599.
  auto bind_directly = [](PipelineCache::Pipeline* p, ITexture* t, uint64_t frame) {
    p->texture_variables[1][0]->Set(View(t));
    p->bound_textures[1][0] = View(t);
    p->holds_textures = true;
    p->last_drawn_frame = frame;
  };
  bind_directly(direct, only_direct, 0);
  bind_directly(recent, direct_recent, 1);
  only_in_a_set = nullptr;
  shared_by_sets = nullptr;
  only_direct = nullptr;
  direct_recent = nullptr;

  const PipelineCache::Released r = cache_.ReleaseTextures(600, 600);
  EXPECT_EQ(r.binding_sets, 3u);
  EXPECT_EQ(r.pipelines, 1u);
  EXPECT_EQ(r.textures, 2u) << "the set's own and the pipeline's own; not the shared or the kept one";
  EXPECT_EQ(r.bytes, 8u);
  EXPECT_FALSE(weak_set.IsValid());
  EXPECT_FALSE(weak_direct.IsValid());
  EXPECT_FALSE(direct->holds_textures);
  EXPECT_EQ(direct->bound_textures[1][0], nullptr);
  EXPECT_EQ(direct->texture_variables[1][0]->Get(0), nullptr);
  EXPECT_NE(direct->sampler_variables[1][0], nullptr);
  EXPECT_TRUE(recent->holds_textures) << "drawn 599 frames ago";
  EXPECT_EQ(cache_.binding_sets_alive(), 1u);
  EXPECT_EQ(sets->last_set, nullptr) << "the last set was dropped";
  EXPECT_TRUE(kept_elsewhere);
}

}  // namespace
}  // namespace native_x_renderer
