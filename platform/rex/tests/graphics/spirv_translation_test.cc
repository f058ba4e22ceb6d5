// Translation to SPIR-V: every instruction group, under each SPIR-V version,
// feature set and modification the renderer uses, gives a module the
// validator accepts for the matching Vulkan version; the module declares its
// resources as the renderer's passes and pipelines expect; what the
// translator cannot make fails with a reason.
#include <gtest/gtest.h>

#include <spirv-tools/libspirv.hpp>

#include <cstring>
#include <map>

#include "rex/graphics/spirv_shader.h"
#include "rex/graphics/spirv_shader_translator.h"
#include "ucode_test/ucode_fixture.h"

namespace {

using namespace rex::graphics;
using Translator = SpirvShaderTranslator;

// One program per instruction group.
constexpr const char* kPrograms = R"(
program vector_ops vertex
  alloc position
  exec
    add r1, r0, c0
    mul r2, r1, -c1.wzyx
    max r3, |r1|, r2
    min r4, r3, c2
    seq r5, r1, r2
    sgt r5, r1, r2
    sge r5, r1, r2
    sne r5, r1, r2
    frc r6, r1
    trunc r6, r1
    floor r6, r1
    mad_sat r7.xyz, r1, r2, r3
    cndeq r8, r1, r2, r3
    cndge r8, r1, r2, r3
    cndgt r8, r1, r2, r3
    dp4 r9.x, r1, r2
    dp3 r9.y, r1, r2
    dp2add r9.z, r1, r2, r3
    cube r10, r1.zzxy, r1.yxzz
    max4 r11, r1
    dst r12, r1, r2
    mova r13, r1
    add r14, r1, c[a0+3]
  exec_end
    max oPos, r14, r14
program scalar_ops pixel
  alloc colors
  exec
    nop & adds r1.x, r0.xy
    nop & adds_prev r1.y, r0.z
    nop & muls r1.z, r0.xy
    nop & muls_prev r1.w, r0.z
    nop & muls_prev2 r2.x, r0.xy
    nop & maxs r2.y, r0.xy
    nop & mins r2.z, r0.xy
    nop & seqs r2.w, r0.x
    nop & sgts r3.x, r0.x
    nop & sges r3.y, r0.x
    nop & snes r3.z, r0.x
    nop & frcs r3.w, r0.x
    nop & truncs r4.x, r0.x
    nop & floors r4.y, r0.x
    nop & exp r4.z, r0.x
    nop & logc r4.w, r0.x
    nop & log r5.x, r0.x
    nop & rcpc r5.y, r0.x
    nop & rcpf r5.z, r0.x
    nop & rcp r5.w, r0.x
    nop & rsqc r6.x, r0.x
    nop & rsqf r6.y, r0.x
    nop & rsq r6.z, r0.x
    nop & maxas r6.w, r0.xy
    nop & maxasf r7.x, r0.xy
    nop & subs r7.y, r0.xy
    nop & subs_prev r7.z, r0.x
    nop & sqrt r7.w, r0.x
    nop & mulsc r8.x, c3.x, r1.y
    nop & addsc r8.y, c3.x, r2.y
    nop & subsc r8.z, c3.x, r3.y
    nop & sin r8.w, r0.x
    nop & cos r9.x, r0.x
    nop & retain_prev r9.y
    nop & setp_clr r9.z
    nop & kills_one r9.w, r0.x
  exec_end
    max oC0, r1, r2
program predicates pixel
  alloc colors
  exec
    setp_gt_push r1, r0, c0 & setp_eq r2.x, r0.y
    (p) add r3, r0, r0
    (!p) mul r3, r0, r0 & setp_inv r2.y, r0.y
    nop & setp_pop r2.z, r0.z
    nop & setp_rstr r2.w, r0.z
    setp_ne_push r1, r0, r0
    setp_ge_push r1, r0, r0 & setp_ne r4.x, r0.x
    nop & setp_gt r4.y, r0.x
    nop & setp_ge r4.z, r0.x
  exec p
    add r3, r3, r0
  exec_end !p
    max oC0, r3, r3
program kills pixel
  alloc colors
  exec
    kill_eq r1, r0, c0
    kill_gt r1, r0, c0 & kills_eq r2.x, r0.x
    kill_ge r1, r0, c0 & kills_gt r2.x, r0.x
    kill_ne r1, r0, c0 & kills_ge r2.x, r0.x
    nop & kills_ne r2.x, r0.x
  exec_end
    max oC0, r1, r1
program control_flow vertex
  alloc position
  exec b3
    add r1, r0, c0
  loop i2
    exec
      add r1, r1, c[aL+1]
    loop i5
      exec !b7
        add r[aL+2], r1, c1
    endloop i5 break p
  endloop i2
  call !b1 helper
  jmp p finish
  call helper
finish:
  exec_end
    max oPos, r1, r2
helper:
  exec !p
    mul r2, r1, c2
  ret
program exports vertex
  alloc position
  exec
    max oPos.xyz1, r1, r1
    max oPts.x_z_, r2, r2
  alloc interpolators
  exec
    max o0, r1, r1
    max o1.xy00, r1, r1
    max o15, r2, r2 & maxs eA.x, r2.xx
  alloc memory
  exec_end
    max eM0, r1, r1
program pixel_exports pixel
  alloc colors
  exec_end
    max oC0, r0, r1
    max oC1.xy01, r1, r1
    max oC2, r2, r2
    max oC3, r3, r3 & maxs oDepth.x, r4.xx
program vertex_fetch vertex
  alloc position
  exec
    vfetch r1.xyzw, r0.x, vf0 fmt=32_32_32_32_float stride=16
    vfetch_mini r2.xyz1 fmt=32_32_32_float offset=4
    vfetch_mini r3.xy01 fmt=32_32_float offset=7
    vfetch_mini r4.x001 fmt=32_float offset=9
    vfetch r5.xyzw, r0.y, vf7 fmt=8_8_8_8 round stride=3
    vfetch_mini r6.xyzw fmt=8_8_8_8 signed offset=1
  exec
    vfetch_mini r7.xyzw fmt=8_8_8_8 signed nozero offset=2
    vfetch r8.xyzw, r0.x, vf8 fmt=2_10_10_10 signed int exp=2
    vfetch r9.xyz1, r0.x, vf9 fmt=10_11_11
    vfetch r10.xyz1, r0.x, vf10 fmt=11_11_10 signed
    vfetch r11.xy01, r0.x, vf11 fmt=16_16 signed
    vfetch r12.xyzw, r0.x, vf12 fmt=16_16_16_16 int
  exec
    vfetch r13.xy01, r0.x, vf13 fmt=16_16_float
    vfetch r14.xyzw, r0.x, vf14 fmt=16_16_16_16_float
    vfetch r15.x001, r0.x, vf15 fmt=32 signed
    vfetch r16.xy01, r0.x, vf16 fmt=32_32 int
    vfetch r17.xyzw, r0.x, vf17 fmt=32_32_32_32 signed int
    (p) vfetch r18.wzyx, r[aL+1].z, vf95 fmt=32_32_32_32_float
  exec_end
    max oPos, r1, r2
program textures pixel
  alloc colors
  exec
    tfetch2D r1.xyzw, r0.xy, tf0 mag=linear min=linear mip=linear
    tfetch2D r2.zyxw, r0.yx, tf1 unnorm bias=1.5 ox=0.5 oy=-1
    tfetch1D r3.x001, r0.x, tf2 unnorm
    tfetch3D r4.xyzw, r0.xyz, tf3 mag=point min=point mip=base aniso=16
    tfetchCube r5.xyzw, r0.xyz, tf4 aniso=0
    tfetch2D r6.xyzw, r0.xy, tf5 noclod
  exec
    setlod r0.z, tf0
    tfetch2D r7.xyzw, r0.xy, tf6 reglod
    setgradh r0.xyz, tf0
    setgradv r0.yzx, tf0
    tfetch2D r8.xyzw, r0.xy, tf7 reggrad
    getweights2D r9.xyzw, r0.xy, tf8
  exec
    getweights3D r10.xyzw, r0.xyz, tf9
    getlod2D r11.xyzw, r0.xy, tf10
    getgrad r12.xyzw, r0.xy, tf0
    getbcf2D r13.xyzw, r0.xy, tf11
    (!p) tfetch2D r14.xyzw, r0.xy, tf31
  exec_end
    max oC0, r1, r2
program vertex_textures vertex
  alloc position
  exec
    tfetch2D r1.xyzw, r0.xy, tf0
    tfetchCube r2.xyzw, r1.xyz, tf1
    getlod2D r3.xyzw, r0.xy, tf2
    getgrad r4.xyzw, r0.xy, tf0
  exec_end
    max oPos, r1, r2
program dynamic_registers pixel
  alloc colors
  loop i0
    exec
      add r[aL+0], r[aL+1], c[aL+0]
  endloop i0
  exec_end
    max oC0, r0, r1
program empty_vertex vertex
  exec_end
program empty_pixel pixel
  exec_end
)";

