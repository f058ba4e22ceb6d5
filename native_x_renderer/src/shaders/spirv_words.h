// Word-level helpers for SPIR-V modules (vectors of 32-bit words in host
// order): instruction walking and literal strings.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace native_x_renderer::spirv {

constexpr uint32_t kMagic = 0x07230203;
constexpr size_t kHeaderWords = 5;

inline uint32_t WordCount(uint32_t first) { return first >> 16; }
inline uint32_t Opcode(uint32_t first) { return first & 0xFFFF; }
inline uint32_t Instruction(uint32_t op, uint32_t count) { return (count << 16) | op; }

// The literal string at `words[at..]`, read up to its zero byte but never
// past `end`.
std::string ReadString(const uint32_t* words, size_t at, size_t end);
// Appends a literal string with its zero byte and padding.
void AppendString(std::vector<uint32_t>& out, const std::string& text);
// Words a literal string takes.
inline uint32_t StringWords(const std::string& text) { return uint32_t(text.size() / 4 + 1); }

// Opcodes used by the passes.
enum Op : uint32_t {
  kOpSourceContinued = 2,
  kOpSource = 3,
  kOpSourceExtension = 4,
  kOpName = 5,
  kOpMemberName = 6,
  kOpString = 7,
  kOpExtension = 10,
  kOpExtInstImport = 11,
  kOpMemoryModel = 14,
  kOpEntryPoint = 15,
  kOpExecutionMode = 16,
  kOpCapability = 17,
  kOpTypeVoid = 19,
  kOpTypeBool = 20,
  kOpTypeInt = 21,
  kOpTypeFloat = 22,
  kOpTypeVector = 23,
  kOpTypeImage = 25,
  kOpTypeSampler = 26,
  kOpTypeArray = 28,
  kOpTypeStruct = 30,
  kOpTypePointer = 32,
  kOpConstantTrue = 41,
  kOpConstantFalse = 42,
  kOpConstant = 43,
  kOpConstantComposite = 44,
  kOpFunction = 54,
  kOpFunctionEnd = 56,
  kOpFunctionCall = 57,
  kOpVariable = 59,
  kOpLoad = 61,
  kOpStore = 62,
  kOpAccessChain = 65,
  kOpInBoundsAccessChain = 66,
  kOpDecorate = 71,
  kOpMemberDecorate = 72,
  kOpDecorationGroup = 73,
  kOpGroupDecorate = 74,
  kOpGroupMemberDecorate = 75,
  kOpCopyObject = 83,
  kOpBitcast = 124,
  kOpSelect = 169,
  kOpLabel = 248,
  kOpReturn = 253,
  kOpModuleProcessed = 330,
  kOpExecutionModeId = 331,
  kOpDecorateId = 332,
  kOpDecorateString = 5632,
  kOpMemberDecorateString = 5633,
};

enum Decoration : uint32_t {
  kDecorationBlock = 2,
  kDecorationArrayStride = 6,
  kDecorationBuiltIn = 11,
  kDecorationLocation = 30,
  kDecorationBinding = 33,
  kDecorationDescriptorSet = 34,
  kDecorationOffset = 35,
};

enum StorageClass : uint32_t {
  kStorageUniformConstant = 0,
  kStorageUniform = 2,
  kStorageOutput = 3,
  kStoragePrivate = 6,
  kStoragePushConstant = 9,
};

}  // namespace native_x_renderer::spirv
