// The microcode analysis: what it learns of each instruction group, its
// reasons for refusing malformed microcode (which it never reads past), the
// constant usage the command processor reports, and the translation
// container shared by the owner's thread and the workers.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <thread>

#include "rex/graphics/shader.h"
#include "rex/graphics/spirv_shader.h"
#include "rex/system/graphics_system.h"
#include "ucode_test/ucode_fixture.h"

namespace {

using namespace rex::graphics;
using ucode::AluScalarOpcode;
using ucode::AluVectorOpcode;
using Kind = ParsedControlFlow::Kind;

// Assembles short programs, analyzes them and compares the parsed instructions, bindings and usage
// maps with values worked out by hand. AssembleOne turns source into guest words, Analyze wraps
// those in a SpirvShader and runs AnalyzeUcode, and a check then reads the results, which exist
// only after that call. Analyze records a mismatch but still returns the shader, so its callers
// test is_valid() before they look further. The malformed and random tests build or damage the
// words themselves and call AnalyzeUcode directly. The last two tests cover the usage summary made
// straight from the words and the creation of translations from several threads.
std::unique_ptr<SpirvShader> Analyze(const ucode_test::Program& p, bool expect_valid = true) {
  auto shader = std::make_unique<SpirvShader>(p.type, 0, p.dwords.data(), p.dwords.size());
  rex::string::StringBuffer buffer;
  const bool ok = shader->AnalyzeUcode(buffer);
  EXPECT_EQ(ok, expect_valid) << shader->analysis_error() << "\n" << shader->ucode_disassembly();
  return shader;
}

// One program with the check for its results. A failed ASSERT inside check leaves only that
// function, so the remaining cases still run.
struct Case {
  const char* name;
  const char* source;
  std::function<void(const Shader&)> check;
};

// Operands within a program mostly differ in register, swizzle or constant number, so that a
// mixed-up field gives a wrong value instead of passing by chance.
const Case kCases[] = {
    {"vector operations, every opcode",
     R"(program p vertex
  exec_end
    add r1, r0, r0
    mul r1, r0, r0
    max r1, r0, r0
    min r1, r0, r0
    seq r1, r0, r0
    sgt r1, r0, r0
    sge r1, r0, r0
    sne r1, r0, r0
    frc r1, r0
    trunc r1, r0
    floor r1, r0
    mad r1, r0, r0, r0
    cndeq r1, r0, r0, r0
    cndge r1, r0, r0, r0
    cndgt r1, r0, r0, r0
    dp4 r1, r0, r0
    dp3 r1, r0, r0
    dp2add r1, r0, r0, r0
    cube r1, r0.zzxy, r0.yxzz
    max4 r1, r0
    setp_eq_push r1, r0, r0
    setp_ne_push r1, r0, r0
    setp_gt_push r1, r0, r0
    setp_ge_push r1, r0, r0
    kill_eq r1, r0, r0
    kill_gt r1, r0, r0
    kill_ge r1, r0, r0
    kill_ne r1, r0, r0
    dst r1, r0, r0
    mova r1, r0
)",
     [](const Shader& s) {
       // Has to be an ASSERT: the loop below indexes thirty entries and would run off a shorter
       // list.
       ASSERT_EQ(s.alu_instructions().size(), 30u);
       for (uint32_t i = 0; i < 30; ++i) {
         const ParsedAluInstruction& a = s.alu_instructions()[i];
         // The source lists the operations in opcode order, so the position is the expected
         // opcode: add is 0 and mova is 29.
         EXPECT_EQ(uint32_t(a.vector_opcode), i);
         EXPECT_EQ(a.vector_operand_count, ucode::VectorOperandCount(a.vector_opcode));
         EXPECT_EQ(a.vector_result.storage, ResultStorage::kRegister);
         EXPECT_EQ(a.vector_result.index, 1u);
       }
       // Five execs of six: an exec holds at most six instructions.
       EXPECT_EQ(s.control_flow().size(), 5u);
       // Set by the kill_ operations in the list. The scalar case checks the pixel counterpart,
       // kills_pixels().
       EXPECT_TRUE(s.kills_vertices());
     }},
    {"scalar operations, every opcode",
     R"(program p pixel
  exec_end
    nop & adds r1.x, r2.xy
    nop & adds_prev r1.x, r2.x
    nop & muls r1.x, r2.xy
    nop & muls_prev r1.x, r2.x
    nop & muls_prev2 r1.x, r2.xy
    nop & maxs r1.x, r2.xy
    nop & mins r1.x, r2.xy
    nop & seqs r1.x, r2.x
    nop & sgts r1.x, r2.x
    nop & sges r1.x, r2.x
    nop & snes r1.x, r2.x
    nop & frcs r1.x, r2.x
    nop & truncs r1.x, r2.x
    nop & floors r1.x, r2.x
    nop & exp r1.x, r2.x
    nop & logc r1.x, r2.x
    nop & log r1.x, r2.x
    nop & rcpc r1.x, r2.x
    nop & rcpf r1.x, r2.x
    nop & rcp r1.x, r2.x
    nop & rsqc r1.x, r2.x
    nop & rsqf r1.x, r2.x
    nop & rsq r1.x, r2.x
    nop & maxas r1.x, r2.xy
    nop & maxasf r1.x, r2.xy
    nop & subs r1.x, r2.xy
    nop & subs_prev r1.x, r2.x
    nop & setp_eq r1.x, r2.x
    nop & setp_ne r1.x, r2.x
    nop & setp_gt r1.x, r2.x
    nop & setp_ge r1.x, r2.x
    nop & setp_inv r1.x, r2.x
    nop & setp_pop r1.x, r2.x
    nop & setp_clr r1.x
    nop & setp_rstr r1.x, r2.x
    nop & kills_eq r1.x, r2.x
    nop & kills_gt r1.x, r2.x
    nop & kills_ge r1.x, r2.x
    nop & kills_ne r1.x, r2.x
    nop & kills_one r1.x, r2.x
    nop & sqrt r1.x, r2.x
    nop & mulsc r1.x, c3.x, r5.y
    nop & addsc r1.x, c3.x, r4.y
    nop & subsc r1.x, c3.x, r5.y
    nop & sin r1.x, r2.x
    nop & cos r1.x, r2.x
    nop & retain_prev r1.x
)",
     [](const Shader& s) {
       // The position is not the opcode here, because 41 is no operation and each constant form
       // covers a pair of opcodes. The low bit of its register picks one of the pair: r5 is odd
       // and gives 43 for mulsc and 47 for subsc, r4 is even and gives 44 for addsc.
       const uint32_t expected[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                    16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,
                                    32, 33, 34, 35, 36, 37, 38, 39, 40, 43, 44, 47, 48, 49, 50};
       ASSERT_EQ(s.alu_instructions().size(), std::size(expected));
       for (size_t i = 0; i < std::size(expected); ++i) {
         const ParsedAluInstruction& a = s.alu_instructions()[i];
         EXPECT_EQ(uint32_t(a.scalar_opcode), expected[i]) << i;
         // The constant forms take two operands, one constant and one register. For the others the
         // operand count equals the number of components read from the single source, so adds with
         // r2.xy has two and rcp with r2.x has one.
         EXPECT_EQ(a.scalar_operand_count, ucode::IsScalarConstantOperation(a.scalar_opcode)
                                               ? 2u
                                               : ucode::ScalarOperandComponents(a.scalar_opcode))
             << i;
         // A vector operation that writes nothing reads nothing.
         EXPECT_EQ(a.vector_operand_count, 0u) << i;
       }
       // a from slot 3, b from slot 0 of src3.
       const ParsedAluInstruction& adds = s.alu_instructions()[0];
       // Both operands of adds come from r2.xy: x (0) is the first and y (1) the second.
       EXPECT_EQ(adds.scalar_operands[0].components[0], 0u);
       EXPECT_EQ(adds.scalar_operands[1].components[0], 1u);
       // The constant forms: a from the constant, b from the register spread
       // over the opcode, the select bit and the swizzle.
       for (size_t i : {41u, 42u, 43u}) {
         const ParsedAluInstruction& sc = s.alu_instructions()[i];
         EXPECT_EQ(sc.scalar_operands[0].storage, OperandStorage::kFloatConstant);
         EXPECT_EQ(sc.scalar_operands[0].index, 3u);
         EXPECT_EQ(sc.scalar_operands[1].storage, OperandStorage::kRegister);
         EXPECT_EQ(sc.scalar_operands[1].components[0], 1u);
       }
       EXPECT_EQ(s.alu_instructions()[41].scalar_operands[1].index, 5u);
       EXPECT_EQ(s.alu_instructions()[42].scalar_operands[1].index, 4u);
       EXPECT_TRUE(s.kills_pixels());
       // Three instructions read c3, yet it is one bit. Comparing the whole word also shows that
       // no register operand was counted as a constant.
       EXPECT_EQ(s.constant_register_map().float_bitmap[0], 1ull << 3);
     }},
    {"operand modifiers, write masks, clamping and predication",
     R"(program p vertex
  exec_end
    (!p) mul_sat r7.xz, -r1.wzyx, |c12|.y & rcp_sat r9.y, -r3.w
    (p) add r2.yw, r[aL+3].xy, c[a0+5]
)",
     [](const Shader& s) {
       ASSERT_EQ(s.alu_instructions().size(), 2u);
       const ParsedAluInstruction& a = s.alu_instructions()[0];
       EXPECT_TRUE(a.is_predicated);
       EXPECT_FALSE(a.predicate_condition);
       // Bit 0 is x and bit 3 is w, so .xz gives 1 + 4 = 0b0101.
       EXPECT_EQ(a.vector_result.write_mask, 0b0101u);
       EXPECT_TRUE(a.vector_result.clamp);
       const InstructionOperand& s1 = a.vector_operands[0];
       EXPECT_TRUE(s1.negate);
       EXPECT_FALSE(s1.absolute);
       // Components are stored as the source channel for each position, so .wzyx becomes 3, 2, 1,
       // 0.
       EXPECT_EQ(std::vector<int>(s1.components, s1.components + 4), (std::vector<int>{3, 2, 1, 0}));
       const InstructionOperand& s2 = a.vector_operands[1];
       EXPECT_EQ(s2.storage, OperandStorage::kFloatConstant);
       EXPECT_EQ(s2.index, 12u);
       EXPECT_TRUE(s2.absolute);
       // A single-letter swizzle on a vector operand is repeated for all four positions.
       EXPECT_EQ(std::vector<int>(s2.components, s2.components + 4), (std::vector<int>{1, 1, 1, 1}));
       EXPECT_EQ(a.scalar_result.index, 9u);
       EXPECT_EQ(a.scalar_result.write_mask, 0b0010u);
       // The vector and scalar halves each carry their own _sat, so the two clamp flags are
       // checked separately.
       EXPECT_TRUE(a.scalar_result.clamp);
       EXPECT_TRUE(a.scalar_operands[0].negate);
       EXPECT_EQ(a.scalar_operands[0].components[0], 3u);
       const ParsedAluInstruction& b = s.alu_instructions()[1];
       EXPECT_TRUE(b.is_predicated && b.predicate_condition);
       // r[aL+3] is relative to the loop index and c[a0+5] to the address register. The two must
       // not be confused, since they take their offset from different places at run time.
       EXPECT_EQ(b.vector_operands[0].addressing, AddressingMode::kLoopIndex);
       EXPECT_EQ(b.vector_operands[1].addressing, AddressingMode::kAddressRegister);
       EXPECT_TRUE(s.uses_register_dynamic_addressing());
       EXPECT_TRUE(s.constant_register_map().float_dynamic_addressing);
       // With an offset known only at run time the constant could be any one, so the map covers
       // all 256 and not just c12.
       EXPECT_EQ(s.constant_register_map().float_count(), 256u);
       // One past r9, the highest register the program names directly.
       EXPECT_EQ(s.register_static_address_bound(), 10u);
     }},
    {"float constants packed in ascending order",
     R"(program p pixel
  alloc colors
  exec_end
    add r0, c200, c7
    mul oC0, r0, c70
)",
     [](const Shader& s) {
       const ConstantRegisterMap& c = s.constant_register_map();
       EXPECT_FALSE(c.float_dynamic_addressing);
       // Packing goes by constant number and not by order of use: c200 is read first but gets the
       // last place. Uploading constants in any other order would give the shader wrong values.
       EXPECT_EQ(c.float_count(), 3u);
       EXPECT_EQ(c.PackedFloatIndex(7), 0u);
       EXPECT_EQ(c.PackedFloatIndex(70), 1u);
       EXPECT_EQ(c.PackedFloatIndex(200), 2u);
       EXPECT_EQ(s.writes_color_targets(), 1u);
     }},
    {"control flow: conditions, loops, calls, jumps",
     R"(program p vertex
  exec b5
    add r1, r0, r0
  exec !p
    add r1, r0, r0
  loop i7
    exec
      add r1, r1, r0
  endloop i7 break !p
  call b9 sub
  jmp p done
  jmp !b200 done
done:
  exec_end
    add r2, r1, r1
sub:
  exec
    add r3, r1, r1
  ret
)",
     [](const Shader& s) {
       const auto& cf = s.control_flow();
       // The entries are exec, exec, loop, exec, endloop, call, jmp, jmp, exec_end, exec and ret,
       // numbered from 0. Two control-flow instructions share a three-word slot, so eleven leave a
       // spare half that may also be listed; hence at least, not exactly.
       ASSERT_GE(cf.size(), 11u) << s.ucode_disassembly();
       EXPECT_EQ(cf[0].condition, ConditionKind::kBoolConstant);
       EXPECT_EQ(cf[0].bool_constant, 5u);
       EXPECT_TRUE(cf[0].condition_value);
       EXPECT_EQ(cf[1].condition, ConditionKind::kPredicate);
       EXPECT_FALSE(cf[1].condition_value);
       EXPECT_EQ(cf[2].kind, Kind::kLoopStart);
       EXPECT_EQ(cf[2].loop_constant, 7u);
       EXPECT_EQ(cf[2].target, 5u);  // after the loop end
       EXPECT_EQ(cf[4].kind, Kind::kLoopEnd);
       EXPECT_EQ(cf[4].target, 3u);  // the loop body
       // The break on !p sits on the loop end itself: the flag says there is a predicate test, and
       // condition_value says which predicate value it waits for.
       EXPECT_TRUE(cf[4].loop_predicated_break);
       EXPECT_FALSE(cf[4].condition_value);
       EXPECT_EQ(cf[5].kind, Kind::kCall);
       // Labels resolve to control-flow indices: sub is entry 9, and done, the target of the
       // jumps, is entry 8.
       EXPECT_EQ(cf[5].target, 9u);
       EXPECT_EQ(cf[6].kind, Kind::kJump);
       EXPECT_EQ(cf[6].condition, ConditionKind::kPredicate);
       EXPECT_EQ(cf[7].target, 8u);
       EXPECT_FALSE(cf[7].condition_value);
       EXPECT_EQ(cf[8].kind, Kind::kExec);
       EXPECT_TRUE(cf[8].is_end);
       EXPECT_EQ(cf[10].kind, Kind::kReturn);  // parsed past the end, since a call goes there
       EXPECT_TRUE(s.has_control_flow_jumps());
       const ConstantRegisterMap& c = s.constant_register_map();
       EXPECT_EQ(c.loop_bitmap, 1u << 7);
       // Conditions on calls count as well as those on execs: b5 comes from the first exec and b9
       // from the call.
       EXPECT_EQ(c.bool_bitmap[0], (1u << 5) | (1u << 9));
       // b200 is bit 8 of word 6, as 200 = 6 * 32 + 8. It is read only by a jump.
       EXPECT_EQ(c.bool_bitmap[200 / 32], 1u << (200 % 32));
     }},
    {"vertex exports, constant components and memory export",
     R"(program p vertex
  alloc position
  exec
    max oPos.xyz1, r1, r1
    max oPts.x___, r2, r2
    max o0, r1, r1
    max o5.x_z_, r1, r1
  alloc memory
  exec_end
    max eA, r1, r1
    max eM2, r1, r1
)",
     [](const Shader& s) {
       EXPECT_TRUE(s.writes_position());
       EXPECT_TRUE(s.writes_point_size());
       // One bit per interpolator: o0 and o5. Position and point size are exports too but must not
       // appear here.
       EXPECT_EQ(s.writes_interpolators(), (1u << 0) | (1u << 5));
       const ParsedAluInstruction& pos = s.alu_instructions()[0];
       EXPECT_EQ(pos.vector_result.storage, ResultStorage::kExport);
       EXPECT_EQ(pos.vector_result.index, ucode::export_reg::kPosition);
       // The x, y and z of oPos.xyz1 are written from the result and w is the constant 1. The
       // masks do not overlap, so a component is either computed, forced to 0, forced to 1 or left
       // alone.
       EXPECT_EQ(pos.vector_result.write_mask, 0b0111u);
       EXPECT_EQ(pos.vector_result.constant_1_mask, 0b1000u);
       EXPECT_EQ(pos.vector_result.constant_0_mask, 0u);
       EXPECT_TRUE(s.memexport_used());
       EXPECT_TRUE(s.memexport_eA_written());
       // eA is tracked by its own flag, so only eM2 appears in this mask, as bit 2.
       EXPECT_EQ(s.memexport_eM_written(), 1u << 2);
     }},
    {"vertex fetch: formats, signs, stride, offset, mini-fetch",
     R"(program p vertex
  exec_end
    vfetch r1.xyz1, r0.x, vf4 fmt=16_16_16_16 signed nozero stride=6 offset=2 exp=-3 round
    vfetch_mini r2.yx01 fmt=8_8_8_8 int offset=5
    vfetch r3.x___, r0.y, vf95 fmt=32_float stride=1
)",
     [](const Shader& s) {
       ASSERT_EQ(s.vertex_fetches().size(), 3u);
       const ParsedVertexFetch& f = s.vertex_fetches()[0];
       EXPECT_EQ(f.fetch_constant, 4u);
       EXPECT_EQ(f.format, ucode::VertexFormat::k_16_16_16_16);
       EXPECT_TRUE(f.is_signed && f.signed_no_zero && f.index_rounded);
       EXPECT_FALSE(f.is_integer);
       EXPECT_EQ(f.stride, 6u);
       EXPECT_EQ(f.offset, 2);
       EXPECT_EQ(f.exp_adjust, -3);
       // In a fetch swizzle 0 to 3 choose a fetched component, 4 writes the constant 0 and 5 the
       // constant 1, so xyz1 becomes 0, 1, 2, 5.
       EXPECT_EQ(std::vector<int>(f.dest_swizzle, f.dest_swizzle + 4), (std::vector<int>{0, 1, 2, 5}));
       const ParsedVertexFetch& m = s.vertex_fetches()[1];
       EXPECT_TRUE(m.is_mini_fetch);
       // The mini-fetch names neither constant nor stride and takes both from the full fetch
       // before it, here vf4 and stride 6. Its format, offset and integer flag are its own.
       EXPECT_EQ(m.fetch_constant, 4u);
       EXPECT_EQ(m.stride, 6u);
       EXPECT_EQ(m.offset, 5);
       EXPECT_TRUE(m.is_integer);
       EXPECT_EQ(std::vector<int>(m.dest_swizzle, m.dest_swizzle + 4), (std::vector<int>{1, 0, 4, 5}));
       EXPECT_EQ(s.vertex_fetches()[2].index_component, 1u);
       const ConstantRegisterMap& c = s.constant_register_map();
       // One bit per fetch constant in 32-bit words. vf4 is bit 4 of word 0, and vf95 is bit 31 of
       // word 2, as 95 = 2 * 32 + 31.
       EXPECT_EQ(c.vertex_fetch_bitmap[0], 1u << 4);
       EXPECT_EQ(c.vertex_fetch_bitmap[2], 1u << 31);
     }},
    {"texture fetches: dimensions, filters, bindings",
     R"(program p pixel
  exec_end
    tfetch2D r1.xyzw, r0.xy, tf3 mag=linear min=linear mip=point aniso=4 bias=-1.5 ox=1 oy=-0.5
    tfetch2D r2.xyzw, r0.yx, tf3 mag=linear min=linear mip=point aniso=4
    tfetchCube r3.wzyx, r0.xyz, tf7
    tfetch3D r4.xyz1, r0.xyz, tf31 unnorm mag=point min=point mip=base aniso=0
    tfetch1D r5.x___, r0.x, tf2 reglod
    getweights2D r6.xy__, r0.xy, tf9
    getgrad r7.xyzw, r0.xy, tf0
    setlod r0.z, tf0
    setgradh r0.xyz, tf0
)",
     [](const Shader& s) {
       // The getgrad, setlod and setgradh instructions are listed too, although they fetch no
       // texels and get no texture binding.
       ASSERT_EQ(s.texture_fetches().size(), 9u);
       const ParsedTextureFetch& t = s.texture_fetches()[0];
       EXPECT_EQ(t.dimension, ucode::TextureDimension::k2D);
       EXPECT_FLOAT_EQ(t.lod_bias, -1.5f);
       EXPECT_FLOAT_EQ(t.offset[0], 1.0f);
       EXPECT_FLOAT_EQ(t.offset[1], -0.5f);
       EXPECT_EQ(t.aniso_filter, ucode::AnisoFilter::kMax4);
       EXPECT_TRUE(s.texture_fetches()[3].unnormalized_coordinates);
       EXPECT_TRUE(s.texture_fetches()[4].use_register_lod);
       // One unsigned and one signed view per texture fetched; the weights
       // read only the unsigned one; getgrad and set* none.
       const std::vector<uint32_t> textures = {3 | 1 << 5,       3 | 1 << 5 | 1 << 7, 7 | 3 << 5, 7 | 3 << 5 | 1 << 7,
                                               31 | 2 << 5,      31 | 2 << 5 | 1 << 7, 2,         2 | 1 << 7,
                                               9 | 1 << 5};
       // A word holds the fetch constant in the low five bits, the dimension from bit 5 and the
       // signed flag in bit 7. tf3 as 2D is 3 + 32 = 35, and its signed view is 35 + 128 = 163.
       // Bindings come in order of first use, and the second fetch of tf3 adds none.
       EXPECT_EQ(s.TextureBindingWords(), textures);
       // Equal filters share a sampler.
       const std::vector<uint32_t> samplers = {3 | 1 << 5 | 1 << 7 | 0 << 9 | 3 << 11,
                                               7 | 3 << 5 | 3 << 7 | 3 << 9 | 7 << 11,
                                               31 | 0 << 5 | 0 << 7 | 2 << 9 | 0 << 11,
                                               2 | 3 << 5 | 3 << 7 | 3 << 9 | 7 << 11};
       // Above the fetch constant come the mag and min filters at bits 5 and 7, the mip filter at
       // bit 9 and the anisotropy at bit 11. The first fetch has linear (1) twice, point (0) for
       // mip and aniso=4 as 3. Fetches that name no filters, such as that of tf7, carry the
       // highest value of each field, 3 or 7. tf9 has no entry, since getweights needs no sampler.
       EXPECT_EQ(s.SamplerBindingWords(), samplers);
       EXPECT_EQ(s.used_texture_mask(), (1u << 3) | (1u << 7) | (1u << 31) | (1u << 2) | (1u << 9));
       // The second fetch differs from the first only in swizzle, bias and offsets. None of these
       // belong to a binding, so it reuses the sampler and both texture views.
       EXPECT_EQ(s.texture_fetches()[1].sampler_binding, 0u);
       EXPECT_EQ(s.texture_fetches()[1].texture_binding, 0u);
       EXPECT_EQ(s.texture_fetches()[1].signed_texture_binding, 1u);
       // ~0u means no binding, because 0 is a real index.
       EXPECT_EQ(s.texture_fetches()[5].signed_texture_binding, ~0u);
       EXPECT_EQ(s.texture_fetches()[6].texture_binding, ~0u);
     }},
};