// The map is assembled from kPrograms on the first call and kept in a function-local static, so
// later calls get the same object. Keys are the names after "program" in the text, such as
// "vector_ops". The reference stays valid until the process ends, which is what lets the tests
// hold on to entries and pass their dword pointers on.
const std::map<std::string, ucode_test::Program>& Programs() {
  static const std::map<std::string, ucode_test::Program> programs = ucode_test::Assemble(kPrograms);
  return programs;
}

// Version words hold the major number in bits 16-23 and the minor in bits 8-15, so 0x10500 is
// SPIR-V 1.5. The tests run from the newest down and the first match wins: 0x10500 fails the
// 0x10600 test and gives Vulkan 1.2, while 0x10400 would fall through to Vulkan 1.1. Reordering
// them would let a lower bound catch newer versions.
spv_target_env EnvFor(uint32_t version) {
  if (version >= 0x10600) return SPV_ENV_VULKAN_1_3;
  if (version >= 0x10500) return SPV_ENV_VULKAN_1_2;
  if (version >= 0x10300) return SPV_ENV_VULKAN_1_1;
  return SPV_ENV_VULKAN_1_0;
}

// The validator's complaints, with the module's disassembly; empty when valid.
std::string Validate(const std::vector<uint32_t>& words, uint32_t version) {
  spvtools::SpirvTools tools(EnvFor(version));
  std::string messages;
  // The consumer must be set before Validate runs, since the messages arrive through it during the
  // call. It appends to a local by reference, so it must not be used after this function returns.
  tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t& p, const char* m) {
    messages += "word " + std::to_string(p.index) + ": " + m + "\n";
  });
  // Success is decided by the return value alone. Messages gathered for a module that passes are
  // dropped, so the callers' test for an empty string holds.
  if (tools.Validate(words)) return {};
  std::string text;
  tools.Disassemble(words, &text, SPV_BINARY_TO_TEXT_OPTION_FRIENDLY_NAMES);
  return messages + text;
}

