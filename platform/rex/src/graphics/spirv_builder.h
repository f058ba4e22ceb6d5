// A small SPIR-V module builder: ids, the module's sections in their required
// order, deduplicated types and constants, and function bodies made of
// blocks. It checks nothing of SPIR-V's rules beyond keeping function
// variables at the start of the first block; the translator's tests run every
// module through the validator.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace rex::graphics::spirv {

// The opcodes, enumerants and GLSL.std.450 instructions this translator uses
// (the values SPIR-V itself defines).
enum Op : uint32_t {
  OpNop = 0, OpSource = 3, OpName = 5, OpMemberName = 6, OpExtension = 10, OpExtInstImport = 11, OpExtInst = 12,
  OpMemoryModel = 14, OpEntryPoint = 15, OpExecutionMode = 16, OpCapability = 17, OpTypeVoid = 19,
  OpTypeBool = 20, OpTypeInt = 21, OpTypeFloat = 22, OpTypeVector = 23, OpTypeImage = 25, OpTypeSampler = 26,
  OpTypeSampledImage = 27, OpTypeArray = 28, OpTypeStruct = 30, OpTypePointer = 32, OpTypeFunction = 33,
  OpConstantTrue = 41, OpConstantFalse = 42, OpConstant = 43, OpConstantComposite = 44, OpConstantNull = 46,
  OpFunction = 54, OpFunctionParameter = 55, OpFunctionEnd = 56, OpFunctionCall = 57, OpVariable = 59, OpLoad = 61, OpStore = 62, OpAccessChain = 65,
  OpDecorate = 71, OpMemberDecorate = 72, OpVectorExtractDynamic = 77, OpVectorShuffle = 79,
  OpCompositeConstruct = 80, OpCompositeExtract = 81, OpCompositeInsert = 82, OpSampledImage = 86,
  OpImageSampleImplicitLod = 87, OpImageSampleExplicitLod = 88, OpImageFetch = 95, OpImageQuerySizeLod = 103,
  OpImageQueryLod = 105, OpConvertFToU = 109, OpConvertFToS = 110, OpConvertSToF = 111, OpConvertUToF = 112,
  OpBitcast = 124, OpSNegate = 126, OpFNegate = 127, OpIAdd = 128, OpFAdd = 129, OpISub = 130, OpFSub = 131,
  OpIMul = 132, OpFMul = 133, OpUDiv = 134, OpFDiv = 136, OpUMod = 137, OpVectorTimesScalar = 142, OpDot = 148,
  OpAny = 154, OpAll = 155, OpIsNan = 156, OpIsInf = 157, OpLogicalEqual = 164, OpLogicalNotEqual = 165,
  OpLogicalOr = 166, OpLogicalAnd = 167, OpLogicalNot = 168, OpSelect = 169, OpIEqual = 170, OpINotEqual = 171,
  OpUGreaterThan = 172, OpSGreaterThan = 173, OpUGreaterThanEqual = 174, OpSGreaterThanEqual = 175,
  OpULessThan = 176, OpSLessThan = 177, OpULessThanEqual = 178, OpSLessThanEqual = 179, OpFOrdEqual = 180,
  OpFUnordNotEqual = 183, OpFOrdLessThan = 184, OpFOrdGreaterThan = 186, OpFOrdLessThanEqual = 188,
  OpFOrdGreaterThanEqual = 190, OpShiftRightLogical = 194, OpShiftRightArithmetic = 195,
  OpShiftLeftLogical = 196, OpBitwiseOr = 197, OpBitwiseXor = 198, OpBitwiseAnd = 199, OpNot = 200,
  OpBitFieldSExtract = 202, OpBitFieldUExtract = 203, OpDPdx = 207, OpDPdy = 208, OpLoopMerge = 246,
  OpSelectionMerge = 247, OpLabel = 248, OpBranch = 249, OpBranchConditional = 250, OpKill = 252,
  OpReturn = 253, OpDemoteToHelperInvocation = 5380,
};

