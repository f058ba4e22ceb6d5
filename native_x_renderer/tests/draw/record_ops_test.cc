// The draw path's record-stage operations: each makes its one call at once,
// or in order when the record queue runs what it recorded; commits transition
// only for textures in a known state without their read state; and a dynamic
// buffer write keeps the mode it chose when it began.
#include "draw/record_ops.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fake_context.h"
#include "record_queue.h"
#include "vulkan_test/vulkan_test.h"

namespace {

using namespace Diligent;
using namespace native_x_renderer;
using Calls = std::vector<std::string>;

class FakeVariable : public IShaderResourceVariable {
 public:
  std::vector<IDeviceObject*> set;
  void QueryInterface(const INTERFACE_ID&, IObject** out) override { *out = nullptr; }
  ReferenceCounterValueType AddRef() override { return 1; }
  ReferenceCounterValueType Release() override { return 1; }
  void Set(IDeviceObject* object, Uint32) override { set.push_back(object); }
  void SetArray(IDeviceObject* const*, Uint32, Uint32, Uint32) override {}
  void SetInlineConstants(const void*, Uint32, Uint32) override {}
  SHADER_RESOURCE_VARIABLE_TYPE GetType() const override { return SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE; }
  Uint32 GetIndex() const override { return 0; }
  IDeviceObject* Get(Uint32) const override { return set.empty() ? nullptr : set.back(); }
};

class RecordOpsTest : public vulkan_test::VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    ASSERT_TRUE(device_);
  }
  RefCntAutoPtr<ITexture> MakeTexture(BIND_FLAGS bind, TEXTURE_FORMAT format) {
    TextureDesc d;
    d.Name = "commit test";
    d.Type = RESOURCE_DIM_TEX_2D;
    d.Width = d.Height = 4;
    d.Format = format;
    d.BindFlags = bind;
    RefCntAutoPtr<ITexture> t;
    device_->CreateTexture(d, nullptr, &t);
    EXPECT_TRUE(t);
    return t;
  }
  RefCntAutoPtr<IBuffer> MakeConstants(uint32_t size) {
    BufferDesc d;
    d.Name = "constants";
    d.Size = size;
    d.BindFlags = BIND_UNIFORM_BUFFER;
    d.Usage = USAGE_DYNAMIC;
    d.CPUAccessFlags = CPU_ACCESS_WRITE;
    RefCntAutoPtr<IBuffer> b;
    device_->CreateBuffer(d, nullptr, &b);
    EXPECT_TRUE(b);
    return b;
  }

  draw_test::FakeContext context_calls_;
  RecordQueue queue_{&context_calls_};
};

TEST_F(RecordOpsTest, EachOperationCallsAtOnceOrWhenTheQueueRuns) {
  auto color = MakeTexture(BIND_RENDER_TARGET | BIND_SHADER_RESOURCE, TEX_FORMAT_RGBA8_UNORM);
  ASSERT_TRUE(color);
  ITextureView* rtv = color->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
  ITextureView* srv = color->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
  FakeVariable variable;
  const float blend[4] = {0.1f, 0.2f, 0.3f, 0.5f};
  ITextureView* colors[4] = {rtv, nullptr, nullptr, nullptr};
  struct Case {
    const char* name;
    std::function<void()> issue;
    Calls calls;
  };
  const Case cases[] = {
      {"viewport", [&] { SetViewport(queue_, Viewport(0, 0, 640, 360)); }, {"SetViewports 1 640"}},
      {"scissor", [&] { SetScissor(queue_, Rect(0, 0, 320, 200)); }, {"SetScissorRects 1 320"}},
      {"stencil reference", [&] { SetStencilReference(queue_, 0x7F); }, {"SetStencilRef 127"}},
      {"blend factors", [&] { SetBlendFactors(queue_, blend); }, {"SetBlendFactors 50"}},
      {"render targets", [&] { SetRenderTargets(queue_, colors, nullptr, 1); }, {"SetRenderTargets 1"}},
      {"pipeline", [&] { SetPipelineState(queue_, nullptr); }, {"SetPipelineState"}},
      {"draw", [&] { Draw(queue_, DrawAttribsFor(6)); }, {"Draw 6"}},
      {"indexed draw",
       [&] { DrawIndexed(queue_, nullptr, 0x1234, IndexedDrawAttribs(300, true)); },
       {"SetIndexBuffer 4660", "DrawIndexed 300 u32"}},
  };
  for (const Case& c : cases) {
    context_calls_.calls.clear();
    c.issue();
    EXPECT_EQ(context_calls_.calls, c.calls) << c.name << ": made at once";
    context_calls_.calls.clear();
    queue_.SetDelay(1000);
    c.issue();
    EXPECT_TRUE(context_calls_.calls.empty()) << c.name << ": recorded";
    queue_.Flush();
    EXPECT_EQ(context_calls_.calls, c.calls) << c.name << ": made when the queue ran";
    queue_.SetDelay(0);
  }
  // The variables are set on the variable itself, in recording order.
  queue_.SetDelay(1000);
  SetTextureVariable(queue_, &variable, srv);
  SetSamplerVariable(queue_, &variable, nullptr);
  EXPECT_TRUE(variable.set.empty());
  queue_.Flush();
  EXPECT_EQ(variable.set, (std::vector<IDeviceObject*>{srv, nullptr}));
  queue_.SetDelay(0);
}

