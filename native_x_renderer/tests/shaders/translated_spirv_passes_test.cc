// The renderer's SPIR-V passes on modules of the SDK's translator: the motion
// variant of translated vertex shaders, the specialization of translated pixel
// shaders, and the renaming of their textures and samplers by place. Each
// result passes spirv-val.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures/spirv_tools.h"
#include "rex/graphics/spirv_shader.h"
#include "rex/graphics/spirv_shader_translator.h"
#include "shaders/motion_vertex.h"
#include "shaders/specialize.h"
#include "shaders/spirv_names.h"
#include "ucode_test/ucode_fixture.h"

namespace native_x_renderer {
namespace {

using rex::graphics::Shader;
using rex::graphics::SpirvShader;
using Translator = rex::graphics::SpirvShaderTranslator;

// Microcode for the three programs; the word after `program` is the key that Translate looks up.
// Between them they cover plain constants (c0 to c4), constants indexed through a0 and the loop
// counter aL, a second vertex fetch from the same stream, and 2D and cube textures with different
// filters. `max oPos, r2, r2` is a plain copy, as the larger of two equal values is that value.
constexpr const char* kPrograms = R"(
program transform vertex
  alloc position
  exec
    vfetch r1.xyz1, r0.x, vf0 fmt=32_32_32_float stride=3
    dp4 r2.x, r1, c0
    dp4 r2.y, r1, c1
    dp4 r2.z, r1, c2
    dp4 r2.w, r1, c3
  alloc interpolators
  exec_end
    max oPos, r2, r2
    mul o0, r1, c4
program skinned vertex
  alloc position
  exec
    vfetch r1.xyzw, r0.x, vf0 fmt=32_32_32_32_float stride=8
    vfetch_mini r3.xyzw fmt=8_8_8_8 int offset=4
    mova r4, r3.xxxx
    dp4 r2.x, r1, c[a0+10]
  loop i0
    exec
      mad r2, r1, c[aL+20], r2
  endloop i0
  exec_end
    max oPos, r2, r2
program textured pixel
  alloc colors
  exec
    tfetch2D r1.xyzw, r0.xy, tf0
    tfetch2D r2.xyzw, r0.zw, tf1 mag=point min=point
    tfetchCube r3.xyzw, r1.xyz, tf2
    mad r1, r1, r2, c0
  exec_end
    max oC0, r1, r3
)";

// Assembles the programs anew for each test and translates them on request. programs_ is declared
// before shaders_ and so destroyed after it, which keeps the microcode alive as long as the
// shaders built from it.
class TranslatedSpirvPassesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    programs_ = ucode_test::Assemble(kPrograms);
    // Catches a program lost in assembly here, before programs_.at throws in the middle of a test.
    ASSERT_EQ(programs_.size(), 3u);
  }

  // The translation as the shader cache makes it (SPIR-V 1.5).
  std::vector<uint32_t> Translate(const std::string& name, uint64_t modification) {
    const ucode_test::Program& p = programs_.at(name);
    // Each call makes a new shader, so a translation is never shared between cases. The shader
    // owns its translation and stays in the fixture until the test ends; the unique_ptr keeps its
    // address fixed while the vector grows.
    shaders_.push_back(std::make_unique<SpirvShader>(p.type, 1, p.dwords.data(), p.dwords.size()));
    rex::string::StringBuffer buffer;
    // Analysis comes first, because the translator below works on a shader that is already
    // analyzed.
    EXPECT_TRUE(shaders_.back()->AnalyzeUcode(buffer)) << shaders_.back()->analysis_error();
    Translator::Features features;
    // The version word holds the major number in bits 16 to 23 and the minor in bits 8 to 15, so
    // 0x10500 reads as 1.5.
    features.spirv_version = 0x10500;
    features.multiply_zero_gives_zero = true;
    Translator translator(features);
    Shader::Translation* t = shaders_.back()->GetOrCreateTranslation(modification);
    EXPECT_TRUE(translator.TranslateAnalyzedShader(*t)) << t->errors();
    return t->spirv_words();
  }

  static uint64_t Vertex(Shader::HostVertexShaderType type = Shader::HostVertexShaderType::kVertex) {
    // Bit 0 of the mask stands for o0, the one interpolator that "transform" writes. Eight
    // registers are enough for both vertex programs, which go no higher than r4.
    Translator::VertexShaderModification m;
    m.interpolator_mask = 1;
    m.dynamic_register_count = 8;
    m.host_vertex_shader_type = type;
    return m.Encode();
  }

  std::map<std::string, ucode_test::Program> programs_;
  std::vector<std::unique_ptr<SpirvShader>> shaders_;
};