// Builds a new shader from the named program and runs the analysis on it. An unknown name records
// a failure and gives null. A failed analysis also records a failure but still returns the shader,
// so callers must check both the pointer and is_valid() before translating.
std::unique_ptr<SpirvShader> Analysed(const std::string& name) {
  const auto it = Programs().find(name);
  if (it == Programs().end()) {
    // GoogleTest's fatal ASSERT macros return without a value and so cannot be used in a function
    // that returns one. The failure is recorded here and the null return ends the work.
    ADD_FAILURE() << "no program " << name;
    return nullptr;
  }
  auto shader = std::make_unique<SpirvShader>(it->second.type, 1, it->second.dwords.data(), it->second.dwords.size());
  rex::string::StringBuffer buffer;
  EXPECT_TRUE(shader->AnalyzeUcode(buffer)) << name << ": " << shader->analysis_error();
  return shader;
}

// One feature set to build a translator with; the name appears in the failure trace.
struct Config {
  const char* name;
  Translator::Features features;
};

// One Features value is changed step by step and copied into the list at each push, so settings
// accumulate. The SPIR-V 1.5 entry still has multiply_zero_gives_zero from the 1.3 entry, and the
// 1.6 entry differs from the 1.5 one in the version only. A setting inserted in the middle reaches
// all later entries.
std::vector<Config> Configs() {
  std::vector<Config> out;
  Translator::Features f;
  // This entry takes the struct's defaults unchanged, so its label is right only as long as those
  // defaults are SPIR-V 1.0 with the features off.
  out.push_back({"SPIR-V 1.0, all off", f});
  f.spirv_version = 0x10300;
  f.multiply_zero_gives_zero = true;
  out.push_back({"SPIR-V 1.3, console multiplication", f});
  f.spirv_version = 0x10500;
  f.sample_rate_shading = true;
  f.demote_to_helper_invocation = true;
  out.push_back({"SPIR-V 1.5, demote and sample-rate shading", f});
  f.spirv_version = 0x10600;
  out.push_back({"SPIR-V 1.6", f});
  return out;
}