namespace glsl {
enum : uint32_t {
  Trunc = 3, FAbs = 4, Floor = 8, Fract = 10, Sin = 13, Cos = 14, Exp2 = 29, Log2 = 30, Sqrt = 31,
  InverseSqrt = 32, UMin = 38, SMin = 39, UMax = 41, SMax = 42, FClamp = 43, UClamp = 44, SClamp = 45,
  FMix = 46, Ldexp = 53, UnpackHalf2x16 = 62,
};
}

enum : uint32_t {
  // Capabilities.
  CapabilityShader = 1, CapabilitySampledBuffer = 46, CapabilityImageQuery = 50,
  CapabilityDemoteToHelperInvocation = 5379,
  // Storage classes.
  StorageUniformConstant = 0, StorageInput = 1, StorageUniform = 2, StorageOutput = 3, StoragePrivate = 6,
  StorageFunction = 7,
  // Decorations.
  DecorationBlock = 2, DecorationArrayStride = 6, DecorationBuiltIn = 11, DecorationFlat = 14,
  DecorationCentroid = 16, DecorationLocation = 30, DecorationBinding = 33, DecorationDescriptorSet = 34,
  DecorationOffset = 35,
  // Built-ins.
  BuiltInPosition = 0, BuiltInPointSize = 1, BuiltInFragCoord = 15, BuiltInPointCoord = 16,
  BuiltInFrontFacing = 17, BuiltInFragDepth = 22, BuiltInVertexIndex = 42,
  // Execution models and modes.
  ExecutionModelVertex = 0, ExecutionModelFragment = 4, ExecutionModeOriginUpperLeft = 7,
  ExecutionModeEarlyFragmentTests = 9, ExecutionModeDepthReplacing = 12,
  // Image dimensions and formats.
  Dim2D = 1, Dim3D = 2, DimCube = 3, DimBuffer = 5, ImageFormatUnknown = 0, ImageFormatR32ui = 33,
  // Image operands.
  ImageOperandsBias = 0x1, ImageOperandsLod = 0x2, ImageOperandsGrad = 0x4,
};

class Builder {
 public:
  // Ids start at `first_id`: a module whose ids all exceed its small literals
  // can be rewritten word by word without mistaking a literal for an id.
  explicit Builder(uint32_t first_id = 1) : next_id_(first_id) {}

  uint32_t NewId() { return next_id_++; }
  uint32_t bound() const { return next_id_; }

  // Module-level sections.
  void Capability(uint32_t capability);
  void Extension(std::string_view name);
  uint32_t ImportGlsl();  // the GLSL.std.450 set, imported once
  void EntryPoint(uint32_t model, uint32_t function, std::string_view name, const std::vector<uint32_t>& interface);
  void ExecutionMode(uint32_t function, uint32_t mode);
  void Name(uint32_t id, std::string_view name);
  void MemberName(uint32_t type, uint32_t member, std::string_view name);
  void Decorate(uint32_t id, uint32_t decoration, std::initializer_list<uint32_t> literals = {});
  void MemberDecorate(uint32_t type, uint32_t member, uint32_t decoration, std::initializer_list<uint32_t> literals = {});

  // Types, deduplicated except structs.
  uint32_t TypeVoid();
  uint32_t TypeBool();
  uint32_t TypeInt(bool is_signed);  // 32-bit
  uint32_t TypeFloat();              // 32-bit
  uint32_t TypeVector(uint32_t component, uint32_t count);
  uint32_t TypeArray(uint32_t element, uint32_t length);
  // A new array type with an ArrayStride, for blocks (layouts stay off the
  // arrays that function variables use).
  uint32_t TypeArrayWithStride(uint32_t element, uint32_t length, uint32_t stride);
  uint32_t TypeStruct(const std::vector<uint32_t>& members);
  uint32_t TypePointer(uint32_t storage, uint32_t type);
  uint32_t TypeFunction(uint32_t result, const std::vector<uint32_t>& params = {});
  // arrayed: 1 for an image array (its coordinates end in the layer).
  uint32_t TypeImage(uint32_t sampled_type, uint32_t dim, uint32_t sampled, uint32_t format, uint32_t arrayed = 0);
  uint32_t TypeSampler();
  uint32_t TypeSampledImage(uint32_t image);

