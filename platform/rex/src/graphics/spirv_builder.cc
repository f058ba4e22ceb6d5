/*
 * Assembles a SPIR-V module in memory, one word vector for each section, so that callers may
 * declare types, constants or names while a function body is being written. Types and constants
 * pass through caches that return the existing id for a repeated request. A function is collected
 * between BeginFunction and EndFunction, with its variables kept apart until the end, and then
 * joins the finished functions. Finish writes the header, joins the sections in the order SPIR-V
 * demands and resets the builder, so ids from before it must not be used afterwards.
 */
#include "spirv_builder.h"

#include <bit>
#include <cstddef>
#include <cstring>

namespace rex::graphics::spirv {

namespace {
constexpr uint32_t kMagic = 0x07230203;
// Generator word: no registered tool number, version 1.
constexpr uint32_t kGenerator = 0x00000001;
}  // namespace

// The first word of an instruction holds its total word count, itself included, in the high half
// and the opcode in the low half. The count must therefore fit in 16 bits.
void Builder::Append(std::vector<uint32_t>& section, uint32_t op, std::initializer_list<uint32_t> operands) {
  section.push_back((uint32_t(operands.size() + 1) << 16) | op);
  section.insert(section.end(), operands);
}

void Builder::Append(std::vector<uint32_t>& section, uint32_t op, const std::vector<uint32_t>& operands) {
  section.push_back((uint32_t(operands.size() + 1) << 16) | op);
  section.insert(section.end(), operands.begin(), operands.end());
}

void Builder::AppendString(std::vector<uint32_t>& words, std::string_view text) {
  // Always leaves room for the terminating zero, which SPIR-V requires: "abc" takes one word,
  // while "main" takes two, the second all zero.
  const size_t count = text.size() / 4 + 1;
  const size_t start = words.size();
  words.resize(start + count, 0);
  std::memcpy(&words[start], text.data(), text.size());
}

// Duplicates are dropped, so code that needs a capability can ask for it each time without
// checking.
void Builder::Capability(uint32_t capability) {
  for (uint32_t c : capabilities_list_)
    if (c == capability) return;
  capabilities_list_.push_back(capability);
  Append(capabilities_, OpCapability, {capability});
}

void Builder::Extension(std::string_view name) {
  for (const std::string& e : extensions_list_)
    if (e == name) return;
  extensions_list_.emplace_back(name);
  std::vector<uint32_t> words;
  AppendString(words, name);
  Append(extensions_, OpExtension, words);
}

// The import is made on first use and has its own section, so ExtInst may trigger it in the middle
// of a function.
uint32_t Builder::ImportGlsl() {
  if (glsl_) return glsl_;
  glsl_ = NewId();
  std::vector<uint32_t> words{glsl_};
  AppendString(words, "GLSL.std.450");
  Append(imports_, OpExtInstImport, words);
  return glsl_;
}

// The interface ids follow the name directly; a reader finds where they start by the zero that
// ends the string.
void Builder::EntryPoint(uint32_t model, uint32_t function, std::string_view name,
                         const std::vector<uint32_t>& interface) {
  std::vector<uint32_t> words{model, function};
  AppendString(words, name);
  words.insert(words.end(), interface.begin(), interface.end());
  Append(entry_points_, OpEntryPoint, words);
}

void Builder::ExecutionMode(uint32_t function, uint32_t mode) { Append(execution_modes_, OpExecutionMode, {function, mode}); }

void Builder::Name(uint32_t id, std::string_view name) {
  std::vector<uint32_t> words{id};
  AppendString(words, name);
  Append(names_, OpName, words);
}

void Builder::MemberName(uint32_t type, uint32_t member, std::string_view name) {
  std::vector<uint32_t> words{type, member};
  AppendString(words, name);
  Append(names_, OpMemberName, words);
}

// Nothing is deduplicated here, and a decoration holds for every user of the id. Decorating an id
// that came from the cache therefore affects all callers that were given the same one.
void Builder::Decorate(uint32_t id, uint32_t decoration, std::initializer_list<uint32_t> literals) {
  std::vector<uint32_t> words{id, decoration};
  words.insert(words.end(), literals);
  Append(decorations_, OpDecorate, words);
}

void Builder::MemberDecorate(uint32_t type, uint32_t member, uint32_t decoration,
                             std::initializer_list<uint32_t> literals) {
  std::vector<uint32_t> words{type, member, decoration};
  words.insert(words.end(), literals);
  Append(decorations_, OpMemberDecorate, words);
}

// The key is the opcode, the result type and the operands, so equal requests share one id. SPIR-V
// forbids declaring the same non-aggregate type twice, which makes this necessary and not just a
// saving. Operand ids must already be declared, since the new instruction goes at the end of
// globals_.
uint32_t Builder::Cached(uint32_t op, uint32_t result_type, const uint32_t* operands, size_t count) {
  key_.clear();
  key_.push_back(op);
  key_.push_back(result_type);
  key_.insert(key_.end(), operands, operands + count);
  auto it = cache_.find(key_);
  if (it != cache_.end()) return it->second;
  const uint32_t id = NewId();
  // Types pass a result_type of 0 and have no type word, constants have one. TypeInt thus takes 2
  // + 1 + 1 = 4 words, and a boolean constant 0 + 2 + 1 = 3.
  globals_.push_back((uint32_t(count + (result_type ? 2 : 1) + 1) << 16) | op);
  if (result_type) globals_.push_back(result_type);
  globals_.push_back(id);
  globals_.insert(globals_.end(), operands, operands + count);
  cache_.emplace(key_, id);
  return id;
}

uint32_t Builder::Cached(uint32_t op, uint32_t result_type, std::initializer_list<uint32_t> operands) {
  return Cached(op, result_type, operands.begin(), operands.size());
}

uint32_t Builder::ScalarConstant(uint32_t type, uint32_t bits) {
  // The type fills the upper half of the key, so the int -1 and the uint 0xFFFFFFFF have equal
  // bits but separate constants.
  const uint64_t key = (uint64_t(type) << 32) | bits;
  auto it = scalar_constants_.find(key);
  if (it != scalar_constants_.end()) return it->second;
  const uint32_t id = NewId();
  Append(globals_, OpConstant, {type, id, bits});
  scalar_constants_.emplace(key, id);
  return id;
}

uint32_t Builder::TypeVoid() { return Cached(OpTypeVoid, 0, {}); }
uint32_t Builder::TypeBool() { return Cached(OpTypeBool, 0, {}); }
uint32_t Builder::TypeInt(bool is_signed) { return Cached(OpTypeInt, 0, {32, uint32_t(is_signed)}); }
uint32_t Builder::TypeFloat() { return Cached(OpTypeFloat, 0, {32}); }
uint32_t Builder::TypeVector(uint32_t component, uint32_t count) { return Cached(OpTypeVector, 0, {component, count}); }
uint32_t Builder::TypeArray(uint32_t element, uint32_t length) {
  // Array lengths are ids of constants, not literals, and the constant has to be declared before
  // the array type that uses it.
  const uint32_t length_id = ConstantUint(length);
  return Cached(OpTypeArray, 0, {element, length_id});
}
// Makes a new type on each call, because the stride is a decoration on the id: a cached array
// shared by two strides would end up with both.
uint32_t Builder::TypeArrayWithStride(uint32_t element, uint32_t length, uint32_t stride) {
  const uint32_t length_id = ConstantUint(length);
  const uint32_t id = NewId();
  Append(globals_, OpTypeArray, {id, element, length_id});
  Decorate(id, DecorationArrayStride, {stride});
  return id;
}
// Not cached either, so two structs with equal members keep separate ids and can carry different
// member offsets and names.
uint32_t Builder::TypeStruct(const std::vector<uint32_t>& members) {
  const uint32_t id = NewId();
  std::vector<uint32_t> words{id};
  words.insert(words.end(), members.begin(), members.end());
  Append(globals_, OpTypeStruct, words);
  return id;
}
uint32_t Builder::TypePointer(uint32_t storage, uint32_t type) { return Cached(OpTypePointer, 0, {storage, type}); }
uint32_t Builder::TypeFunction(uint32_t result, const std::vector<uint32_t>& params) {
  std::vector<uint32_t> operands{result};
  operands.insert(operands.end(), params.begin(), params.end());
  return Cached(OpTypeFunction, 0, operands.data(), operands.size());
}
uint32_t Builder::TypeImage(uint32_t sampled_type, uint32_t dim, uint32_t sampled, uint32_t format,
                            uint32_t arrayed) {
  // The two fixed zeros say that this is not a depth image and not multisampled.
  return Cached(OpTypeImage, 0, {sampled_type, dim, 0, arrayed, 0, sampled, format});
}
uint32_t Builder::TypeSampler() { return Cached(OpTypeSampler, 0, {}); }
uint32_t Builder::TypeSampledImage(uint32_t image) { return Cached(OpTypeSampledImage, 0, {image}); }

uint32_t Builder::ConstantUint(uint32_t value) {
  if (!uint_type_) uint_type_ = TypeInt(false);
  return ScalarConstant(uint_type_, value);
}
uint32_t Builder::ConstantInt(int32_t value) {
  if (!int_type_) int_type_ = TypeInt(true);
  return ScalarConstant(int_type_, uint32_t(value));
}
uint32_t Builder::ConstantFloat(float value) {
  if (!float_type_) float_type_ = TypeFloat();
  // Compared by bits and not by value, so 0.0 and -0.0 remain two constants.
  return ScalarConstant(float_type_, std::bit_cast<uint32_t>(value));
}
uint32_t Builder::ConstantBool(bool value) {
  const uint32_t type = TypeBool();
  return Cached(value ? OpConstantTrue : OpConstantFalse, type, {});
}
uint32_t Builder::ConstantComposite(uint32_t type, const std::vector<uint32_t>& parts) {
  return Cached(OpConstantComposite, type, parts.data(), parts.size());
}
uint32_t Builder::ConstantNull(uint32_t type) {
  // This lookup by type alone spares repeated calls the building of a full key in Cached.
  auto it = null_constants_.find(type);
  if (it != null_constants_.end()) return it->second;
  const uint32_t id = Cached(OpConstantNull, type, {});
  null_constants_.emplace(type, id);
  return id;
}

uint32_t Builder::GlobalVariable(uint32_t pointer_type, uint32_t storage, uint32_t initializer) {
  const uint32_t id = NewId();
  if (initializer)
    Append(globals_, OpVariable, {pointer_type, id, storage, initializer});
  else
    Append(globals_, OpVariable, {pointer_type, id, storage});
  return id;
}

// The caller supplies the id, so calls or an entry point can refer to the function before its body
// is written. Parameters must follow at once, before the first Label.
void Builder::BeginFunction(uint32_t id, uint32_t result_type, uint32_t function_type) {
  in_function_ = true;
  first_label_seen_ = false;
  function_body_.clear();
  function_variables_.clear();
  Append(function_body_, OpFunction, {result_type, id, 0, function_type});
}

uint32_t Builder::FunctionParameter(uint32_t type) {
  const uint32_t id = NewId();
  Append(function_body_, OpFunctionParameter, {type, id});
  return id;
}

// May be called at any point in the body; the declaration waits in its own list until EndFunction
// places it.
uint32_t Builder::FunctionVariable(uint32_t pointer_type, uint32_t initializer) {
  const uint32_t id = NewId();
  if (initializer)
    Append(function_variables_, OpVariable, {pointer_type, id, StorageFunction, initializer});
  else
    Append(function_variables_, OpVariable, {pointer_type, id, StorageFunction});
  return id;
}

void Builder::Label(uint32_t id) {
  Append(function_body_, OpLabel, {id});
  block_open_ = true;
  if (!first_label_seen_) {
    first_label_seen_ = true;
    // Marks the spot just after the first label. Without parameters that is word 7: five for
    // OpFunction and two for OpLabel.
    first_block_body_start_ = function_body_.size();
  }
}

void Builder::EndFunction() {
  // SPIR-V wants a function's variables at the start of its first block, so they are inserted
  // there now. This relies on at least one Label since BeginFunction.
  function_body_.insert(function_body_.begin() + std::ptrdiff_t(first_block_body_start_), function_variables_.begin(),
                        function_variables_.end());
  Append(function_body_, OpFunctionEnd, {});
  functions_.insert(functions_.end(), function_body_.begin(), function_body_.end());
  function_body_.clear();
  function_variables_.clear();
  in_function_ = false;
}

uint32_t Builder::Emit(uint32_t op, uint32_t result_type, std::initializer_list<uint32_t> operands) {
  const uint32_t id = NewId();
  // The three extra words are the leading word, the result type and the result id.
  function_body_.push_back((uint32_t(operands.size() + 3) << 16) | op);
  function_body_.push_back(result_type);
  function_body_.push_back(id);
  function_body_.insert(function_body_.end(), operands);
  return id;
}

uint32_t Builder::Emit(uint32_t op, uint32_t result_type, const std::vector<uint32_t>& operands) {
  const uint32_t id = NewId();
  function_body_.push_back((uint32_t(operands.size() + 3) << 16) | op);
  function_body_.push_back(result_type);
  function_body_.push_back(id);
  function_body_.insert(function_body_.end(), operands.begin(), operands.end());
  return id;
}

void Builder::EmitNoResult(uint32_t op, std::initializer_list<uint32_t> operands) {
  Append(function_body_, op, operands);
}

void Builder::EmitNoResult(uint32_t op, const std::vector<uint32_t>& operands) {
  Append(function_body_, op, operands);
}

uint32_t Builder::ExtInst(uint32_t result_type, uint32_t instruction, std::initializer_list<uint32_t> operands) {
  const uint32_t set = ImportGlsl();
  const uint32_t id = NewId();
  // Two words more than Emit, for the instruction set id and the instruction number within it.
  function_body_.push_back((uint32_t(operands.size() + 5) << 16) | OpExtInst);
  function_body_.push_back(result_type);
  function_body_.push_back(id);
  function_body_.push_back(set);
  function_body_.push_back(instruction);
  function_body_.insert(function_body_.end(), operands);
  return id;
}

void Builder::Branch(uint32_t target) {
  Append(function_body_, OpBranch, {target});
  block_open_ = false;
}

void Builder::BranchConditional(uint32_t condition, uint32_t if_true, uint32_t if_false) {
  Append(function_body_, OpBranchConditional, {condition, if_true, if_false});
  block_open_ = false;
}

// Must be followed directly by the branch that ends the block, as SPIR-V allows nothing between
// the two. The same holds for LoopMerge.
void Builder::SelectionMerge(uint32_t merge) { Append(function_body_, OpSelectionMerge, {merge, 0}); }

void Builder::LoopMerge(uint32_t merge, uint32_t continue_target) {
  Append(function_body_, OpLoopMerge, {merge, continue_target, 0});
}

// Fits only terminators without operands, such as OpReturn or OpKill.
void Builder::Terminate(uint32_t op) {
  Append(function_body_, op, {});
  block_open_ = false;
}

std::vector<uint32_t> Builder::Finish(uint32_t version) {
  // The fourth header word is the id bound, which must be greater than every id in the module, so
  // it is read only once all ids are handed out. A function still open at this point is left out,
  // since only EndFunction copies it into functions_.
  std::vector<uint32_t> out{kMagic, version, kGenerator, next_id_, 0};
  for (const std::vector<uint32_t>* s : {&capabilities_, &extensions_, &imports_}) out.insert(out.end(), s->begin(), s->end());
  Append(out, OpMemoryModel, {0 /* Logical */, 1 /* GLSL450 */});
  for (const std::vector<uint32_t>* s : {&entry_points_, &execution_modes_, &names_, &decorations_, &globals_, &functions_})
    out.insert(out.end(), s->begin(), s->end());
  *this = Builder();
  return out;
}

}  // namespace rex::graphics::spirv
