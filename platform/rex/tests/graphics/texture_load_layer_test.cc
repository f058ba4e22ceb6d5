// A texture load the way the renderer makes it, through the GPU layer on
// validated lavapipe: the guest memory mirror as one 512 MiB buffer, source
// views at the texture's addresses, the shaders' resources found by name,
// constants as inline constants, then buffer-to-texture copies into the host
// texture's levels and slices, read back and compared with the tiler.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "Diligent/Vulkan.h"
#include "load_plan.h"
#include "tiler_fixture.h"
#include "vulkan_test/readback.h"
#include "vulkan_test/vulkan_test.h"

namespace {

using namespace Diligent;
using namespace rex::graphics;

// Runs complete texture loads through Diligent on Vulkan, from guest memory to a host texture, and
// compares the result with the tiler's expected bytes. The guest image is uploaded once into a
// large buffer that the cases share. For each texture a load plan gives the dispatches that write
// a staging buffer and then the copies that move it into levels and slices, so the dispatches must
// be recorded before the copies. Pipelines are made on first use and kept by shader index, while
// views, staging buffer and host texture are made anew for each case.
class TextureLoadLayerTest : public vulkan_test::VulkanTest {
 protected:
  // The three variables are raw pointers owned by srb, so they stay usable only as long as this
  // struct holds its reference.
  struct Pipeline {
    RefCntAutoPtr<IPipelineState> pso;
    RefCntAutoPtr<IShaderResourceBinding> srb;
    IShaderResourceVariable *dest = nullptr, *source = nullptr, *constants = nullptr;
  };

  // Returns early with null members when the shader or the pipeline cannot be made. The caller
  // asserts on the pipeline and the three variables, which also catches a resource whose name is
  // not in the shader.
  Pipeline MakePipeline(uint32_t index) {
    Pipeline p;
    const TextureLoadShaderInfo* info = GetTextureLoadShaderInfo(index);
    ShaderCreateInfo sci;
    sci.ByteCode = info->spirv;
    // SPIR-V is counted in 32-bit words, while the layer wants bytes.
    sci.ByteCodeSize = info->spirv_words * 4;
    sci.Desc.ShaderType = SHADER_TYPE_COMPUTE;
    sci.Desc.Name = info->name;
    RefCntAutoPtr<IShader> shader;
    device_->CreateShader(sci, &shader);
    if (!shader) return p;
    ComputePipelineStateCreateInfo ci;
    ci.PSODesc.Name = info->name;
    // Dynamic, because the source changes between base and mips within one texture and the
    // destination changes with each texture; a mutable variable could be bound only once per
    // binding object.
    ci.PSODesc.ResourceLayout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC;
    ci.pCS = shader;
    device_->CreateComputePipelineState(ci, &p.pso);
    if (!p.pso) return p;
    p.pso->CreateShaderResourceBinding(&p.srb, true);
    p.dest = p.srb->GetVariableByName(SHADER_TYPE_COMPUTE, "XeTextureLoadDest");
    p.source = p.srb->GetVariableByName(SHADER_TYPE_COMPUTE, "XeTextureLoadSource");
    p.constants = p.srb->GetVariableByName(SHADER_TYPE_COMPUTE, "XeTextureLoadConstants");
    return p;
  }

