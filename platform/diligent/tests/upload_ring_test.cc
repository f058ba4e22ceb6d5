// Dynamic buffers in the context's upload ring, on lavapipe with the GPU held
// back by a gate (a timeline semaphore the first submission waits for): what
// each command reads is what was mapped for it even when later maps of the
// same buffer ran before the GPU did; a chunk is used again only after the
// submissions that read it finished; the ring grows under load and gives its
// memory back after idle frames; no-overwrite and plain maps keep contents.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../src/vk_internal.h"
#include "fixtures/glsl.h"
#include "vulkan_test/readback.h"
#include "vulkan_test/vulkan_test.h"

using namespace Diligent;

namespace {

// Checks that dynamic buffers mapped many times before the GPU runs still give each command its
// own data, and that the memory behind them is recycled at the right time. The gated tests share
// one path: CloseGate holds the queue, maps and commands are recorded with flushes between them,
// the ring's statistics and reuse callback are checked, then OpenGate lets the work run and the
// results are read back. Checks on the held state must come before OpenGate, and reads after it,
// because reading waits for the GPU. The small chunk size makes a test run through many chunks
// quickly.
constexpr Uint32 kChunk = 64u << 10;

class UploadRingTest : public vulkan_test::VulkanTest {
 protected:
  void Configure(EngineVkCreateInfo& ci) override { ci.DynamicHeapPageSize = kChunk; }

  void SetUp() override {
    VulkanTest::SetUp();
    ASSERT_TRUE(context_);
    // Unchecked casts to reach the ring and the counters. The pointer is borrowed and valid while
    // context_ holds the context.
    vk_ = static_cast<DeviceContextVkImpl*>(static_cast<IDeviceContextVk*>(context_.RawPtr()));
  }
  void TearDown() override {
    // A test that stopped at a failed assertion may leave the gate shut, and any wait for idle
    // during teardown would then never end.
    OpenGate();
    VulkanTest::TearDown();
  }

