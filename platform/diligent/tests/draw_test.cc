// Drawing through the GPU layer on lavapipe: a triangle into a texture read
// back through a staging texture, resources bound by name, queries and fences.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures/glsl.h"
#include "vulkan_test/readback.h"
#include "vulkan_test/textures.h"
#include "vulkan_test/vulkan_test.h"

using namespace Diligent;

namespace {

// Adds the uniform's xy to each position, so a test can move the triangle without new vertices.
// Clip space is 2 wide, so an offset of 1 in x is half the target, 8 of its 16 pixels. Tests look
// the buffer up by its block name, "Offsets".
constexpr const char* kVertex = R"(#version 450
layout(location = 0) in vec2 in_pos;
layout(set = 0, binding = 0) uniform Offsets { vec4 offset; } offsets;
void main() { gl_Position = vec4(in_pos + offsets.offset.xy, 0.0, 1.0); }
)";

// The colour is a push constant and so arrives through SetInlineConstants, not through a buffer.
// Tests look it up by the instance name "pc", while the uniform block above is found by its block
// name.
constexpr const char* kPixel = R"(#version 450
layout(push_constant) uniform Colour { vec4 colour; } pc;
layout(location = 0) out vec4 out_colour;
void main() { out_colour = pc.colour; }
)";

class DrawTest : public vulkan_test::VulkanTest {
 protected:
  // Optional features do not make device creation fail where the driver lacks them, so the tests
  // without queries can still run. A test that needs a query asserts that it was created.
  void Configure(EngineVkCreateInfo& ci) override {
    ci.Features.OcclusionQueries = DEVICE_FEATURE_STATE_OPTIONAL;
    ci.Features.TimestampQueries = DEVICE_FEATURE_STATE_OPTIONAL;
    ci.Features.DurationQueries = DEVICE_FEATURE_STATE_OPTIONAL;
  }

  // Makes a kSize x kSize texture without initial data. Its contents are undefined until something
  // is written, so a test clears it or covers it completely before reading it back. Null when the
  // device refuses it.
  RefCntAutoPtr<ITexture> MakeTarget(TEXTURE_FORMAT format, BIND_FLAGS bind, USAGE usage = USAGE_DEFAULT) {
    TextureDesc td;
    td.Name = "target";
    td.Type = RESOURCE_DIM_TEX_2D;
    td.Width = kSize;
    td.Height = kSize;
    td.Format = format;
    td.BindFlags = bind;
    td.Usage = usage;
    if (usage == USAGE_STAGING) td.CPUAccessFlags = CPU_ACCESS_READ;
    RefCntAutoPtr<ITexture> t;
    device_->CreateTexture(td, nullptr, &t);
    return t;
  }

  RefCntAutoPtr<IPipelineState> MakePipeline() {
    auto vs = test_glsl::MakeShader(device_, SHADER_TYPE_VERTEX, test_glsl::Compile(EShLangVertex, kVertex), "VS");
    auto ps = test_glsl::MakeShader(device_, SHADER_TYPE_PIXEL, test_glsl::Compile(EShLangFragment, kPixel), "PS");
    if (!vs || !ps) return {};
    // Input 0 from buffer slot 0: two floats, not normalized. The create info only points at this
    // local, which works because the pipeline is created before MakeRgba8Pipeline returns.
    LayoutElement el(0, 0, 2, VT_FLOAT32, false);
    return MakeRgba8Pipeline(vs, ps, &el);
  }
  // A pipeline drawing into one RGBA8 target, with mutable variables; `el`
  // its one vertex element, or none.
  RefCntAutoPtr<IPipelineState> MakeRgba8Pipeline(IShader* vs, IShader* ps, const LayoutElement* el = nullptr) {
    GraphicsPipelineStateCreateInfo ci;
    ci.PSODesc.Name = "triangle";
    // Mutable variables are set on each resource binding, which is where the tests look them up.
    // Static ones would have to be set on the pipeline instead.
    ci.PSODesc.ResourceLayout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
    ci.pVS = vs;
    ci.pPS = ps;
    ci.GraphicsPipeline.NumRenderTargets = 1;
    ci.GraphicsPipeline.RTVFormats[0] = TEX_FORMAT_RGBA8_UNORM;
    // Without culling the winding of the test triangles does not matter. Depth is off because the
    // tests bind no depth target when they draw.
    ci.GraphicsPipeline.RasterizerDesc.CullMode = CULL_MODE_NONE;
    ci.GraphicsPipeline.DepthStencilDesc.DepthEnable = false;
    ci.GraphicsPipeline.InputLayout.LayoutElements = el;
    ci.GraphicsPipeline.InputLayout.NumElements = el ? 1 : 0;
    RefCntAutoPtr<IPipelineState> pso;
    device_->CreateGraphicsPipelineState(ci, &pso);
    return pso;
  }