// The modifications a draw makes of each stage.
std::vector<uint64_t> Modifications(const Shader& shader, const Translator& t) {
  // The register count is passed to both default modifications below: 64 for a shader that indexes
  // registers dynamically, 0 for any other.
  const uint32_t dynamic = shader.uses_register_dynamic_addressing() ? 64 : 0;
  std::vector<uint64_t> out;
  if (shader.type() == ShaderType::kVertex) {
    // Starting from the decoded default keeps the register count and host type it carries. After
    // that m is changed in place and encoded after each change, so a field stays as set until a
    // later line resets it.
    Translator::VertexShaderModification m =
        Translator::VertexShaderModification::Decode(t.GetDefaultVertexShaderModification(dynamic));
    out.push_back(m.Encode());
    m.interpolator_mask = 0xFFFF;
    m.output_point_size = true;
    out.push_back(m.Encode());
    // Bits 0, 1 and 15 are the interpolators the "exports" program writes (o0, o1 and o15), with a
    // gap between them. The 0xFFFF mask before it also asks for ones that program never writes.
    m.interpolator_mask = 0b1000000000000011;
    m.output_point_size = false;
    out.push_back(m.Encode());
    // The mask with the gap is kept here, so this entry differs from the previous one in the host
    // vertex shader type alone.
    m.host_vertex_shader_type = Shader::HostVertexShaderType::kRectangleListAsTriangleStrip;
    out.push_back(m.Encode());
  } else {
    Translator::PixelShaderModification m =
        Translator::PixelShaderModification::Decode(t.GetDefaultPixelShaderModification(dynamic));
    out.push_back(m.Encode());
    m.interpolator_mask = 0xFFFF;
    // 0x00F0 marks interpolators 4 to 7 as centroid, and the generated parameter goes to
    // interpolator 3, outside that group, so the two settings do not meet on one interpolator.
    m.centroid_mask = 0x00F0;
    m.param_gen = true;
    m.param_gen_interpolator = 3;
    m.param_gen_point = true;
    out.push_back(m.Encode());
    // centroid_mask is still 0x00F0 here, so it marks interpolators 4 to 7 although the mask now
    // has only 0 and 1. The module has to validate with that mismatch too.
    m.interpolator_mask = 0x0003;
    m.param_gen = false;
    m.param_gen_point = false;
    // This is applied to every pixel program, including "kills" and "pixel_exports", which
    // discards pixels in one case and writes oDepth in the other.
    m.early_fragment_tests = true;
    out.push_back(m.Encode());
  }
  return out;
}