  // Every submission from the next on waits until the gate opens.
  void CloseGate() {
    RefCntAutoPtr<IRenderDeviceVk> dev(device_, IID_RenderDeviceVk);
    VkSemaphoreTypeCreateInfo type{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
    // The initial value stays 0 from the braces above, so a wait for 1 blocks until OpenGate
    // signals it.
    type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    VkSemaphoreCreateInfo sci{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    sci.pNext = &type;
    ASSERT_EQ(vkCreateSemaphore(dev->GetVkDevice(), &sci, nullptr, &gate_), VK_SUCCESS);
    // The wait covers all stages, and its effect reaches work later in submission order on the
    // queue, so one wait is enough to hold back what follows.
    vk_->AddTimelineWait(gate_, 1, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
    context_->Flush();
  }
  void OpenGate() {
    // Makes a second call harmless, such as the one from TearDown after a test has opened the gate
    // itself.
    if (!gate_) return;
    RefCntAutoPtr<IRenderDeviceVk> dev(device_, IID_RenderDeviceVk);
    VkSemaphoreSignalInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO};
    si.semaphore = gate_;
    si.value = 1;
    vkSignalSemaphore(dev->GetVkDevice(), &si);
    // A semaphore must not be destroyed while a submission still waits on it, so the queue is
    // drained between the signal and the destruction.
    context_->WaitForIdle();
    vkDestroySemaphore(dev->GetVkDevice(), gate_, nullptr);
    gate_ = VK_NULL_HANDLE;
  }

  RefCntAutoPtr<IBuffer> MakeBuffer(const char* name, Uint64 size, BIND_FLAGS bind, USAGE usage,
                                    const void* data = nullptr) {
    BufferDesc d;
    d.Name = name;
    d.Size = size;
    d.BindFlags = bind;
    d.Usage = usage;
    if (usage == USAGE_DYNAMIC) d.CPUAccessFlags = CPU_ACCESS_WRITE;
    if (usage == USAGE_STAGING) d.CPUAccessFlags = CPU_ACCESS_READ;
    BufferData bd(data, data ? size : 0);
    RefCntAutoPtr<IBuffer> b;
    device_->CreateBuffer(d, data ? &bd : nullptr, &b);
    // An assertion that returns is not possible in a function with a result, so on failure the
    // caller goes on with a null pointer.
    EXPECT_TRUE(b) << name;
    return b;
  }

  // An array argument keeps its array type, so for a uint32_t[4] the copy is 16 bytes. Nothing
  // past the value is written, and after a discard the rest of the range should not be relied on.
  template <typename T>
  void Write(IBuffer* b, MAP_FLAGS flags, const T& value) {
    void* p = nullptr;
    context_->MapBuffer(b, MAP_WRITE, flags, p);
    ASSERT_NE(p, nullptr);
    std::memcpy(p, &value, sizeof(value));
    context_->UnmapBuffer(b, MAP_WRITE);
  }

  // The first `bytes` of a buffer, after everything recorded so far.
  std::vector<uint8_t> Read(IBuffer* b, Uint64 bytes) {
    // Must not be called while the gate is shut: the wait for idle below would block for good.
    auto readback = MakeBuffer("read back", bytes, BIND_NONE, USAGE_STAGING);
    context_->CopyBuffer(b, 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION, readback, 0, bytes,
                         RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context_->WaitForIdle();
    void* p = nullptr;
    // The copy has finished by now, so the map need not wait. A failed map gives an empty vector,
    // which callers can detect by its size.
    context_->MapBuffer(readback, MAP_READ, MAP_FLAG_DO_NOT_WAIT, p);
    if (!p) return {};
    const uint8_t* bytes_in = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(bytes_in, bytes_in + bytes);
  }

  DeviceContextVkImpl* vk_ = nullptr;
  VkSemaphore gate_ = VK_NULL_HANDLE;
};

TEST_F(UploadRingTest, EachDispatchReadsTheConstantsMappedForIt) {
  // The same constants bound as a uniform buffer and through a texel view
  // of their own (made again over every new range); and the uniform buffer
  // committed once, as a binding stays committed: each dispatch still reads
  // its own constants, the descriptor set is written again only for a new
  // submission or a new chunk of the ring, and the pipeline is bound once a
  // command buffer.
  struct Case {
    const char* name;
    const char* declaration;
    const char* read;
    // Chooses a formatted buffer of 4-byte elements read through its own view, instead of a
    // uniform buffer bound directly.
    bool texel_view;
    // When false, the resources are committed once before the loop and the binding counters are
    // checked as well.
    bool commit_each;
  } cases[] = {
      {"uniform buffer", "layout(set = 0, binding = 0) uniform Value { uvec4 v; } value;", "value.v", false, true},
      {"texel view", "layout(set = 0, binding = 0) uniform usamplerBuffer value;",
       "uvec4(texelFetch(value, 0).x, texelFetch(value, 1).x, 0, 0)", true, true},
      {"uniform buffer committed once", "layout(set = 0, binding = 0) uniform Value { uvec4 v; } value;", "value.v",
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The shader stores v.x at index v.y, so each dispatch names its own slot: dispatch 5 writes
    // 36 to values[5]. A dispatch that read another's constants would leave its own slot without
    // the expected value.
    const std::string source = std::string("#version 450\nlayout(local_size_x = 1) in;\n") + c.declaration +
                               "\nlayout(set = 0, binding = 1, std430) buffer Out { uint values[]; } out_buffer;\n"
                               "void main() { uvec4 v = " +
                               c.read + "; out_buffer.values[v.y] = v.x; }\n";
    auto cs = test_glsl::MakeShader(device_, SHADER_TYPE_COMPUTE, test_glsl::Compile(EShLangCompute, source), "CS");
    ASSERT_TRUE(cs);
    ComputePipelineStateCreateInfo ci;
    ci.PSODesc.Name = "constants per dispatch";
    ci.PSODesc.ResourceLayout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
    ci.pCS = cs;
    RefCntAutoPtr<IPipelineState> pso;
    device_->CreateComputePipelineState(ci, &pso);
    ASSERT_TRUE(pso);
    constexpr uint32_t kDispatches = 1000;
    // 1 KiB of constants per map: the dispatches run through 16 chunks.
    BufferDesc cd;
    cd.Name = "constants";
    cd.Size = 1024;
    cd.BindFlags = c.texel_view ? BIND_SHADER_RESOURCE : BIND_UNIFORM_BUFFER;
    cd.Usage = USAGE_DYNAMIC;
    cd.CPUAccessFlags = CPU_ACCESS_WRITE;
    if (c.texel_view) cd.Mode = BUFFER_MODE_FORMATTED, cd.ElementByteStride = 4;
    RefCntAutoPtr<IBuffer> constants;
    device_->CreateBuffer(cd, nullptr, &constants);
    ASSERT_TRUE(constants);
    RefCntAutoPtr<IBufferView> view;
    if (c.texel_view) {
      BufferViewDesc vd;
      vd.ViewType = BUFFER_VIEW_SHADER_RESOURCE;
      vd.Format.ValueType = VT_UINT32;
      vd.Format.NumComponents = 1;
      constants->CreateView(vd, &view);
      ASSERT_TRUE(view);
    }
    auto out = MakeBuffer("out", kDispatches * 4, BIND_UNORDERED_ACCESS, USAGE_DEFAULT);
    RefCntAutoPtr<IShaderResourceBinding> srb;
    pso->CreateShaderResourceBinding(&srb, true);
    // A uniform block is found by its block name and the texel buffer by its variable name, hence
    // the two spellings.
    IShaderResourceVariable* value = srb->GetVariableByName(SHADER_TYPE_COMPUTE, c.texel_view ? "value" : "Value");
    ASSERT_NE(value, nullptr);
    // The cast gives both arms of the conditional a common pointer type.
    value->Set(c.texel_view ? static_cast<IDeviceObject*>(view.RawPtr()) : constants.RawPtr());
    srb->GetVariableByName(SHADER_TYPE_COMPUTE, "Out")->Set(out);
    context_->SetPipelineState(pso);

    // Chunks the first case left are free by now and may serve again; none
    // that this case filled while the GPU waits.
    bool early_reuse = false;
    vk_->upload_ring().on_reuse_for_testing = [&](uint64_t last_use, uint64_t completed) {
      // A chunk last used by submission 12 while only 9 has completed would still be read by the
      // GPU. The flag is sticky, so one such reuse among all the maps is enough to fail.
      early_reuse |= last_use > completed;
    };
    CloseGate();
    if (!c.commit_each) context_->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    // Taken after the single commit, so the differences below cover the dispatch loop alone.
    const DeviceContextVkImpl::BindingCounters before = vk_->binding_counters;
    uint32_t flushes = 0;
    for (uint32_t i = 0; i < kDispatches; ++i) {
      const uint32_t v[4] = {i * 7 + 1, i, 0, 0};
      Write(constants, MAP_FLAG_DISCARD, v);
      if (c.commit_each) context_->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
      DispatchComputeAttribs dispatch;
      dispatch.ThreadGroupCountX = 1;
      context_->DispatchCompute(dispatch);
      // Flushes at 0, 97 and so on up to 970, which makes 11. The step is no divisor of the 64
      // maps in a chunk, so submissions and chunks end at different dispatches.
      if (i % 97 == 0) context_->Flush(), ++flushes;
    }
    if (!c.commit_each) {
      const uint64_t chunks = vk_->upload_ring().statistics().chunks;
      // With 11 flushes and 16 chunks the limit is 28 set writes for 1000 dispatches; writing the
      // set for each map would go far past it. The pipeline limit below is 12.
      EXPECT_LE(vk_->binding_counters.sets_written - before.sets_written, flushes + chunks + 1);
      EXPECT_LE(vk_->binding_counters.pipelines_bound - before.pipelines_bound, flushes + 1);
    }
    // The next value less one is the last one submitted, so a lower completed value proves that
    // work is still waiting.
    EXPECT_LT(vk_->GetCompletedFenceValue(), vk_->GetNextFenceValue() - 1) << "the gate holds the GPU back";
    EXPECT_FALSE(early_reuse) << "a chunk served again before the GPU finished with it";
    // 1000 maps of 1 KiB need 1000 KiB, while 15 chunks hold 960 KiB, so a ring that gives each
    // map its own memory cannot pass with fewer.
    EXPECT_GE(vk_->upload_ring().statistics().chunks, 15u) << "the ring grew instead of waiting";
    OpenGate();
    const std::vector<uint8_t> bytes = Read(out, kDispatches * 4);
    ASSERT_EQ(bytes.size(), kDispatches * 4);
    const uint32_t* values = reinterpret_cast<const uint32_t*>(bytes.data());
    for (uint32_t i = 0; i < kDispatches; ++i) ASSERT_EQ(values[i], i * 7 + 1) << "dispatch " << i;
  }
}

// Each of the 256 draws colours one pixel of a 16 x 16 target with a value made from its index, so
// a draw that used another draw's vertices or indices shows up as a wrong or empty pixel.
TEST_F(UploadRingTest, EachDrawReadsTheVerticesAndIndicesMappedForIt) {
  constexpr uint32_t kSize = 16;
  auto vs = test_glsl::MakeShader(device_, SHADER_TYPE_VERTEX, test_glsl::Compile(EShLangVertex, R"(#version 450
layout(location = 0) in vec2 in_pos;
layout(location = 1) in vec4 in_colour;
layout(location = 0) out vec4 colour;
void main() { gl_Position = vec4(in_pos, 0.0, 1.0); colour = in_colour; }
)"),
                                  "VS");
  auto ps = test_glsl::MakeShader(device_, SHADER_TYPE_PIXEL, test_glsl::Compile(EShLangFragment, R"(#version 450
layout(location = 0) in vec4 colour;
layout(location = 0) out vec4 out_colour;
void main() { out_colour = colour; }
)"),
                                  "PS");
  ASSERT_TRUE(vs && ps);
  GraphicsPipelineStateCreateInfo ci;
  ci.PSODesc.Name = "a pixel per draw";
  ci.pVS = vs;
  ci.pPS = ps;
  ci.GraphicsPipeline.NumRenderTargets = 1;
  ci.GraphicsPipeline.RTVFormats[0] = TEX_FORMAT_RGBA8_UNORM;
  ci.GraphicsPipeline.RasterizerDesc.CullMode = CULL_MODE_NONE;
  ci.GraphicsPipeline.DepthStencilDesc.DepthEnable = false;
  // Offsets and stride are left to be worked out: two floats and four floats packed give 24 bytes,
  // which must match the Vertex struct below.
  LayoutElement elements[] = {LayoutElement(0, 0, 2, VT_FLOAT32, false), LayoutElement(1, 0, 4, VT_FLOAT32, false)};
  ci.GraphicsPipeline.InputLayout.LayoutElements = elements;
  ci.GraphicsPipeline.InputLayout.NumElements = 2;
  RefCntAutoPtr<IPipelineState> pso;
  device_->CreateGraphicsPipelineState(ci, &pso);
  ASSERT_TRUE(pso);

  TextureDesc td;
  td.Name = "target";
  td.Type = RESOURCE_DIM_TEX_2D;
  td.Width = td.Height = kSize;
  td.Format = TEX_FORMAT_RGBA8_UNORM;
  td.BindFlags = BIND_RENDER_TARGET;
  RefCntAutoPtr<ITexture> target;
  device_->CreateTexture(td, nullptr, &target);
  ASSERT_TRUE(target);
  // Four vertex slots of which each draw's indices pick one; 4 KiB per map,
  // so the draws run through 16 chunks.
  struct Vertex {
    float x, y, r, g, b, a;
  };
  auto vertices = MakeBuffer("vertices", 4096, BIND_VERTEX_BUFFER, USAGE_DYNAMIC);
  auto indices = MakeBuffer("indices", 64, BIND_INDEX_BUFFER, USAGE_DYNAMIC);

  ITextureView* rtv = target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
  const float clear[4] = {0, 0, 0, 0};
  context_->ClearRenderTarget(rtv, clear, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  context_->SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  context_->SetPipelineState(pso);
  IBuffer* vbs[] = {vertices};
  // Both buffers are bound once, before the first map, so each draw has to pick up the newest
  // range without being bound again.
  context_->SetVertexBuffers(0, 1, vbs, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                             SET_VERTEX_BUFFERS_FLAG_RESET);
  context_->SetIndexBuffer(indices, 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  const float pixel = 2.0f / kSize;
  // Index 3 gives the bytes FC 03 00 FF, the same as the corner colour of 252/255 red and 3/255
  // green. Indices stop at 255, so each part fits its byte.
  auto colour_of = [](uint32_t i) { return 0xFF000000u | (i << 8) | (255 - i); };  // RGBA8 in memory order

  CloseGate();
  for (uint32_t i = 0; i < kSize * kSize; ++i) {
    // The centre of the pixel in clip space, where a pixel is 0.125 wide. Index 17 is column 1,
    // row 1, so both coordinates are -0.8125.
    const float cx = -1 + pixel * (i % kSize + 0.5f), cy = -1 + pixel * (i / kSize + 0.5f);
    const float h = pixel / 2;
    const uint32_t slot = i % 4;
    std::vector<Vertex> v(12, Vertex{5, 5, 1, 1, 1, 1});  // the unused slots lie off the target
    const Vertex corner{0, 0, (255 - i) / 255.0f, i / 255.0f, 0, 1};
    // In half pixels from the centre, the corners are (-0.5, -0.5), (1, -0.5) and (-0.5, 1). The
    // triangle contains this centre, and the nearest other centres are 2 away, so one pixel is
    // covered.
    v[slot * 3 + 0] = corner, v[slot * 3 + 0].x = cx - h / 2, v[slot * 3 + 0].y = cy - h / 2;
    v[slot * 3 + 1] = corner, v[slot * 3 + 1].x = cx + h, v[slot * 3 + 1].y = cy - h / 2;
    v[slot * 3 + 2] = corner, v[slot * 3 + 2].x = cx - h / 2, v[slot * 3 + 2].y = cy + h;
    void* p = nullptr;
    context_->MapBuffer(vertices, MAP_WRITE, MAP_FLAG_DISCARD, p);
    ASSERT_NE(p, nullptr);
    std::memcpy(p, v.data(), v.size() * sizeof(Vertex));
    context_->UnmapBuffer(vertices, MAP_WRITE);
    // Draw 6 uses slot 2 and indices 6, 7 and 8. The slot changes with each draw, so indices
    // paired with the previous draw's vertices would hit the corners off the target and draw
    // nothing. The fourth entry is padding.
    const uint16_t idx[4] = {uint16_t(slot * 3), uint16_t(slot * 3 + 1), uint16_t(slot * 3 + 2), 0};
    Write(indices, MAP_FLAG_DISCARD, idx);
    DrawIndexedAttribs draw;
    draw.NumIndices = 3;
    draw.IndexType = VT_UINT16;
    context_->DrawIndexed(draw);
    // Nothing is set again after a flush, so the draws also depend on the context keeping its
    // target, pipeline and buffers across submissions.
    if (i % 50 == 0) context_->Flush();
  }
  // Has to be read before the gate opens, since finished chunks may be reused from then on.
  EXPECT_EQ(vk_->upload_ring().statistics().chunks_reused, 0u);
  OpenGate();
  const std::vector<uint32_t> texels = test_readback::ReadTexels(device_, context_, target);
  ASSERT_EQ(texels.size(), kSize * kSize);
  for (uint32_t i = 0; i < kSize * kSize; ++i)
    ASSERT_EQ(texels[i], colour_of(i)) << "pixel " << i % kSize << "," << i / kSize;
}

TEST_F(UploadRingTest, ChunksAreUsedAgainOnlyAfterTheirFenceAndGoBackAfterIdleFrames) {
  UploadRingVk& ring = vk_->upload_ring();
  std::vector<std::pair<uint64_t, uint64_t>> reuses;
  ring.on_reuse_for_testing = [&](uint64_t last_use, uint64_t completed) { reuses.emplace_back(last_use, completed); };
  // 16 KiB a map: four to a chunk.
  auto uploads = MakeBuffer("uploads", 16u << 10, BIND_VERTEX_BUFFER, USAGE_DYNAMIC);
  auto sink = MakeBuffer("sink", 16u << 10, BIND_VERTEX_BUFFER, USAGE_DEFAULT);
  // A buffer mapped once and read much later: its chunk must not be reused
  // under it.
  auto kept = MakeBuffer("kept", 256, BIND_VERTEX_BUFFER, USAGE_DYNAMIC);
  const uint32_t kept_value = 0xC0FFEE11u;
  Write(kept, MAP_FLAG_DISCARD, kept_value);
  // Each map is copied from and submitted on its own, so the four ranges of a chunk belong to
  // different submissions and the chunk is free only after the last of them.
  auto churn = [&](int maps) {
    for (int i = 0; i < maps; ++i) {
      const uint32_t v = 0xAB000000u + i;
      Write(uploads, MAP_FLAG_DISCARD, v);
      context_->CopyBuffer(uploads, 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION, sink, 0, 4,
                           RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
      context_->Flush();
    }
  };

  CloseGate();
  churn(40);
  const UploadRingVk::Statistics held = ring.statistics();
  EXPECT_TRUE(reuses.empty()) << "a chunk was used again while the GPU had not run its commands";
  // Four maps fill a chunk, so 40 need at least 10. The equality below shows that none was freed
  // in the meantime.
  EXPECT_GE(held.chunks_created, 10u) << "40 maps of a quarter chunk while nothing completes";
  EXPECT_EQ(held.chunks, held.chunks_created);
  OpenGate();

  // OpenGate has waited for the queue, so the chunks of the first round are finished and available
  // to this one.
  churn(40);
  const UploadRingVk::Statistics steady = ring.statistics();
  EXPECT_GT(steady.chunks_reused, 0u) << "finished chunks serve again";
  // The list holds the pair seen at each reuse, recorded at that moment, so later progress of the
  // GPU cannot hide an early one.
  for (const auto& [last_use, completed] : reuses)
    EXPECT_LE(last_use, completed) << "a chunk was used again before its last submission finished";

  std::vector<uint8_t> bytes = Read(kept, 4);
  ASSERT_EQ(bytes.size(), 4u);
  uint32_t read = 0;
  std::memcpy(&read, bytes.data(), 4);
  EXPECT_EQ(read, kept_value) << "a buffer's contents outlive the churn around them";

  // Idle frames give the spare chunks back, all but the one in use and the
  // one the kept buffer holds.
  RefCntAutoPtr<IRenderDeviceVk> dev(device_, IID_RenderDeviceVk);
  auto used_memory = [&] {
    context_->WaitForIdle();
    // Released objects may be kept until the GPU is done with them; clearing them after the wait
    // keeps them out of the measured total.
    device_->ReleaseStaleResources(false);
    Uint64 device_local = 0, host_visible = 0;
    dev->GetMemoryStatistics(&device_local, nullptr, &host_visible, nullptr, nullptr);
    return device_local + host_visible;
  };
  const Uint64 busy_memory = used_memory();
  const Uint64 busy_bytes = ring.statistics().bytes;
  ring.set_idle_frames(3);
  // Five frames without a map go past the limit of three set above, so the spare chunks fall due.
  for (int f = 0; f < 5; ++f) context_->FinishFrame();
  EXPECT_LE(ring.statistics().chunks, 2u);
  EXPECT_GT(ring.statistics().chunks_freed, 0u);
  const Uint64 given_back = busy_bytes - ring.statistics().bytes;
  // At least 10 chunks existed and at most 2 remain, so 8 chunks, or 512 KiB, is the least that
  // can have been freed.
  EXPECT_GE(given_back, 8u * kChunk);
  // Compares the ring's own account with the device's: if the ring reports 640 KiB less, the
  // device total must have dropped by at least that much.
  EXPECT_LE(used_memory() + given_back, busy_memory) << "the freed chunks' memory went back to the device";
  // Read a second time because freeing, unlike the reuse checked earlier, could also have taken
  // the chunk that holds this buffer.
  bytes = Read(kept, 4);
  std::memcpy(&read, bytes.data(), 4);
  EXPECT_EQ(read, kept_value);
}

TEST_F(UploadRingTest, MapsWithoutDiscardKeepTheContents) {
  const uint32_t initial[4] = {1, 2, 3, 4};
  struct Case {
    const char* name;
    MAP_FLAGS second_map;
    bool same_place;  // the second map returns the first one's memory
  } cases[] = {
      {"no-overwrite writes into the current range", MAP_FLAG_NO_OVERWRITE, true},
      {"a plain map moves, with the contents", MAP_FLAG_NONE, false},
  };
  for (const Case& c : cases) {
    auto b = MakeBuffer("dynamic", 16, BIND_VERTEX_BUFFER, USAGE_DYNAMIC, initial);
    EXPECT_EQ(Read(b, 16), std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(initial),
                                                reinterpret_cast<const uint8_t*>(initial) + 16))
        << c.name << ": a buffer bound before any map reads its creation data";
    void* first = nullptr;
    context_->MapBuffer(b, MAP_WRITE, MAP_FLAG_DISCARD, first);
    ASSERT_NE(first, nullptr);
    const uint32_t a[4] = {10, 20, 30, 40};
    std::memcpy(first, a, 16);
    void* second = nullptr;
    context_->MapBuffer(b, MAP_WRITE, c.second_map, second);
    ASSERT_NE(second, nullptr);
    // No-overwrite promises to leave data in use alone, so it can return the same memory. A plain
    // map makes no such promise, so it gets a new range and the earlier one stays intact.
    EXPECT_EQ(first == second, c.same_place) << c.name;
    // One element is written through the second map, so the 10 and 30 checked below can come only
    // from the first map: kept in place in one case, copied over in the other. The expected
    // contents are 10, 20, 30, 99.
    static_cast<uint32_t*>(second)[3] = 99;
    const std::vector<uint8_t> bytes = Read(b, 16);
    ASSERT_EQ(bytes.size(), 16u);
    uint32_t got[4];
    std::memcpy(got, bytes.data(), 16);
    EXPECT_EQ(got[0], 10u) << c.name;
    EXPECT_EQ(got[2], 30u) << c.name;
    EXPECT_EQ(got[3], 99u) << c.name;
  }
}

}  // namespace
