// The 512 MiB guest memory mirror on lavapipe, whose storage buffers stop at
// 128 MiB: bound as a texel buffer of 32-bit words and read by a compute
// shader and through the shared resource signature at offsets near its end,
// views at an offset, and views the device cannot bind refused with a log line.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures/glsl.h"
#include "vulkan_test/readback.h"
#include "vulkan_test/textures.h"
#include "fixtures/messages.h"
#include "vulkan_test/vulkan_test.h"

using namespace Diligent;

namespace {

// Puts known words at both ends of a large buffer and checks that shaders see them through each
// way of binding it. The fixture fills the buffer before each test; the compute tests pass a
// source to Read, which builds a pipeline, binds by name, dispatches and returns four words. The
// last test goes through a graphics pipeline with an explicit signature instead and reads the
// result from a pixel. The refusal tests also capture the log, since a refused view or dispatch
// shows itself there.
constexpr Uint64 kMirrorSize = 0x20000000;  // 512 MiB
// Index of the last 32-bit word: 0x20000000 / 4 - 1 = 134217727, the number the vertex shader of
// the last test spells out.
constexpr uint32_t kLastWord = uint32_t(kMirrorSize / 4 - 1);

// Reads words of XeSharedMemory at the indices given as push constants into
// an output buffer.
constexpr const char* kReader = R"(#version 450
layout(local_size_x = 4) in;
layout(set = 0, binding = 0) uniform usamplerBuffer XeSharedMemory;
layout(set = 0, binding = 1, std430) buffer Out { uint values[]; } out_buffer;
layout(push_constant) uniform Indices { uint index[4]; } indices;
void main() {
  uint i = gl_GlobalInvocationID.x;
  out_buffer.values[i] = texelFetch(XeSharedMemory, int(indices.index[i])).x;
}
)";