  // Draws a triangle over the top-left of the target (moved by an offset in x),
  // optionally inside a query, and reads the target back.
  std::vector<uint32_t> DrawTriangle(float offset_x, const float colour[4], IQuery* query = nullptr) {
    auto target = MakeTarget(TEX_FORMAT_RGBA8_UNORM, BIND_RENDER_TARGET | BIND_SHADER_RESOURCE);
    auto pso = MakePipeline();
    EXPECT_TRUE(target && pso);
    if (!target || !pso) return {};
    // A triangle that covers x in [-1, 0] (the left half) and all of y.
    const float vertices[] = {-1, -1, -1, 3, 1, -1};
    BufferDesc vb;
    vb.Name = "vertices";
    vb.Size = sizeof(vertices);
    vb.BindFlags = BIND_VERTEX_BUFFER;
    BufferData vd(vertices, sizeof(vertices));
    RefCntAutoPtr<IBuffer> vertex_buffer;
    device_->CreateBuffer(vb, &vd, &vertex_buffer);
    BufferDesc ub;
    ub.Name = "offsets";
    ub.Size = 16;
    ub.BindFlags = BIND_UNIFORM_BUFFER;
    ub.Usage = USAGE_DYNAMIC;
    ub.CPUAccessFlags = CPU_ACCESS_WRITE;
    RefCntAutoPtr<IBuffer> uniforms;
    device_->CreateBuffer(ub, nullptr, &uniforms);
    EXPECT_TRUE(vertex_buffer && uniforms);
    void* mapped = nullptr;
    // A dynamic buffer has no contents until it is mapped with discard, so this write has to come
    // before the draw that reads it.
    context_->MapBuffer(uniforms, MAP_WRITE, MAP_FLAG_DISCARD, mapped);
    const float offset[4] = {offset_x, 0, 0, 0};
    std::memcpy(mapped, offset, 16);
    context_->UnmapBuffer(uniforms, MAP_WRITE);

    RefCntAutoPtr<IShaderResourceBinding> srb;
    pso->CreateShaderResourceBinding(&srb, true);
    IShaderResourceVariable* var = srb->GetVariableByName(SHADER_TYPE_VERTEX, "Offsets");
    EXPECT_NE(var, nullptr);
    if (var) var->Set(uniforms);
    IShaderResourceVariable* pc = srb->GetVariableByName(SHADER_TYPE_PIXEL, "pc");
    EXPECT_NE(pc, nullptr);
    // First constant 0, then four 32-bit values: the whole vec4.
    if (pc) pc->SetInlineConstants(colour, 0, 4);

    ITextureView* rtv = target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
    const float clear[4] = {0, 0, 1, 1};
    // Gives the pixels outside the triangle a known value: opaque blue, which reads back as
    // 0xFFFF0000.
    context_->ClearRenderTarget(rtv, clear, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context_->SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context_->SetPipelineState(pso);
    context_->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    IBuffer* vbs[] = {vertex_buffer};
    context_->SetVertexBuffers(0, 1, vbs, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                               SET_VERTEX_BUFFERS_FLAG_RESET);
    // The query brackets the draw alone, so neither the clear nor the readback copy falls inside
    // it.
    if (query) context_->BeginQuery(query);
    context_->Draw(DrawAttribs(3));
    if (query) context_->EndQuery(query);
    // The readback waits for the GPU, so when this function returns the result of a query passed
    // in is ready to be fetched.
    return test_readback::ReadTexels(device_, context_, target);
  }

  // Texels lie row after row: (2, 8) is index 8 * 16 + 2 = 130. There is no range check, so
  // callers first assert that the readback is not empty.
  static uint32_t Pixel(const std::vector<uint32_t>& p, uint32_t x, uint32_t y) { return p[y * kSize + x]; }

  // The pixel positions and the 192 covered pixels that the tests expect hold for this size only;
  // changing it means working them out again.
  static constexpr uint32_t kSize = 16;
};

// In row 8 the pixel centre is 8.5 down, so x/16 + y/32 <= 1 gives x <= 16 - 8.5/2 = 11.75. Pixel
// 2 (centre 2.5) is inside and pixel 13 (centre 13.5) outside. Offset 1 moves the triangle 8
// pixels right, to between 8 and 19.75 in that row, which swaps the two.
TEST_F(DrawTest, TriangleLandsWhereItsUniformOffsetPutsIt) {
  const float red[4] = {1, 0, 0, 1};
  struct Case {
    float offset;
    uint32_t left, right;  // pixels at x=2 and x=13, row 8 (ABGR in memory order RGBA)
  } cases[] = {
      {0.0f, 0xFF0000FFu, 0xFFFF0000u},  // left half red, right half the clear colour
      {1.0f, 0xFFFF0000u, 0xFF0000FFu},  // shifted right by half the target
  };
  for (const Case& c : cases) {
    auto pixels = DrawTriangle(c.offset, red);
    // DrawTriangle returns an empty vector when it could not make its target or pipeline; stopping
    // here keeps Pixel from indexing into it.
    ASSERT_EQ(pixels.size(), kSize * kSize);
    EXPECT_EQ(Pixel(pixels, 2, 8), c.left) << "offset " << c.offset;
    EXPECT_EQ(Pixel(pixels, 13, 8), c.right) << "offset " << c.offset;
  }
}

TEST_F(DrawTest, InlineConstantsColourThePixels) {
  const float green[4] = {0, 1, 0, 1};
  auto pixels = DrawTriangle(0.0f, green);
  ASSERT_FALSE(pixels.empty());
  // Pixel (1, 1) is well inside the triangle: 1.5/16 + 1.5/32 is about 0.14. Green is the bytes 00
  // FF 00 FF in memory, which a little-endian read turns into 0xFF00FF00.
  EXPECT_EQ(Pixel(pixels, 1, 1), 0xFF00FF00u);
}

TEST_F(DrawTest, OcclusionQueryCountsTheCoveredPixels) {
  QueryDesc qd;
  qd.Name = "occlusion";
  qd.Type = QUERY_TYPE_OCCLUSION;
  RefCntAutoPtr<IQuery> query;
  device_->CreateQuery(qd, &query);
  ASSERT_TRUE(query);
  QueryDataOcclusion before;
  EXPECT_FALSE(query->GetData(&before, sizeof(before))) << "no result before the query ran";
  const float red[4] = {1, 0, 0, 1};
  DrawTriangle(0.0f, red, query);
  // By pixel centres the rows hold 16, 15, 15, 14, 14 and so on down to 8 pixels. Taken in pairs
  // that is 31, 29, ... 17, eight pairs that add up to 192.
  QueryDataOcclusion data;
  ASSERT_TRUE(query->GetData(&data, sizeof(data)));
  // The triangle covers x/16 + y/32 <= 1 of the 16 x 16 target: 192 pixels.
  EXPECT_EQ(data.NumSamples, 192u);
}

TEST_F(DrawTest, TimestampAndDurationQueriesReturnResults) {
  QueryDesc ts;
  ts.Type = QUERY_TYPE_TIMESTAMP;
  QueryDesc du;
  du.Type = QUERY_TYPE_DURATION;
  RefCntAutoPtr<IQuery> timestamp, duration;
  device_->CreateQuery(ts, &timestamp);
  device_->CreateQuery(du, &duration);
  ASSERT_TRUE(timestamp && duration);
  // Opened outside DrawTriangle, so the query spans the submission made by the readback in there.
  // It must survive being begun in one command buffer and ended in another.
  context_->BeginQuery(duration);
  const float red[4] = {1, 0, 0, 1};
  DrawTriangle(0.0f, red);  // waits for idle itself, with the duration still open
  context_->EndQuery(duration);
  // A timestamp is a single moment, so it has an end and no begin.
  context_->EndQuery(timestamp);
  // Both ends were recorded after the wait inside DrawTriangle, so they need a submission and a
  // wait of their own before GetData can succeed.
  context_->WaitForIdle();
  QueryDataTimestamp t;
  ASSERT_TRUE(timestamp->GetData(&t, sizeof(t)));
  EXPECT_GT(t.Counter, 0u);
  // The counter is in ticks and the frequency is ticks per second; without a frequency above zero
  // the counter could not be turned into time.
  EXPECT_GT(t.Frequency, 0u);
  QueryDataDuration d;
  ASSERT_TRUE(duration->GetData(&d, sizeof(d)));
  EXPECT_GT(d.Frequency, 0u);
  EXPECT_GT(d.Duration, 0u);
}

TEST_F(DrawTest, FenceTakesTheEnqueuedValueAfterFlush) {
  FenceDesc fd;
  fd.Name = "frames";
  RefCntAutoPtr<IFence> fence;
  device_->CreateFence(fd, &fence);
  ASSERT_TRUE(fence);
  EXPECT_EQ(fence->GetCompletedValue(), 0u);
  context_->EnqueueSignal(fence, 1);
  // EnqueueSignal only queues the signal and the flush submits it. Without the flush, the Wait
  // below would block on a value that nobody is going to signal.
  context_->Flush();
  fence->Wait(1);
  EXPECT_EQ(fence->GetCompletedValue(), 1u);
  // Values need to rise but not one by one: the fence goes from 1 straight to 5.
  context_->EnqueueSignal(fence, 5);
  context_->Flush();
  fence->Wait(5);
  EXPECT_EQ(fence->GetCompletedValue(), 5u);
  auto* queue = context_->LockCommandQueue();
  ASSERT_NE(queue, nullptr);
  // The next value belongs to a submission not made yet, so it lies above the completed one. It
  // may be more than one above while submitted work is still running, hence no test for equality.
  EXPECT_GE(queue->GetNextFenceValue(), queue->GetCompletedFenceValue() + 1);
  context_->UnlockCommandQueue();
}

TEST_F(DrawTest, ReleasedResourcesAreFreedOnceTheGpuIsDone) {
  RefCntAutoPtr<IRenderDeviceVk> vk(device_, IID_RenderDeviceVk);
  ASSERT_TRUE(vk);
  // Device-local and host-visible use are added up, so the test does not depend on which kind of
  // memory the texture lands in. The figures passed as null are not needed.
  auto used = [&] {
    Uint64 device_local = 0, host_visible = 0;
    vk->GetMemoryStatistics(&device_local, nullptr, &host_visible, nullptr, nullptr);
    return device_local + host_visible;
  };
  const Uint64 before = used();
  {
    // The block drops the test's only reference to the texture while the recorded clear still
    // needs it. The layer has to hold the memory back until that clear has run.
    auto t = MakeTarget(TEX_FORMAT_RGBA8_UNORM, BIND_RENDER_TARGET);
    ASSERT_TRUE(t);
    const float c[4] = {1, 1, 1, 1};
    context_->ClearRenderTarget(t->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), c,
                                RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  }
  EXPECT_GT(used(), before) << "the clear that uses it is not submitted yet";
  context_->WaitForIdle();
  // False releases only what the GPU has finished with. The wait above is what makes the texture
  // qualify, so memory use can return exactly to the starting figure.
  device_->ReleaseStaleResources(false);
  EXPECT_EQ(used(), before);
}

TEST_F(DrawTest, SuperResolutionFactoryOffersNoVariant) {
  RefCntAutoPtr<ISuperResolutionFactory> factory;
  ASSERT_TRUE(CreateSuperResolutionFactory(device_, &factory));
  // Starts at a value that cannot be the answer, so the zero below must have been written by the
  // call. The null array asks for the count alone.
  Uint32 n = 99;
  factory->EnumerateVariants(n, nullptr);
  EXPECT_EQ(n, 0u);
}

// The coordinate is constant, so each pixel gets the same texel. In a 2 x 2 texture (0.75, 0.25)
// is the centre of column 1, row 0, which is index 1 of the data.
constexpr const char* kTexturedPixel = R"(#version 450
layout(set = 0, binding = 1) uniform texture2D tex;
layout(set = 0, binding = 2) uniform sampler tex_sampler;
layout(location = 0) out vec4 out_colour;
void main() { out_colour = texture(sampler2D(tex, tex_sampler), vec2(0.75, 0.25)); }
)";

