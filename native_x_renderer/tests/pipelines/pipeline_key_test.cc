// Pipeline keys (byte-equal for equal states, padding zero) and the places of
// the shared resource signature.
#include <gtest/gtest.h>

#include "fsv/xxh3.h"
#include "pipelines/pipeline_key.h"

namespace native_x_renderer {
namespace {

// Builds pipeline keys and checks that equal states compare equal, hash equally and keep fixed
// byte places, then checks the order, names and variable kinds of the shared resource signature.
// The key test works on raw bytes, since the hash covers all 96 of them and a stray padding byte
// would split equal states. The name tables pin how packed binding numbers become the names the
// translator gives textures and samplers.
TEST(PipelineKeyTest, EqualStatesGiveEqualBytesAndHashes) {
  auto make = [] {
    PipelineKey k;
    k.color_formats[0] = 29;
    k.color_target_count = 1;
    k.sample_count = 1;
    k.cull_mode = 3;
    k.depth_bias = -4;
    k.slope_scaled_depth_bias = 1.5f;
    k.blend[3][7] = 0xF;
    return k;
  };
  const PipelineKey a = make();
  const PipelineKey b = make();
  for (uint8_t byte : a.reserved0) EXPECT_EQ(byte, 0);
  EXPECT_TRUE(a == b);
  EXPECT_EQ(HashPipelineKey(a), fsv::Xxh3(a.bytes(), 96));
  EXPECT_EQ(HashPipelineKey(a), HashPipelineKey(b));
  EXPECT_EQ(a.bytes()[29], 3);
  EXPECT_EQ(a.bytes()[91], 0xF);
  PipelineKey c = b;
  // A changed vertex_shader makes the keys unequal, but Stored() gives a key in which that change
  // is gone.
  c.vertex_shader = 0xDEAD;
  EXPECT_FALSE(a == c);
  EXPECT_TRUE(a == c.Stored());
}

TEST(PipelineKeyTest, SignaturePlacesAndTranslatorNames) {
  const auto resources = SharedSignatureResources(true);
  // The vertex stage fills places 0 to 20 and the pixel stage 21 to 73, that is 21 + 53 = 74; both
  // begin with XeSharedMemory.
  ASSERT_EQ(resources.size(), 74u);
  EXPECT_EQ(resources[0].name, "XeSharedMemory");
  EXPECT_EQ(resources[5].name, "xe_vs_t0");
  EXPECT_EQ(resources[13].name, "xe_vs_s0");
  EXPECT_EQ(resources[20].name, "xe_vs_s7");
  EXPECT_EQ(resources[21].name, "XeSharedMemory");
  EXPECT_EQ(resources[21].stage, 1);
  EXPECT_EQ(resources[26].name, "xe_ps_t0");
  EXPECT_EQ(resources[73].name, "xe_ps_s15");
  EXPECT_EQ(resources[2].variable, SignatureResource::Variable::kMutable);  // XeFloatConstants
  EXPECT_EQ(resources[73].variable, SignatureResource::Variable::kMutable);
  EXPECT_EQ(SharedSignatureResources(false)[73].variable, SignatureResource::Variable::kDynamic);
  EXPECT_EQ(SharedSignatureResources(false)[1].variable, SignatureResource::Variable::kStatic);

  struct Case {
    std::vector<std::string> names;
    bool fits;
  } fit_cases[] = {
      {{}, true},
      {{"xe_ps_t3", "XeFloatConstants"}, true},
      {{"xe_texture"}, false},
      {{"xe_texture0_2d_u"}, false},
      {{"xe_sampler3_lll_a0"}, false},
      {{"xe_textur"}, true},
  };
  for (const Case& c : fit_cases) EXPECT_EQ(FitsResourceSignature(c.names), c.fits) << ::testing::PrintToString(c.names);

  // Bits 0-4 hold the index. For textures, bits 5-6 pick the dimension and bit 7 the sign: 3 + 64
  // + 128 = 195 gives xe_texture3_3d_s. For samplers, filter fields start at bits 5, 7 and 9 and
  // anisotropy at bit 11, where 0 gives _a0, 4 gives _a8 and 7 gives no suffix.
  struct Name {
    uint32_t binding;
    bool sampler;
    const char* name;
  } names[] = {
      {3, false, "xe_texture3_2d_u"},
      {3 | (2u << 5) | (1u << 7), false, "xe_texture3_3d_s"},
      {31 | (3u << 5), false, "xe_texture31_cube_u"},
      {2 | (1u << 5) | (1u << 7) | (2u << 9), true, "xe_sampler2_llb_a0"},
      {0 | (3u << 5) | (7u << 11), true, "xe_sampler0_fpp"},
      {1 | (4u << 11), true, "xe_sampler1_ppp_a8"},
  };
  for (const Name& n : names)
    EXPECT_EQ(n.sampler ? TranslatorSamplerName(n.binding) : TranslatorTextureName(n.binding), n.name);
}

}  // namespace
}  // namespace native_x_renderer