class GuestMemoryBindingTest : public vulkan_test::VulkanTest {
 protected:
  // Leaves the mirror holding its marker words and already in a readable state. The ASSERT
  // matters: a fatal failure in SetUp keeps the test body from running on a null buffer.
  void SetUp() override {
    VulkanTest::SetUp();
    BufferDesc d;
    d.Name = "guest memory";
    d.Size = kMirrorSize;
    d.BindFlags = BIND_INDEX_BUFFER | BIND_SHADER_RESOURCE | BIND_UNORDERED_ACCESS;
    d.Mode = BUFFER_MODE_RAW;
    device_->CreateBuffer(d, nullptr, &mirror_);
    ASSERT_TRUE(mirror_);
    // Words at the start and in the last 16 bytes.
    const uint32_t first = 0x11223344, last[4] = {0xA0A0A0A0, 0xB1B1B1B1, 0xC2C2C2C2, 0xD3D3D3D3};
    context_->UpdateBuffer(mirror_, 0, 4, &first, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context_->UpdateBuffer(mirror_, kMirrorSize - 16, 16, last, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    // The updates leave the buffer as a copy destination. UNKNOWN as the old state means the one
    // the engine has tracked, and the flag stores the new one, so later commits start from the
    // right state.
    StateTransitionDesc readable(mirror_, RESOURCE_STATE_UNKNOWN,
                                 RESOURCE_STATE_SHADER_RESOURCE | RESOURCE_STATE_INDEX_BUFFER,
                                 STATE_TRANSITION_FLAG_UPDATE_STATE);
    context_->TransitionResourceStates(1, &readable);
  }

  // Runs the reader over `source` bound by name and returns the four words.
  std::vector<uint32_t> Read(IDeviceObject* source, const uint32_t (&index)[4], const char* shader = kReader) {
    auto cs = test_glsl::MakeShader(device_, SHADER_TYPE_COMPUTE, test_glsl::Compile(EShLangCompute, shader), "reader");
    EXPECT_TRUE(cs);
    if (!cs) return {};
    ComputePipelineStateCreateInfo ci;
    ci.PSODesc.Name = "mirror reader";
    // Mutable, so that the variables are set on the resource binding below and not on the
    // pipeline.
    ci.PSODesc.ResourceLayout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
    ci.pCS = cs;
    RefCntAutoPtr<IPipelineState> pso;
    device_->CreateComputePipelineState(ci, &pso);
    EXPECT_TRUE(pso);
    BufferDesc od;
    od.Size = 16;
    od.BindFlags = BIND_UNORDERED_ACCESS;
    od.Mode = BUFFER_MODE_STRUCTURED;
    od.ElementByteStride = 4;
    od.Usage = USAGE_DEFAULT;
    // Fills the output with a pattern the mirror doesn't hold, so a dispatch that never ran can be
    // told from one that read zeros.
    const uint32_t untouched[4] = {0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF};
    BufferData init(untouched, 16);
    RefCntAutoPtr<IBuffer> out;
    device_->CreateBuffer(od, &init, &out);
    BufferDesc rd;
    rd.Size = 16;
    rd.Usage = USAGE_STAGING;
    rd.CPUAccessFlags = CPU_ACCESS_READ;
    RefCntAutoPtr<IBuffer> readback;
    device_->CreateBuffer(rd, nullptr, &readback);
    if (!pso || !out || !readback) return {};
    RefCntAutoPtr<IShaderResourceBinding> srb;
    pso->CreateShaderResourceBinding(&srb, true);
    IShaderResourceVariable* memory = srb->GetVariableByName(SHADER_TYPE_COMPUTE, "XeSharedMemory");
    EXPECT_NE(memory, nullptr);
    if (memory) memory->Set(source);
    srb->GetVariableByName(SHADER_TYPE_COMPUTE, "Out")->Set(out->GetDefaultView(BUFFER_VIEW_UNORDERED_ACCESS));
    // The push constant block is bound as inline constants: four 32-bit values, starting at the
    // first.
    srb->GetVariableByName(SHADER_TYPE_COMPUTE, "indices")->SetInlineConstants(index, 0, 4);
    context_->SetPipelineState(pso);
    context_->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    // The default is a single group, and with local_size_x = 4 that gives one invocation for each
    // word.
    context_->DispatchCompute(DispatchComputeAttribs{});
    context_->CopyBuffer(out, 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION, readback, 0, 16,
                         RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    // The map below doesn't wait, so the copy must have finished on the GPU by then.
    context_->WaitForIdle();
    void* p = nullptr;
    context_->MapBuffer(readback, MAP_READ, MAP_FLAG_DO_NOT_WAIT, p);
    // Starts as zeros, which no test expects, so a failed map shows up as a mismatch.
    std::vector<uint32_t> words(4);
    if (p) std::memcpy(words.data(), p, 16);
    return words;
  }

  RefCntAutoPtr<IBuffer> mirror_;
};

TEST_F(GuestMemoryBindingTest, ComputeReadsTheWholeMirrorAsWords) {
  // Word 0 and three of the last four; the final one lies at byte 0x1FFFFFFC, far beyond what a
  // storage buffer could reach here.
  const uint32_t index[4] = {0, kLastWord - 3, kLastWord - 1, kLastWord};
  EXPECT_EQ(Read(mirror_->GetDefaultView(BUFFER_VIEW_SHADER_RESOURCE), index),
            (std::vector<uint32_t>{0x11223344, 0xA0A0A0A0, 0xC2C2C2C2, 0xD3D3D3D3}));
  EXPECT_EQ(Read(mirror_, index), (std::vector<uint32_t>{0x11223344, 0xA0A0A0A0, 0xC2C2C2C2, 0xD3D3D3D3}))
      << "the buffer itself binds as its default view";
}

TEST_F(GuestMemoryBindingTest, AViewAtAnOffsetStartsThere) {
  // As a texture load views the mirror at a texture's address.
  BufferViewDesc vd;
  vd.ViewType = BUFFER_VIEW_SHADER_RESOURCE;
  // The view covers the last 4096 bytes, or 1024 words. Index 0x3FC is byte 0xFF0 of the view, 16
  // bytes before the end of the mirror, where the markers begin. If the offset were ignored, the
  // shader would read words near the start that were never written.
  vd.ByteOffset = kMirrorSize - 0x1000;
  vd.ByteWidth = 0x1000;
  RefCntAutoPtr<IBufferView> view;
  mirror_->CreateView(vd, &view);
  ASSERT_TRUE(view);
  const uint32_t index[4] = {0x3FC, 0x3FD, 0x3FE, 0x3FF};
  EXPECT_EQ(Read(view, index), (std::vector<uint32_t>{0xA0A0A0A0, 0xB1B1B1B1, 0xC2C2C2C2, 0xD3D3D3D3}));
}

TEST_F(GuestMemoryBindingTest, ViewsTheDeviceCannotBindAreRefusedWithALogLine) {
  // Must exist before the views are created, or their log lines would be missed.
  test_messages::Capture log;
  // The first case starts 16 bytes before the end and asks for 32. The second has an offset of 4,
  // which misses the texel alignment, and at 256 MiB it is also over the 128 MiB a storage buffer
  // may have, so neither kind of binding is open to it.
  struct Case {
    const char* what;
    Uint64 offset, width;
    const char* logged;
  } cases[] = {
      {"past the end", kMirrorSize - 16, 32, "passes its end"},
      {"off the alignment and too large for a storage buffer", 4, 256u << 20, "texel buffer alignment"},
  };
  for (const Case& c : cases) {
    BufferViewDesc vd;
    vd.ViewType = BUFFER_VIEW_SHADER_RESOURCE;
    vd.ByteOffset = c.offset;
    vd.ByteWidth = c.width;
    RefCntAutoPtr<IBufferView> view;
    mirror_->CreateView(vd, &view);
    EXPECT_FALSE(view) << c.what;
    EXPECT_TRUE(log.Contains(c.logged)) << c.what << "\n" << log.All();
  }
  // A formatted buffer's view of more texels than the device allows.
  BufferDesc fd;
  fd.Name = "bytes";
  // The limit counts texels, not bytes: at one byte each this is 167772160 texels, more than the
  // 134217728 words of the much larger mirror. The buffer itself is still created; only the view
  // is refused.
  fd.Size = 160u << 20;
  fd.BindFlags = BIND_SHADER_RESOURCE;
  fd.Mode = BUFFER_MODE_FORMATTED;
  fd.ElementByteStride = 1;
  RefCntAutoPtr<IBuffer> bytes;
  device_->CreateBuffer(fd, nullptr, &bytes);
  ASSERT_TRUE(bytes);
  BufferViewDesc vd;
  vd.ViewType = BUFFER_VIEW_SHADER_RESOURCE;
  vd.Format = {VT_UINT8, 1, false};
  RefCntAutoPtr<IBufferView> too_many;
  // ByteWidth is still zero here, which asks for the whole buffer.
  bytes->CreateView(vd, &too_many);
  EXPECT_FALSE(too_many);
  EXPECT_TRUE(log.Contains("above the device's limit")) << log.All();
  vd.ByteWidth = 1u << 20;
  RefCntAutoPtr<IBufferView> fine;
  bytes->CreateView(vd, &fine);
  EXPECT_TRUE(fine) << "a megabyte of the same buffer is fine";
}

TEST_F(GuestMemoryBindingTest, TheWholeMirrorAsAStorageBufferIsRefusedAndTheDispatchSkipped) {
  test_messages::Capture log;
  // Same names and bindings as kReader, but the mirror is declared as a storage buffer, so Read
  // can be used unchanged and only the kind of binding differs.
  constexpr const char* kStorageReader = R"(#version 450
layout(local_size_x = 4) in;
layout(set = 0, binding = 0, std430) readonly buffer XeSharedMemory { uint words[]; };
layout(set = 0, binding = 1, std430) buffer Out { uint values[]; } out_buffer;
layout(push_constant) uniform Indices { uint index[4]; } indices;
void main() { out_buffer.values[gl_GlobalInvocationID.x] = words[indices.index[gl_GlobalInvocationID.x]]; }
)";
  const uint32_t index[4] = {0, 1, 2, 3};
  // The view is the one that works as a texel buffer in the first test; 512 MiB is refused only
  // because of how this shader declares it. The copy after the skipped dispatch still runs and
  // brings back the initial pattern.
  EXPECT_EQ(Read(mirror_->GetDefaultView(BUFFER_VIEW_SHADER_RESOURCE), index, kStorageReader),
            (std::vector<uint32_t>(4, 0xDEADBEEF)))
      << "nothing ran";
  EXPECT_TRUE(log.Contains("as a storage buffer: its limit is 128 MiB")) << log.All();
  EXPECT_TRUE(log.Contains("are skipped")) << log.All();
}

// The translated shaders' way: the mirror as XeSharedMemory, textures and
// samplers in sets 2 (vertex) and 3 (pixel), all placed by name in the one
// shared resource signature.
TEST_F(GuestMemoryBindingTest, SharedSignatureBindsTheMirrorAndStageTexturesByName) {
  // No set or binding is given, so the names have to match the shaders. The flag marks the mirror
  // as a texel buffer, as usamplerBuffer needs. It is static because it is shared by all bindings,
  // while textures and samplers are set on each one.
  PipelineResourceDesc resources[] = {
      {SHADER_TYPE_VERTEX, "XeSharedMemory", 1, SHADER_RESOURCE_TYPE_BUFFER_SRV, SHADER_RESOURCE_VARIABLE_TYPE_STATIC,
       PIPELINE_RESOURCE_FLAG_FORMATTED_BUFFER},
      {SHADER_TYPE_VERTEX, "xe_vs_t0", 1, SHADER_RESOURCE_TYPE_TEXTURE_SRV, SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE},
      {SHADER_TYPE_VERTEX, "xe_vs_s0", 1, SHADER_RESOURCE_TYPE_SAMPLER, SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE},
      {SHADER_TYPE_PIXEL, "xe_ps_t0", 1, SHADER_RESOURCE_TYPE_TEXTURE_SRV, SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE},
      {SHADER_TYPE_PIXEL, "xe_ps_s0", 1, SHADER_RESOURCE_TYPE_SAMPLER, SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE},
  };
  PipelineResourceSignatureDesc sd;
  sd.Name = "game pipelines";
  sd.Resources = resources;
  sd.NumResources = 5;
  RefCntAutoPtr<IPipelineResourceSignature> signature;
  device_->CreatePipelineResourceSignature(sd, &signature);
  ASSERT_TRUE(signature);
  // Vertices 0, 1 and 2 land on (-1, -1), (3, -1) and (-1, 3), one triangle that covers the whole
  // target, so no clear is needed before the draw.
  auto vs = test_glsl::MakeShader(device_, SHADER_TYPE_VERTEX, test_glsl::Compile(EShLangVertex, R"(#version 450
layout(set = 0, binding = 0) uniform usamplerBuffer XeSharedMemory;
layout(set = 2, binding = 0) uniform texture2D xe_vs_t0;
layout(set = 2, binding = 1) uniform sampler xe_vs_s0;
layout(location = 0) flat out uint word;
layout(location = 1) flat out vec4 vertex_texel;
void main() {
  word = texelFetch(XeSharedMemory, 134217727).x;
  vertex_texel = texelFetch(sampler2D(xe_vs_t0, xe_vs_s0), ivec2(0, 0), 0);
  gl_Position = vec4(float(gl_VertexIndex & 1) * 4.0 - 1.0, float(gl_VertexIndex >> 1) * 4.0 - 1.0, 0, 1);
}
)"), "VS");
  // Each colour channel comes from a different resource, so a wrong pixel tells which binding
  // failed. Dividing the byte by 255 lets the UNORM target store the same byte again.
  auto ps = test_glsl::MakeShader(device_, SHADER_TYPE_PIXEL, test_glsl::Compile(EShLangFragment, R"(#version 450
layout(set = 3, binding = 0) uniform texture2D xe_ps_t0;
layout(set = 3, binding = 1) uniform sampler xe_ps_s0;
layout(location = 0) flat in uint word;
layout(location = 1) flat in vec4 vertex_texel;
layout(location = 0) out vec4 colour;
void main() {
  vec4 p = texelFetch(sampler2D(xe_ps_t0, xe_ps_s0), ivec2(0, 0), 0);
  colour = vec4(float(word & 0xFFu) / 255.0, vertex_texel.g, p.b, 1.0);
}
)"), "PS");
  ASSERT_TRUE(vs && ps);
  GraphicsPipelineStateCreateInfo ci;
  ci.PSODesc.Name = "game pipeline";
  ci.pVS = vs;
  ci.pPS = ps;
  ci.GraphicsPipeline.NumRenderTargets = 1;
  ci.GraphicsPipeline.RTVFormats[0] = TEX_FORMAT_RGBA8_UNORM;
  ci.GraphicsPipeline.RasterizerDesc.CullMode = CULL_MODE_NONE;
  ci.GraphicsPipeline.DepthStencilDesc.DepthEnable = false;
  IPipelineResourceSignature* sigs[] = {signature};
  ci.ppResourceSignatures = sigs;
  ci.ResourceSignaturesCount = 1;
  RefCntAutoPtr<IPipelineState> pso;
  device_->CreateGraphicsPipelineState(ci, &pso);
  ASSERT_TRUE(pso);

  auto texture = [&](uint32_t texel) { return vulkan_test::MakeTexture(device_, 1, 1, &texel); };
  // Red is the lowest byte, so the first texel has only green (0xCC) and the second only blue
  // (0x66) besides alpha. Swapped textures would leave both channels at zero.
  auto vertex_texture = texture(0xFF00CC00), pixel_texture = texture(0xFF660000);
  SamplerDesc point;
  point.MinFilter = point.MagFilter = point.MipFilter = FILTER_TYPE_POINT;
  RefCntAutoPtr<ISampler> sampler;
  device_->CreateSampler(point, &sampler);
  ASSERT_TRUE(vertex_texture && pixel_texture && sampler);

  // Has to come before the binding is created: passing true to CreateShaderResourceBinding copies
  // the static resources into it at that moment.
  signature->GetStaticVariableByName(SHADER_TYPE_VERTEX, "XeSharedMemory")
      ->Set(mirror_->GetDefaultView(BUFFER_VIEW_SHADER_RESOURCE));
  RefCntAutoPtr<IShaderResourceBinding> srb;
  signature->CreateShaderResourceBinding(&srb, true);
  srb->GetVariableByName(SHADER_TYPE_VERTEX, "xe_vs_t0")->Set(vertex_texture->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
  srb->GetVariableByName(SHADER_TYPE_VERTEX, "xe_vs_s0")->Set(sampler);
  srb->GetVariableByName(SHADER_TYPE_PIXEL, "xe_ps_t0")->Set(pixel_texture->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
  srb->GetVariableByName(SHADER_TYPE_PIXEL, "xe_ps_s0")->Set(sampler);

  TextureDesc td;
  td.Type = RESOURCE_DIM_TEX_2D;
  td.Width = td.Height = 4;
  td.Format = TEX_FORMAT_RGBA8_UNORM;
  td.BindFlags = BIND_RENDER_TARGET;
  RefCntAutoPtr<ITexture> target;
  device_->CreateTexture(td, nullptr, &target);
  ASSERT_TRUE(target);
  ITextureView* rtv = target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
  context_->SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  context_->SetPipelineState(pso);
  context_->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  context_->Draw(DrawAttribs(3));
  const auto texels = test_readback::ReadTexels(device_, context_, target);
  ASSERT_EQ(texels.size(), 16u);
  // Texel 5 of the 4x4 target is x = 1, y = 1, away from the edges.
  const uint32_t px = texels[5];
  // Red: the mirror's last word's low byte (0xD3); green: the vertex texture's
  // (0xCC); blue: the pixel texture's (0x66).
  EXPECT_EQ(px, 0xFF66CCD3u);
}

}  // namespace