TEST_F(DrawTest, SharedSignaturePlacesResourcesByName) {
  // A texture with a different colour per texel, sampled with an immutable point sampler.
  const uint32_t texels[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
  RefCntAutoPtr<ITexture> texture = vulkan_test::MakeTexture(device_, 2, 2, texels);
  ASSERT_TRUE(texture);

  // The leading "unused" entry shifts the list against the shaders' binding numbers: "Offsets" is
  // entry 1 here but binding 0 in its shader, "tex" 2 against 1, "tex_sampler" 3 against 2. The
  // draw can therefore only come out right when resources are matched by name.
  PipelineResourceDesc resources[] = {
      {SHADER_TYPE_PIXEL, "unused", 1, SHADER_RESOURCE_TYPE_TEXTURE_SRV, SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE},
      {SHADER_TYPE_VERTEX, "Offsets", 1, SHADER_RESOURCE_TYPE_CONSTANT_BUFFER, SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE},
      {SHADER_TYPE_PIXEL, "tex", 1, SHADER_RESOURCE_TYPE_TEXTURE_SRV, SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE},
      {SHADER_TYPE_PIXEL, "tex_sampler", 1, SHADER_RESOURCE_TYPE_SAMPLER, SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE},
  };
  ImmutableSamplerDesc point;
  point.ShaderStages = SHADER_TYPE_PIXEL;
  // The name ties this sampler to the "tex_sampler" resource above. Being immutable it is part of
  // the signature, so no sampler is set on the binding later on.
  point.SamplerOrTextureName = "tex_sampler";
  point.Desc.MinFilter = point.Desc.MagFilter = point.Desc.MipFilter = FILTER_TYPE_POINT;
  PipelineResourceSignatureDesc sd;
  sd.Name = "shared";
  sd.Resources = resources;
  sd.NumResources = 4;
  sd.ImmutableSamplers = &point;
  sd.NumImmutableSamplers = 1;
  // The shaders declare set 0 while the signature sits at index 1, so the set number has to be
  // remapped as well as the bindings.
  sd.BindingIndex = 1;
  RefCntAutoPtr<IPipelineResourceSignature> signature;
  device_->CreatePipelineResourceSignature(sd, &signature);
  ASSERT_TRUE(signature);

  auto vs = test_glsl::MakeShader(device_, SHADER_TYPE_VERTEX, test_glsl::Compile(EShLangVertex, kVertex), "VS");
  auto ps = test_glsl::MakeShader(device_, SHADER_TYPE_PIXEL, test_glsl::Compile(EShLangFragment, kTexturedPixel), "PS");
  ASSERT_TRUE(vs && ps);
  GraphicsPipelineStateCreateInfo ci;
  ci.pVS = vs;
  ci.pPS = ps;
  ci.GraphicsPipeline.NumRenderTargets = 1;
  ci.GraphicsPipeline.RTVFormats[0] = TEX_FORMAT_RGBA8_UNORM;
  ci.GraphicsPipeline.RasterizerDesc.CullMode = CULL_MODE_NONE;
  ci.GraphicsPipeline.DepthStencilDesc.DepthEnable = false;
  LayoutElement el(0, 0, 2, VT_FLOAT32, false);
  ci.GraphicsPipeline.InputLayout.LayoutElements = &el;
  ci.GraphicsPipeline.InputLayout.NumElements = 1;
  IPipelineResourceSignature* sigs[] = {signature};
  ci.ppResourceSignatures = sigs;
  ci.ResourceSignaturesCount = 1;
  RefCntAutoPtr<IPipelineState> pso;
  device_->CreateGraphicsPipelineState(ci, &pso);
  ASSERT_TRUE(pso);
  EXPECT_EQ(pso->GetResourceSignatureCount(), 1u);

  // A shader resource the signature does not name refuses the pipeline.
  auto plain_ps = test_glsl::MakeShader(device_, SHADER_TYPE_PIXEL,
                                        test_glsl::Compile(EShLangFragment, R"(#version 450
layout(set = 0, binding = 5) uniform Other { vec4 c; } other;
layout(location = 0) out vec4 o;
void main() { o = other.c; }
)"),
                                        "PS other");
  // The copy differs in its pixel shader only, so the refusal can be put down to that. It still
  // points at `el` and `sigs`, which have to stay in scope until this second creation is done.
  GraphicsPipelineStateCreateInfo bad = ci;
  bad.pPS = plain_ps;
  RefCntAutoPtr<IPipelineState> refused;
  device_->CreateGraphicsPipelineState(bad, &refused);
  EXPECT_FALSE(refused);

  // With corners at 3 on both axes this triangle covers the whole target, so the target needs no
  // clear and any pixel can be checked.
  const float vertices[] = {-1, -1, -1, 3, 3, -1};
  BufferDesc vb;
  vb.Size = sizeof(vertices);
  vb.BindFlags = BIND_VERTEX_BUFFER;
  BufferData vd(vertices, sizeof(vertices));
  RefCntAutoPtr<IBuffer> vertex_buffer;
  device_->CreateBuffer(vb, &vd, &vertex_buffer);
  const float offset[4] = {0, 0, 0, 0};
  BufferDesc ub;
  ub.Size = 16;
  ub.BindFlags = BIND_UNIFORM_BUFFER;
  BufferData ud(offset, 16);
  RefCntAutoPtr<IBuffer> uniforms;
  device_->CreateBuffer(ub, &ud, &uniforms);

  RefCntAutoPtr<IShaderResourceBinding> srb;
  // The binding comes from the signature, not from the pipeline, so it fits whichever pipeline
  // uses that signature.
  signature->CreateShaderResourceBinding(&srb, true);
  ASSERT_TRUE(srb);
  srb->GetVariableByName(SHADER_TYPE_VERTEX, "Offsets")->Set(uniforms);
  srb->GetVariableByName(SHADER_TYPE_PIXEL, "tex")->Set(texture->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
  EXPECT_EQ(srb->GetVariableByName(SHADER_TYPE_VERTEX, "tex"), nullptr) << "a pixel-stage resource";

  auto target = MakeTarget(TEX_FORMAT_RGBA8_UNORM, BIND_RENDER_TARGET);
  ITextureView* rtv = target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
  context_->SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  // Committed before the pipeline is set, the opposite order to DrawTriangle. Either order has to
  // end in a draw that uses the binding.
  context_->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  context_->SetPipelineState(pso);
  IBuffer* vbs[] = {vertex_buffer};
  context_->SetVertexBuffers(0, 1, vbs, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                             SET_VERTEX_BUFFERS_FLAG_RESET);
  context_->Draw(DrawAttribs(3));
  const auto drawn = test_readback::ReadTexels(device_, context_, target);
  ASSERT_FALSE(drawn.empty());
  const uint32_t px = Pixel(drawn, 5, 5);
  EXPECT_EQ(px, texels[1]) << "the texel at (0.75, 0.25), point-sampled";
}

TEST_F(DrawTest, TheDeviceGoesWithItsLastReferenceWhileAPipelineAwaitsRelease) {
  // A pipeline on a signature with an immutable sampler, still bound when the
  // context goes: its release waits for a submission that never comes, and
  // the device must still go once the last reference to it does.
  RefCntWeakPtr<IRenderDevice> weak_device(device_);
  {
    PipelineResourceDesc resources[] = {
        {SHADER_TYPE_PIXEL, "tex", 1, SHADER_RESOURCE_TYPE_TEXTURE_SRV, SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE},
        {SHADER_TYPE_PIXEL, "tex_sampler", 1, SHADER_RESOURCE_TYPE_SAMPLER, SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE},
    };
    ImmutableSamplerDesc point;
    point.ShaderStages = SHADER_TYPE_PIXEL;
    point.SamplerOrTextureName = "tex_sampler";
    PipelineResourceSignatureDesc sd;
    sd.Resources = resources;
    sd.NumResources = 2;
    sd.ImmutableSamplers = &point;
    sd.NumImmutableSamplers = 1;
    RefCntAutoPtr<IPipelineResourceSignature> signature;
    device_->CreatePipelineResourceSignature(sd, &signature);
    ASSERT_TRUE(signature);
    auto vs = test_glsl::MakeShader(device_, SHADER_TYPE_VERTEX, test_glsl::Compile(EShLangVertex, R"(#version 450
void main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }
)"),
                                    "VS");
    auto ps =
        test_glsl::MakeShader(device_, SHADER_TYPE_PIXEL, test_glsl::Compile(EShLangFragment, kTexturedPixel), "PS");
    ASSERT_TRUE(vs && ps);
    GraphicsPipelineStateCreateInfo ci;
    ci.pVS = vs;
    ci.pPS = ps;
    ci.GraphicsPipeline.NumRenderTargets = 1;
    ci.GraphicsPipeline.RTVFormats[0] = TEX_FORMAT_RGBA8_UNORM;
    IPipelineResourceSignature* sigs[] = {signature};
    ci.ppResourceSignatures = sigs;
    ci.ResourceSignaturesCount = 1;
    RefCntAutoPtr<IPipelineState> pso;
    device_->CreateGraphicsPipelineState(ci, &pso);
    ASSERT_TRUE(pso);
    // From here the context refers to the pipeline, so the pipeline outlives the block's own
    // references and is let go only when the context is.
    context_->SetPipelineState(pso);
  }
  context_ = nullptr;
  // Dropping the context must not take the device along. Checked here so that the last check is
  // about `device_` alone.
  ASSERT_TRUE(weak_device.IsValid());
  // The fixture's TearDown finds both pointers null already, which it allows for.
  device_ = nullptr;
  EXPECT_FALSE(weak_device.IsValid()) << "the release queue keeps the device alive";
}

TEST_F(DrawTest, ComputeWritesItsInlineConstantsToABuffer) {
  auto cs = test_glsl::MakeShader(device_, SHADER_TYPE_COMPUTE, test_glsl::Compile(EShLangCompute, R"(#version 450
layout(local_size_x = 4) in;
layout(push_constant) uniform Constants { uint base; uint step; } constants;
layout(set = 0, binding = 0, std430) buffer Out { uint values[]; } out_buffer;
void main() { out_buffer.values[gl_GlobalInvocationID.x] = constants.base + constants.step * gl_GlobalInvocationID.x; }
)"),
                                  "CS");
  ASSERT_TRUE(cs);
  ComputePipelineStateCreateInfo ci;
  ci.PSODesc.Name = "inline constants";
  ci.PSODesc.ResourceLayout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
  ci.pCS = cs;
  RefCntAutoPtr<IPipelineState> pso;
  device_->CreateComputePipelineState(ci, &pso);
  ASSERT_TRUE(pso);
  BufferDesc bd;
  // Room for eight uints, one for each invocation: two groups of local size 4. Value i is 100 + 3
  // * i, so the buffer ends up holding 100, 103, ... 121.
  bd.Size = 8 * 4;
  bd.BindFlags = BIND_UNORDERED_ACCESS;
  bd.Mode = BUFFER_MODE_STRUCTURED;
  bd.ElementByteStride = 4;
  RefCntAutoPtr<IBuffer> out;
  device_->CreateBuffer(bd, nullptr, &out);
  BufferDesc rd;
  rd.Size = bd.Size;
  // The shader's buffer is not CPU-readable, so the results are copied into this staging buffer
  // and mapped there.
  rd.Usage = USAGE_STAGING;
  rd.CPUAccessFlags = CPU_ACCESS_READ;
  RefCntAutoPtr<IBuffer> readback;
  device_->CreateBuffer(rd, nullptr, &readback);
  ASSERT_TRUE(out && readback);
  RefCntAutoPtr<IShaderResourceBinding> srb;
  pso->CreateShaderResourceBinding(&srb, true);
  srb->GetVariableByName(SHADER_TYPE_COMPUTE, "Out")->Set(out->GetDefaultView(BUFFER_VIEW_UNORDERED_ACCESS));
  const uint32_t constants[2] = {100, 3};
  // The count is in 32-bit values: base, then step, in the order the block declares them.
  srb->GetVariableByName(SHADER_TYPE_COMPUTE, "constants")->SetInlineConstants(constants, 0, 2);
  context_->SetPipelineState(pso);
  context_->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  DispatchComputeAttribs dispatch;
  dispatch.ThreadGroupCountX = 2;
  context_->DispatchCompute(dispatch);
  context_->CopyBuffer(out, 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION, readback, 0, bd.Size,
                       RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  // The map below is told not to wait, so the copy has to be submitted and finished before it.
  context_->WaitForIdle();
  void* mapped = nullptr;
  context_->MapBuffer(readback, MAP_READ, MAP_FLAG_DO_NOT_WAIT, mapped);
  ASSERT_NE(mapped, nullptr);
  const uint32_t* v = static_cast<const uint32_t*>(mapped);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(v[i], 100 + 3 * i) << i;
}

TEST_F(DrawTest, PipelineStateCacheRoundTrips) {
  PipelineStateCacheCreateInfo ci;
  RefCntAutoPtr<IPipelineStateCache> cache;
  device_->CreatePipelineStateCache(ci, &cache);
  ASSERT_TRUE(cache);
  RefCntAutoPtr<IDataBlob> blob;
  cache->GetData(&blob);
  ASSERT_TRUE(blob);
  PipelineStateCacheCreateInfo again;
  // This points into the blob, which has to stay alive until the cache has been created from it.
  again.pCacheData = blob->GetDataPtr();
  again.CacheDataSize = Uint32(blob->GetSize());
  RefCntAutoPtr<IPipelineStateCache> reloaded;
  device_->CreatePipelineStateCache(again, &reloaded);
  EXPECT_TRUE(reloaded);
  // Data that is not a cache is dropped, not fatal.
  const char junk[64] = "not a pipeline cache";
  PipelineStateCacheCreateInfo bad;
  bad.pCacheData = junk;
  // The whole array counts, zero padding included. At 64 bytes it is longer than the 32-byte
  // header of a Vulkan pipeline cache, so the data can be judged by its contents and not just by
  // its length.
  bad.CacheDataSize = sizeof(junk);
  RefCntAutoPtr<IPipelineStateCache> fresh;
  device_->CreatePipelineStateCache(bad, &fresh);
  EXPECT_TRUE(fresh);
}

TEST_F(DrawTest, DiscardGivesLaterDrawsNewContentsAndKeepsEarlierOnes) {
  auto pso = MakePipeline();
  ASSERT_TRUE(pso);
  const float vertices[] = {-1, -1, -1, 3, 1, -1};
  BufferDesc vb;
  vb.Size = sizeof(vertices);
  vb.BindFlags = BIND_VERTEX_BUFFER;
  BufferData vd(vertices, sizeof(vertices));
  RefCntAutoPtr<IBuffer> vertex_buffer;
  device_->CreateBuffer(vb, &vd, &vertex_buffer);
  BufferDesc ub;
  ub.Size = 16;
  ub.BindFlags = BIND_UNIFORM_BUFFER;
  ub.Usage = USAGE_DYNAMIC;
  ub.CPUAccessFlags = CPU_ACCESS_WRITE;
  RefCntAutoPtr<IBuffer> uniforms;
  device_->CreateBuffer(ub, nullptr, &uniforms);
  RefCntAutoPtr<IShaderResourceBinding> srb;
  pso->CreateShaderResourceBinding(&srb, true);
  srb->GetVariableByName(SHADER_TYPE_VERTEX, "Offsets")->Set(uniforms);
  const float red[4] = {1, 0, 0, 1};
  srb->GetVariableByName(SHADER_TYPE_PIXEL, "pc")->SetInlineConstants(red, 0, 4);
  // Each call discards the old contents and writes a new offset. The assertion leaves only the
  // lambda, not the test, when the map fails.
  auto write_offset = [&](float x) {
    void* p = nullptr;
    context_->MapBuffer(uniforms, MAP_WRITE, MAP_FLAG_DISCARD, p);
    ASSERT_NE(p, nullptr);
    const float v[4] = {x, 0, 0, 0};
    std::memcpy(p, v, 16);
    context_->UnmapBuffer(uniforms, MAP_WRITE);
  };
  RefCntAutoPtr<ITexture> targets[2] = {MakeTarget(TEX_FORMAT_RGBA8_UNORM, BIND_RENDER_TARGET),
                                        MakeTarget(TEX_FORMAT_RGBA8_UNORM, BIND_RENDER_TARGET)};
  write_offset(0.0f);
  context_->SetPipelineState(pso);
  // Committed once for both draws. The second draw has to pick up the buffer's new contents
  // without another commit.
  context_->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  IBuffer* vbs[] = {vertex_buffer};
  context_->SetVertexBuffers(0, 1, vbs, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                             SET_VERTEX_BUFFERS_FLAG_RESET);
  const float clear[4] = {0, 0, 1, 1};
  for (int i = 0; i < 2; ++i) {
    // If the discard reused the same memory, both draws would run with offset 1, since neither has
    // reached the GPU yet. The first target would then lose its red at the checked pixel.
    if (i == 1) write_offset(1.0f);  // while the first draw is still unsubmitted
    ITextureView* rtv = targets[i]->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
    context_->ClearRenderTarget(rtv, clear, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context_->SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context_->Draw(DrawAttribs(3));
  }
  uint32_t left[2];
  // Read back only after both draws are recorded. A readback inside the loop above would submit
  // the first draw before the second map, and the case under test would not arise.
  for (int i = 0; i < 2; ++i) {
    const auto texels = test_readback::ReadTexels(device_, context_, targets[i]);
    ASSERT_FALSE(texels.empty());
    left[i] = Pixel(texels, 2, 8);
  }
  EXPECT_EQ(left[0], 0xFF0000FFu) << "the first draw kept the contents it was recorded with";
  EXPECT_EQ(left[1], 0xFFFF0000u) << "the second draw sees the discarded buffer's new contents";
}

TEST_F(DrawTest, ArraySlicesAndTypelessViews) {
  TextureDesc td;
  td.Type = RESOURCE_DIM_TEX_2D_ARRAY;
  td.Width = td.Height = 4;
  td.ArraySize = 2;
  // A typeless texture leaves the format to its views: here UNORM for drawing and sRGB for
  // sampling, over the same texels.
  td.Format = TEX_FORMAT_RGBA8_TYPELESS;
  td.BindFlags = BIND_RENDER_TARGET | BIND_SHADER_RESOURCE;
  RefCntAutoPtr<ITexture> array;
  device_->CreateTexture(td, nullptr, &array);
  ASSERT_TRUE(array);
  RefCntAutoPtr<ITextureView> slice[2];
  for (uint32_t s = 0; s < 2; ++s) {
    TextureViewDesc vd;
    vd.ViewType = TEXTURE_VIEW_RENDER_TARGET;
    vd.TextureDim = RESOURCE_DIM_TEX_2D_ARRAY;
    vd.Format = TEX_FORMAT_RGBA8_UNORM;
    // Each view is still an array view but holds one slice only, so a clear through it must leave
    // the other slice alone.
    vd.FirstArraySlice = s;
    vd.NumArraySlices = 1;
    array->CreateView(vd, &slice[s]);
    ASSERT_TRUE(slice[s]) << s;
  }
  TextureViewDesc srgb;
  srgb.ViewType = TEXTURE_VIEW_SHADER_RESOURCE;
  srgb.Format = TEX_FORMAT_RGBA8_UNORM_SRGB;
  RefCntAutoPtr<ITextureView> srgb_view;
  array->CreateView(srgb, &srgb_view);
  EXPECT_TRUE(srgb_view);
  // Two different colours, so a view or a readback that picked the wrong slice would show: red
  // would come back from slice 1 in place of green.
  const float colours[2][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}};
  for (int s = 0; s < 2; ++s)
    context_->ClearRenderTarget(slice[s], colours[s], RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  const auto slice_1 = test_readback::ReadTexels(device_, context_, array, 1);
  ASSERT_FALSE(slice_1.empty());
  const uint32_t px = slice_1[0];
  EXPECT_EQ(px, 0xFF00FF00u) << "slice 1 holds its own clear";

  // Depth-stencil texture with depth and stencil views.
  TextureDesc dd;
  dd.Type = RESOURCE_DIM_TEX_2D;
  dd.Width = dd.Height = 4;
  // 32 bits of depth and 8 of stencil in one typeless texture. Views choose which part they read:
  // the default shader view the depth, the X32_TYPELESS_G8X24 view below the stencil.
  dd.Format = TEX_FORMAT_R32G8X24_TYPELESS;
  dd.BindFlags = BIND_DEPTH_STENCIL | BIND_SHADER_RESOURCE;
  RefCntAutoPtr<ITexture> depth;
  device_->CreateTexture(dd, nullptr, &depth);
  ASSERT_TRUE(depth);
  EXPECT_NE(depth->GetDefaultView(TEXTURE_VIEW_DEPTH_STENCIL), nullptr);
  EXPECT_NE(depth->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE), nullptr) << "the depth as a typed view";
  TextureViewDesc stencil;
  stencil.ViewType = TEXTURE_VIEW_SHADER_RESOURCE;
  stencil.Format = TEX_FORMAT_X32_TYPELESS_G8X24_UINT;
  RefCntAutoPtr<ITextureView> stencil_view;
  depth->CreateView(stencil, &stencil_view);
  EXPECT_TRUE(stencil_view);
  context_->ClearDepthStencil(depth->GetDefaultView(TEXTURE_VIEW_DEPTH_STENCIL), CLEAR_DEPTH_FLAG | CLEAR_STENCIL_FLAG,
                              0.5f, 3, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  // Nothing is read back here. The wait submits the clear, so any validation error it causes is
  // reported while this test is running.
  context_->WaitForIdle();
}

}  // namespace

namespace {

// Rendering stays open only around what may run in it: a clear while a
// target is drawn into (its image in the transfer layout already) ends the
// rendering first, and a binding committed for another pipeline, stale after
// a submission, is not written again (which would lay out its images for
// reading and end the rendering) by a draw whose pipeline does not bind it.
TEST_F(DrawTest, ClearsAndStaleBindingsOfOtherPipelinesKeepDrawsInsideRendering) {
  // Makes the triangle from the vertex index alone, so no vertex buffer is needed. Indices 0, 1, 2
  // give p = (0,0), (2,0), (0,2) and so the positions (-1,-1), (3,-1), (-1,3), which cover the
  // whole target.
  const char* vs_source = R"(#version 450
void main() { vec2 p = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2); gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0); }
)";
  const char* fill_source = R"(#version 450
layout(location = 0) out vec4 colour;
void main() { colour = vec4(0.0, 1.0, 0.0, 1.0); }
)";
  // texelFetch reads texel (0, 0) without filtering, but GLSL still combines the texture with a
  // sampler, so the binding has to supply both.
  const char* sample_source = R"(#version 450