  // Constants, deduplicated.
  uint32_t ConstantUint(uint32_t value);
  uint32_t ConstantInt(int32_t value);
  uint32_t ConstantFloat(float value);
  uint32_t ConstantBool(bool value);
  uint32_t ConstantComposite(uint32_t type, const std::vector<uint32_t>& parts);
  uint32_t ConstantNull(uint32_t type);

  // A global variable (Input, Output, Uniform, UniformConstant, Private).
  uint32_t GlobalVariable(uint32_t pointer_type, uint32_t storage, uint32_t initializer = 0);

  // Functions. Variables go to the start of the first block whenever they
  // are made.
  void BeginFunction(uint32_t id, uint32_t result_type, uint32_t function_type);
  uint32_t FunctionParameter(uint32_t type);  // right after BeginFunction
  uint32_t FunctionVariable(uint32_t pointer_type, uint32_t initializer = 0);
  void EndFunction();
  void Label(uint32_t id);  // starts a block
  bool block_open() const { return block_open_; }
  uint32_t Emit(uint32_t op, uint32_t result_type, std::initializer_list<uint32_t> operands);
  uint32_t Emit(uint32_t op, uint32_t result_type, const std::vector<uint32_t>& operands);
  void EmitNoResult(uint32_t op, std::initializer_list<uint32_t> operands);
  void EmitNoResult(uint32_t op, const std::vector<uint32_t>& operands);
  uint32_t ExtInst(uint32_t result_type, uint32_t instruction, std::initializer_list<uint32_t> operands);
  void Branch(uint32_t target);
  void BranchConditional(uint32_t condition, uint32_t if_true, uint32_t if_false);
  void SelectionMerge(uint32_t merge);
  void LoopMerge(uint32_t merge, uint32_t continue_target);
  void Terminate(uint32_t op);  // OpReturn, OpKill

  // The whole module; the builder is left empty.
  std::vector<uint32_t> Finish(uint32_t version);

 private:
  static void Append(std::vector<uint32_t>& section, uint32_t op, std::initializer_list<uint32_t> operands);
  static void Append(std::vector<uint32_t>& section, uint32_t op, const std::vector<uint32_t>& operands);
  static void AppendString(std::vector<uint32_t>& words, std::string_view text);
  // The id of the type or constant (op, result type, operands), declared when new.
  uint32_t Cached(uint32_t op, uint32_t result_type, std::initializer_list<uint32_t> operands);
  uint32_t Cached(uint32_t op, uint32_t result_type, const uint32_t* operands, size_t count);
  uint32_t ScalarConstant(uint32_t type, uint32_t bits);

  uint32_t next_id_;
  uint32_t glsl_ = 0;
  std::vector<uint32_t> capabilities_list_;
  std::vector<std::string> extensions_list_;
  std::vector<uint32_t> capabilities_, extensions_, imports_, entry_points_, execution_modes_, names_,
      decorations_, globals_, functions_;
  // Types and constants by opcode and operands; scalar constants by type and
  // value. Lookups build their key in key_ so that a hit allocates nothing.
  std::map<std::vector<uint32_t>, uint32_t> cache_;
  std::vector<uint32_t> key_;
  std::unordered_map<uint64_t, uint32_t> scalar_constants_;
  std::unordered_map<uint32_t, uint32_t> null_constants_;
  uint32_t uint_type_ = 0, int_type_ = 0, float_type_ = 0;
  std::vector<uint32_t> function_variables_, function_body_;
  bool in_function_ = false;
  bool block_open_ = false;
  bool first_label_seen_ = false;
  size_t first_block_body_start_ = 0;
};

}  // namespace rex::graphics::spirv
