// Resource names in translated SPIR-V: names added by place or by
// (set, binding), names made from texture places, and what is left alone.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures/spirv_tools.h"
#include "glsl/compile_glsl.h"
#include "shaders/spirv_names.h"

namespace native_x_renderer {
namespace {

using spirv_test::IdNamed;
using spirv_test::Instructions;
using spirv_test::NamesOf;
using spirv_test::Validate;

// A pixel shader with `images` textures from binding 0 and two samplers at
// `sampler_base` and `sampler_base + 1`, all in set 3, plus a uniform buffer
// in set 0.
std::vector<uint32_t> PixelShader(int images, int sampler_base) {
  // Bindings run without a break when sampler_base equals images: PixelShader(3, 3) puts textures
  // at 0 to 2 and samplers at 3 and 4. A larger base leaves a hole between them, as PixelShader(3,
  // 4) does at binding 3.
  std::string src = "#version 450\n";
  for (int i = 0; i < images; ++i)
    src += "layout(set = 3, binding = " + std::to_string(i) + ") uniform texture2D tex" + std::to_string(i) + ";\n";
  src += "layout(set = 3, binding = " + std::to_string(sampler_base) + ") uniform sampler samp0;\n";
  src += "layout(set = 3, binding = " + std::to_string(sampler_base + 1) + ") uniform sampler samp1;\n";
  // Shares binding 0 with tex0, so only the set number tells the two apart.
  src += "layout(set = 0, binding = 0) uniform Params { vec4 scale; } params;\n";
  src += "layout(location = 0) out vec4 o;\nvoid main() {\n  o = params.scale;\n";
  // Samplers alternate with the texture index, so it takes at least two images for main to use
  // both of them.
  for (int i = 0; i < images; ++i)
    src += "  o += texture(sampler2D(tex" + std::to_string(i) + ", samp" + std::to_string(i % 2) + "), vec2(0.5));\n";
  src += "}\n";
  auto words = CompileGlsl(kGlslFragment, src.c_str(), "test pixel shader");
  // EXPECT rather than ASSERT, because the ASSERT macros return void and do not compile in a
  // function with a result.
  EXPECT_FALSE(words.empty());
  return words;
}

// The module without the instructions of `op` that `drop` selects.
template <typename Pred>
std::vector<uint32_t> Without(const std::vector<uint32_t>& w, Pred drop) {
  // The five words of the SPIR-V header hold no instruction and are copied as they stand, so w
  // must have at least that many. The id bound among them stays valid, since dropping instructions
  // adds no id.
  std::vector<uint32_t> out(w.begin(), w.begin() + 5);
  for (const auto& in : Instructions(w)) {
    if (drop(in)) continue;
    // An instruction's first word packs its length and opcode and is not among the operands, hence
    // the extra 1.
    out.insert(out.end(), w.begin() + in.position, w.begin() + in.position + in.operands.size() + 1);
  }
  return out;
}

size_t CountOp(const std::vector<uint32_t>& w, uint32_t op) {
  // Held in a variable because begin and end must come from the same list; two calls would give
  // iterators of two vectors.
  auto list = Instructions(w);
  return size_t(std::count_if(list.begin(), list.end(), [&](const auto& in) { return in.op == op; }));
}

TEST(NameTexturesByPlace, ImagesThenSamplersGetTheirPlaceNames) {
  auto words = PixelShader(3, 3);
  // Ids are looked up before the call, while the old names still exist. Renaming does not change
  // an id, so they find the same variables afterwards.
  const uint32_t tex1 = IdNamed(words, "tex1"), samp1 = IdNamed(words, "samp1"), params = IdNamed(words, "params");
  ASSERT_TRUE(tex1 && samp1 && params);
  ASSERT_TRUE(NameTexturesByPlace(words, 3, "xe_ps_", 32, 16));
  // Samplers count from the first sampler and not by their binding: bindings 3 and 4 become s0 and
  // s1.
  for (const char* name : {"xe_ps_t0", "xe_ps_t1", "xe_ps_t2", "xe_ps_s0", "xe_ps_s1"})
    EXPECT_NE(IdNamed(words, name), 0u) << name;
  // Comparing the whole list, not just looking for the new name, shows that the old name is gone.
  EXPECT_EQ(NamesOf(words, tex1), std::vector<std::string>{"xe_ps_t1"}) << "renamed in place";
  EXPECT_EQ(NamesOf(words, samp1), std::vector<std::string>{"xe_ps_s1"});
  EXPECT_EQ(NamesOf(words, params), std::vector<std::string>{"params"}) << "other sets are left alone";
  EXPECT_EQ(Validate(words), "");
}

TEST(NameTexturesByPlace, RefusedLayoutsLeaveTheModuleAsItWas) {
  std::string many = "#version 450\n";
  // Nine textures at 0 to 8 with the sampler right behind at 9: the order is regular, and only the
  // count breaks the limit of 8 given for this case.
  for (int i = 0; i < 9; ++i)
    many += "layout(set = 2, binding = " + std::to_string(i) + ") uniform texture2D t" + std::to_string(i) + ";\n";
  many += "layout(set = 2, binding = 9) uniform sampler s;\nvoid main() { gl_Position = vec4(0)";
  for (int i = 0; i < 9; ++i) many += " + textureLod(sampler2D(t" + std::to_string(i) + ", s), vec2(0), 0)";
  many += "; }\n";
  auto nine = CompileGlsl(kGlslVertex, many.c_str(), "nine textures");
  ASSERT_FALSE(nine.empty());
  auto two = PixelShader(2, 2);
  // One variable here is texture and sampler at once, so it fits neither of the two numbered
  // series.
  auto combined = CompileGlsl(kGlslFragment,
                              "#version 450\nlayout(set = 3, binding = 0) uniform sampler2D t;\n"
                              "layout(location = 0) out vec4 o;\nvoid main() { o = texture(t, vec2(0)); }\n",
                              "combined");
  // The words cannot be const, since the call edits its vector in place. Opcode 5, dropped in the
  // case without names, is OpName. The truncated module loses its last three words, and the too
  // short one has three words where a header alone takes five.
  struct Case {
    const char* name;
    std::vector<uint32_t> words;
    uint32_t set;
    const char* prefix;
    uint32_t textures, samplers;
  } cases[] = {
      {"samplers after a gap", PixelShader(3, 4), 3, "xe_ps_", 32, 16},
      {"nine vertex textures", nine, 2, "xe_vs_", 8, 8},
      {"combined image-sampler", combined, 3, "xe_ps_", 32, 16},
      {"no names at all", Without(PixelShader(2, 2), [](const auto& in) { return in.op == 5; }), 3, "xe_ps_", 32, 16},
      {"truncated", std::vector<uint32_t>(two.begin(), two.end() - 3), 3, "xe_ps_", 32, 16},
      {"too short", {spirv::kMagic, 0x10300, 0}, 3, "xe_ps_", 32, 16},
  };
  for (Case& c : cases) {
    // Taken before the call so that the comparison below covers every word: a refusal found
    // halfway must not leave some variables already renamed.
    const auto before = c.words;
    EXPECT_FALSE(NameTexturesByPlace(c.words, c.set, c.prefix, c.textures, c.samplers)) << c.name;
    EXPECT_EQ(c.words, before) << c.name;
  }
}

TEST(NameTexturesByPlace, UnnamedVariableGetsANameBeforeTheFirstName) {
  auto words = PixelShader(2, 2);
  const uint32_t tex0 = IdNamed(words, "tex0");
  // The first operand of OpName is the id it names, so tex0 alone loses its name. The other names
  // stay and mark where a new one can go, unlike in the refused module that has none.
  words = Without(words, [&](const auto& in) { return in.op == 5 && in.operands[0] == tex0; });
  ASSERT_TRUE(NamesOf(words, tex0).empty());
  size_t first_name_before = 0;
  for (const auto& in : Instructions(words))
    if (in.op == 5) {
      // Word index of the first name that is left. An instruction inserted in front of it must
      // start at this same index, because nothing earlier in the module changes length.
      first_name_before = in.position;
      break;
    }
  ASSERT_TRUE(NameTexturesByPlace(words, 3, "xe_ps_", 32, 16));
  EXPECT_EQ(NamesOf(words, tex0), std::vector<std::string>{"xe_ps_t0"});
  // Stops at the first name in module order, the only one whose place matters here.
  for (const auto& in : Instructions(words))
    if (in.op == 5) {
      EXPECT_EQ(in.position, first_name_before) << "the new name comes first";
      EXPECT_EQ(in.operands[0], tex0);
      break;
    }
  EXPECT_EQ(Validate(words), "");
}

TEST(NameTexturesByPlace, VariablesWithoutBindingAreIgnored) {
  auto words = PixelShader(3, 3);
  const uint32_t samp1 = IdNamed(words, "samp1");
  words = Without(words, [&](const auto& in) {
    // OpDecorate holds the target id and then the decoration. Just the binding of samp1 goes; its
    // set decoration stays, so it still belongs to set 3 but has no place in it.
    return in.op == spirv::kOpDecorate && in.operands[0] == samp1 && in.operands[1] == spirv::kDecorationBinding;
  });
  // Still accepted: samp0 at binding 3 directly follows the textures at 0 to 2, which is all the
  // order that remains to be checked.
  ASSERT_TRUE(NameTexturesByPlace(words, 3, "xe_ps_", 32, 16));
  EXPECT_EQ(NamesOf(words, samp1), std::vector<std::string>{"samp1"});
  EXPECT_NE(IdNamed(words, "xe_ps_s0"), 0u);
}

TEST(RemapSpirvBindings, NamesBySetBindingAndPushConstants) {
  auto words = CompileGlsl(kGlslFragment,
                           "#version 450\n"
                           "layout(set = 1, binding = 2) uniform Block { vec4 v; } blk;\n"
                           "layout(push_constant) uniform Push { vec4 p; } pc;\n"
                           "layout(location = 0) out vec4 o;\nvoid main() { o = blk.v + pc.p; }\n",
                           "remap");
  ASSERT_FALSE(words.empty());
  const uint32_t blk = IdNamed(words, "blk"), pc = IdNamed(words, "pc");
  const uint32_t block_type = IdNamed(words, "Block"), push_type = IdNamed(words, "Push");
  // Entries give set, binding, a push constant flag and the name. A push constant block has
  // neither set nor binding, so its entry is matched by the flag. The last entry matches nothing
  // in the module and must be passed over without an error.
  auto out = RemapSpirvBindings(words.data(), words.size(),
                                {{1, 2, 0, "xe_block"}, {0, 0, 1, "xe_push"}, {5, 5, 0, "nothing there"}});
  // Unlike NameTexturesByPlace, this pass keeps the old name and puts its own in front. A reader
  // that takes the first name it meets for an id gets the new one.
  EXPECT_EQ(NamesOf(out, blk), (std::vector<std::string>{"xe_block", "blk"})) << "the added name first";
  // The block's struct type is named along with the variable, since either of them may be asked
  // for the name.
  EXPECT_EQ(NamesOf(out, block_type), (std::vector<std::string>{"xe_block", "Block"}));
  EXPECT_EQ(NamesOf(out, pc), (std::vector<std::string>{"xe_push", "pc"}));
  EXPECT_EQ(NamesOf(out, push_type), (std::vector<std::string>{"xe_push", "Push"}));
  EXPECT_EQ(IdNamed(out, "nothing there"), 0u);
  EXPECT_EQ(CountOp(out, spirv::kOpSource), 1u) << "a module with an OpSource gets no second one";
  EXPECT_EQ(Validate(out), "");
}

TEST(RemapSpirvBindings, AddsTheMissingSourceAtTheInsertionPoint) {
  auto words = CompileGlsl(kGlslFragment, "#version 450\nlayout(location = 0) out vec4 o;\nvoid main() { o = vec4(1); }\n",
                           "no source");
  // The compiler writes an OpSource of its own, so it is taken out to make the pass add one.
  // Source extensions go too, which leaves no source instruction behind.
  words = Without(words, [](const auto& in) { return in.op == spirv::kOpSource || in.op == spirv::kOpSourceExtension; });
  auto out = RemapSpirvBindings(words.data(), words.size(), {});
  ASSERT_EQ(out.size(), words.size() + 3);
  // Right after the leading block: the first instruction that is not part of it.
  size_t after_leading = 0;
  // Opcodes of the leading block: 17 capability, 10 extension, 11 extended instruction import, 14
  // memory model, 15 entry point, 16 and 331 execution modes. If nothing else followed, the index
  // would stay 0 and the check below would meet the magic number and fail.
  for (const auto& in : Instructions(words))
    if (in.op != 17 && in.op != 10 && in.op != 11 && in.op != 14 && in.op != 15 && in.op != 16 && in.op != 331) {
      after_leading = in.position;
      break;
    }
  // The index was measured in the input but holds for the output, as only words from this point on
  // are shifted. The first word carries the length 3 in its high half and the opcode in its low
  // half.
  EXPECT_EQ(out[after_leading], spirv::Instruction(spirv::kOpSource, 3));
  // Source language 0 means unknown.
  EXPECT_EQ(out[after_leading + 1], 0u);
  EXPECT_EQ(Validate(out), "");
}

TEST(RemapSpirvBindings, EdgeModules) {
  // Only the leading block: the OpSource goes at the end.
  std::vector<uint32_t> leading = {spirv::kMagic, 0x10300, 0, 1, 0,
                                   spirv::Instruction(spirv::kOpCapability, 2), 1,
                                   spirv::Instruction(spirv::kOpMemoryModel, 3), 0, 1};
  // Ten words go in, five of header and five of instructions, and thirteen come out with the
  // OpSource at index 10.
  auto out = RemapSpirvBindings(leading.data(), leading.size(), {});
  ASSERT_EQ(out.size(), leading.size() + 3);
  EXPECT_TRUE(std::equal(leading.begin(), leading.end(), out.begin()));
  EXPECT_EQ(out[leading.size()], spirv::Instruction(spirv::kOpSource, 3));
  // Tiny modules come back as they are.
  std::vector<uint32_t> tiny = {spirv::kMagic, 0x10300, 0, 1};
  // Four words cannot hold the header, so there is no place to insert anything and no OpSource is
  // added.
  EXPECT_EQ(RemapSpirvBindings(tiny.data(), tiny.size(), {}), tiny);
  EXPECT_TRUE(RemapSpirvBindings(nullptr, 0, {}).empty());
  // A damaged instruction ends the walk; the rest is copied unchanged.
  std::vector<uint32_t> damaged = leading;
  damaged.push_back(spirv::Instruction(spirv::kOpName, 9));  // runs past the end
  damaged.push_back(7);
  // The OpName claims nine words where two are left. The walk stops in front of it at index 10,
  // the OpSource goes there, and the two damaged words follow at 13 and 14.
  out = RemapSpirvBindings(damaged.data(), damaged.size(), {});
  ASSERT_EQ(out.size(), damaged.size() + 3);
  EXPECT_EQ(out[leading.size()], spirv::Instruction(spirv::kOpSource, 3));
  EXPECT_TRUE(std::equal(damaged.begin() + leading.size(), damaged.end(), out.begin() + leading.size() + 3));
}

TEST(AppendOpName, WordCountFollowsTheName) {
  // Lengths on both sides of a word boundary. The closing zero byte needs room too: "abc" fills
  // one word with it, while "abcd" needs a second word just for the zero.
  for (const std::string name : {"", "abc", "abcd", "xe_ps_t10"}) {
    std::vector<uint32_t> w;
    AppendOpName(w, 42, name);
    // Opcode word, id, then the padded string: 3 words for the empty name and "abc", 4 for "abcd",
    // 5 for the nine characters of "xe_ps_t10".
    EXPECT_EQ(w.size(), 2 + name.size() / 4 + 1) << name;
    EXPECT_EQ(w[0] >> 16, w.size()) << name;
    EXPECT_EQ(w[1], 42u);
    EXPECT_EQ(spirv::ReadString(w.data(), 2, w.size()), name);
  }
}

}  // namespace
}  // namespace native_x_renderer
