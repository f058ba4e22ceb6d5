/*
 * Gives resource variables in a SPIR-V module debug names, in two separate passes over its
 * instruction stream. Both walk the words after the header once, collecting set and binding
 * decorations, pointer types and variables by id, and only then match variables to names.
 * RemapSpirvBindings inserts names from a caller's list into a copy and tolerates a cut-off
 * module. NameTexturesByPlace derives names from bindings, and either rewrites the caller's vector
 * or refuses with false. Both emit their names through AppendOpName.
 */
#include "shaders/spirv_names.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "shaders/spirv_words.h"

namespace native_x_renderer {

using namespace spirv;

void AppendOpName(std::vector<uint32_t>& words, uint32_t target, const std::string& name) {
  // The count covers the opcode word, the target and the string with its zero byte: an 8-character
  // name takes 8 / 4 + 3 = 5 words, three of them text.
  words.push_back(Instruction(kOpName, uint32_t(name.size() / 4) + 3));
  words.push_back(target);
  AppendString(words, name);
}

namespace {

bool LeadingBlock(uint32_t op) {
  switch (op) {
    case kOpExtension:
    case kOpExtInstImport:
    case kOpMemoryModel:
    case kOpEntryPoint:
    case kOpExecutionMode:
    case kOpCapability:
    case kOpExecutionModeId:
      return true;
    default:
      return false;
  }
}

bool SourceDebug(uint32_t op) {
  return op == kOpString || op == kOpSourceExtension || op == kOpSource || op == kOpSourceContinued;
}

}  // namespace

std::vector<uint32_t> RemapSpirvBindings(const uint32_t* words, size_t count,
                                         const std::vector<SpirvResourceName>& names) {
  std::vector<uint32_t> out(words, words + count);
  // Without a full five-word header there is nothing to walk, so the copy goes back unchanged.
  if (count <= 4) return out;
  // The OpSource goes after the leading block; the names go after the
  // source-level debug instructions (OpString, OpSource...), ahead of the
  // module's own names, as the module layout requires.
  size_t source_at = count, names_at = count;
  bool source_found = false, names_found = false;
  bool has_source = false;
  std::unordered_map<uint32_t, uint32_t> sets, bindings, pointee;
  struct Var {
    uint32_t id, type, storage;
  };
  std::vector<Var> vars;
  size_t i = kHeaderWords;
  while (i < count) {
    const uint32_t n = WordCount(words[i]), op = Opcode(words[i]);
    // A zero length would never advance the walk, and one past the end would read outside the
    // module.
    if (n == 0 || i + n > count) break;
    if (!source_found && !LeadingBlock(op)) {
      source_at = i;
      source_found = true;
    }
    if (!names_found && !LeadingBlock(op) && !SourceDebug(op)) {
      names_at = i;
      names_found = true;
    }
    const uint32_t* in = words + i;
    if (op == kOpSource) has_source = true;
    if (op == kOpDecorate && n >= 4) {
      if (in[2] == kDecorationDescriptorSet) sets[in[1]] = in[3];
      if (in[2] == kDecorationBinding) bindings[in[1]] = in[3];
    }
    if (op == kOpTypePointer && n >= 4) pointee[in[1]] = in[3];
    // OpVariable holds its result type before its id, so in[2] is the id and in[1] the pointer
    // type, later looked up in pointee.
    if (op == kOpVariable && n >= 4) vars.push_back({in[2], in[1], in[3]});
    i += n;
  }
  // A walk that stopped at damage inserts where it got to.
  if (!source_found) source_at = i;
  if (!names_found) names_at = i;
  std::vector<uint32_t> source;
  if (!has_source) {
    source.push_back(Instruction(kOpSource, 3));
    source.push_back(0);  // Unknown
    source.push_back(0);
  }
  std::vector<uint32_t> block;
  for (const SpirvResourceName& e : names) {
    for (const Var& v : vars) {
      bool match;
      // A push-constant block is matched by storage class alone; the entry's set and binding are
      // ignored.
      if (e.kind == 1) {
        match = v.storage == kStoragePushConstant;
      } else {
        auto s = sets.find(v.id);
        auto b = bindings.find(v.id);
        // A variable lacking either decoration never matches, rather than counting as set 0 or
        // binding 0.
        match = s != sets.end() && b != bindings.end() && s->second == e.descriptor_set && b->second == e.binding;
      }
      if (!match) continue;
      AppendOpName(block, v.id, e.name);
      auto p = pointee.find(v.type);
      // The type behind the pointer gets the same name as the variable.
      if (p != pointee.end()) AppendOpName(block, p->second, e.name);
    }
  }
  // The names go in first because source_at is never after names_at: inserting at the later place
  // leaves the earlier index valid. Where both are equal, OpSource ends up ahead of the names.
  out.insert(out.begin() + ptrdiff_t(names_at), block.begin(), block.end());
  out.insert(out.begin() + ptrdiff_t(source_at), source.begin(), source.end());
  return out;
}

bool NameTexturesByPlace(std::vector<uint32_t>& words, uint32_t set, const std::string& prefix,
                         uint32_t texture_limit, uint32_t sampler_limit) {
  const size_t count = words.size();
  if (count < kHeaderWords) return false;
  // Position of the last OpName seen for each id, which is the one rewritten below.
  std::unordered_map<uint32_t, size_t> name_at;
  size_t first_name = 0;
  bool any_name = false;
  std::unordered_map<uint32_t, uint32_t> sets, bindings, pointee;
  std::unordered_map<uint32_t, bool> is_image;  // image or sampler types
  std::vector<std::pair<uint32_t, uint32_t>> vars;
  for (size_t i = kHeaderWords; i < count;) {
    const uint32_t n = WordCount(words[i]), op = Opcode(words[i]);
    if (n == 0 || i + n > count) return false;
    const uint32_t* in = words.data() + i;
    switch (op) {
      case kOpName:
        if (n >= 3) {
          name_at[in[1]] = i;
          if (!any_name) first_name = i;
          any_name = true;
        }
        break;
      case kOpDecorate:
        if (n >= 4) {
          if (in[2] == kDecorationDescriptorSet) sets[in[1]] = in[3];
          if (in[2] == kDecorationBinding) bindings[in[1]] = in[3];
        }
        break;
      case kOpTypePointer:
        if (n >= 4) pointee[in[1]] = in[3];
        break;
      case kOpTypeImage:
      case kOpTypeSampler:
        // Presence in the map marks a type as acceptable; the value tells images (true) from
        // samplers (false).
        if (n > 1) is_image[in[1]] = op == kOpTypeImage;
        break;
      case kOpVariable:
        if (n >= 4) vars.emplace_back(in[2], in[1]);
        break;
      default:
        break;
    }
    i += n;
  }
  struct Found {
    uint32_t id, binding;
    bool image;
  };
  std::vector<Found> found;
  uint32_t images = 0;
  for (const auto& [id, type] : vars) {
    auto s = sets.find(id);
    if (s == sets.end() || s->second != set) continue;
    auto b = bindings.find(id);
    auto p = pointee.find(type);
    // A variable of the set with no binding or no known pointer type is skipped; it does not make
    // the pass fail.
    if (b == bindings.end() || p == pointee.end()) continue;
    auto k = is_image.find(p->second);
    if (k == is_image.end()) return false;  // an array, a combined image-sampler, a buffer...
    found.push_back({id, b->second, k->second});
    if (k->second) ++images;
  }
  const uint32_t samplers = uint32_t(found.size()) - images;
  if (images > texture_limit || samplers > sampler_limit) return false;
  // With 3 images and 2 samplers, images must lie in bindings 0 to 2 and samplers in 3 to 4.
  for (const Found& f : found) {
    if (f.image && f.binding >= images) return false;
    if (!f.image && (f.binding < images || f.binding >= images + samplers)) return false;
  }
  // New names are inserted at the first existing OpName, so a module with none offers no place for
  // them.
  if (!any_name) return false;
  std::unordered_map<size_t, std::pair<uint32_t, std::string>> rewrite;  // position -> (target, name)
  std::vector<uint32_t> added;
  for (const Found& f : found) {
    // Samplers count from the end of the images: with 3 images, binding 4 becomes s1.
    std::string name = prefix + (f.image ? "t" + std::to_string(f.binding) : "s" + std::to_string(f.binding - images));
    auto at = name_at.find(f.id);
    if (at != name_at.end())
      rewrite[at->second] = {f.id, name};
    else
      AppendOpName(added, f.id, name);
  }
  // The header is copied as it stands, since the added names refer to existing ids and create
  // none.
  std::vector<uint32_t> out(words.begin(), words.begin() + kHeaderWords);
  out.reserve(count + added.size() + 16);
  for (size_t i = kHeaderWords; i < count;) {
    const uint32_t n = WordCount(words[i]);
    if (i == first_name) out.insert(out.end(), added.begin(), added.end());
    // Keys are positions in the input, so they still match although rewritten names change the
    // output's length.
    auto r = rewrite.find(i);
    if (r != rewrite.end())
      AppendOpName(out, r->second.first, r->second.second);
    else
      out.insert(out.end(), words.begin() + ptrdiff_t(i), words.begin() + ptrdiff_t(i + n));
    i += n;
  }
  // The caller's vector changes only here, after every check has passed.
  words = std::move(out);
  return true;
}

}  // namespace native_x_renderer
