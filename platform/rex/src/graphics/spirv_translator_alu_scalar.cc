// The ALU's scalar operations on a and b (see ParsedAluInstruction) and the
// previous scalar result ps. The result goes to the scalar destination and
// becomes the next ps.
//
// The clamped forms of the reciprocals and logarithms give -FLT_MAX / FLT_MAX
// in place of infinities; the "ff" forms give zero.
#include <cfloat>

#include "spirv_translator_internal.h"

namespace rex::graphics::spirv_translation {

using namespace spirv;
using ucode::AluScalarOpcode;

// Returns the unsaturated float result. Predicate, a0 and kill changes are only recorded in
// effects; EmitAlu applies them after both results are written, so no case here may store them
// itself.
Id ModuleWriter::EmitScalarOperation(const ParsedAluInstruction& alu, Id a, Id b, SideEffects& effects) {
  const Id zero = F(0.0f), one = F(1.0f);
  // Emits a load at each call, so only operations that use ps pay for it. EmitAlu stores the new
  // scalar after this method returns, so the load sees the preceding result.
  auto ps = [&] { return Load(float_, previous_scalar_); };
  // Ordered comparisons are false when an input is NaN and OpFUnordNotEqual is true. For a NaN,
  // kSeqs, kSgts and kSges therefore give 0 and kSnes gives 1; the predicate and kill forms follow
  // the same rule.
  auto test = [&](uint32_t op, Id x, Id y) { return Op(op, bool_, {x, y}); };
  auto choose = [&](Id condition, Id x, Id y) { return Select(float_, condition, x, y); };
  auto infinities_clamped = [&](Id v) {
    // Finite values and NaN match neither comparison and pass through unchanged.
    const Id pos_inf = test(OpFOrdEqual, v, F(INFINITY)), neg_inf = test(OpFOrdEqual, v, F(-INFINITY));
    return choose(neg_inf, F(-FLT_MAX), choose(pos_inf, F(FLT_MAX), v));
  };
  auto infinities_zero = [&](Id v) {
    // +infinity gives +0, -infinity gives -0.
    const Id inf = Op(OpIsInf, bool_, {v});
    // Only the sign bit is kept: -infinity is 0xFF800000, which masks to 0x80000000, the bits of
    // -0.
    const Id signed_zero = Op(OpBitcast, float_, {Op(OpBitwiseAnd, uint_, {Op(OpBitcast, uint_, {v}), U(0x80000000u)})});
    return choose(inf, signed_zero, v);
  };
  // Records the condition as the new predicate and picks the result that goes with it. The set
  // operations below return 0 when the predicate is set, so the result can serve as a counter in
  // which 0 means active.
  auto set_predicate = [&](Id condition, Id result_when_set, Id result_otherwise) {
    effects.predicate = condition;
    return choose(condition, result_when_set, result_otherwise);
  };
  // The result is 1 when the condition holds and 0 otherwise, and is still written to the
  // destination before the kill is carried out.
  auto kill = [&](Id condition) {
    effects.kill = condition;
    return choose(condition, one, zero);
  };

  switch (alu.scalar_opcode) {
    // The c0 and c1 forms need no separate arithmetic, because a and b arrive already loaded,
    // swizzled and negated.
    case AluScalarOpcode::kAdds:
    case AluScalarOpcode::kAddsc0:
    case AluScalarOpcode::kAddsc1:
      return Op(OpFAdd, float_, {a, b});
    case AluScalarOpcode::kAddsPrev: return Op(OpFAdd, float_, {a, ps()});
    case AluScalarOpcode::kMuls:
    case AluScalarOpcode::kMulsc0:
    case AluScalarOpcode::kMulsc1:
      return Multiply(float_, a, b);
    case AluScalarOpcode::kMulsPrev: return Multiply(float_, a, ps());
    case AluScalarOpcode::kMulsPrev2: {
      // -FLT_MAX when ps is -FLT_MAX or not finite, or b is NaN or not above 0.
      const Id p = ps();
      // The invalid markers are tested on ps itself, so a -FLT_MAX from one such multiply carries
      // through to the next one in a chain.
      Id invalid = test(OpFOrdEqual, p, F(-FLT_MAX));
      invalid = Op(OpLogicalOr, bool_, {invalid, Op(OpIsInf, bool_, {p})});
      invalid = Op(OpLogicalOr, bool_, {invalid, Op(OpIsNan, bool_, {p})});
      // b needs its own NaN test because the ordered comparison below is false for NaN and would
      // let it through.
      invalid = Op(OpLogicalOr, bool_, {invalid, Op(OpIsNan, bool_, {b})});
      invalid = Op(OpLogicalOr, bool_, {invalid, test(OpFOrdLessThanEqual, b, zero)});
      // The product is computed in either case and then selected. With a = 2 and ps = 3, b = 1
      // gives 6 and b = 0 gives -FLT_MAX.
      return choose(invalid, F(-FLT_MAX), Multiply(float_, a, p));
    }
    case AluScalarOpcode::kMaxs: return FloatMax(float_, a, b);
    case AluScalarOpcode::kMins: return FloatMin(float_, a, b);
    case AluScalarOpcode::kSeqs: return choose(test(OpFOrdEqual, a, zero), one, zero);
    case AluScalarOpcode::kSgts: return choose(test(OpFOrdGreaterThan, a, zero), one, zero);
    case AluScalarOpcode::kSges: return choose(test(OpFOrdGreaterThanEqual, a, zero), one, zero);
    case AluScalarOpcode::kSnes: return choose(test(OpFUnordNotEqual, a, zero), one, zero);
    case AluScalarOpcode::kFrcs: return Glsl(float_, glsl::Fract, {a});
    case AluScalarOpcode::kTruncs: return Glsl(float_, glsl::Trunc, {a});
    case AluScalarOpcode::kFloors: return Glsl(float_, glsl::Floor, {a});
    case AluScalarOpcode::kExp: return Glsl(float_, glsl::Exp2, {a});
    case AluScalarOpcode::kLogc: {
      const Id l = Glsl(float_, glsl::Log2, {a});
      // Replaces the -infinity that log2 gives for 0 with the lowest finite float.
      return choose(test(OpFOrdEqual, l, F(-INFINITY)), F(-FLT_MAX), l);
    }
    case AluScalarOpcode::kLog: return Glsl(float_, glsl::Log2, {a});
    case AluScalarOpcode::kRcpc: return infinities_clamped(Op(OpFDiv, float_, {one, a}));
    case AluScalarOpcode::kRcpf: return infinities_zero(Op(OpFDiv, float_, {one, a}));
    case AluScalarOpcode::kRcp: return Op(OpFDiv, float_, {one, a});
    case AluScalarOpcode::kRsqc: return infinities_clamped(Glsl(float_, glsl::InverseSqrt, {a}));
    case AluScalarOpcode::kRsqf: return infinities_zero(Glsl(float_, glsl::InverseSqrt, {a}));
    case AluScalarOpcode::kRsq: return Glsl(float_, glsl::InverseSqrt, {a});
    case AluScalarOpcode::kMaxAs:
    case AluScalarOpcode::kMaxAsf:
      // kMaxAs rounds to nearest and kMaxAsf only floors: a = 2.5 puts 3 or 2 in a0. The returned
      // maximum uses the unrounded a.
      effects.address = AddressFromFloat(a, alu.scalar_opcode == AluScalarOpcode::kMaxAs);
      return FloatMax(float_, a, b);
    case AluScalarOpcode::kSubs:
    case AluScalarOpcode::kSubsc0:
    case AluScalarOpcode::kSubsc1:
      return Op(OpFSub, float_, {a, b});
    case AluScalarOpcode::kSubsPrev: return Op(OpFSub, float_, {a, ps()});
    case AluScalarOpcode::kSetpEq: return set_predicate(test(OpFOrdEqual, a, zero), zero, one);
    case AluScalarOpcode::kSetpNe: return set_predicate(test(OpFUnordNotEqual, a, zero), zero, one);
    case AluScalarOpcode::kSetpGt: return set_predicate(test(OpFOrdGreaterThan, a, zero), zero, one);
    case AluScalarOpcode::kSetpGe: return set_predicate(test(OpFOrdGreaterThanEqual, a, zero), zero, one);
    case AluScalarOpcode::kSetpInv:
      // Set when a is 1; otherwise 1 when a is 0, else a.
      return set_predicate(test(OpFOrdEqual, a, one), zero, choose(test(OpFOrdEqual, a, zero), one, a));
    case AluScalarOpcode::kSetpPop: {
      // Takes one level off the counter in a: 1 becomes 0 and sets the predicate, while 3 becomes
      // 2 and leaves it clear. Values below 1 also give 0, so the counter never goes negative.
      const Id t = Op(OpFSub, float_, {a, one});
      return set_predicate(test(OpFOrdLessThanEqual, t, zero), zero, t);
    }
    case AluScalarOpcode::kSetpClr:
      // Clears the predicate whatever the operands are. The result is so large that subtracting 1
      // leaves it unchanged in float precision, so kSetpPop on it does not set the predicate
      // again.
      effects.predicate = b_.ConstantBool(false);
      return F(FLT_MAX);
    case AluScalarOpcode::kSetpRstr:
      // Rebuilds the predicate from a saved counter, which is returned unchanged: 0 sets it, 2
      // clears it.
      effects.predicate = test(OpFOrdEqual, a, zero);
      return a;
    case AluScalarOpcode::kKillsEq: return kill(test(OpFOrdEqual, a, zero));
    case AluScalarOpcode::kKillsGt: return kill(test(OpFOrdGreaterThan, a, zero));
    case AluScalarOpcode::kKillsGe: return kill(test(OpFOrdGreaterThanEqual, a, zero));
    case AluScalarOpcode::kKillsNe: return kill(test(OpFUnordNotEqual, a, zero));
    case AluScalarOpcode::kKillsOne: return kill(test(OpFOrdEqual, a, one));
    case AluScalarOpcode::kSqrt: return Glsl(float_, glsl::Sqrt, {a});
    case AluScalarOpcode::kSin: return Glsl(float_, glsl::Sin, {a});
    case AluScalarOpcode::kCos: return Glsl(float_, glsl::Cos, {a});
    // Returning ps makes EmitAlu store the same value back, so the previous scalar survives an
    // instruction with no scalar work, unless the result is saturated.
    case AluScalarOpcode::kRetainPrev:
    case AluScalarOpcode::kUnused41:
      return ps();
  }
  // An opcode value outside the cases above also keeps the previous scalar.
  return ps();
}

}  // namespace rex::graphics::spirv_translation