TEST_F(RecordOpsTest, CommitsTransitionOnlyTexturesInAKnownStateWithoutTheirReadState) {
  auto color = MakeTexture(BIND_RENDER_TARGET | BIND_SHADER_RESOURCE, TEX_FORMAT_RGBA8_UNORM);
  auto depth = MakeTexture(BIND_DEPTH_STENCIL | BIND_SHADER_RESOURCE, TEX_FORMAT_D32_FLOAT);
  ASSERT_TRUE(color && depth);
  std::vector<IDeviceObject*> pixel{color->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE),
                                    depth->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE)};
  // A binding that is never called: the fake context only writes the call down.
  auto* binding = reinterpret_cast<IShaderResourceBinding*>(&pixel);
  CommitSource source;
  source.binding = binding;
  source.bound[1] = &pixel;
  struct Case {
    const char* name;
    RESOURCE_STATE color_state, depth_state;
    bool changed;
    Calls calls;
  };
  const Case cases[] = {
      {"all in their read states, unchanged: no call", RESOURCE_STATE_SHADER_RESOURCE, RESOURCE_STATE_DEPTH_READ,
       false, {}},
      {"all in their read states, changed", RESOURCE_STATE_SHADER_RESOURCE, RESOURCE_STATE_DEPTH_READ, true,
       {"Commit NONE"}},
      {"read among other states counts", RESOURCE_STATE_SHADER_RESOURCE | RESOURCE_STATE_COPY_SOURCE,
       RESOURCE_STATE_DEPTH_READ | RESOURCE_STATE_SHADER_RESOURCE, false, {}},
      {"a colour texture left as a target", RESOURCE_STATE_RENDER_TARGET, RESOURCE_STATE_DEPTH_READ, false,
       {"Commit TRANSITION"}},
      {"a depth texture in the shader-resource state lacks depth read", RESOURCE_STATE_SHADER_RESOURCE,
       RESOURCE_STATE_SHADER_RESOURCE, false, {"Commit TRANSITION"}},
      {"unknown states never force a transition", RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_UNKNOWN, false, {}},
  };
  for (const Case& c : cases) {
    color->SetState(c.color_state);
    depth->SetState(c.depth_state);
    context_calls_.calls.clear();
    CommitResources(queue_, source, c.changed);
    EXPECT_EQ(context_calls_.calls, c.calls) << c.name;
  }
  // The test is made when the commit runs: a texture drawn into after the
  // commit was recorded, and before it ran, is transitioned.
  color->SetState(RESOURCE_STATE_SHADER_RESOURCE);
  depth->SetState(RESOURCE_STATE_DEPTH_READ);
  context_calls_.calls.clear();
  queue_.SetDelay(1000);
  CommitResources(queue_, source, false);
  color->SetState(RESOURCE_STATE_RENDER_TARGET);
  queue_.Flush();
  queue_.SetDelay(0);
  EXPECT_EQ(context_calls_.calls, (Calls{"Commit TRANSITION"}));

  // The objects are those bound when the commit was recorded: the owner
  // rebinding its list for a later draw (here a view of a texture left as a
  // target, then a list grown past its storage) changes nothing in it.
  auto other = MakeTexture(BIND_RENDER_TARGET | BIND_SHADER_RESOURCE, TEX_FORMAT_RGBA8_UNORM);
  ASSERT_TRUE(other);
  other->SetState(RESOURCE_STATE_RENDER_TARGET);
  color->SetState(RESOURCE_STATE_SHADER_RESOURCE);
  context_calls_.calls.clear();
  queue_.SetDelay(1000);
  CommitResources(queue_, source, false);
  pixel[0] = other->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
  pixel.resize(pixel.capacity() + 16, nullptr);
  queue_.Flush();
  queue_.SetDelay(0);
  EXPECT_TRUE(context_calls_.calls.empty()) << context_calls_.calls.size();
}

TEST_F(RecordOpsTest, ADynamicBufferWriteKeepsTheModeItBeganIn) {
  auto buffer = MakeConstants(64);
  ASSERT_TRUE(buffer);
  auto write = [&](uint8_t value, const std::function<void()>& in_between) {
    DynamicBufferWrite w(queue_, buffer);
    EXPECT_EQ(w.size(), 64u);
    if (w.data()) std::memset(w.data(), value, 64);
    in_between();
  };
  const std::vector<uint8_t> ones(64, 1), twos(64, 2), threes(64, 3), fours(64, 4);

  // Not recording: mapped in place and unmapped at the end.
  context_calls_.calls.clear();
  write(1, [&] { EXPECT_EQ(context_calls_.calls, (Calls{"MapBuffer"})); });
  EXPECT_EQ(context_calls_.calls, (Calls{"MapBuffer", "UnmapBuffer"}));
  EXPECT_EQ(context_calls_.mapped[buffer], ones);

  // Recording: arena bytes, one recorded map-copy-unmap.
  context_calls_.calls.clear();
  queue_.SetDelay(1000);
  write(2, [] {});
  EXPECT_TRUE(context_calls_.calls.empty());
  queue_.Flush();
  EXPECT_EQ(context_calls_.calls, (Calls{"MapBuffer", "UnmapBuffer"}));
  EXPECT_EQ(context_calls_.mapped[buffer], twos);
  queue_.SetDelay(0);

  // Mapped, then the queue begins recording before the write ends: the
  // mapping is still undone, and nothing is recorded that copies from it.
  context_calls_.calls.clear();
  write(3, [&] { queue_.SetDelay(1000); });
  EXPECT_EQ(context_calls_.calls, (Calls{"MapBuffer", "UnmapBuffer"}));
  EXPECT_EQ(queue_.current_operation_count(), 0u);
  EXPECT_EQ(context_calls_.mapped[buffer], threes);

  // Begun recording, and the queue stops before the write ends: written at once.
  context_calls_.calls.clear();
  write(4, [&] { queue_.SetDelay(0); });
  EXPECT_EQ(context_calls_.calls, (Calls{"MapBuffer", "UnmapBuffer"}));
  EXPECT_EQ(context_calls_.mapped[buffer], fours);
}

}  // namespace
