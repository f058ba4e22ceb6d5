// ALU instructions: source operands (registers and float constants with their
// swizzles, absolute values and negation), results with write masks,
// saturation and exports, and the order of a co-issued vector and scalar
// operation: both read, then both write, then the predicate, a0 and kills.
#include "spirv_translator_internal.h"

namespace rex::graphics::spirv_translation {

using namespace spirv;

// Returns the index into the float constant buffer for an operand. A static index goes through
// PackedFloatIndex, so it must not be used directly as a buffer position; a dynamic one is
// computed in the shader from a0 or aL.
Id ModuleWriter::ConstantIndex(const InstructionOperand& operand) {
  const ConstantRegisterMap& map = shader_.constant_register_map();
  if (operand.addressing == AddressingMode::kStatic) return I(int32_t(map.PackedFloatIndex(operand.index)));
  // Dynamic addressing keeps all 256 constants in the buffer.
  const Id base = Load(int_, operand.addressing == AddressingMode::kAddressRegister ? a0_ : aL_);
  const Id sum = Op(OpIAdd, int_, {base, I(int32_t(operand.index))});
  // Clamping keeps the access inside the 256 entries: index 250 with a base of 10 gives 260 and
  // reads constant 255, and a negative sum reads constant 0.
  return Glsl(int_, glsl::SClamp, {sum, I(0), I(255)});
}

// With components == 1 the result is a float holding the first swizzle component, which is what
// the scalar operation takes; otherwise it is a swizzled vec4. The modifiers then work on
// whichever type resulted.
Id ModuleWriter::LoadOperand(const InstructionOperand& operand, uint32_t components) {
  Id value;
  if (operand.storage == OperandStorage::kRegister) {
    value = LoadRegister(operand.index, operand.addressing == AddressingMode::kLoopIndex);
  } else {
    value = Load(vec4_, Chain(ptr_uniform_vec4_, float_constants_, {I(0), ConstantIndex(operand)}));
  }
  Type type = vec4_;
  if (components == 1) {
    value = Extract(float_, value, operand.components[0]);
    type = float_;
  } else if (operand.components[0] != 0 || operand.components[1] != 1 || operand.components[2] != 2 ||
             operand.components[3] != 3) {
    // The value is passed as both shuffle inputs, and component numbers 0 to 3 select from the
    // first. An identity swizzle skips this instruction.
    value = b_.Emit(OpVectorShuffle, vec4_,
                    {value, value, operand.components[0], operand.components[1], operand.components[2],
                     operand.components[3]});
  }
  // Absolute value comes before negation, so an operand with both gives -|x|; the other order
  // would lose the sign.
  if (operand.absolute) value = Glsl(type, glsl::FAbs, {value});
  if (operand.negate) value = Op(OpFNegate, type, {value});
  return value;
}

// Converts a float to an a0 value. With round, 0.5 is added before the floor, so 2.5 gives 3 and
// -1.5 gives -1; without it 2.5 gives 2.
Id ModuleWriter::AddressFromFloat(Id value, bool round) {
  if (round) value = Op(OpFAdd, float_, {value, F(0.5f)});
  const Id floored = Glsl(float_, glsl::Floor, {value});
  // Clamped while still a float, because OpConvertFToS is undefined for values that do not fit the
  // integer type.
  const Id clamped = Glsl(float_, glsl::FClamp, {floored, F(-256.0f), F(255.0f)});
  return Op(OpConvertFToS, int_, {clamped});
}

// Writes a vec4 to a register or an export. Components outside the write mask are left to
// StoreMasked, and other storage kinds write nothing.
void ModuleWriter::StoreResult(const InstructionResult& result, Id value) {
  if (result.clamp) value = Saturate(vec4_, value);
  if (result.storage == ResultStorage::kRegister) {
    StoreMasked(RegisterPointer(result.index, result.relative), value, result.write_mask);
    return;
  }
  if (result.storage != ResultStorage::kExport) return;
  const Id pointer = result.index < exports_.size() ? exports_[result.index] : 0;
  if (!pointer) return;  // memory export and exports this stage does not keep
  const uint32_t constants = result.constant_0_mask | result.constant_1_mask;
  if (constants) {
    std::vector<uint32_t> shuffle{value, Vec4(0, 1, 0, 1)};
    // Components: the result, or the constant 0 (component 0 of the second
    // vector) or 1 (its component 1).
    for (uint32_t c = 0; c < 4; ++c) {
      // A component set in both masks becomes 1, as this test comes first. With constant_1_mask 8
      // and constant_0_mask 0 the shuffle is 0, 1, 2, 5: xyz from the result and w = 1.
      if ((result.constant_1_mask >> c) & 1)
        shuffle.push_back(5);
      else if ((result.constant_0_mask >> c) & 1)
        shuffle.push_back(4);
      else
        shuffle.push_back(c);
    }
    value = b_.Emit(OpVectorShuffle, vec4_, shuffle);
  }
  // Constant components are written even when the write mask omits them: write mask 7 with
  // constant mask 8 stores all four.
  StoreMasked(pointer, value, result.write_mask | constants);
}

// A vertex is only flagged here, with OR so that a later false condition cannot undo an earlier
// kill. Other stages discard at once, inside a selection on the condition.
void ModuleWriter::EmitKill(Id condition) {
  if (is_vertex()) {
    Store(vertex_killed_, Op(OpLogicalOr, bool_, {Load(bool_, vertex_killed_), condition}));
    return;
  }
  if (features_.demote_to_helper_invocation) {
    b_.Capability(CapabilityDemoteToHelperInvocation);
    // Demotion is core from SPIR-V 1.6 on; earlier versions need the extension declared.
    if (spirv_version_ < 0x10600) b_.Extension("SPV_EXT_demote_to_helper_invocation");
  }
  If(condition, [&] {
    if (features_.demote_to_helper_invocation)
      b_.EmitNoResult(OpDemoteToHelperInvocation, {});
    else
      b_.Terminate(OpKill);
  });
}

// When the predicate fails, nothing in the pair takes effect, so the previous scalar, a0 and the
// predicate keep their values too.
void ModuleWriter::EmitAlu(const ParsedAluInstruction& alu) {
  Predicated(alu.is_predicated, alu.predicate_condition, [&] {
    Id operands[3] = {};
    // Every operand is loaded before either result is stored, so the scalar operation sees a
    // register as it was even if the vector operation overwrites it, and constants addressed
    // through a0 use the old a0.
    for (uint32_t i = 0; i < alu.vector_operand_count; ++i) operands[i] = LoadOperand(alu.vector_operands[i], 4);
    Id a = 0, b = 0;
    if (alu.scalar_operand_count > 0) a = LoadOperand(alu.scalar_operands[0], 1);
    if (alu.scalar_operand_count > 1) b = LoadOperand(alu.scalar_operands[1], 1);

    SideEffects vector_effects, scalar_effects;
    const Id vector = alu.vector_operand_count ? EmitVectorOperation(alu, operands, vector_effects) : Vec4(0, 0, 0, 0);
    // Must stay ahead of the store to previous_scalar_ below, since the operation may read the
    // previous result from there.
    Id scalar = EmitScalarOperation(alu, a, b, scalar_effects);
    if (alu.scalar_result.clamp) scalar = Saturate(float_, scalar);

    StoreResult(alu.vector_result, vector);
    InstructionResult scalar_result = alu.scalar_result;
    scalar_result.clamp = false;  // saturated above: the previous scalar keeps the written value
    if (scalar_result.storage != ResultStorage::kNone) StoreResult(scalar_result, Splat4(scalar));
    // Done even when the scalar result has no destination, so a later instruction can still use
    // it.
    Store(previous_scalar_, scalar);
    // Id 0 means no effect. The scalar effects come second, so they win if both operations set the
    // predicate or a0.
    for (const SideEffects* e : {&vector_effects, &scalar_effects}) {
      if (e->predicate) Store(predicate_, e->predicate);
      if (e->address) Store(a0_, e->address);
    }
    // Kills need their own loop after all stores: OpKill ends the invocation, and anything emitted
    // after it would not run for a killed pixel.
    for (const SideEffects* e : {&vector_effects, &scalar_effects})
      if (e->kill) EmitKill(e->kill);
  });
}

}  // namespace rex::graphics::spirv_translation
