// The state of one translation into SPIR-V, shared by the translator's
// parts: module set-up and resources (spirv_shader_translator.cc), control
// flow, the ALU's vector and scalar operations, vertex and texture fetches,
// and the exports with the shader's entry and exit.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rex/graphics/spirv_shader_translator.h"
#include "spirv_builder.h"

namespace rex::graphics::spirv_translation {

using spirv::Builder;
using Id = uint32_t;    // a SPIR-V result id
using Type = uint32_t;  // the id of a type

// Members of the system-constant block as the module declares them.
enum SystemMember : uint32_t {
  kSysFlags,
  kSysVertexIndexLoadAddress,
  kSysVertexIndexEndian,
  kSysVertexBaseIndex,
  kSysVertexIndexReset,
  kSysNdcScaleX,
  kSysNdcScaleY,
  kSysNdcScaleZ,
  kSysPointDiameterMin,
  kSysNdcOffsetX,
  kSysNdcOffsetY,
  kSysNdcOffsetZ,
  kSysPointDiameterMax,
  kSysPointConstantDiameterX,
  kSysPointConstantDiameterY,
  kSysTexturesResolutionScaled,
  kSysTextureSwizzledSigns,
  kSysTextureSwizzles,
  kSysAlphaTestReference,
  kSysAlphaToMask,
  kSysColorExpBias,
  kSysVertexIndexMin,
  kSysVertexIndexMax,
  kSysTextureResolutionScale,
  kSysPixelPositionScaleReciprocal,
  kSysMemberCount,
};

class ModuleWriter {
 public:
  ModuleWriter(const Shader& shader, uint64_t modification, const SpirvShaderTranslator::Features& features,
               bool alpha_test, bool gamma_render_targets, bool depth_float24, float pixel_scale_x,
               float pixel_scale_y, float texture_scale_x, float texture_scale_y, bool scale_from_constants);

  // The module's words, or false with the reason.
  bool Write(std::vector<uint32_t>& words, std::string& error);

 private:
  bool is_vertex() const { return shader_.type() == ShaderType::kVertex; }
  bool is_pixel() const { return shader_.type() == ShaderType::kPixel; }

  // ---------------------------------------------------------------- set-up
  void DeclareTypes();
  void DeclareResources();
  void DeclareInterface();
  void DeclareFunctionState();
  void DeclareSharedMemory();
  // The export registers this stage keeps: function variables of the one
  // function, or private variables shared by the guest program's function
  // and the rectangle expansion.
  void DeclareExports(bool private_storage);
  void ResetExports();

  // ---------------------------------------------------------------- helpers
  Id F(float v) { return b_.ConstantFloat(v); }
  Id U(uint32_t v) { return b_.ConstantUint(v); }
  Id I(int32_t v) { return b_.ConstantInt(v); }
  Id Vec4(float x, float y, float z, float w);
  Id Splat4(Id scalar);
  Id Load(Type type, Id pointer) { return b_.Emit(spirv::OpLoad, type, {pointer}); }
  void Store(Id pointer, Id value) { b_.EmitNoResult(spirv::OpStore, {pointer, value}); }
  Id Chain(Type pointer_type, Id base, std::initializer_list<Id> indices);
  Id Op(uint32_t op, Type type, std::initializer_list<Id> operands) { return b_.Emit(op, type, operands); }
  Id Glsl(Type type, uint32_t instruction, std::initializer_list<Id> operands) {
    return b_.ExtInst(type, instruction, operands);
  }
  Id Select(Type type, Id condition, Id if_true, Id if_false) {
    return b_.Emit(spirv::OpSelect, type, {condition, if_true, if_false});
  }
  Id Extract(Type type, Id composite, uint32_t index) {
    return b_.Emit(spirv::OpCompositeExtract, type, {composite, index});
  }
  // Runs `body` only when `condition` holds (a structured selection).
  void If(Id condition, const std::function<void()>& body);
  // Loads of the constant blocks; `index`/`component` address arrays.
  Id SystemConstant(SystemMember member);
  Id SystemConstantElement(SystemMember member, uint32_t array_index, uint32_t component);
  Id SystemFlagSet(uint32_t flag);  // bool: flags & flag != 0
  Id BoolConstant(uint32_t index);  // bool
  Id LoopConstant(uint32_t index);  // uint
  Id FetchConstantDword(uint32_t dword);  // uint, dword 0-191
  // Float helpers.
  Id Saturate(Type type, Id value);
  Id Multiply(Type type, Id a, Id b);  // with the console's zero rule when on
  Id FloatMax(Type type, Id a, Id b);
  Id FloatMin(Type type, Id a, Id b);
  Id IsZero(Type bool_type, Id value, Type float_type);