TEST(ShaderAnalysisTest, EachInstructionGroup) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (!c.check) continue;
    auto shader = Analyze(ucode_test::AssembleOne(c.source));
    // Analyze has already recorded the failure of an invalid shader. Running the check on it would
    // only add misleading errors.
    if (shader->is_valid()) c.check(*shader);
  }
}

TEST(ShaderAnalysisTest, PixelExportsAndInterpolatorInputs) {
  auto shader = Analyze(ucode_test::AssembleOne(R"(program p pixel
  alloc colors
  exec_end
    max oC0.xy01, r0, r3
    max oC3, r1, r1 & maxs oDepth.x, r5.xx
)"));
  ASSERT_TRUE(shader->is_valid());
  // oC0 and oC3 are bits 0 and 3. The depth export shares an instruction with oC3 but has its own
  // flag.
  EXPECT_EQ(shader->writes_color_targets(), 0b1001u);
  EXPECT_TRUE(shader->writes_depth());
  const ParsedAluInstruction& a = shader->alu_instructions()[0];
  EXPECT_EQ(a.vector_result.write_mask, 0b0011u);
  // In .xy01 the third component is the constant 0 and the fourth the constant 1, so they land in
  // different masks.
  EXPECT_EQ(a.vector_result.constant_0_mask, 0b0100u);
  EXPECT_EQ(a.vector_result.constant_1_mask, 0b1000u);
  EXPECT_EQ(shader->registers_read_mask(), 0b101011u);
  // Registers read (r0, r1, r3, r5) within the shader's register count; the
  // parameter register comes out of the mask.
  uint32_t param = 0;
  // The field at bit 8 of the first argument is the number of the last input register, not a
  // count: 5 keeps r0 to r5, and the 1 used below keeps both r0 and r1. No parameter register is
  // asked for here, so param changes from 0 to ~0u.
  EXPECT_EQ(shader->GetInterpolatorInputMask(5u << 8, 0, &param), 0b101011u);
  EXPECT_EQ(param, ~0u);
  EXPECT_EQ(shader->GetInterpolatorInputMask(1u << 8, 0, &param), 0b11u);
  // Bit 18 asks for the parameter register, whose number, 3, is at bit 8 of the second argument.
  // Clearing bit 3 turns 0b101011 into 0b100011.
  EXPECT_EQ(shader->GetInterpolatorInputMask((7u << 8) | (1u << 18), 3u << 8, &param), 0b100011u);
  EXPECT_EQ(param, 3u);
}

TEST(ShaderAnalysisTest, MalformedMicrocodeFailsWithAReason) {
  // Literals are written in host order and HostWord converts them to the order of guest microcode.
  // Unconverted words could fail for a reason other than the one expected.
  auto words = [](std::initializer_list<uint32_t> host) {
    std::vector<uint32_t> guest;
    for (uint32_t w : host) guest.push_back(ucode_test::HostWord(w));
    return guest;
  };
  const ucode_test::Program good = ucode_test::AssembleOne(R"(program p vertex
  exec
    add r1, r0, r0
  loop i0
    exec
      add r1, r0, r0
  endloop i0
  exec_end
    add r1, r0, r0
)");
  std::vector<uint32_t> truncated = good.dwords;
  // Instructions are three words long, so this leaves one word of the last add while the control
  // flow still refers to all of it.
  truncated.resize(truncated.size() - 2);

  struct Bad {
    const char* name;
    std::vector<uint32_t> dwords;
    // Matched as a part of the error text, so a case must fail for its own reason and not merely
    // fail.
    const char* reason;
  };
  // Control-flow words: exec_end of N instructions at slot A; a jump to T.
  auto exec_end = [](uint32_t address, uint32_t count) {
    // A control-flow instruction has 48 bits: the opcode starts at bit 44, the instruction count
    // at bit 12, and the address is in the lowest bits, counted in three-word slots.
    return (uint64_t(2) << 44) | (uint64_t(count) << 12) | address;
  };
  auto jump = [](uint32_t target) { return (uint64_t(11) << 44) | (uint64_t(1) << 13) | target; };
  auto slot = [](uint64_t cf0, uint64_t cf1) {
    // Packs two 48-bit instructions into three words: the low 32 bits of the first, then its high
    // 16 bits below the low 16 of the second, then the high 32 bits of the second.
    return std::vector<uint32_t>{uint32_t(cf0), uint32_t((cf0 >> 32) & 0xFFFF) | uint32_t(cf1 << 16),
                                 uint32_t(cf1 >> 16)};
  };
  auto guest_of = [&](std::vector<uint32_t> host) {
    for (uint32_t& w : host) w = ucode_test::HostWord(w);
    return host;
  };
  auto program = [&](std::vector<uint32_t> cf, std::vector<uint32_t> instructions) {
    // The control flow is one slot, number 0, so the first instruction is at address 1. An exec at
    // address 0 would therefore run the control flow as instructions.
    cf.insert(cf.end(), instructions.begin(), instructions.end());
    return guest_of(cf);
  };
  const std::vector<uint32_t> alu_add = {0x000F0001, 0, 0xE0000000};  // add r1, r0, r0
  // The exec of seven also runs past the end, but expects the message about six, so the count must
  // be checked before the range. The vector opcode is in the low five bits of the top byte of the
  // third word (0xFF gives 31, 0xE0 gives add), the scalar opcode in the top six bits of the first
  // (0xFC000000 gives 63). Bit 16 of the exec makes its first instruction a fetch. Bit 30 in the
  // second word of a vertex fetch makes it a mini-fetch.
  const Bad cases[] = {
      {"empty", {}, "empty"},
      {"shorter than an instruction", words({1, 2}), "no whole instruction"},
      {"truncated: the exec reads past the end", truncated, "past the end"},
      {"exec past the end", program(slot(exec_end(1, 3), 0), alu_add), "past the end"},
      {"exec into the control flow", program(slot(exec_end(0, 1), 0), alu_add), "inside the control flow"},
      {"seven instructions in an exec", program(slot(exec_end(1, 7), 0), alu_add), "at most 6"},
      {"jump past the end", program(slot(jump(40), exec_end(1, 1)), alu_add), "jumps to 40 past the end"},
      {"loop end past the end", program(slot((uint64_t(8) << 44) | 30, exec_end(1, 1)), alu_add), "past the end"},
      {"bad vector opcode", program(slot(exec_end(1, 1), 0), {0x000F0001, 0, 0xFF000000}), "unknown vector opcode 31"},
      {"bad scalar opcode", program(slot(exec_end(1, 1), 0), {0xFC000001, 0, 0xE0000000}), "unknown scalar opcode 63"},
      {"scalar opcode 41", program(slot(exec_end(1, 1), 0), {uint32_t(41) << 26, 0, 0xE0000000}),
       "unknown scalar opcode 41"},
      {"bad fetch opcode", program(slot(exec_end(1, 1) | (1u << 16), 0), {0x00000005, 0, 0}), "unknown fetch opcode 5"},
      {"bad vertex format", program(slot(exec_end(1, 1) | (1u << 16), 0), {0x00081000, 1u << 16, 0}),
       "unknown vertex format 1"},
      {"mini-fetch first", program(slot(exec_end(1, 1) | (1u << 16), 0), {0x00081000, (6u << 16) | (1u << 30), 0}),
       "no full fetch"},
  };
  for (const Bad& b : cases) {
    SCOPED_TRACE(b.name);
    SpirvShader shader(ShaderType::kVertex, 0, b.dwords.data(), b.dwords.size());
    rex::string::StringBuffer buffer;
    EXPECT_FALSE(shader.AnalyzeUcode(buffer));
    EXPECT_FALSE(shader.is_valid());
    EXPECT_NE(shader.analysis_error().find(b.reason), std::string::npos) << shader.analysis_error();
    // The disassembly also records the failure, so a dump of a refused shader explains itself.
    EXPECT_NE(shader.ucode_disassembly().find("analysis failed"), std::string::npos);
    EXPECT_TRUE(shader.texture_bindings().empty());
  }
  // The undamaged program passes, so the truncated case fails because of the cut and not because
  // of its source.
  SpirvShader ok(ShaderType::kVertex, 0, good.dwords.data(), good.dwords.size());
  rex::string::StringBuffer buffer;
  EXPECT_TRUE(ok.AnalyzeUcode(buffer)) << ok.analysis_error();
}

// Random words and bit flips of a real program: each analysis either succeeds
// or says why; none reads outside its microcode (the sanitizer build checks).
TEST(ShaderAnalysisTest, RandomMicrocodeNeverFaults) {
  const ucode_test::Program seed = ucode_test::AssembleOne(R"(program p pixel
  alloc colors
  exec
    tfetch2D r1.xyzw, r0.xy, tf3
    mad r2, r1, c4, -r0 & rcp r3.x, -r0.w
  loop i1
    exec p
      vfetch r4.xyzw, r0.x, vf1 fmt=16_16_16_16_float
      vfetch_mini r5.xyzw fmt=8_8_8_8 offset=2
  endloop i1
  call b2 sub
  exec_end
    max oC0, r2, r5
sub:
  exec
    setp_gt_push r6, r1, r2
  ret
)");
  // A fixed seed gives the same words in each run of the test, so a failure can be repeated.
  std::mt19937 rng(12345);
  rex::string::StringBuffer buffer;
  uint32_t valid = 0, failed = 0;
  for (int run = 0; run < 6000; ++run) {
    std::vector<uint32_t> words;
    // Odd runs damage a working program, which gets deep into the parser; even runs use pure noise
    // of 0 to 39 words.
    if (run % 2) {
      words = seed.dwords;
      const int flips = 1 + int(rng() % 4);
      for (int f = 0; f < flips; ++f) words[rng() % words.size()] ^= 1u << (rng() % 32);
      // About a quarter of the damaged programs are also cut, possibly to nothing. The flips come
      // first because they take a remainder by the size, which must not be zero.
      if (rng() % 4 == 0) words.resize(rng() % words.size());
    } else {
      words.resize(rng() % 40);
      for (uint32_t& w : words) w = rng();
    }
    auto heap = std::make_unique<uint32_t[]>(words.size() + 1);  // exact size for the sanitizer
    std::copy(words.begin(), words.end(), heap.get());
    // Every third run is a vertex shader. As 3 and 2 have no common factor, both shader types meet
    // both kinds of input.
    SpirvShader shader(run % 3 ? ShaderType::kPixel : ShaderType::kVertex, 0, heap.get(), words.size());
    if (shader.AnalyzeUcode(buffer)) {
      ++valid;
    } else {
      ++failed;
      EXPECT_FALSE(shader.analysis_error().empty());
    }
  }
  // Without both outcomes the loop would exercise only the accepting or only the refusing path.
  EXPECT_GT(valid, 0u);
  EXPECT_GT(failed, 0u);
}

TEST(ShaderAnalysisTest, ConstantUsageForTheCommandProcessor) {
  const ucode_test::Program p = ucode_test::AssembleOne(R"(program p vertex
  alloc position
  exec b40
    vfetch r1.xyzw, r0.x, vf65 fmt=32_32_32_32_float
    dp4 oPos, r1, c[a0+10]
  loop i3
    exec
      add r2, r2, c250
  endloop i3
  alloc memory
  exec_end
    max eA, r1, r1
)");
  ShaderConstantUsage usage;
  bool memexport = false;
  ASSERT_TRUE(AnalyzeShaderConstantUsage(p.dwords.data(), p.dwords.size(), 0, &usage, &memexport));
  EXPECT_TRUE(usage.dynamic_float_index);
  // c[a0+10] may reach any constant, so all bits are set, and c250 needs no bit of its own.
  for (uint64_t bits : usage.float_constants) EXPECT_EQ(bits, ~0ull);
  EXPECT_EQ(usage.loop_constants, 1u << 3);
  // b40 is bit 8 of word 1, and vf65 below is bit 1 of word 2.
  EXPECT_EQ(usage.bool_constants[1], 1u << 8);
  EXPECT_EQ(usage.vertex_fetch[2], 1u << 1);
  EXPECT_TRUE(memexport);

  const uint32_t garbage[2] = {0xFFFFFFFF, 0xFFFFFFFF};
  // Two words are less than one three-word instruction, so this is refused whatever they contain.
  EXPECT_FALSE(AnalyzeShaderConstantUsage(garbage, 2, 0, &usage, &memexport));
  // These words were accepted above, so the third argument, 2 instead of 0, is the only cause of
  // the refusal.
  EXPECT_FALSE(AnalyzeShaderConstantUsage(p.dwords.data(), p.dwords.size(), 2, &usage, &memexport));
}

// Workers and the owner's thread find or create translations at once: one
// object per modification, at a stable address.
TEST(ShaderAnalysisTest, TranslationsAreSharedAndStable) {
  const ucode_test::Program p = ucode_test::AssembleOne(R"(program p vertex
  exec_end
    add r1, r0, r0
)");
  SpirvShader shader(ShaderType::kVertex, 7, p.dwords.data(), p.dwords.size());
  Shader::Translation* first = shader.GetOrCreateTranslation(42);
  std::vector<std::thread> threads;
  // Each thread appends only to its own inner vector, and the outer one never changes size, so no
  // lock is needed.
  std::vector<std::vector<Shader::Translation*>> seen(8);
  std::atomic<int> created{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // The threads ask for the same 200 modifications in the same order, which makes them likely
      // to collide on creating one.
      for (uint64_t m = 0; m < 200; ++m) {
        bool is_new = false;
        seen[t].push_back(shader.GetOrCreateTranslation(m, &is_new));
        if (is_new) created.fetch_add(1);
      }
    });
  }
  // The lists may be read only after the join, since nothing else orders the writes of the threads
  // before the reads below.
  for (auto& th : threads) th.join();
  EXPECT_EQ(created.load(), 199);  // 42 existed before
  // Equal lists mean that each modification gave all threads the same object, even where several
  // asked for it at once.
  for (int t = 1; t < 8; ++t) EXPECT_EQ(seen[t], seen[0]);
  EXPECT_EQ(seen[0][42], first);
  EXPECT_EQ(shader.FindTranslation(42), first);
  // Finding does not create: an unknown modification gives null.
  EXPECT_EQ(shader.FindTranslation(1000), nullptr);
  std::set<Shader::Translation*> distinct(seen[0].begin(), seen[0].end());
  // Rules out one object handed out for several modifications, which the comparison between
  // threads would not notice.
  EXPECT_EQ(distinct.size(), 200u);
  EXPECT_EQ(first->modification(), 42u);
  EXPECT_EQ(&first->shader(), &shader);
  // Creating a translation only reserves its place; nothing has been translated yet.
  EXPECT_FALSE(first->is_translated());
}

}  // namespace