TEST_F(TranslatedSpirvPassesTest, VertexShadersGetAMotionVariant) {
  struct Case {
    const char* program;
    uint64_t modification;
  };
  // "transform" comes twice with different host vertex shader types, since the type changes the
  // module that the translator makes from the same microcode.
  const Case cases[] = {
      {"transform", Vertex()},
      {"skinned", Vertex()},
      {"transform", Vertex(Shader::HostVertexShaderType::kRectangleListAsTriangleStrip)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const std::vector<uint32_t> generic = Translate(c.program, c.modification);
    ASSERT_FALSE(generic.empty());
    const std::vector<uint32_t> motion = MakeMotionVertexSpirv(generic.data(), generic.size(), 30, 31);
    // An empty result is how the rewrite reports a refusal, so it is told apart from a module that
    // was made but does not validate.
    ASSERT_FALSE(motion.empty()) << "the motion rewrite refused the translated module";
    EXPECT_EQ(spirv_test::Validate(motion), "");
  }
}

TEST_F(TranslatedSpirvPassesTest, PixelShadersAreSpecializedByTheirTextureAndStateDwords) {
  const std::vector<uint32_t> generic = Translate("textured", 0x1);
  ASSERT_FALSE(generic.empty());
  const std::vector<uint32_t> dwords = FindSpecializableDwords(generic.data(), generic.size(),
                                                               "xe_uniform_system_constants", SpecializableRanges());
  // The flags (alpha test, gamma), the swizzled signs of fetch constants 0-3
  // (one dword) and the swizzles of 0-1 and 2-3.
  EXPECT_EQ(dwords, (std::vector<uint32_t>{0, 44, 52, 53})) << "specializable dwords";
  // Runs parallel to dwords: values[i] is the value for the dword at dwords[i]. values[1] stays
  // zero, which leaves the signs of dword 44 at zero.
  std::vector<uint32_t> values(dwords.size(), 0);
  values[0] = 7u << Translator::kSysFlagAlphaTestShift;
  // Two 12-bit swizzles share a dword, giving 0x688688 for textures 0 and 1. Read in groups of
  // three bits from the low end, 0x688 is 0, 1, 2, 3.
  values[2] = 0x688 | (0x688 << 12);
  // Only the low half is filled, for texture 2; the program has no fourth texture.
  values[3] = 0x688;
  // The block name and the ranges must be those given to FindSpecializableDwords, since the
  // indices were found with them.
  const std::vector<uint32_t> special = SpecializeSpirv(generic.data(), generic.size(), "xe_uniform_system_constants",
                                                        SpecializableRanges(), dwords, values);
  ASSERT_FALSE(special.empty());
  EXPECT_EQ(spirv_test::Validate(special), "");
}

TEST_F(TranslatedSpirvPassesTest, TexturesAndSamplersAreNamedByTheirPlace) {
  struct Case {
    const char* program;
    uint64_t modification;
    TextureStage stage;
    std::vector<std::string> names;
  };
  // Three fetches lead to six texture names, two for each, but to only three samplers. The vertex
  // program has no textures, and naming must still succeed for it with nothing to do.
  const Case cases[] = {
      {"textured", 0x1, kPixelTextureStage,
       {"xe_ps_t0", "xe_ps_t1", "xe_ps_t2", "xe_ps_t3", "xe_ps_t4", "xe_ps_t5", "xe_ps_s0", "xe_ps_s1", "xe_ps_s2"}},
      {"transform", Vertex(), kVertexTextureStage, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    std::vector<uint32_t> words = Translate(c.program, c.modification);
    // With no entries this adds no names, only an OpSource where the module lacks one, so the
    // naming is tried on a module that has already been through the other pass.
    words = RemapSpirvBindings(words.data(), words.size(), {});
    ASSERT_TRUE(NameTexturesByPlace(words, c.stage.set, c.stage.prefix, c.stage.textures, c.stage.samplers));
    EXPECT_EQ(spirv_test::Validate(words), "");
    std::vector<std::string> names;
    // Walks the module by hand: word 5 is the first after the header, and the high half of each
    // first word is the length to step by. In an OpName the string starts two words in, after the
    // id, and ends with a zero byte.
    for (size_t i = 5; i < words.size(); i += words[i] >> 16)
      if ((words[i] & 0xFFFF) == 5) names.emplace_back(reinterpret_cast<const char*>(&words[i + 2]));
    for (const std::string& n : c.names)
      EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // no name starting with xe_texture may be left.
    for (const std::string& n : names) EXPECT_EQ(n.rfind("xe_texture", 0), std::string::npos) << n;
  }
}

}  // namespace
}  // namespace native_x_renderer