  // Makes a view that starts at the texture's address, so the plan's guest offsets can be used as
  // they are. The length is rounded up to 16 bytes: 4100 becomes 4112. On failure the view is
  // null, which the caller asserts against.
  RefCntAutoPtr<IBufferView> GuestView(IBuffer* mirror, uint64_t address, uint64_t bytes) {
    BufferViewDesc v;
    v.ViewType = BUFFER_VIEW_SHADER_RESOURCE;
    v.ByteOffset = address;
    v.ByteWidth = (bytes + 15) & ~uint64_t{15};
    RefCntAutoPtr<IBufferView> view;
    mirror->CreateView(v, &view);
    return view;
  }
};

TEST_F(TextureLoadLayerTest, LoadsThroughTheGpuLayerIntoHostTextures) {
  struct Case {
    tiler::Case texture;
    // The load shader is chosen by hand here. Each choice yields four-byte RGBA8 texels, which is
    // why one host format serves the five cases.
    uint32_t shader;
  } cases[] = {
      {{"packed mips", 6, "2d", 64, 32, 1, true, 2, true, 7, false}, kLoadShader32bpb},
      {{"array with mips", 6, "2d", 20, 12, 3, true, 3, false, 3, false}, kLoadShader32bpb},
      {{"cube", 6, "cube", 8, 8, 6, true, 1, false, 2, false}, kLoadShader32bpb},
      {{"decoded DXT1 10x7", 18, "2d", 10, 7, 1, true, 1, false, 1, true}, kLoadShaderDXT1ToRGBA8},
      {{"linear RGB565", 4, "2d", 21, 9, 1, false, 0, false, 1, false}, kLoadShaderR5G6B5ToRGBA8},
  };
  std::vector<tiler::Case> textures;
  // Keeps the order of cases, so index t finds the shader, the tiler case and the manifest entry
  // alike.
  for (const Case& c : cases) textures.push_back(c.texture);
  const tiler::Fixture f = tiler::Run(textures, 9, "layer");
  ASSERT_EQ(f.manifest["textures"].size(), textures.size());

  // The mirror, as the draw path makes it.
  BufferDesc md;
  md.Name = "guest memory";
  // 512 MiB, the whole physical range, so a guest address is also a byte offset into the buffer.
  md.Size = 0x20000000;
  md.BindFlags = BIND_INDEX_BUFFER | BIND_SHADER_RESOURCE | BIND_UNORDERED_ACCESS;
  md.Mode = BUFFER_MODE_RAW;
  RefCntAutoPtr<IBuffer> mirror;
  device_->CreateBuffer(md, nullptr, &mirror);
  ASSERT_TRUE(mirror);
  // Fills only the part the tiler wrote, starting at offset 0; the manifest's addresses count from
  // there.
  context_->UpdateBuffer(mirror, 0, f.guest.size(), f.guest.data(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  // The unknown old state makes the layer use the state it tracked after the upload, and the flag
  // stores the new state on the buffer for later commands.
  StateTransitionDesc readable(mirror, RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_SHADER_RESOURCE,
                               STATE_TRANSITION_FLAG_UPDATE_STATE);
  context_->TransitionResourceStates(1, &readable);

  std::map<uint32_t, Pipeline> pipelines;
  for (size_t t = 0; t < textures.size(); ++t) {
    const tiler::Case& c = textures[t];
    const nlohmann::json& m = f.manifest["textures"][t];
    SCOPED_TRACE(c.name);
    // Three of the cases use the 32bpb shader, so five textures need three pipelines.
    if (!pipelines.count(cases[t].shader)) pipelines[cases[t].shader] = MakePipeline(cases[t].shader);
    Pipeline& p = pipelines[cases[t].shader];
    ASSERT_TRUE(p.pso && p.dest && p.source && p.constants) << "the load shader's resources by name";
    const auto dimension = std::string(c.dimension) == "cube" ? xenos::DataDimension::kCube
                                                              : xenos::DataDimension::k2DOrStacked;
    const auto layout = texture_util::GetGuestTextureLayout(dimension, m["pitch"], c.width, c.height, c.depth,
                                                           c.tiled, xenos::TextureFormat(c.format), c.packed,
                                                           c.levels - 1);
    ASSERT_TRUE(layout.valid);
    const load_plan::Plan plan = load_plan::Make(layout, dimension, xenos::TextureFormat(c.format), c.width,
                                                 c.height, c.depth, c.tiled, xenos::Endian(c.endian), cases[t].shader);
    BufferDesc sd;
    sd.Name = "texture load";
    // The raw buffer's size is rounded up to 16 bytes as well.
    sd.Size = (plan.staging_bytes + 15) & ~uint64_t{15};
    sd.BindFlags = BIND_UNORDERED_ACCESS;
    sd.Mode = BUFFER_MODE_RAW;
    RefCntAutoPtr<IBuffer> staging;
    device_->CreateBuffer(sd, nullptr, &staging);
    ASSERT_TRUE(staging);
    auto base_view = GuestView(mirror, m["base_address"].get<uint64_t>(), layout.base.level_data_extent_bytes);
    // Stays null for a texture with one level, which has no mip data to view. The assertion below
    // demands it only when max_level is not 0.
    RefCntAutoPtr<IBufferView> mips_view;
    if (layout.max_level)
      mips_view = GuestView(mirror, m["mip_address"].get<uint64_t>(), layout.mips_total_extent_bytes);
    ASSERT_TRUE(base_view && (!layout.max_level || mips_view));
    context_->SetPipelineState(p.pso);
    // Set once per texture: its dispatches write into the same staging buffer, and the copies find
    // their parts by offset.
    p.dest->Set(staging->GetDefaultView(BUFFER_VIEW_UNORDERED_ACCESS));
    for (const load_plan::Dispatch& d : plan.dispatches) {
      // Must be set before the commit below, which is what makes the new source take effect for
      // this dispatch.
      p.source->Set(d.base ? base_view.RawPtr() : mips_view.RawPtr());
      // Ten 32-bit values, the 40 bytes of the constants.
      p.constants->SetInlineConstants(&d.constants, 0, 10);
      context_->CommitShaderResources(p.srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
      DispatchComputeAttribs attribs;
      attribs.ThreadGroupCountX = d.groups[0];
      attribs.ThreadGroupCountY = d.groups[1];
      attribs.ThreadGroupCountZ = d.groups[2];
      context_->DispatchCompute(attribs);
    }
    // The host texture and its copies.
    TextureDesc td;
    td.Name = "guest texture";
    td.Type = dimension == xenos::DataDimension::kCube ? RESOURCE_DIM_TEX_CUBE : RESOURCE_DIM_TEX_2D_ARRAY;
    td.Width = c.width;
    td.Height = c.height;
    // For the cube this has to be 6, one slice per face.
    td.ArraySize = layout.array_size;
    td.Format = TEX_FORMAT_RGBA8_UNORM;
    td.MipLevels = layout.max_level + 1;
    td.BindFlags = BIND_SHADER_RESOURCE;
    RefCntAutoPtr<ITexture> texture;
    device_->CreateTexture(td, nullptr, &texture);
    ASSERT_TRUE(texture);
    for (const load_plan::Copy& copy : plan.copies) {
      // The minimum corner is 0 by default in x and y, and the maximum is exclusive, so each copy
      // covers one z plane from its top left corner.
      Box box;
      box.MaxX = copy.width;
      box.MaxY = copy.height;
      box.MinZ = copy.z;
      box.MaxZ = copy.z + 1;
      TextureSubResData sub;
      // A source buffer instead of a CPU pointer makes this a copy on the GPU from the staging
      // buffer, with offset and strides taken from the plan.
      sub.pSrcBuffer = staging;
      sub.SrcOffset = copy.offset;
      sub.Stride = copy.row_stride;
      sub.DepthStride = copy.depth_stride;
      context_->UpdateTexture(texture, copy.level, copy.slice, box, sub, RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                              RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    }
    for (const auto& level : m["levels"]) {
      const uint32_t l = level["level"];
      for (const auto& slice : level["slices"]) {
        const std::vector<uint8_t> got = test_readback::ReadSubresource(device_, context_, texture, l, slice["slice"]);
        // Stops before the comparison if the sizes differ, since memcmp would otherwise read past
        // the shorter of the two.
        ASSERT_EQ(got.size(), slice["expected_bytes"].get<size_t>()) << "level " << l;
        EXPECT_EQ(std::memcmp(got.data(), &f.expected[slice["expected"].get<size_t>()], got.size()), 0)
            << "level " << l << " slice " << slice["slice"];
      }
    }
  }
}

}  // namespace
