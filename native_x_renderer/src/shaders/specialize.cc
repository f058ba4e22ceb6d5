/*
 * Walks the words of a SPIR-V module to find loads at constant offsets from a named block, then
 * rebuilds the module with some of those loads replaced by constants. One analysis pass serves two
 * steps: the first lists the dwords that can be fixed, and the second takes that sorted list with
 * one value per entry and writes the new module. Both steps need the same words, block name and
 * ranges, or the list and the values stop matching the loads. A load that cannot be followed, or
 * is not fully covered, stays as it was and still reads the block.
 */
#include "shaders/specialize.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "shaders/spirv_words.h"

namespace native_x_renderer {

using namespace spirv;

const std::vector<ByteRange>& SpecializableRanges() {
  // In dwords these are 0, 43, 44 to 51 and 52 to 67. The last three ranges touch but stay
  // separate, and RangeOf wants a load inside a single one.
  static const std::vector<ByteRange> ranges = {{0, 4}, {172, 176}, {176, 208}, {208, 272}};
  return ranges;
}

namespace {

// Only the type kinds an access chain or a load is followed through are recorded. A type missing
// from the map, such as a matrix, ends the chain that reaches it.
struct TypeInfo {
  enum Kind { kNone, kInt, kFloat, kVector, kArray, kStruct } kind = kNone;
  uint32_t width = 0;
  bool is_signed = false;
  uint32_t component = 0;  // vector component / array element
  uint32_t components = 0;
  std::vector<uint32_t> members;
};

// The whole load must fit in one range: one dword at 43 covers bytes 172 to 176 and matches, while
// two dwords there would end at 180 and match nothing. The result points into the caller's vector.
const ByteRange* RangeOf(const BlockLoad& l, const std::vector<ByteRange>& ranges) {
  const uint64_t begin = uint64_t(l.first_dword) * 4, end = uint64_t(l.first_dword + l.dword_count) * 4;
  for (const ByteRange& r : ranges)
    if (r.begin <= begin && end <= r.end) return &r;
  return nullptr;
}

}  // namespace

// A single forward pass is enough because SPIR-V places names and decorations before types, and
// types, constants and global variables before functions. What cannot be followed is left out of
// the loads instead of failing the analysis.
BlockLoadAnalysis AnalyzeBlockLoads(const uint32_t* words, size_t count, const std::string& block_name) {
  BlockLoadAnalysis out;
  if (count < kHeaderWords) return out;
  std::unordered_map<uint32_t, TypeInfo> types;
  std::unordered_map<uint32_t, uint32_t> pointee, constants, strides;
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> offsets;
  struct Access {
    uint32_t offset, type;
  };
  // Maps a pointer id to the byte offset in the block and the type it points at. It is seeded by
  // the block's variable and extended by access chains, so a chain based on another chain
  // continues from that offset.
  std::unordered_map<uint32_t, Access> access;
  uint32_t block_var = 0;
  bool block_found = false, function_found = false;
  std::vector<BlockLoad> loads;
  for (size_t i = kHeaderWords; i < count;) {
    const uint32_t n = WordCount(words[i]), op = Opcode(words[i]);
    // A zero length would never advance and a long one would read past the end, so either discards
    // everything found so far.
    if (n == 0 || i + n > count) return BlockLoadAnalysis{};
    const uint32_t* in = words + i;
    switch (op) {
      case kOpName:
        if (n >= 3 && !block_found && ReadString(words, i + 2, i + n) == block_name) {
          block_var = in[1];
          block_found = true;
        }
        break;
      case kOpTypeInt:
        if (n >= 4) {
          TypeInfo t;
          t.kind = TypeInfo::kInt;
          t.width = in[2];
          t.is_signed = in[3] != 0;
          types[in[1]] = t;
          if (in[2] == 32 && in[3] == 0 && !out.uint_type) out.uint_type = in[1];
        }
        break;
      case kOpTypeFloat:
        if (n >= 3) {
          TypeInfo t;
          t.kind = TypeInfo::kFloat;
          t.width = in[2];
          types[in[1]] = t;
        }
        break;
      case kOpTypeVector:
        if (n >= 4) {
          TypeInfo t;
          t.kind = TypeInfo::kVector;
          t.component = in[2];
          t.components = in[3];
          types[in[1]] = t;
          if (out.uint_type && in[2] == out.uint_type && in[3] < 5 && !out.uint_vectors[in[3]])
            out.uint_vectors[in[3]] = in[1];
        }
        break;
      case kOpTypeArray:
        if (n >= 4) {
          TypeInfo t;
          t.kind = TypeInfo::kArray;
          t.component = in[2];
          types[in[1]] = t;
        }
        break;
      case kOpTypeStruct:
        if (n >= 2) {
          TypeInfo t;
          t.kind = TypeInfo::kStruct;
          t.members.assign(in + 2, in + n);
          types[in[1]] = t;
        }
        break;
      case kOpTypePointer:
        if (n >= 4) pointee[in[1]] = in[3];
        break;
      case kOpConstant:
        if (n >= 4) {
          auto t = types.find(in[1]);
          // Only 32-bit integers are kept, since their value fits the one word read here. An index
          // that is not such a constant, for example one computed at run time, stops the chain.
          if (t != types.end() && t->second.kind == TypeInfo::kInt && t->second.width == 32) constants[in[2]] = in[3];
        }
        break;
      case kOpDecorate:
        if (n >= 4 && in[2] == kDecorationArrayStride) strides[in[1]] = in[3];
        break;
      case kOpMemberDecorate:
        if (n >= 5 && in[3] == kDecorationOffset) offsets[{in[1], in[2]}] = in[4];
        break;
      case kOpFunction:
        if (!function_found) {
          out.first_function = i;
          function_found = true;
        }
        break;
      case kOpVariable:
        if (n >= 4 && block_found && in[2] == block_var) {
          auto p = pointee.find(in[1]);
          if (p != pointee.end()) access[in[2]] = {0, p->second};
        }
        break;
      case kOpAccessChain:
      case kOpInBoundsAccessChain: {
        if (n < 4) break;
        auto base = access.find(in[3]);
        if (base == access.end()) break;
        uint32_t offset = base->second.offset, type = base->second.type;
        bool followed = true;
        // Example: a member at offset 176 holding an array of stride 16, indexed by 1 and then
        // component 2, gives 176 + 16 + 8 = 200, which is dword 50.
        for (uint32_t k = 4; k < n && followed; ++k) {
          auto c = constants.find(in[k]);
          auto t = types.find(type);
          if (c == constants.end() || t == types.end()) {
            followed = false;
            break;
          }
          const uint32_t index = c->second;
          switch (t->second.kind) {
            case TypeInfo::kStruct: {
              auto off = offsets.find({type, index});
              if (index >= t->second.members.size() || off == offsets.end()) {
                // The break leaves only the switch; the cleared flag is what ends the loop.
                followed = false;
                break;
              }
              offset += off->second;
              type = t->second.members[index];
              break;
            }
            case TypeInfo::kArray: {
              auto s = strides.find(type);
              if (s == strides.end()) {
                followed = false;
                break;
              }
              offset += index * s->second;
              type = t->second.component;
              break;
            }
            case TypeInfo::kVector:
              offset += index * 4;
              type = t->second.component;
              break;
            default:
              followed = false;
              break;
          }
        }
        if (followed) access[in[2]] = {offset, type};
        break;
      }
      case kOpLoad: {
        if (n < 4) break;
        auto a = access.find(in[3]);
        // Loads are described in whole dwords, so an offset that is not a multiple of 4 cannot be
        // expressed.
        if (a == access.end() || a->second.offset % 4 != 0) break;
        auto rt = types.find(in[1]);
        if (rt == types.end()) break;
        uint32_t scalar = in[1], components = 1;
        if (rt->second.kind == TypeInfo::kVector) {
          scalar = rt->second.component;
          components = rt->second.components;
        }
        auto st = types.find(scalar);
        if (st == types.end() || st->second.width != 32 || components > 4 ||
            (st->second.kind != TypeInfo::kInt && st->second.kind != TypeInfo::kFloat))
          break;
        BlockLoad l;
        l.position = i;
        l.result_type = in[1];
        l.result_id = in[2];
        l.first_dword = a->second.offset / 4;
        l.dword_count = components;
        l.converts = st->second.kind == TypeInfo::kFloat || st->second.is_signed;
        loads.push_back(l);
        break;
      }
      default:
        break;
    }
    i += n;
  }
  out.ok = function_found && block_found;
  if (out.ok) out.loads = std::move(loads);
  return out;
}

// Overlapping loads name the same dword more than once, hence the removal of duplicates. The
// sorted order matters beyond this function: SpecializeSpirv searches the list by bisection and
// uses the position found as the index into the values.
std::vector<uint32_t> FindSpecializableDwords(const uint32_t* words, size_t count, const std::string& block_name,
                                              const std::vector<ByteRange>& ranges) {
  BlockLoadAnalysis a = AnalyzeBlockLoads(words, count, block_name);
  std::vector<uint32_t> out;
  if (!a.ok) return out;
  for (const BlockLoad& l : a.loads)
    if (RangeOf(l, ranges))
      for (uint32_t d = 0; d < l.dword_count; ++d) out.push_back(l.first_dword + d);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<uint32_t> SpecializeSpirv(const uint32_t* words, size_t count, const std::string& block_name,
                                      const std::vector<ByteRange>& ranges, const std::vector<uint32_t>& dwords,
                                      const std::vector<uint32_t>& values) {
  BlockLoadAnalysis a = AnalyzeBlockLoads(words, count, block_name);
  if (!a.ok) return {};
  // Word 3 of the header is the id bound, above every id in use, so new ids are taken from there
  // upwards.
  uint32_t next = words[3];
  std::vector<uint32_t> decls;
  // An existing unsigned type is reused because SPIR-V forbids declaring the same scalar or vector
  // type twice, and a copied operand must have exactly the load's result type.
  uint32_t uint_type = a.uint_type;
  if (!uint_type) {
    uint_type = next++;
    decls.insert(decls.end(), {Instruction(kOpTypeInt, 4), uint_type, 32, 0});
  }
  uint32_t vectors[5];
  std::copy(std::begin(a.uint_vectors), std::end(a.uint_vectors), vectors);
  if (!a.uint_type) std::fill(std::begin(vectors), std::end(vectors), 0u);
  // Replacement of each OpLoad by position: (opcode, operand id).
  std::unordered_map<size_t, std::pair<uint32_t, uint32_t>> replaced;
  for (const BlockLoad& l : a.loads) {
    if (!RangeOf(l, ranges)) continue;
    std::vector<uint32_t> indices;
    bool all = true;
    // With dwords {0, 44, 45}, a two-dword load at 44 takes values 1 and 2. If one of its dwords
    // is absent or has no value, the load is kept whole, before an id or declaration is spent on
    // it.
    for (uint32_t d = 0; d < l.dword_count && all; ++d) {
      auto it = std::lower_bound(dwords.begin(), dwords.end(), l.first_dword + d);
      if (it == dwords.end() || *it != l.first_dword + d || size_t(it - dwords.begin()) >= values.size())
        all = false;
      else
        indices.push_back(uint32_t(it - dwords.begin()));
    }
    if (!all) continue;
    std::vector<uint32_t> constants;
    for (uint32_t idx : indices) {
      const uint32_t id = next++;
      decls.insert(decls.end(), {Instruction(kOpConstant, 4), uint_type, id, values[idx]});
      constants.push_back(id);
    }
    uint32_t operand = constants[0];
    if (l.dword_count > 1) {
      if (!vectors[l.dword_count]) {
        vectors[l.dword_count] = next++;
        decls.insert(decls.end(), {Instruction(kOpTypeVector, 4), vectors[l.dword_count], uint_type, l.dword_count});
      }
      operand = next++;
      decls.push_back(Instruction(kOpConstantComposite, 3 + l.dword_count));
      decls.push_back(vectors[l.dword_count]);
      decls.push_back(operand);
      decls.insert(decls.end(), constants.begin(), constants.end());
    }
    // The constants are unsigned, so a float or signed result takes their bits through a bit cast,
    // while an unsigned one is a plain copy.
    replaced[l.position] = {l.converts ? uint32_t(kOpBitcast) : uint32_t(kOpCopyObject), operand};
  }
  if (replaced.empty()) return {};
  std::vector<uint32_t> out(words, words + kHeaderWords);
  // The bound must cover the ids handed out above.
  out[3] = next;
  out.reserve(count + decls.size());
  for (size_t i = kHeaderWords; i < count;) {
    // The lengths need no second check: the analysis walked these same words and rejected zero and
    // overrunning ones.
    const uint32_t n = WordCount(words[i]);
    // The new declarations go just before the first function, after the module's own types, which
    // they may refer to, and before the code that uses them.
    if (i == a.first_function) out.insert(out.end(), decls.begin(), decls.end());
    auto r = replaced.find(i);
    if (r != replaced.end()) {
      // The load's result type and id are kept, so later uses of the value need no change.
      // Optional memory operands of the load are dropped, as both replacements are four words
      // long.
      out.insert(out.end(), {Instruction(r->second.first, 4), words[i + 1], words[i + 2], r->second.second});
    } else {
      out.insert(out.end(), words + i, words + i + n);
    }
    i += n;
  }
  return out;
}

}  // namespace native_x_renderer
