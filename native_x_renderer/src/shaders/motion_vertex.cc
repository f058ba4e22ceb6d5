/*
 * Rewrites a vertex shader's SPIR-V so that one invocation computes the position twice, with last
 * frame's float constants and with this frame's. A first walk over the module collects the ids the
 * rewrite needs and declines with an empty result if a piece is missing. A second walk copies the
 * instructions into buffers by module section, doubling each load of the float constants on the
 * way. A new entry point then calls the old one twice, a private bool choosing the constants, and
 * the buffers are joined behind the header with a raised id bound.
 */
#include "shaders/motion_vertex.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "shaders/spirv_names.h"
#include "shaders/spirv_words.h"

namespace native_x_renderer {

using namespace spirv;

namespace {

// The order of the values is the order in which the buffers are joined at the end, and it is the
// one SPIR-V demands: preamble, debug names, module-processed notes, annotations, types with
// constants and globals, functions.
enum Section { kA, kB, kC, kD, kE, kF, kSections };

// Asked only about instructions before the first OpFunction; the rest go straight to kF. Whatever
// is not listed lands among the types, constants and global variables.
Section SectionOf(uint32_t op) {
  switch (op) {
    case kOpCapability:
    case kOpExtension:
    case kOpExtInstImport:
    case kOpMemoryModel:
    case kOpEntryPoint:
    case kOpExecutionMode:
    case kOpExecutionModeId:
      return kA;
    case kOpSourceContinued:
    case kOpSource:
    case kOpSourceExtension:
    case kOpName:
    case kOpMemberName:
    case kOpString:
      return kB;
    case kOpModuleProcessed:
      return kC;
    case kOpDecorate:
    case kOpMemberDecorate:
    case kOpDecorationGroup:
    case kOpGroupDecorate:
    case kOpGroupMemberDecorate:
    case kOpDecorateId:
    case kOpDecorateString:
    case kOpMemberDecorateString:
      return kD;
    default:
      return kE;
  }
}

// The first word packs the opcode with a word count that includes that word itself, so two
// operands give a count of 3.
void Emit(std::vector<uint32_t>& out, uint32_t op, std::initializer_list<uint32_t> operands) {
  out.push_back(Instruction(op, uint32_t(operands.size() + 1)));
  out.insert(out.end(), operands);
}

}  // namespace

std::vector<uint32_t> MakeMotionVertexSpirv(const uint32_t* words, size_t count, uint32_t previous_location,
                                            uint32_t current_location) {
  // Version 1.4 is the floor for two reasons: from there on the entry point lists every global
  // variable it uses, and OpSelect may choose a whole vector by a single scalar bool.
  if (count < kHeaderWords || words[1] < 0x10400) return {};

  // First walk: the pieces.
  std::optional<uint32_t> float_var;
  struct Pointer {
    uint32_t storage, pointee;
  };
  std::unordered_map<uint32_t, Pointer> pointers;
  std::unordered_map<uint32_t, std::vector<uint32_t>> structs;
  std::unordered_map<uint32_t, uint32_t> sets, bindings, locations;
  std::optional<std::pair<uint32_t, uint32_t>> position_member;  // struct, member
  struct Var {
    uint32_t id, type, storage;
  };
  std::vector<Var> vars;
  std::optional<uint32_t> entry;
  std::unordered_map<uint32_t, uint32_t> function_types;
  std::optional<uint32_t> type_void, type_bool, type_int, type_float;
  std::vector<std::pair<uint32_t, std::pair<uint32_t, uint32_t>>> vectors;  // id, (component, count)
  for (size_t i = kHeaderWords; i < count;) {
    const uint32_t n = WordCount(words[i]), op = Opcode(words[i]);
    // A count of zero would loop forever and one past the end would read outside the module. The
    // second walk relies on this check and does not repeat it.
    if (n == 0 || i + n > count) return {};
    const uint32_t* in = words + i;
    switch (op) {
      case kOpName:
        if (n >= 3 && !float_var && ReadString(words, i + 2, i + n) == "xe_uniform_float_constants")
          float_var = in[1];
        break;
      case kOpTypePointer:
        if (n >= 4) pointers[in[1]] = {in[2], in[3]};
        break;
      case kOpTypeStruct:
        if (n >= 2) structs[in[1]] = std::vector<uint32_t>(in + 2, in + n);
        break;
      case kOpDecorate:
        if (n >= 4) {
          if (in[2] == kDecorationDescriptorSet) sets[in[1]] = in[3];
          if (in[2] == kDecorationBinding) bindings[in[1]] = in[3];
          if (in[2] == kDecorationLocation) locations[in[1]] = in[3];
        }
        break;
      case kOpMemberDecorate:
        // Built-in 0 is Position, found here as a member of an output block, so both the struct
        // and the member index are kept.
        if (n >= 5 && in[3] == kDecorationBuiltIn && in[4] == 0 && !position_member)
          position_member = std::make_pair(in[1], in[2]);
        break;
      case kOpVariable:
        if (n >= 4) vars.push_back({in[2], in[1], in[3]});
        break;
      case kOpEntryPoint:
        if (n >= 3) entry = in[2];
        break;
      case kOpFunction:
        if (n >= 5) function_types[in[2]] = in[4];
        break;
      case kOpTypeVoid:
        if (n >= 2 && !type_void) type_void = in[1];
        break;
      case kOpTypeBool:
        if (n >= 2 && !type_bool) type_bool = in[1];
        break;
      case kOpTypeInt:
        // Signedness does not matter, because the type serves only for the constant that indexes
        // the position member.
        if (n >= 4 && in[2] == 32 && !type_int) type_int = in[1];
        break;
      case kOpTypeFloat:
        if (n >= 3 && in[2] == 32 && !type_float) type_float = in[1];
        break;
      case kOpTypeVector:
        if (n >= 4) vectors.push_back({in[1], {in[2], in[3]}});
        break;
      default:
        break;
    }
    i += n;
  }

  std::optional<uint32_t> type_vec4;
  if (type_float)
    for (const auto& [id, v] : vectors)
      if (v.first == *type_float && v.second == 4) {
        type_vec4 = id;
        break;
      }
  // The plain types are borrowed from the module and not declared anew, since SPIR-V forbids
  // declaring the same scalar or vector type twice.
  if (!float_var || !type_void || !type_bool || !type_int || !type_vec4 || !entry || !position_member) return {};
  auto entry_type = function_types.find(*entry);
  if (entry_type == function_types.end()) return {};

  uint32_t float_pointer = 0;
  std::optional<uint32_t> position_var;
  for (const Var& v : vars) {
    if (v.id == *float_var) float_pointer = v.type;
    auto p = pointers.find(v.type);
    if (p != pointers.end() && p->second.storage == kStorageOutput && p->second.pointee == position_member->first)
      position_var = v.id;
    // Two outputs may not share a location, so a shader that already writes to either motion
    // location is declined.
    if (v.storage == kStorageOutput) {
      auto loc = locations.find(v.id);
      if (loc != locations.end() && (loc->second == previous_location || loc->second == current_location)) return {};
    }
  }
  auto fp = pointers.find(float_pointer);
  if (fp == pointers.end() || fp->second.storage != kStorageUniform) return {};
  auto block = structs.find(fp->second.pointee);
  // The copy of the block gets one member at offset 0, so only a block with a single member can be
  // mirrored.
  if (block == structs.end() || block->second.size() != 1) return {};
  auto set = sets.find(*float_var);
  if (set == sets.end() || !position_var) return {};
  int64_t largest_binding = -1;
  for (const auto& [id, s] : sets)
    if (s == set->second) {
      auto b = bindings.find(id);
      if (b != bindings.end()) largest_binding = std::max<int64_t>(largest_binding, b->second);
    }
  // The first binding above those used in the same descriptor set: with 0, 1 and 4 taken, last
  // frame's constants get 5.
  const uint32_t previous_binding = uint32_t(largest_binding + 1);
  // Reusing the member's type id keeps the decorations attached to that type, such as an array
  // stride, so both buffers have the same layout.
  const uint32_t member_type = block->second[0];

  const uint32_t b = words[3];
  // The header's bound is above every id in use, so b to b + 11 are free for the fixed additions
  // and the ids for doubled instructions start at b + 12.
  uint32_t next = b + 12;
  const uint32_t old_entry = *entry;

  // Second walk: the six sections, rewriting as they are copied.
  std::vector<uint32_t> sec[kSections];
  std::unordered_map<uint32_t, uint32_t> twins;  // access chain into this frame's constants -> last frame's
  std::unordered_set<uint32_t> twinned;
  bool chain_found = false;
  bool in_functions = false;
  for (size_t i = kHeaderWords; i < count;) {
    const uint32_t n = WordCount(words[i]), op = Opcode(words[i]);
    const uint32_t* in = words + i;
    if (op == kOpFunction) in_functions = true;
    if (!in_functions) {
      Section s = SectionOf(op);
      std::vector<uint32_t>& out = sec[s];
      if (op == kOpEntryPoint && n >= 3) {
        out.push_back(Instruction(op, n + 4));
        out.insert(out.end(), in + 1, in + n);
        out[out.size() - (n - 2)] = b + 11;  // the function operand (word 2)
        // Last frame's constants, the switch and the two motion outputs join the interface list,
        // which is why the word count grew by 4.
        out.insert(out.end(), {b + 2, b + 6, b + 8, b + 9});
      } else if ((op == kOpExecutionMode || op == kOpExecutionModeId) && n >= 2 && in[1] == old_entry) {
        out.insert(out.end(), in, in + n);
        out[out.size() - n + 1] = b + 11;
      } else {
        out.insert(out.end(), in, in + n);
      }
      i += n;
      continue;
    }
    std::vector<uint32_t>& out = sec[kF];
    // The chain is kept and repeated with the same result type and indices but with last frame's
    // variable as its base. The pair is remembered for the loads that follow.
    if ((op == kOpAccessChain || op == kOpInBoundsAccessChain) && n >= 4 && in[3] == *float_var) {
      out.insert(out.end(), in, in + n);
      const uint32_t twin = next++;
      out.insert(out.end(), in, in + n);
      out[out.size() - n + 2] = twin;
      out[out.size() - n + 3] = b + 2;
      twins[in[2]] = twin;
      chain_found = true;
    } else if (op == kOpLoad && n >= 4 && twins.count(in[3])) {
      // The select takes over the original result id, so later instructions that use the loaded
      // value need no change. With the switch true it yields c + 1, last frame's value, otherwise
      // c.
      const uint32_t c = next;
      next += 3;
      // This frame's value, last frame's, and the switch between them.
      out.push_back(Instruction(kOpLoad, n));
      out.insert(out.end(), {in[1], c, in[3]});
      out.insert(out.end(), in + 4, in + n);
      out.push_back(Instruction(kOpLoad, n));
      out.insert(out.end(), {in[1], c + 1, twins[in[3]]});
      out.insert(out.end(), in + 4, in + n);
      Emit(out, kOpLoad, {*type_bool, c + 2, b + 6});
      Emit(out, kOpSelect, {in[1], in[2], c + 2, c + 1, c});
    } else if (n >= 2) {
      // Any other use of the constants or of a chain into them, such as passing the pointer to a
      // function, would keep reading this frame's values in both runs, so the whole rewrite is
      // given up. Raw words are compared, so a literal that happens to equal one of these ids also
      // declines.
      for (uint32_t k = 1; k < n; ++k)
        if (in[k] == *float_var || twins.count(in[k])) return {};
      out.insert(out.end(), in, in + n);
    } else {
      out.insert(out.end(), in, in + n);
    }
    i += n;
  }
  (void)twinned;
  if (!chain_found) return {};

  AppendOpName(sec[kB], b, "XeFloatConstantsPrevious");
  AppendOpName(sec[kB], b + 2, "xe_uniform_float_constants_previous");
  AppendOpName(sec[kB], b + 8, "xe_out_motion_previous");
  AppendOpName(sec[kB], b + 9, "xe_out_motion_current");

  Emit(sec[kD], kOpDecorate, {b, kDecorationBlock});
  Emit(sec[kD], kOpMemberDecorate, {b, 0, kDecorationOffset, 0});
  Emit(sec[kD], kOpDecorate, {b + 2, kDecorationDescriptorSet, set->second});
  Emit(sec[kD], kOpDecorate, {b + 2, kDecorationBinding, previous_binding});
  Emit(sec[kD], kOpDecorate, {b + 8, kDecorationLocation, previous_location});
  Emit(sec[kD], kOpDecorate, {b + 9, kDecorationLocation, current_location});

  Emit(sec[kE], kOpTypeStruct, {b, member_type});
  Emit(sec[kE], kOpTypePointer, {b + 1, kStorageUniform, b});
  Emit(sec[kE], kOpVariable, {b + 1, b + 2, kStorageUniform});
  Emit(sec[kE], kOpTypePointer, {b + 3, kStoragePrivate, *type_bool});
  Emit(sec[kE], kOpConstantTrue, {*type_bool, b + 4});
  Emit(sec[kE], kOpConstantFalse, {*type_bool, b + 5});
  // The initializer is false, which stands for this frame's constants.
  Emit(sec[kE], kOpVariable, {b + 3, b + 6, kStoragePrivate, b + 5});
  Emit(sec[kE], kOpTypePointer, {b + 7, kStorageOutput, *type_vec4});
  Emit(sec[kE], kOpVariable, {b + 7, b + 8, kStorageOutput});
  Emit(sec[kE], kOpVariable, {b + 7, b + 9, kStorageOutput});
  // A struct member in an access chain must be indexed by a constant, hence this one.
  Emit(sec[kE], kOpConstant, {*type_int, b + 10, position_member->second});

  // The new entry point: last frame first, then this frame, so every
  // ordinary output ends with this frame's values.
  const uint32_t c = next;
  std::vector<uint32_t>& f = sec[kF];
  // The wrapper reuses the old entry point's function type, and the old function stays in the
  // module as an ordinary callee.
  Emit(f, kOpFunction, {*type_void, b + 11, 0, entry_type->second});
  Emit(f, kOpLabel, {c});
  Emit(f, kOpStore, {b + 6, b + 4});
  Emit(f, kOpFunctionCall, {*type_void, c + 1, old_entry});
  Emit(f, kOpAccessChain, {b + 7, c + 3, *position_var, b + 10});
  Emit(f, kOpLoad, {*type_vec4, c + 4, c + 3});
  // Last frame's position has to be copied out before the second call, which overwrites the same
  // position variable. The pointer c + 3 is still valid afterwards and is loaded from again.
  Emit(f, kOpStore, {b + 8, c + 4});
  Emit(f, kOpStore, {b + 6, b + 5});
  Emit(f, kOpFunctionCall, {*type_void, c + 2, old_entry});
  Emit(f, kOpLoad, {*type_vec4, c + 5, c + 3});
  Emit(f, kOpStore, {b + 9, c + 5});
  Emit(f, kOpReturn, {});
  Emit(f, kOpFunctionEnd, {});

  std::vector<uint32_t> out(words, words + kHeaderWords);
  // The bound must exceed the largest id, and the wrapper's last one is c + 5.
  out[3] = c + 6;
  for (auto& s : sec) out.insert(out.end(), s.begin(), s.end());
  return out;
}

}  // namespace native_x_renderer