layout(set = 0, binding = 0) uniform texture2D tex;
layout(set = 0, binding = 1) uniform sampler smp;
layout(location = 0) out vec4 colour;
void main() { colour = texelFetch(sampler2D(tex, smp), ivec2(0), 0); }
)";
  auto vs = test_glsl::MakeShader(device_, SHADER_TYPE_VERTEX, test_glsl::Compile(EShLangVertex, vs_source), "VS");
  auto fill_ps = test_glsl::MakeShader(device_, SHADER_TYPE_PIXEL, test_glsl::Compile(EShLangFragment, fill_source), "fill");
  auto sample_ps =
      test_glsl::MakeShader(device_, SHADER_TYPE_PIXEL, test_glsl::Compile(EShLangFragment, sample_source), "sample");
  ASSERT_TRUE(vs && fill_ps && sample_ps);
  auto fill = MakeRgba8Pipeline(vs, fill_ps), sample = MakeRgba8Pipeline(vs, sample_ps);
  auto a = MakeTarget(TEX_FORMAT_RGBA8_UNORM, BIND_RENDER_TARGET | BIND_SHADER_RESOURCE);
  auto b = MakeTarget(TEX_FORMAT_RGBA8_UNORM, BIND_RENDER_TARGET | BIND_SHADER_RESOURCE);
  RefCntAutoPtr<ISampler> sampler;
  device_->CreateSampler(SamplerDesc{}, &sampler);
  ASSERT_TRUE(fill && sample && a && b && sampler);
  RefCntAutoPtr<IShaderResourceBinding> fill_srb, sample_srb;
  fill->CreateShaderResourceBinding(&fill_srb, true);
  sample->CreateShaderResourceBinding(&sample_srb, true);
  // A is sampled through this binding and later drawn into. That is the conflict under test:
  // writing this binding again would move A to the layout for reading while it is the render
  // target.
  sample_srb->GetVariableByName(SHADER_TYPE_PIXEL, "tex")->Set(a->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
  sample_srb->GetVariableByName(SHADER_TYPE_PIXEL, "smp")->Set(sampler);
  ITextureView* a_rtv = a->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
  ITextureView* b_rtv = b->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
  const float black[4] = {0, 0, 0, 1};
  // Compared against at the end as a difference, because the count runs for the whole process and
  // may already include errors from earlier tests.
  const uint64_t errors = vulkan_test::ValidationErrorCount();

  // B sampled from A, then submitted: the sampling binding goes stale.
  context_->SetRenderTargets(1, &b_rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  context_->SetPipelineState(sample);
  // A has not been written yet, so what B receives is undefined. That does no harm: B is cleared
  // afterwards and never read back.
  context_->CommitShaderResources(sample_srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  context_->Draw(DrawAttribs(3));
  // Submitting is what makes the sampling binding stale. Without it the later draws would have no
  // reason to consider writing it again.
  context_->Flush();
  // A drawn by a pipeline without resources, B cleared twice meanwhile.
  context_->ClearRenderTarget(b_rtv, black, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  context_->SetRenderTargets(1, &a_rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  context_->SetPipelineState(fill);
  context_->CommitShaderResources(fill_srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  context_->Draw(DrawAttribs(3));
  // A is still the render target here, and this clear has to interrupt its rendering. The draw
  // after it must start rendering into A again, with no new call to set the target.
  context_->ClearRenderTarget(b_rtv, black, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  context_->Draw(DrawAttribs(3));
  const std::vector<uint32_t> pixels = test_readback::ReadTexels(device_, context_, a);
  ASSERT_EQ(pixels.size(), kSize * kSize);
  EXPECT_EQ(Pixel(pixels, 5, 5), 0xFF00FF00u);
  // The green pixel shows that the drawing arrived. A command or layout that is not allowed inside
  // rendering shows up as a validation error instead, so the count must not have moved.
  EXPECT_EQ(vulkan_test::ValidationErrorCount(), errors);
}

}  // namespace