// Translates each program under each feature set, both values of from_constants and each
// modification of its stage. With 6 vertex programs of 4 modifications and 7 pixel programs of 3,
// that is 45 modules per translator, and 4 configs times 2 flags make 360 in all.
TEST(SpirvTranslationTest, EveryModuleValidates) {
  // Without this check an empty program map would leave the loops with nothing to do and the test
  // would pass.
  ASSERT_FALSE(Programs().empty());
  for (const Config& config : Configs()) {
    for (const bool from_constants : {false, true}) {
      // The flag is given to two constructor parameters, which therefore switch together. One
      // translator serves all programs of a round, so state left behind by one translation would
      // show up in the next.
      Translator translator(config.features, true, true, from_constants, 2, 2, 1.5f, 1.5f, from_constants);
      for (const auto& [name, program] : Programs()) {
        // The shader is made anew for each translator. Modification values do not include the
        // feature set, so a shader shared between configs would be asked for translations under
        // the same values again.
        auto shader = Analysed(name);
        // Analysed has already recorded the failure, so skipping lets the remaining programs run.
        if (!shader || !shader->is_valid()) continue;
        for (uint64_t modification : Modifications(*shader, translator)) {
          SCOPED_TRACE(std::string(config.name) + ", " + name + ", modification " + std::to_string(modification) +
                       (from_constants ? ", scale from constants" : ""));
          Shader::Translation* translation = shader->GetOrCreateTranslation(modification);
          // A failed translation ends the whole test here, while a validation problem below is
          // only recorded, so one run can report several invalid modules.
          ASSERT_TRUE(translator.TranslateAnalyzedShader(*translation)) << translation->errors();
          EXPECT_TRUE(translation->is_translated());
          EXPECT_TRUE(translation->is_valid());
          // Word 1 of a SPIR-V module is its version, after the magic number in word 0. Validate
          // picks its Vulkan environment from the same configured value, so the header has to
          // agree with it.
          EXPECT_EQ(translation->spirv_words()[1], config.features.spirv_version);
          const std::string problems = Validate(translation->spirv_words(), config.features.spirv_version);
          EXPECT_TRUE(problems.empty()) << problems;
        }
      }
    }
  }
}

// What a module's words say of its global variables.
struct Variable {
  std::string name, type_name;
  // ~0u stands for "not decorated". Zero could not serve, as set 0 and binding 0 are real places
  // that the tests expect.
  uint32_t set = ~0u, binding = ~0u, storage = ~0u;
};

// Reads the module in two passes: the first collects names, decorations, pointer types and
// variables by id, the second joins them. Joining at the end means the order of the instructions
// does not matter. An empty module gives an empty map.
std::map<std::string, Variable> Variables(const std::vector<uint32_t>& w) {
  std::map<uint32_t, std::string> names;
  std::map<uint32_t, uint32_t> sets, bindings, pointee;
  std::vector<std::pair<uint32_t, uint32_t>> vars;  // id, pointer type
  std::map<uint32_t, uint32_t> storage;
  // Instructions start after the five-word header. The first word of each holds its length in
  // words in the high half and its opcode in the low half, and that length is the step to the next
  // one. The module must be well formed, with no length of zero, or the walk would not advance.
  for (size_t i = 5; i < w.size();) {
    const uint32_t count = w[i] >> 16, op = w[i] & 0xFFFF;
    // OpName is followed by the target id and then a nul-terminated string packed into words,
    // which can be read in place as a C string on a little-endian host.
    if (op == 5) names[w[i + 1]] = reinterpret_cast<const char*>(&w[i + 2]);
    // OpDecorate (71) holds the target id, the decoration and its value; 34 is DescriptorSet and
    // 33 on the next line is Binding.
    if (op == 71 && w[i + 2] == 34) sets[w[i + 1]] = w[i + 3];
    if (op == 71 && w[i + 2] == 33) bindings[w[i + 1]] = w[i + 3];
    // OpTypePointer holds its own id, the storage class and the pointed-to type. The last is kept
    // because a variable's type is a pointer, while the block name belongs to the type behind it.
    if (op == 32) pointee[w[i + 1]] = w[i + 3];
    // OpVariable puts the result type before the result id, hence the swapped indices when the
    // pair is stored as id, then type.
    if (op == 59) {
      vars.push_back({w[i + 2], w[i + 1]});
      storage[w[i + 2]] = w[i + 3];
    }
    i += count;
  }
  std::map<std::string, Variable> out;
  for (auto [id, type] : vars) {
    Variable v;
    v.name = names[id];
    // Two lookups lead from the pointer type to its target and then to that target's name. A type
    // without a name gives an empty string, since operator[] inserts one.
    v.type_name = names[pointee[type]];
    if (sets.count(id)) v.set = sets[id];
    if (bindings.count(id)) v.binding = bindings[id];
    v.storage = storage[id];
    // The map is keyed by name, so variables that share a name, or have none, overwrite one
    // another and the last one stays. Expected resources need unique names to be found.
    out[v.name] = v;
  }
  return out;
}

