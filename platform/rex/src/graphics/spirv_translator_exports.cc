// The shader's entry and exit: what the registers hold when the guest program
// starts, and how its exports become the host stage's outputs.
//
// Vertex shaders start with the vertex index in r0.x: the host index, swapped
// from the guest's layout when the flags say so (for rectangle lists the
// guest's index read from memory, see EmitRectangleMain), plus
// vertex_base_index, masked to 24 bits and clamped to [vertex_index_min,
// vertex_index_max]. At the end the position is brought
// from the guest's clip space to the host's (the PA_CL_VTE_CNTL formats, then
// ndc_scale and ndc_offset); a killed vertex or a reset index gives a NaN
// position, which drops its primitives.
//
// Pixel shaders start with interpolator i in register i and, with parameter
// generation, the pixel position (in guest pixels, x negative on back faces
// of polygons) and the point coordinates in the parameter register. At the
// end each colour is multiplied by its target's exponent bias, colour 0 goes
// through the alpha test and alpha to coverage, gamma targets get the
// console's piecewise-linear gamma, and depth is written from oDepth.x.
#include <limits>

#include "spirv_translator_internal.h"

namespace rex::graphics::spirv_translation {

using namespace spirv;
using Flag = SpirvShaderTranslator::SystemFlag;

// The console's piecewise-linear gamma: slopes 4, 2, 1 and 1/2 from linear.
Id ModuleWriter::LinearToGamma(Id x) {
  auto lt = [&](Id v, float limit) { return Op(OpFOrdLessThan, bool_, {v, F(limit)}); };
  const Id high = Op(OpFAdd, float_, {Op(OpFMul, float_, {x, F(0.5f)}), F(0.5f)});
  const Id mid = Op(OpFAdd, float_, {x, F(0.25f)});
  const Id low = Op(OpFAdd, float_, {Op(OpFMul, float_, {x, F(2.0f)}), F(0.125f)});
  const Id lowest = Op(OpFMul, float_, {x, F(4.0f)});
  return Select(float_, lt(x, 0.0625f), lowest, Select(float_, lt(x, 0.125f), low, Select(float_, lt(x, 0.5f), mid, high)));
}

Id ModuleWriter::GammaToLinear(Id y) {
  auto lt = [&](Id v, float limit) { return Op(OpFOrdLessThan, bool_, {v, F(limit)}); };
  const Id high = Op(OpFMul, float_, {Op(OpFSub, float_, {y, F(0.5f)}), F(2.0f)});
  const Id mid = Op(OpFSub, float_, {y, F(0.25f)});
  const Id low = Op(OpFMul, float_, {Op(OpFSub, float_, {y, F(0.125f)}), F(0.5f)});
  const Id lowest = Op(OpFMul, float_, {y, F(0.25f)});
  return Select(float_, lt(y, 0.25f), lowest, Select(float_, lt(y, 0.375f), low, Select(float_, lt(y, 0.75f), mid, high)));
}

void ModuleWriter::EmitPrologue() {
  if (is_vertex()) {
    Id index;
    if (rectangle_) {
      index = guest_index_param_;
      vertex_reset_ = b_.ConstantBool(false);
    } else {
      const Id host = Op(OpBitcast, uint_, {Load(int_, in_vertex_index_)});
      const Id endian = SystemConstant(kSysVertexIndexEndian);
      const Id low16 = Op(OpBitwiseAnd, uint_, {host, U(0xFFFF)});
      const Id swapped16 =
          Op(OpBitwiseOr, uint_, {Op(OpShiftLeftLogical, uint_, {Op(OpBitwiseAnd, uint_, {low16, U(0xFF)}), U(8)}),
                                  Op(OpShiftRightLogical, uint_, {low16, U(8)})});
      const Id swap16 =
          Op(OpLogicalOr, bool_, {Op(OpIEqual, bool_, {endian, U(1)}), Op(OpIEqual, bool_, {endian, U(2)})});
      const Id index16 = Select(uint_, swap16, swapped16, low16);
      const Id index32 = SwapWord(host, endian);
      const Id guest = Select(uint_, SystemFlagSet(Flag::kSysFlagIndex32), index32, index16);
      const Id guest_layout = SystemFlagSet(Flag::kSysFlagVertexIndexGuestLayout);
      index = Select(uint_, guest_layout, guest, host);
      vertex_reset_ = Op(OpLogicalAnd, bool_,
                         {Op(OpLogicalAnd, bool_, {guest_layout, SystemFlagSet(Flag::kSysFlagPrimitiveReset)}),
                          Op(OpIEqual, bool_, {index, SystemConstant(kSysVertexIndexReset)})});
    }
    index = Op(OpIAdd, uint_, {index, Op(OpBitcast, uint_, {SystemConstant(kSysVertexBaseIndex)})});
    index = Op(OpBitwiseAnd, uint_, {index, U(0xFFFFFF)});
    index = Glsl(uint_, glsl::UMin, {index, SystemConstant(kSysVertexIndexMax)});
    index = Glsl(uint_, glsl::UMax, {index, SystemConstant(kSysVertexIndexMin)});
    const Id r0 = b_.Emit(OpCompositeConstruct, vec4_, {Op(OpConvertUToF, float_, {index}), F(0), F(0), F(0)});
    Store(RegisterPointer(0, false), r0);
    return;
  }
  for (uint32_t i = 0; i < 16; ++i) {
    if (!in_interpolators_[i] || i >= register_count_) continue;
    Store(RegisterPointer(i, false), Load(vec4_, in_interpolators_[i]));
  }
  if (pixel_mod_.param_gen && pixel_mod_.param_gen_interpolator < register_count_) {
    const Id frag = Load(vec4_, in_frag_coord_);
    Id rx, ry;
    if (scale_from_constants_) {
      const Id r = SystemConstant(kSysPixelPositionScaleReciprocal);
      rx = Extract(float_, r, 0);
      ry = Extract(float_, r, 1);
    } else {
      rx = F(1.0f / pixel_scale_x_);
      ry = F(1.0f / pixel_scale_y_);
    }
    Id x = Op(OpFMul, float_, {Extract(float_, frag, 0), rx});
    const Id y = Op(OpFMul, float_, {Extract(float_, frag, 1), ry});
    const Id back = Op(OpLogicalAnd, bool_, {SystemFlagSet(Flag::kSysFlagPrimitivePolygonal),
                                             Op(OpLogicalNot, bool_, {Load(bool_, in_front_facing_)})});
    x = Select(float_, back, Op(OpFNegate, float_, {x}), x);
    Id z = F(0), w = F(0);
    if (in_point_coord_) {
      const Id pc = Load(vec2_, in_point_coord_);
      z = Extract(float_, pc, 0);
      w = Extract(float_, pc, 1);
    }
    Store(RegisterPointer(pixel_mod_.param_gen_interpolator, false),
          b_.Emit(OpCompositeConstruct, vec4_, {x, y, z, w}));
  }
}

Id ModuleWriter::SelectVec4(Id condition, Id if_true, Id if_false) {
  // A scalar condition selects whole vectors only from SPIR-V 1.4.
  const Id condition4 = b_.Emit(OpCompositeConstruct, bvec4_, {condition, condition, condition, condition});
  return Select(vec4_, condition4, if_true, if_false);
}

Id ModuleWriter::GuestRectangleIndex(Id position) {
  // With the guest's indices: a 16- or 32-bit index at vertex_index_load_address,
  // swapped as its word is.
  const Id is32 = SystemFlagSet(Flag::kSysFlagIndex32);
  const Id address = Op(OpIAdd, uint_, {SystemConstant(kSysVertexIndexLoadAddress),
                                         Op(OpShiftLeftLogical, uint_, {position, Select(uint_, is32, U(2), U(1))})});
  const Id word = SwapWord(ReadGuestWord(Op(OpShiftRightLogical, uint_, {address, U(2)})), SystemConstant(kSysVertexIndexEndian));
  const Id high = Op(OpINotEqual, bool_, {Op(OpBitwiseAnd, uint_, {address, U(2)}), U(0)});
  const Id half = Select(uint_, high, Op(OpShiftRightLogical, uint_, {word, U(16)}), Op(OpBitwiseAnd, uint_, {word, U(0xFFFF)}));
  const Id loaded = Select(uint_, is32, word, half);
  return Select(uint_, SystemFlagSet(Flag::kSysFlagVertexIndexGuestLayout), loaded, position);
}

void ModuleWriter::EmitRectangleMain() {
  const Id host = Op(OpBitcast, uint_, {Load(int_, in_vertex_index_)});
  const Id rectangle = Op(OpShiftRightLogical, uint_, {host, U(2)});
  const Id corner = Op(OpBitwiseAnd, uint_, {host, U(3)});
  std::vector<uint32_t> kept;
  for (uint32_t e = 0; e < exports_.size(); ++e)
    if (exports_[e]) kept.push_back(e);
  // The three guest vertices' exports.
  std::vector<std::array<Id, 3>> saved(kept.size());
  const Id killed_any = vertex_killed_ ? b_.FunctionVariable(ptr_function_bool_, b_.ConstantBool(false)) : 0;
  for (uint32_t j = 0; j < 3; ++j) {
    const Id position = Op(OpIAdd, uint_, {Op(OpIMul, uint_, {rectangle, U(3)}), U(j)});
    b_.Emit(OpFunctionCall, void_, {guest_function_, GuestRectangleIndex(position)});
    for (size_t e = 0; e < kept.size(); ++e) {
      saved[e][j] = b_.FunctionVariable(ptr_function_vec4_);
      Store(saved[e][j], Load(vec4_, exports_[kept[e]]));
    }
    if (killed_any) Store(killed_any, Op(OpLogicalOr, bool_, {Load(bool_, killed_any), Load(bool_, vertex_killed_)}));
  }
  // The right angle is opposite the longest edge (on screen).
  size_t position_slot = 0;
  for (size_t e = 0; e < kept.size(); ++e)
    if (kept[e] == ucode::export_reg::kPosition) position_slot = e;
  Id xy[3];
  for (uint32_t j = 0; j < 3; ++j) {
    const Id p = Load(vec4_, saved[position_slot][j]);
    const Id w = Extract(float_, p, 3);
    const Id safe_w = Select(float_, Op(OpFOrdEqual, bool_, {w, F(0)}), F(1), w);
    xy[j] = Op(OpVectorTimesScalar, vec2_, {b_.Emit(OpVectorShuffle, vec2_, {p, p, 0, 1}), Op(OpFDiv, float_, {F(1), safe_w})});
  }
  auto distance = [&](uint32_t a, uint32_t b) {
    const Id d = Op(OpFSub, vec2_, {xy[a], xy[b]});
    return Op(OpDot, float_, {d, d});
  };
  const Id d01 = distance(0, 1), d02 = distance(0, 2), d12 = distance(1, 2);
  const Id at0 = Op(OpLogicalAnd, bool_, {Op(OpFOrdGreaterThanEqual, bool_, {d12, d01}), Op(OpFOrdGreaterThanEqual, bool_, {d12, d02})});
  const Id at1 = Op(OpLogicalAnd, bool_, {Op(OpLogicalNot, bool_, {at0}), Op(OpFOrdGreaterThanEqual, bool_, {d02, d01})});
  for (size_t e = 0; e < kept.size(); ++e) {
    const Id s0 = Load(vec4_, saved[e][0]), s1 = Load(vec4_, saved[e][1]), s2 = Load(vec4_, saved[e][2]);
    const Id right = SelectVec4(at0, s0, SelectVec4(at1, s1, s2));
    const Id first = SelectVec4(at0, s1, SelectVec4(at1, s2, s0));
    const Id second = SelectVec4(at0, s2, SelectVec4(at1, s0, s1));
    const Id opposite = Op(OpFSub, vec4_, {Op(OpFAdd, vec4_, {first, second}), right});
    Id value = SelectVec4(Op(OpIEqual, bool_, {corner, U(2)}), second, opposite);
    value = SelectVec4(Op(OpIEqual, bool_, {corner, U(1)}), first, value);
    value = SelectVec4(Op(OpIEqual, bool_, {corner, U(0)}), right, value);
    Store(exports_[kept[e]], value);
  }
  if (killed_any) Store(vertex_killed_, Load(bool_, killed_any));
  vertex_reset_ = b_.ConstantBool(false);
}

void ModuleWriter::EmitEpilogue() {
  if (is_vertex())
    EmitVertexEpilogue();
  else
    EmitPixelEpilogue();
}

void ModuleWriter::EmitVertexEpilogue() {
  const Id pos = Load(vec4_, exports_[ucode::export_reg::kPosition]);
  auto c = [&](Id v, uint32_t i) { return Extract(float_, v, i); };
  Id w = c(pos, 3);
  w = Select(float_, SystemFlagSet(Flag::kSysFlagWNotReciprocal), w, Op(OpFDiv, float_, {F(1), w}));
  const Id xy_divided = SystemFlagSet(Flag::kSysFlagXYDividedByW);
  const Id x = Select(float_, xy_divided, Op(OpFMul, float_, {c(pos, 0), w}), c(pos, 0));
  const Id y = Select(float_, xy_divided, Op(OpFMul, float_, {c(pos, 1), w}), c(pos, 1));
  const Id z = Select(float_, SystemFlagSet(Flag::kSysFlagZDividedByW), Op(OpFMul, float_, {c(pos, 2), w}), c(pos, 2));
  auto transform = [&](Id v, SystemMember scale, SystemMember offset) {
    return Op(OpFAdd, float_, {Op(OpFMul, float_, {v, SystemConstant(scale)}), Op(OpFMul, float_, {SystemConstant(offset), w})});
  };
  Id host = b_.Emit(OpCompositeConstruct, vec4_,
                    {transform(x, kSysNdcScaleX, kSysNdcOffsetX), transform(y, kSysNdcScaleY, kSysNdcOffsetY),
                     transform(z, kSysNdcScaleZ, kSysNdcOffsetZ), w});
  Id killed = vertex_reset_;
  if (vertex_killed_) killed = Op(OpLogicalOr, bool_, {killed, Load(bool_, vertex_killed_)});
  if (shader_.kills_vertices()) {
    const Id kill_export = c(Load(vec4_, exports_[ucode::export_reg::kPointSizeEdgeKill]), 2);
    killed = Op(OpLogicalOr, bool_, {killed, Op(OpFUnordNotEqual, bool_, {kill_export, F(0)})});
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A scalar condition selects whole vectors only from SPIR-V 1.4.
  const Id killed4 = b_.Emit(OpCompositeConstruct, bvec4_, {killed, killed, killed, killed});
  host = Select(vec4_, killed4, Vec4(nan, nan, nan, nan), host);
  Store(Chain(ptr_output_vec4_, out_per_vertex_, {I(0)}), host);

  if (vertex_mod_.output_point_size) {
    Id size = shader_.writes_point_size() ? c(Load(vec4_, exports_[ucode::export_reg::kPointSizeEdgeKill]), 0)
                                          : SystemConstant(kSysPointConstantDiameterX);
    size = FloatMax(float_, FloatMin(float_, size, SystemConstant(kSysPointDiameterMax)), SystemConstant(kSysPointDiameterMin));
    const Id scale = scale_from_constants_
                         ? Op(OpFDiv, float_, {F(1), c(SystemConstant(kSysPixelPositionScaleReciprocal), 0)})
                         : F(pixel_scale_x_);
    Store(Chain(ptr_output_float_, out_per_vertex_, {I(1)}), Op(OpFMul, float_, {size, scale}));
  }
  for (uint32_t i = 0; i < 16; ++i) {
    if (!out_interpolators_[i]) continue;
    Store(out_interpolators_[i], exports_[i] ? Load(vec4_, exports_[i]) : Vec4(0, 0, 0, 0));
  }
}

void ModuleWriter::EmitPixelEpilogue() {
  for (uint32_t i = 0; i < 4; ++i) {
    if (!out_colors_[i]) continue;
    Id color = Load(vec4_, exports_[i]);
    color = Op(OpVectorTimesScalar, vec4_, {color, Extract(float_, SystemConstant(kSysColorExpBias), i)});
    if (i == 0 && alpha_test_) {
      const Id alpha = Extract(float_, color, 3);
      const Id function = Op(OpBitFieldUExtract, uint_, {SystemConstant(kSysFlags), U(Flag::kSysFlagAlphaTestShift), U(3)});
      const Id reference = SystemConstant(kSysAlphaTestReference);
      // Bit 0 less, bit 1 equal, bit 2 greater, as the function's value.
      const Id less = Op(OpFOrdLessThan, bool_, {alpha, reference});
      const Id equal = Op(OpFOrdEqual, bool_, {alpha, reference});
      const Id greater = Op(OpFOrdGreaterThan, bool_, {alpha, reference});
      auto has = [&](uint32_t bit) { return Op(OpINotEqual, bool_, {Op(OpBitwiseAnd, uint_, {function, U(bit)}), U(0)}); };
      Id pass = Op(OpLogicalOr, bool_,
                   {Op(OpLogicalOr, bool_, {Op(OpLogicalAnd, bool_, {less, has(1)}), Op(OpLogicalAnd, bool_, {equal, has(2)})}),
                    Op(OpLogicalAnd, bool_, {greater, has(4)})});
      // A NaN (alpha or reference) is neither less, equal nor greater. The
      // comparisons are IEEE 754's: "always" (7) passes it and "not equal"
      // (5) too, as an unordered pair is unequal; the functions with both
      // the less and the greater bit are exactly those two. The others fail.
      const Id unordered = Op(OpLogicalOr, bool_, {Op(OpIsNan, bool_, {alpha}), Op(OpIsNan, bool_, {reference})});
      pass = Op(OpLogicalOr, bool_,
                {pass, Op(OpLogicalAnd, bool_, {unordered, Op(OpLogicalAnd, bool_, {has(1), has(4)})})});
      EmitKill(Op(OpLogicalNot, bool_, {pass}));
      if (features_.sample_rate_shading) {
        // Alpha to coverage on one sample: the console's 2x2 dither of the
        // four offsets in alpha_to_mask bits 0-7 (on when bit 8 is set).
        const Id mask = SystemConstant(kSysAlphaToMask);
        const Id on = Op(OpINotEqual, bool_, {Op(OpBitwiseAnd, uint_, {mask, U(0x100)}), U(0)});
        const Id frag = Load(vec4_, in_frag_coord_);
        const Id px = Op(OpBitwiseAnd, uint_, {Op(OpConvertFToU, uint_, {Extract(float_, frag, 0)}), U(1)});
        const Id py = Op(OpBitwiseAnd, uint_, {Op(OpConvertFToU, uint_, {Extract(float_, frag, 1)}), U(1)});
        const Id k = Op(OpBitwiseOr, uint_, {px, Op(OpShiftLeftLogical, uint_, {py, U(1)})});
        const Id offset = Op(OpBitFieldUExtract, uint_, {mask, Op(OpShiftLeftLogical, uint_, {k, U(1)}), U(2)});
        const Id threshold = Op(OpFMul, float_, {Op(OpFAdd, float_, {Op(OpConvertUToF, float_, {offset}), F(0.5f)}), F(0.25f)});
        EmitKill(Op(OpLogicalAnd, bool_, {on, Op(OpFOrdLessThan, bool_, {alpha, threshold})}));
      }
    }
    if (gamma_render_targets_) {
      const Id gamma = SystemFlagSet(1u << (Flag::kSysFlagGammaTargetShift + i));
      Id parts[4];
      for (uint32_t k = 0; k < 4; ++k) {
        parts[k] = Extract(float_, color, k);
        if (k < 3) parts[k] = Select(float_, gamma, LinearToGamma(parts[k]), parts[k]);
      }
      color = b_.Emit(OpCompositeConstruct, vec4_, {parts[0], parts[1], parts[2], parts[3]});
    }
    Store(out_colors_[i], color);
  }
  if (out_depth_) {
    Id depth = Saturate(float_, Extract(float_, Load(vec4_, exports_[ucode::export_reg::kDepth]), 0));
    if (depth_float24_) {
      // Round to the 20 mantissa bits of the console's 24-bit float depth.
      const Id bits = Op(OpBitcast, uint_, {depth});
      const Id even = Op(OpBitwiseAnd, uint_, {Op(OpShiftRightLogical, uint_, {bits, U(3)}), U(1)});
      const Id rounded = Op(OpBitwiseAnd, uint_, {Op(OpIAdd, uint_, {Op(OpIAdd, uint_, {bits, U(3)}), even}), U(~7u)});
      depth = Select(float_, SystemFlagSet(Flag::kSysFlagDepthFloat24), Op(OpBitcast, float_, {rounded}), depth);
    }
    Store(out_depth_, depth);
  }
}

}  // namespace rex::graphics::spirv_translation
