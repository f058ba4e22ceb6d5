// The ALU's vector operations. Operands a, b and c are src1, src2 and src3
// after their swizzles and modifiers.
//
// max and min pick by an ordered comparison (max(a, b) = a >= b ? a : b),
// so "max r, s, s" moves any value, NaN included.
#include "spirv_translator_internal.h"

namespace rex::graphics::spirv_translation {

using namespace spirv;
using ucode::AluVectorOpcode;

Id ModuleWriter::EmitVectorOperation(const ParsedAluInstruction& alu, const Id operands[3], SideEffects& effects) {
  const Id a = operands[0], b = operands[1], c = operands[2];
  const Id zero = Vec4(0, 0, 0, 0), one = Vec4(1, 1, 1, 1);
  auto compare = [&](uint32_t op) { return Select(vec4_, Op(op, bvec4_, {a, b}), one, zero); };
  auto component = [&](Id v, uint32_t i) { return Extract(float_, v, i); };
  auto dot = [&](uint32_t n) {
    Id sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const Id p = Multiply(float_, component(a, i), component(b, i));
      sum = sum ? Op(OpFAdd, float_, {sum, p}) : p;
    }
    return sum;
  };
  switch (alu.vector_opcode) {
    case AluVectorOpcode::kAdd: return Op(OpFAdd, vec4_, {a, b});
    case AluVectorOpcode::kMul: return Multiply(vec4_, a, b);
    case AluVectorOpcode::kMax: return FloatMax(vec4_, a, b);
    case AluVectorOpcode::kMin: return FloatMin(vec4_, a, b);
    case AluVectorOpcode::kSeq: return compare(OpFOrdEqual);
    case AluVectorOpcode::kSgt: return compare(OpFOrdGreaterThan);
    case AluVectorOpcode::kSge: return compare(OpFOrdGreaterThanEqual);
    case AluVectorOpcode::kSne: return compare(OpFUnordNotEqual);
    case AluVectorOpcode::kFrc: return Glsl(vec4_, glsl::Fract, {a});
    case AluVectorOpcode::kTrunc: return Glsl(vec4_, glsl::Trunc, {a});
    case AluVectorOpcode::kFloor: return Glsl(vec4_, glsl::Floor, {a});
    case AluVectorOpcode::kMad: return Op(OpFAdd, vec4_, {Multiply(vec4_, a, b), c});
    case AluVectorOpcode::kCndEq: return Select(vec4_, Op(OpFOrdEqual, bvec4_, {a, zero}), b, c);
    case AluVectorOpcode::kCndGe: return Select(vec4_, Op(OpFOrdGreaterThanEqual, bvec4_, {a, zero}), b, c);
    case AluVectorOpcode::kCndGt: return Select(vec4_, Op(OpFOrdGreaterThan, bvec4_, {a, zero}), b, c);
    case AluVectorOpcode::kDp4: return Splat4(dot(4));
    case AluVectorOpcode::kDp3: return Splat4(dot(3));
    case AluVectorOpcode::kDp2Add: return Splat4(Op(OpFAdd, float_, {dot(2), component(c, 0)}));
    case AluVectorOpcode::kCube: {
      // The direction is (a.z, a.w, a.x) (the compiler passes r.zzxy as a and
      // r.yxzz as b). Result: (t, s, 2 * major axis, face), with s and t not
      // yet divided by the major axis.
      const Id x = component(a, 2), y = component(a, 3), z = component(a, 0);
      const Id ax = Glsl(float_, glsl::FAbs, {x}), ay = Glsl(float_, glsl::FAbs, {y}),
               az = Glsl(float_, glsl::FAbs, {z});
      const Id z_major = Op(OpLogicalAnd, bool_, {Op(OpFOrdGreaterThanEqual, bool_, {az, ax}),
                                                  Op(OpFOrdGreaterThanEqual, bool_, {az, ay})});
      const Id y_major = Op(OpFOrdGreaterThanEqual, bool_, {ay, ax});
      const Id neg_x = Op(OpFNegate, float_, {x}), neg_y = Op(OpFNegate, float_, {y}),
               neg_z = Op(OpFNegate, float_, {z});
      const Id x_neg = Op(OpFOrdLessThan, bool_, {x, F(0)}), y_neg = Op(OpFOrdLessThan, bool_, {y, F(0)}),
               z_neg = Op(OpFOrdLessThan, bool_, {z, F(0)});
      // X faces: s = -z (+X) or z (-X), t = -y. Y faces: s = x, t = z (+Y) or
      // -z (-Y). Z faces: s = x (+Z) or -x (-Z), t = -y.
      const Id sx = Select(float_, x_neg, z, neg_z), tx = neg_y;
      const Id sy = x, ty = Select(float_, y_neg, neg_z, z);
      const Id sz = Select(float_, z_neg, neg_x, x), tz = neg_y;
      const Id fx = Select(float_, x_neg, F(1), F(0)), fy = Select(float_, y_neg, F(3), F(2)),
               fz = Select(float_, z_neg, F(5), F(4));
      auto pick = [&](Id vz, Id vy, Id vx) { return Select(float_, z_major, vz, Select(float_, y_major, vy, vx)); };
      const Id s = pick(sz, sy, sx), t = pick(tz, ty, tx);
      const Id major = pick(z, y, x);
      const Id face = pick(fz, fy, fx);
      return b_.Emit(OpCompositeConstruct, vec4_, {t, s, Op(OpFMul, float_, {major, F(2.0f)}), face});
    }
    case AluVectorOpcode::kMax4: {
      Id m = component(a, 0);
      for (uint32_t i = 1; i < 4; ++i) m = FloatMax(float_, m, component(a, i));
      return Splat4(m);
    }
    case AluVectorOpcode::kSetpEqPush:
    case AluVectorOpcode::kSetpNePush:
    case AluVectorOpcode::kSetpGtPush:
    case AluVectorOpcode::kSetpGePush: {
      // The predicate: a.w against 0 and b.w == 0; the result 0 when it is
      // set, else a.x + 1.
      const Id aw = component(a, 3), bw = component(b, 3);
      uint32_t op = OpFOrdEqual;
      if (alu.vector_opcode == AluVectorOpcode::kSetpNePush) op = OpFUnordNotEqual;
      if (alu.vector_opcode == AluVectorOpcode::kSetpGtPush) op = OpFOrdGreaterThan;
      if (alu.vector_opcode == AluVectorOpcode::kSetpGePush) op = OpFOrdGreaterThanEqual;
      const Id condition =
          Op(OpLogicalAnd, bool_, {Op(op, bool_, {aw, F(0)}), Op(OpFOrdEqual, bool_, {bw, F(0)})});
      effects.predicate = condition;
      return Splat4(Select(float_, condition, F(0), Op(OpFAdd, float_, {component(a, 0), F(1)})));
    }
    case AluVectorOpcode::kKillEq:
    case AluVectorOpcode::kKillGt:
    case AluVectorOpcode::kKillGe:
    case AluVectorOpcode::kKillNe: {
      uint32_t op = OpFOrdEqual;
      if (alu.vector_opcode == AluVectorOpcode::kKillGt) op = OpFOrdGreaterThan;
      if (alu.vector_opcode == AluVectorOpcode::kKillGe) op = OpFOrdGreaterThanEqual;
      if (alu.vector_opcode == AluVectorOpcode::kKillNe) op = OpFUnordNotEqual;
      const Id condition = Op(OpAny, bool_, {Op(op, bvec4_, {a, b})});
      effects.kill = condition;
      return Splat4(Select(float_, condition, F(1), F(0)));
    }
    case AluVectorOpcode::kDst:
      return b_.Emit(OpCompositeConstruct, vec4_,
                     {F(1), Multiply(float_, component(a, 1), component(b, 1)), component(a, 2), component(b, 3)});
    case AluVectorOpcode::kMova:
      effects.address = AddressFromFloat(component(a, 3), true);
      return a;
  }
  return zero;
}

}  // namespace rex::graphics::spirv_translation
