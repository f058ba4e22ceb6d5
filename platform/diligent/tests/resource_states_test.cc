// Resource states on lavapipe: what the context records for buffers and
// textures, explicit transitions (whole, partial, from the recorded state),
// and a context whose cached state is invalidated.
#include <gtest/gtest.h>

#include <cstring>

#include "../src/vk_internal.h"
#include "fixtures/glsl.h"
#include "vulkan_test/vulkan_test.h"

using namespace Diligent;

namespace {

// Compares the state recorded on a resource with the one expected after context operations and
// explicit transitions. Fixture helpers create the resources and reach through the public
// interfaces for the Vulkan image layout and for the context's own view of whether a render pass
// is open. Within a test the steps build on each other, since each one starts from the state that
// the step before it recorded. The tests end by waiting for the GPU, so the recorded commands are
// also submitted and run.
class ResourceStatesTest : public vulkan_test::VulkanTest {
 protected:
  // Creates the buffer without initial data, so no upload touches its state. A failure is reported
  // without stopping the test, and the caller then gets a null pointer.
  RefCntAutoPtr<IBuffer> MakeBuffer(BIND_FLAGS bind, Uint64 size = 256) {
    BufferDesc d;
    d.Name = "states buffer";
    d.Size = size;
    d.BindFlags = bind;
    RefCntAutoPtr<IBuffer> b;
    device_->CreateBuffer(d, nullptr, &b);
    EXPECT_TRUE(b);
    return b;
  }
  // The texture is 8x8 and can be both drawn to and sampled, which the transitions between those
  // two states need.
  RefCntAutoPtr<ITexture> MakeTexture(Uint32 mips = 1) {
    TextureDesc d;
    d.Name = "states texture";
    d.Type = RESOURCE_DIM_TEX_2D;
    d.Width = d.Height = 8;
    d.MipLevels = mips;
    d.Format = TEX_FORMAT_RGBA8_UNORM;
    d.BindFlags = BIND_RENDER_TARGET | BIND_SHADER_RESOURCE;
    RefCntAutoPtr<ITexture> t;
    device_->CreateTexture(d, nullptr, &t);
    EXPECT_TRUE(t);
    return t;
  }
  // Asks for the Vulkan interface through a temporary reference that is released on return. The
  // layout is read separately from GetState, so a test can catch the two disagreeing.
  static VkImageLayout Layout(ITexture* t) { return RefCntAutoPtr<ITextureVk>(t, IID_TextureVk)->GetLayout(); }
  DeviceContextVkImpl* Impl() { return static_cast<DeviceContextVkImpl*>(context_.RawPtr<IDeviceContextVk>()); }
};

TEST_F(ResourceStatesTest, ContextOperationsRecordTheBufferStateOnlyWhenAskedToTransition) {
  // Both bind flags are needed because the one buffer goes through the vertex and the index case
  // in turn.
  auto buffer = MakeBuffer(BIND_VERTEX_BUFFER | BIND_INDEX_BUFFER);
  auto source = MakeBuffer(BIND_VERTEX_BUFFER);
  EXPECT_EQ(buffer->GetState(), RESOURCE_STATE_UNDEFINED);
  const uint32_t words[4] = {1, 2, 3, 4};
  struct Case {
    const char* what;
    std::function<void(RESOURCE_STATE_TRANSITION_MODE)> run;
    RESOURCE_STATE expected;
  } cases[] = {
      {"update", [&](auto m) { context_->UpdateBuffer(buffer, 0, 16, words, m); }, RESOURCE_STATE_COPY_DEST},
      {"vertex buffer",
       [&](auto m) {
         IBuffer* b[] = {buffer};
         context_->SetVertexBuffers(0, 1, b, nullptr, m, SET_VERTEX_BUFFERS_FLAG_RESET);
       },
       RESOURCE_STATE_VERTEX_BUFFER},
      {"index buffer", [&](auto m) { context_->SetIndexBuffer(buffer, 0, m); }, RESOURCE_STATE_INDEX_BUFFER},
      {"copy source", [&](auto m) { context_->CopyBuffer(buffer, 0, m, source, 0, 16, m); },
       RESOURCE_STATE_COPY_SOURCE},
  };
  // The cases share the buffer and depend on their order. The vertex case, for example, starts at
  // COPY_DEST from the update, must still be there after mode NONE, and reaches VERTEX_BUFFER only
  // with mode TRANSITION. Running NONE first is what makes that check meaningful.
  for (const Case& c : cases) {
    const RESOURCE_STATE before = buffer->GetState();
    c.run(RESOURCE_STATE_TRANSITION_MODE_NONE);
    EXPECT_EQ(buffer->GetState(), before) << c.what << ": mode none records nothing";
    c.run(RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    EXPECT_EQ(buffer->GetState(), c.expected) << c.what;
  }
  // The last case copied into this buffer with the same mode argument, so the destination side was
  // recorded too.
  EXPECT_EQ(source->GetState(), RESOURCE_STATE_COPY_DEST);
  // A state that already holds what a use needs is left as it is.
  buffer->SetState(RESOURCE_STATE_GENERIC_READ);
  // GENERIC_READ is a set of read states that includes INDEX_BUFFER. Recording just INDEX_BUFFER
  // here would lose the other reads the buffer is ready for.
  context_->SetIndexBuffer(buffer, 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  EXPECT_EQ(buffer->GetState(), RESOURCE_STATE_GENERIC_READ);
  context_->WaitForIdle();
}

TEST_F(ResourceStatesTest, ExplicitTransitionsFromTheRecordedOrAGivenState) {
  auto buffer = MakeBuffer(BIND_SHADER_RESOURCE | BIND_INDEX_BUFFER);
  auto texture = MakeTexture();
  // States are bits, so one transition can make the buffer ready for two kinds of read at once.
  const RESOURCE_STATE readable = RESOURCE_STATE_SHADER_RESOURCE | RESOURCE_STATE_INDEX_BUFFER;
  struct Case {
    const char* what;
    IDeviceObject* resource;
    RESOURCE_STATE old_state, new_state;
    STATE_TRANSITION_FLAGS flags;
    RESOURCE_STATE recorded;
    VkImageLayout layout;  // textures only
  } cases[] = {
      {"buffer from its recorded state", buffer, RESOURCE_STATE_UNKNOWN, readable,
       STATE_TRANSITION_FLAG_UPDATE_STATE, readable, VK_IMAGE_LAYOUT_UNDEFINED},
      {"buffer without updating", buffer, RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_COPY_DEST,
       STATE_TRANSITION_FLAG_NONE, readable, VK_IMAGE_LAYOUT_UNDEFINED},
      {"buffer from a given state", buffer, readable, RESOURCE_STATE_COPY_SOURCE, STATE_TRANSITION_FLAG_UPDATE_STATE,
       RESOURCE_STATE_COPY_SOURCE, VK_IMAGE_LAYOUT_UNDEFINED},
      {"texture to a render target", texture, RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_RENDER_TARGET,
       STATE_TRANSITION_FLAG_UPDATE_STATE, RESOURCE_STATE_RENDER_TARGET, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL},
      {"texture to a shader resource", texture, RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_SHADER_RESOURCE,
       STATE_TRANSITION_FLAG_UPDATE_STATE, RESOURCE_STATE_SHADER_RESOURCE, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
      {"texture, contents dropped", texture, RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_COPY_DEST,
       STATE_TRANSITION_FLAG_UPDATE_STATE | STATE_TRANSITION_FLAG_DISCARD_CONTENT, RESOURCE_STATE_COPY_DEST,
       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL},
  };
  // An old state of UNKNOWN means the recorded one is used, so the order of the cases counts. The
  // case without UPDATE_STATE must leave the record at readable, and the next case names that same
  // state as its old one.
  for (const Case& c : cases) {
    StateTransitionDesc d(c.resource, c.old_state, c.new_state, c.flags);
    context_->TransitionResourceStates(1, &d);
    // The resource's address tells the buffer from the texture; an image layout is checked only
    // for the latter.
    if (c.resource == buffer.RawPtr()) {
      EXPECT_EQ(buffer->GetState(), c.recorded) << c.what;
    } else {
      EXPECT_EQ(texture->GetState(), c.recorded) << c.what;
      EXPECT_EQ(Layout(texture), c.layout) << c.what;
    }
  }
  // The texture really is in the layout recorded: a copy out of it after a
  // transition to copy source passes the validation layer's layout checks.
  StateTransitionDesc to_source(texture, RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_COPY_SOURCE,
                                STATE_TRANSITION_FLAG_UPDATE_STATE);
  context_->TransitionResourceStates(1, &to_source);
  // Starting from the texture's own description keeps size, format and mip count equal for the
  // copy. The bind flags are cleared because a staging texture cannot be bound to the pipeline.
  TextureDesc sd = texture->GetDesc();
  sd.BindFlags = BIND_NONE;
  sd.Usage = USAGE_STAGING;
  sd.CPUAccessFlags = CPU_ACCESS_READ;
  RefCntAutoPtr<ITexture> staging;
  device_->CreateTexture(sd, nullptr, &staging);
  ASSERT_TRUE(staging);
  CopyTextureAttribs copy;
  copy.pSrcTexture = texture;
  copy.pDstTexture = staging;
  // The transition modes in the attributes stay at their default, NONE, so the copy relies on the
  // explicit transition above for the source layout.
  context_->CopyTexture(copy);
  context_->WaitForIdle();
}

TEST_F(ResourceStatesTest, PartialTransitionsAreRecordedInVulkanButNotAsTheTexturesState) {
  // Three levels, 8x8, 4x4 and 2x2, so that level 1 can be moved while levels 0 and 2 stay put.
  auto texture = MakeTexture(3);
  StateTransitionDesc whole(texture, RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_SHADER_RESOURCE,
                            STATE_TRANSITION_FLAG_UPDATE_STATE);
  context_->TransitionResourceStates(1, &whole);
  StateTransitionDesc mip(texture, RESOURCE_STATE_SHADER_RESOURCE, RESOURCE_STATE_RENDER_TARGET,
                          STATE_TRANSITION_FLAG_UPDATE_STATE);
  mip.FirstMipLevel = 1;
  mip.MipLevelsCount = 1;
  context_->TransitionResourceStates(1, &mip);
  // UPDATE_STATE was set, yet the record must not change: a texture has one state for all its
  // levels, and RENDER_TARGET would be true of level 1 only.
  EXPECT_EQ(texture->GetState(), RESOURCE_STATE_SHADER_RESOURCE);
  // Back again, named explicitly, so the image is whole in one layout.
  std::swap(mip.OldState, mip.NewState);
  context_->TransitionResourceStates(1, &mip);
  // Past-the-end ranges are clamped; an empty one records nothing.
  StateTransitionDesc empty(texture, RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_COPY_DEST,
                            STATE_TRANSITION_FLAG_UPDATE_STATE);
  // The last level is 2, so a range starting at 7 has nothing left after clamping. Recording
  // COPY_DEST for it would describe a layout that no level is in.
  empty.FirstMipLevel = 7;
  context_->TransitionResourceStates(1, &empty);
  EXPECT_EQ(texture->GetState(), RESOURCE_STATE_SHADER_RESOURCE);
  context_->WaitForIdle();
}

TEST_F(ResourceStatesTest, ATransitionEndsTheRenderPassInProgress) {
  auto target = MakeTexture();
  // The draws never use this buffer, so the render pass must end because of the barrier itself and
  // not because a target or binding changed.
  auto breaker = MakeBuffer(BIND_UNIFORM_BUFFER, 16);
  ITextureView* rtv = target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
  context_->SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  RefCntAutoPtr<IDeviceContextVk> vk(context_, IID_DeviceContextVk);
  // Begin the render pass as a draw would: through the layer's own path.
  auto vs = test_glsl::MakeShader(device_, SHADER_TYPE_VERTEX, test_glsl::Compile(EShLangVertex, R"(#version 450
void main() { gl_Position = vec4(float(gl_VertexIndex & 1) * 4.0 - 1.0, float(gl_VertexIndex >> 1) * 4.0 - 1.0, 0, 1); }
)"), "VS");
  auto ps = test_glsl::MakeShader(device_, SHADER_TYPE_PIXEL, test_glsl::Compile(EShLangFragment, R"(#version 450
layout(location = 0) out vec4 o;
void main() { o = vec4(1, 0, 0, 1); }
)"), "PS");
  GraphicsPipelineStateCreateInfo ci;
  ci.pVS = vs;
  ci.pPS = ps;
  // One colour target of the texture's format and no depth, to match the targets set above.
  ci.GraphicsPipeline.NumRenderTargets = 1;
  ci.GraphicsPipeline.RTVFormats[0] = TEX_FORMAT_RGBA8_UNORM;
  ci.GraphicsPipeline.RasterizerDesc.CullMode = CULL_MODE_NONE;
  ci.GraphicsPipeline.DepthStencilDesc.DepthEnable = false;
  RefCntAutoPtr<IPipelineState> pso;
  device_->CreateGraphicsPipelineState(ci, &pso);
  ASSERT_TRUE(pso);
  context_->SetPipelineState(pso);
  // Vertices 0, 1 and 2 land at (-1, -1), (3, -1) and (-1, 3), a single triangle that covers the
  // whole target.
  context_->Draw(DrawAttribs(3));
  EXPECT_TRUE(Impl()->rendering());
  StateTransitionDesc flip(breaker, RESOURCE_STATE_UNDEFINED, RESOURCE_STATE_COPY_SOURCE,
                           STATE_TRANSITION_FLAG_UPDATE_STATE);
  // Vulkan restricts barriers inside a render pass, so the context has to close the pass before
  // recording this one.
  context_->TransitionResourceStates(1, &flip);
  EXPECT_FALSE(Impl()->rendering());
  EXPECT_EQ(breaker->GetState(), RESOURCE_STATE_COPY_SOURCE);
  // The next draw starts a new render pass over the same target.
  context_->Draw(DrawAttribs(3));
  EXPECT_TRUE(Impl()->rendering());

  // After InvalidateState the context has no pipeline and no targets: a draw
  // does nothing until they are set again.
  context_->InvalidateState();
  EXPECT_FALSE(Impl()->rendering());
  // The same call opened a pass a few lines up; here it must be skipped, as there is nothing to
  // draw with or into.
  context_->Draw(DrawAttribs(3));
  EXPECT_FALSE(Impl()->rendering());
  context_->WaitForIdle();
}

}  // namespace