  // ---------------------------------------------------------------- registers
  Id RegisterPointer(uint32_t index, bool relative);
  Id LoadRegister(uint32_t index, bool relative) { return Load(vec4_, RegisterPointer(index, relative)); }
  // Stores components of `value` (vec4) picked by `mask` into the pointer.
  void StoreMasked(Id pointer, Id value, uint32_t mask);

  // ---------------------------------------------------------------- control flow
  void EmitControlFlow();
  void EmitStraight();
  void EmitDispatcher();
  void EmitExec(const ParsedControlFlow& cf);
  Id Condition(const ParsedControlFlow& cf);
  void EmitInstruction(const ParsedInstruction& instruction);
  void Predicated(bool is_predicated, bool condition, const std::function<void()>& body);

  // ---------------------------------------------------------------- ALU
  void EmitAlu(const ParsedAluInstruction& alu);
  Id LoadOperand(const InstructionOperand& operand, uint32_t components);
  Id ConstantIndex(const InstructionOperand& operand);
  // Side effects come back through the pointers (0 when there is none), to be
  // applied after both operations read their sources: the new predicate
  // (bool), a kill condition (bool) and a new a0 (int).
  struct SideEffects {
    Id predicate = 0, kill = 0, address = 0;
  };
  Id EmitVectorOperation(const ParsedAluInstruction& alu, const Id operands[3], SideEffects& effects);
  Id EmitScalarOperation(const ParsedAluInstruction& alu, Id a, Id b, SideEffects& effects);
  Id AddressFromFloat(Id value, bool round);  // clamp(floor(value [+ 0.5]), -256, 255)
  void StoreResult(const InstructionResult& result, Id value_vec4);
  void EmitKill(Id condition);

  // ---------------------------------------------------------------- fetch
  void EmitVertexFetch(const ParsedVertexFetch& fetch);
  Id ReadGuestWord(Id dword_address);
  Id SwapWord(Id value, Id endian);
  Id UnpackVertexElement(const ParsedVertexFetch& fetch, const Id words[4], uint32_t* component_count);
  void EmitTextureFetch(const ParsedTextureFetch& fetch);
  Id TextureCoordinates(const ParsedTextureFetch& fetch, uint32_t* count);
  Id SampleTexture(const ParsedTextureFetch& fetch, uint32_t binding, Id coordinates, uint32_t coordinate_count,
                   Id lod_bias);
  Id TextureSize(const ParsedTextureFetch& fetch, uint32_t binding, uint32_t count);
  Id ApplyTextureSwizzleAndSigns(const ParsedTextureFetch& fetch, Id unsigned_value,
                                 const std::function<Id()>& sample_signed);
  void StoreFetchResult(uint32_t reg, bool relative, const uint8_t swizzle[4], Id value_vec4);