TEST(SpirvTranslationTest, ResourcesAreNamedAndPlacedAsDocumented) {
  Translator::Features features;
  features.spirv_version = 0x10500;
  Translator translator(features);
  struct Expect {
    const char* name;
    // An empty type name means that the type is not compared, as for images and samplers.
    const char* type_name;
    uint32_t set, binding;
  };
  struct Case {
    const char* program;
    std::vector<Expect> expected;
    // Names the module must not declare. "vertex_fetch", for instance, reads no float, bool or
    // loop constants, so neither block may appear in it.
    std::vector<const char*> absent;
  };
  // In "textures", tf0 to tf7 take two images each, so texture n starts at 2n: texture3 at 6, and
  // the signed image of texture4 at 9. The 21 images fill 0 to 20 and the samplers follow, with
  // sampler0 at 21 and sampler4 at 25. Sampler names follow the fetch: tf3 with mag=point
  // min=point mip=base aniso=16 gives "ppb_a16". Vertex textures are in set 2, pixel textures in
  // set 3.
  const Case cases[] = {
      {"vertex_fetch",
       {{"xe_uniform_system_constants", "XeSystemConstants", 0, 0},
        {"xe_uniform_fetch_constants", "XeFetchConstants", 0, 2},
        {"XeSharedMemory", "", 1, 2}},
       {"xe_uniform_float_constants", "xe_uniform_bool_loop_constants"}},
      {"control_flow",
       {{"xe_uniform_bool_loop_constants", "XeBoolLoopConstants", 0, 1},
        {"xe_uniform_float_constants", "XeFloatConstants", 1, 0}},
       {"XeSharedMemory", "xe_uniform_fetch_constants"}},
      // Images first at 0..n-1 in binding order, then the samplers.
      {"textures",
       {{"xe_texture0_2d_u", "", 3, 0},
        {"xe_texture0_2d_s", "", 3, 1},
        {"xe_texture2_2d_u", "", 3, 4},
        {"xe_texture3_3d_u", "", 3, 6},
        {"xe_texture4_cube_s", "", 3, 9},
        {"xe_texture8_2d_u", "", 3, 16},
        {"xe_sampler0_lll", "", 3, 21},
        {"xe_sampler1_fff", "", 3, 22},
        {"xe_sampler3_ppb_a16", "", 3, 24},
        {"xe_sampler4_fff_a0", "", 3, 25}},
       {"XeSharedMemory"}},
      {"vertex_textures", {{"xe_texture0_2d_u", "", 2, 0}, {"xe_texture1_cube_u", "", 2, 2}}, {}},
      // The pixel shader's float constants have a place apart from the vertex shader's.
      {"predicates", {{"xe_uniform_float_constants", "XeFloatConstants", 1, 1}}, {"XeSharedMemory"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    auto shader = Analysed(c.program);
    ASSERT_TRUE(shader && shader->is_valid());
    const uint64_t modification = shader->type() == ShaderType::kVertex
                                      ? translator.GetDefaultVertexShaderModification(0)
                                      : translator.GetDefaultPixelShaderModification(0);
    Shader::Translation* t = shader->GetOrCreateTranslation(modification);
    ASSERT_TRUE(translator.TranslateAnalyzedShader(*t)) << t->errors();
    const auto vars = Variables(t->spirv_words());
    for (const Expect& e : c.expected) {
      SCOPED_TRACE(e.name);
      const auto it = vars.find(e.name);
      // This has to be fatal, because the iterator is dereferenced right after it.
      ASSERT_NE(it, vars.end());
      EXPECT_EQ(it->second.set, e.set);
      EXPECT_EQ(it->second.binding, e.binding);
      if (*e.type_name) {
        EXPECT_EQ(it->second.type_name, e.type_name);
      }
    }
    for (const char* name : c.absent) EXPECT_EQ(vars.count(name), 0u) << name;
  }
  // The names come from the binding words.
  auto textures = Analysed("textures");
  ASSERT_TRUE(textures);
  // These counts tie in with the table above: 21 images put the first sampler at binding 21, and
  // 10 samplers end at binding 30.
  EXPECT_EQ(textures->texture_bindings().size(), 21u);
  EXPECT_EQ(textures->sampler_bindings().size(), 10u);
}

// Goes through three causes of failure: a host vertex shader type that is refused, a shader that
// was never analysed, and one whose analysis failed. Each must return false and leave a text that
// tells it from the others.
TEST(SpirvTranslationTest, WhatCannotBeTranslatedFailsWithAReason) {
  Translator::Features features;
  Translator translator(features);
  auto vertex = Analysed("vector_ops");
  ASSERT_TRUE(vertex);
  Shader::Translation* points = vertex->GetOrCreateTranslation(translator.GetDefaultVertexShaderModification(
      0, Shader::HostVertexShaderType::kPointListAsTriangleStrip));
  EXPECT_FALSE(translator.TranslateAnalyzedShader(*points));
  // is_translated() says that translation was attempted, is_valid() that it succeeded. After a
  // failure the first is true, the second false and the word list empty.
  EXPECT_TRUE(points->is_translated());
  EXPECT_FALSE(points->is_valid());
  EXPECT_TRUE(points->spirv_words().empty());
  // The message gives the numeric value of the enumerator, which is 9 for
  // kPointListAsTriangleStrip.
  EXPECT_NE(points->errors().find("host vertex shader type 9"), std::string::npos) << points->errors();

  const ucode_test::Program& p = Programs().at("vector_ops");
  // The dwords are those of a program that analyses without error, so the skipped AnalyzeUcode
  // call is the only reason for the failure.
  SpirvShader unanalysed(ShaderType::kVertex, 2, p.dwords.data(), p.dwords.size());
  Shader::Translation* t = unanalysed.GetOrCreateTranslation(0);
  EXPECT_FALSE(translator.TranslateAnalyzedShader(*t));
  EXPECT_NE(t->errors().find("not analysed"), std::string::npos);

  const uint32_t too_short[2] = {0xFFFFFFFF, 0xFFFFFFFF};
  SpirvShader bad(ShaderType::kPixel, 3, too_short, 2);
  rex::string::StringBuffer buffer;
  // Analysis is run here and must fail. That separates this case from the one above: the
  // translator has to report "analysis failed" and not "not analysed".
  EXPECT_FALSE(bad.AnalyzeUcode(buffer));
  Shader::Translation* b = bad.GetOrCreateTranslation(0);
  EXPECT_FALSE(translator.TranslateAnalyzedShader(*b));
  EXPECT_NE(b->errors().find("analysis failed"), std::string::npos) << b->errors();
}

// Pins the bit positions of both encodings, since code that masks the raw 64-bit value depends on
// them. Moving a field means changing these numbers and every such mask together.
TEST(SpirvTranslationTest, ModificationLayouts) {
  Translator::VertexShaderModification v;
  v.interpolator_mask = 0xA5A5;
  v.output_point_size = true;
  // 200 is 0xC8, which has the top bit of the eight-bit field set, so a field one bit too narrow
  // would be noticed.
  v.dynamic_register_count = 200;
  v.user_clip_plane_mode = 2;
  v.host_vertex_shader_type = Shader::HostVertexShaderType::kRectangleListAsTriangleStrip;
  const uint64_t vb = v.Encode();
  EXPECT_EQ(vb & 0xFFFF, 0xA5A5u);
  EXPECT_EQ((vb >> 16) & 1, 1u);
  EXPECT_EQ((vb >> 17) & 0xFF, 200u);
  // No field set above may spill into bits 25 to 29, between the register count and the clip plane
  // mode.
  EXPECT_EQ((vb >> 25) & 0x1F, 0u);
  EXPECT_EQ((vb >> 30) & 3, 2u);
  EXPECT_EQ((vb >> 32) & 0xF, 10u);
  EXPECT_EQ(vb >> 36, 0u);
  const auto vd = Translator::VertexShaderModification::Decode(vb);
  // Comparing the encoded bits again covers all the fields at once: one that Decode dropped or
  // misplaced would change the result.
  EXPECT_EQ(vd.Encode(), vb);

  Translator::PixelShaderModification p;
  p.interpolator_mask = 0x1234;
  p.centroid_mask = 0x0030;
  p.dynamic_register_count = 9;
  p.param_gen = true;
  p.param_gen_interpolator = 15;
  p.param_gen_point = true;
  p.early_fragment_tests = true;
  const uint64_t pb = p.Encode();
  EXPECT_EQ(pb & 0xFFFF, 0x1234u);
  EXPECT_EQ((pb >> 16) & 0xFFFF, 0x30u);
  // The pixel register count is at bits 32-39, unlike the vertex one at bits 17-24, so a mask
  // written for one stage does not fit the other.
  EXPECT_EQ((pb >> 32) & 0xFF, 9u);
  // The enable bit is bit 40, the interpolator bits 41-44 and the point flag bit 45. With
  // interpolator 15 this is 1 + 30 + 32 = 63, so all six bits must be set.
  EXPECT_EQ((pb >> 40) & 0x3F, 1u | (15u << 1) | (1u << 5));
  EXPECT_EQ((pb >> 46) & 1, 1u);
  EXPECT_EQ(pb >> 47, 0u);
  EXPECT_EQ(Translator::PixelShaderModification::Decode(pb).Encode(), pb);

  // The draw path keeps bits 17-24 and 32-63 of the vertex default and
  // clears the rest: the register count and host type live there.
  Translator translator({});
  const uint64_t d = translator.GetDefaultVertexShaderModification(37, Shader::HostVertexShaderType::kVertex);
  // The complement covers bits 0-16 and 25-31. A default that set the interpolator mask, the point
  // size or the clip plane mode would fail here.
  EXPECT_EQ(d & ~((0xFFull << 17) | (0xFFFFFFFFull << 32)), 0u);
  EXPECT_EQ(Translator::VertexShaderModification::Decode(d).dynamic_register_count, 37u);
  // 300 does not fit in eight bits and has to be clamped to 255. Plain truncation would give 300 -
  // 256 = 44, far fewer registers than asked for.
  const uint64_t pd = translator.GetDefaultPixelShaderModification(300);
  EXPECT_EQ(Translator::PixelShaderModification::Decode(pd).dynamic_register_count, 255u);
  EXPECT_EQ(pd & ~(0xFFull << 32), 0u);
}

TEST(SpirvTranslationTest, BindingNames) {
  struct Case {
    TextureBinding binding;
    const char* name;
  };
  // A 1D texture is named as 2d, which is why the tfetch1D of tf2 appears as "xe_texture2_2d_u" in
  // the resource test. The flag selects the ending, "s" when true and "u" when false.
  const Case textures[] = {
      {{0, ucode::TextureDimension::k1D, false}, "xe_texture0_2d_u"},
      {{5, ucode::TextureDimension::k2D, true}, "xe_texture5_2d_s"},
      {{31, ucode::TextureDimension::k3DOrStacked, false}, "xe_texture31_3d_u"},
      {{12, ucode::TextureDimension::kCube, true}, "xe_texture12_cube_s"},
  };
  for (const Case& c : textures) EXPECT_EQ(Translator::TextureBindingName(c.binding), c.name);
  using F = ucode::TextureFilter;
  using A = ucode::AnisoFilter;
  struct SamplerCase {
    SamplerBinding binding;
    const char* name;
  };
  // The three letters follow the order of the filters: p for point, l for linear, b for the base
  // map, f for the fetch constant's own setting. The anisotropy ending is left out when that too
  // comes from the fetch constant. Disabled is still written, as a0, so that it differs from the
  // left-out case.
  const SamplerCase samplers[] = {
      {{1, F::kPoint, F::kLinear, F::kBaseMap, A::kDisabled}, "xe_sampler1_plb_a0"},
      {{2, F::kUseFetchConst, F::kUseFetchConst, F::kUseFetchConst, A::kUseFetchConst}, "xe_sampler2_fff"},
      {{3, F::kLinear, F::kLinear, F::kLinear, A::kMax1}, "xe_sampler3_lll_a1"},
      {{4, F::kLinear, F::kLinear, F::kLinear, A::kMax16}, "xe_sampler4_lll_a16"},
  };
  for (const SamplerCase& c : samplers) EXPECT_EQ(Translator::SamplerBindingName(c.binding), c.name);
}

}  // namespace