  // ---------------------------------------------------------------- entry and exit
  void EmitPrologue();
  // Rectangle lists: host vertex 4 r + k is corner k of rectangle r. Every
  // host vertex runs the guest program for the rectangle's three vertices;
  // corner 0 is the one at the right angle (opposite the longest edge),
  // corners 1 and 2 the other two, corner 3 their sum less corner 0.
  void EmitRectangleMain();
  Id GuestRectangleIndex(Id position);  // the guest index of vertex `position`
  Id SelectVec4(Id condition, Id if_true, Id if_false);  // scalar condition
  void EmitEpilogue();
  void EmitVertexEpilogue();
  void EmitPixelEpilogue();
  Id LinearToGamma(Id value);
  Id GammaToLinear(Id value);

  // Inputs.
  const Shader& shader_;
  const SpirvShaderTranslator::Features features_;
  const bool alpha_test_, gamma_render_targets_, depth_float24_;
  const float pixel_scale_x_, pixel_scale_y_, texture_scale_x_, texture_scale_y_;
  const bool scale_from_constants_;
  SpirvShaderTranslator::VertexShaderModification vertex_mod_;
  SpirvShaderTranslator::PixelShaderModification pixel_mod_;
  uint32_t spirv_version_;

  Builder b_;
  std::string error_;

  // Types.
  Type void_ = 0, bool_ = 0, uint_ = 0, int_ = 0, float_ = 0, vec2_ = 0, vec3_ = 0, vec4_ = 0, uvec2_ = 0,
       uvec4_ = 0, ivec2_ = 0, ivec3_ = 0, bvec4_ = 0;
  Type ptr_function_vec4_ = 0, ptr_function_float_ = 0, ptr_function_uint_ = 0, ptr_function_int_ = 0,
       ptr_function_bool_ = 0, ptr_uniform_uint_ = 0, ptr_uniform_int_ = 0, ptr_uniform_float_ = 0,
       ptr_uniform_vec2_ = 0, ptr_uniform_vec4_ = 0, ptr_output_vec4_ = 0, ptr_output_float_ = 0;

  // Resources.
  Id system_constants_ = 0, bool_loop_constants_ = 0, fetch_constants_ = 0, float_constants_ = 0;
  Id shared_memory_ = 0;
  Type shared_memory_image_ = 0;
  std::vector<Id> texture_vars_;
  std::vector<Type> texture_image_types_;
  std::vector<Id> sampler_vars_;
  std::vector<Id> interface_;  // entry point interface

  // Inputs and outputs.
  Id in_vertex_index_ = 0, in_frag_coord_ = 0, in_front_facing_ = 0, in_point_coord_ = 0;
  std::array<Id, 16> in_interpolators_{};
  Id out_per_vertex_ = 0;
  std::array<Id, 16> out_interpolators_{};
  std::array<Id, 4> out_colors_{};
  Id out_depth_ = 0;

  // Function state.
  Id main_ = 0;
  bool rectangle_ = false;    // the rectangle expansion: the guest program is a function of its own
  Id guest_function_ = 0;
  Id guest_index_param_ = 0;  // the guest vertex index the guest function runs for
  uint32_t register_count_ = 0;
  bool registers_dynamic_ = false;
  std::vector<Id> registers_;  // one per register, or one array
  Id register_array_ = 0;
  Type ptr_function_register_array_ = 0;
  Id previous_scalar_ = 0, predicate_ = 0, a0_ = 0, aL_ = 0;
  Id loop_counter_ = 0, loop_depth_ = 0, loop_stack_counters_ = 0, loop_stack_aL_ = 0;
  Id call_depth_ = 0, call_stack_ = 0, pc_ = 0, iterations_ = 0;
  Type ptr_function_uint4_ = 0, ptr_function_int4_ = 0;
  Id texture_lod_ = 0, texture_gradient_h_ = 0, texture_gradient_v_ = 0;
  Id vertex_killed_ = 0;
  Id vertex_reset_ = 0;  // bool from the prologue: the index is the reset index
  std::array<Id, 64> exports_{};  // function variables of the export registers kept
};

}  // namespace rex::graphics::spirv_translation
