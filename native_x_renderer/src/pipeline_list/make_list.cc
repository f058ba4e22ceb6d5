/*
 * Merges stored shaders, translations and pipelines into a list of what the game's own containers
 * can rebuild. MakePipelineList reads all inputs, then settles the shaders first, because
 * translations and pipelines are kept or dropped by whether their shaders were listed. Pixel
 * shaders need an exact match through GameShaders::Find. Vertex shaders go through
 * MatchVertexShader, which learns from ScanControlFlow which instructions may differ and has
 * DiffPatch record the differences.
 */
#include "pipeline_list/make_list.h"

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_set>

#include "fsv/xxh3.h"
#include "pipeline_list/game_shaders.h"
#include "rex/logging.h"

namespace native_x_renderer {
namespace {

// Microcode words are kept big-endian, so they must be swapped before any bit of them is tested.
uint32_t Value(uint32_t stored) { return __builtin_bswap32(stored); }

void Unique(std::vector<uint32_t>* v) {
  std::sort(v->begin(), v->end());
  v->erase(std::unique(v->begin(), v->end()), v->end());
}

// Builds the patch of one instruction: every differing field, S's values.
bool DiffPatch(uint8_t kind, uint32_t instruction, const std::vector<uint32_t>& s, const uint32_t* c,
               ShaderPatch* patch) {
  const InstructionField* table = kind == 1 ? kAluInstructionFields : kVertexFetchFields;
  const uint32_t fields = kind == 1 ? kAluFieldCount : kVertexFetchFieldCount;
  patch->kind = kind;
  patch->instruction = static_cast<uint16_t>(instruction);
  patch->mask = 0;
  patch->values.clear();
  // Values are stored in table order, lowest mask bit first, which is the order in which
  // ApplyPatches takes them back.
  for (uint32_t i = 0; i < fields; ++i) {
    // An instruction has three words, so field word 2 of instruction 5 is word 17. Nothing is
    // checked against the end here; MatchVertexShader skips instructions that run past it.
    const size_t w = size_t{3} * instruction + table[i].word;
    const uint32_t sv = ReadField(s[w], table[i]);
    if (sv == ReadField(c[w], table[i])) continue;
    patch->mask |= 1u << i;
    patch->values.push_back(sv);
  }
  return patch->mask != 0;
}

// Bits of a vertex fetch that no patch can change, per word of the instruction.
constexpr uint32_t kFetchFixed[3] = {
    0x00000FFFu | (1u << 18) | (1u << 19) | (1u << 30) | (1u << 31),
    (1u << 22) | (1u << 23) | (1u << 31),
    1u << 31,
};

// The best container found for one vertex shader. beyond_layout tells that some container agreed
// outside the patchable instructions but differed in fetch bits that no patch covers; it can be
// set together with found when another container fits.
struct VertexMatch {
  bool found = false;
  bool beyond_layout = false;
  uint64_t base_hash = 0;
  std::vector<ShaderPatch> patches;
};

// Compares the shader with the equally long tail of each vertex container and keeps the match that
// needs the fewest patch values. Outside the vertex fetches and exporting ALU instructions, every
// word must be equal.
VertexMatch MatchVertexShader(GameShaders& game, const StoredShader& shader) {
  VertexMatch result;
  const std::vector<uint32_t>& s = shader.words;
  const size_t n = s.size();
  std::vector<uint32_t> fetches, alus;
  ScanControlFlow(s.data(), static_cast<uint32_t>(n), &fetches, &alus);
  size_t best_values = std::numeric_limits<size_t>::max();
  std::vector<bool> allowed(n);
  for (const GameShaders::Container& container : game.containers()) {
    if (container.type != 0 || container.words.size() < n) continue;
    const uint32_t* c = container.words.data() + (container.words.size() - n);
    std::fill(allowed.begin(), allowed.end(), false);
    for (uint32_t f : fetches)
      for (size_t k = 0; k < 3; ++k)
        if (size_t{3} * f + k < n) allowed[size_t{3} * f + k] = true;
    std::vector<uint32_t> exporting;
    for (uint32_t a : alus) {
      const size_t w = size_t{3} * a;
      if (w + 2 >= n) continue;
      // Bit 15 of the first word marks an export. Testing it in both versions lets a patch turn an
      // export on or off; an ALU instruction without it on either side has to match exactly.
      if (!((Value(s[w]) | Value(c[w])) & (1u << 15))) continue;
      allowed[w] = allowed[w + 1] = allowed[w + 2] = true;
      exporting.push_back(a);
    }
    bool same = true;
    for (size_t w = 0; w < n && same; ++w)
      if (!allowed[w] && s[w] != c[w]) same = false;
    if (!same) continue;
    std::vector<ShaderPatch> patches;
    bool fixed_differs = false;
    for (uint32_t f : fetches) {
      const size_t w = size_t{3} * f;
      if (w + 2 >= n) continue;
      // kFetchFixed holds the bits outside kVertexFetchFields. DiffPatch would not notice a
      // difference in them, so the container is turned down here.
      for (size_t k = 0; k < 3; ++k)
        if ((Value(s[w + k]) ^ Value(c[w + k])) & kFetchFixed[k]) fixed_differs = true;
      if (fixed_differs) break;
      ShaderPatch patch;
      if (DiffPatch(0, f, s, c, &patch)) patches.push_back(std::move(patch));
    }
    if (fixed_differs) {
      result.beyond_layout = true;
      continue;
    }
    for (uint32_t a : exporting) {
      ShaderPatch patch;
      if (DiffPatch(1, a, s, c, &patch)) patches.push_back(std::move(patch));
    }
    std::vector<uint32_t> rebuilt(c, c + n);
    ApplyPatches(rebuilt, patches);
    // The patches must reproduce the stored hash, the same test that RebuildFromList applies
    // later, or the container is passed over.
    if (fsv::Xxh3(rebuilt.data(), n * 4) != shader.hash) continue;
    size_t values = 0;
    for (const ShaderPatch& p : patches) values += p.values.size();
    if (values < best_values) {
      best_values = values;
      result.found = true;
      result.base_hash = fsv::Xxh3(c, n * 4);
      result.patches = std::move(patches);
      if (values == 0) break;
    }
  }
  return result;
}

}  // namespace

// Reads the control flow at the start of the microcode, where each group of three words packs two
// 48-bit instructions. Exec clauses give an address and a count, and their sequence bits tell ALU
// instructions from fetches.
void ScanControlFlow(const uint32_t* words, uint32_t count, std::vector<uint32_t>* vertex_fetches,
                     std::vector<uint32_t>* alus) {
  vertex_fetches->clear();
  alus->clear();
  const uint64_t n = count;
  uint64_t limit = n;
  for (uint64_t group = 0; group + 3 <= limit; group += 3) {
    const uint32_t w0 = Value(words[group]);
    const uint32_t w1 = Value(words[group + 1]);
    const uint32_t w2 = Value(words[group + 2]);
    // With w1 = 0xAAAABBBB and w2 = 0xCCCCDDDD, the first instruction has the high half 0xBBBB,
    // and the second has the low word 0xDDDDAAAA and the high half 0xCCCC.
    const uint32_t lows[2] = {w0, (w2 << 16) | (w1 >> 16)};
    const uint32_t highs[2] = {w1 & 0xFFFFu, w2 >> 16};
    for (int k = 0; k < 2; ++k) {
      const uint32_t opcode = (highs[k] >> 12) & 0xFu;
      if (!((opcode >= 1 && opcode <= 6) || opcode == 13 || opcode == 14)) continue;
      const uint32_t instructions = (lows[k] >> 12) & 7u;
      const uint32_t address = lows[k] & 0xFFFu;
      const uint32_t sequence = (lows[k] >> 16) & 0xFFFu;
      if (instructions == 0) continue;
      // Control flow ends where the earliest clause begins. Address 4 lowers the limit to word 12,
      // so the groups at 0, 3, 6 and 9 are read and the instructions behind them are not parsed as
      // control flow.
      limit = std::min<uint64_t>(limit, uint64_t{3} * address);
      for (uint32_t i = 0; i < instructions; ++i) {
        const uint64_t index = uint64_t{address} + i;
        if (3 * index + 2 >= n) continue;
        // Each instruction has two sequence bits, and the low one means fetch: a sequence of 4
        // makes instruction 0 ALU and instruction 1 a fetch.
        if (((sequence >> (2 * i)) & 1u) == 0) {
          alus->push_back(static_cast<uint32_t>(index));
        } else if ((Value(words[3 * index]) & 31u) == 0) {
          // Fetches with another opcode are not reported, so MatchVertexShader demands that they
          // match word for word.
          vertex_fetches->push_back(static_cast<uint32_t>(index));
        }
      }
    }
  }
  // Clauses may name an instruction twice, which would count its patch values twice when the best
  // match is chosen.
  Unique(vertex_fetches);
  Unique(alus);
}

// The first unreadable input ends the merge, leaving only the title id in the list. Most
// statistics are added to rather than reset, so counts from an earlier call carry over.
bool MakePipelineList(GameShaders& game, uint32_t title_id, const std::vector<std::filesystem::path>& inputs,
                      PipelineList* list, MakeListStatistics* statistics) {
  *list = PipelineList{};
  list->title_id = title_id;
  std::vector<StoredShader> shaders;
  std::vector<StoredTranslation> translations;
  std::vector<StoredPipeline> pipelines;
  for (const std::filesystem::path& input : inputs) {
    if (!ReadPipelineStorage(input, &shaders, &translations, &pipelines)) {
      CORE_LOG_ERROR("[native_x_renderer] pipeline list: {} is missing or of another version", input.string());
      return false;
    }
    ++statistics->inputs_read;
  }

  std::set<std::pair<uint8_t, uint64_t>> seen, listed;
  for (const StoredShader& shader : shaders) {
    if (!seen.insert({shader.type, shader.hash}).second) continue;
    ++statistics->distinct_shaders;
    const uint32_t count = static_cast<uint32_t>(shader.words.size());
    // The base starts as the shader itself. That is final for a pixel shader, which carries no
    // patches; a vertex match replaces it below.
    ListShader entry{shader.type, count, shader.hash, shader.hash, {}};
    bool found = false;
    bool beyond_layout = false;
    if (shader.type == 1) {
      found = game.Find(1, count, shader.hash) != nullptr;
      if (found) ++statistics->pixel_found;
    } else {
      VertexMatch match = MatchVertexShader(game, shader);
      found = match.found;
      beyond_layout = match.beyond_layout;
      if (found) {
        ++statistics->vertex_found;
        const bool exports = std::any_of(match.patches.begin(), match.patches.end(),
                                         [](const ShaderPatch& p) { return p.kind == 1; });
        if (exports) ++statistics->vertex_with_export_patch;
        entry.base_hash = match.base_hash;
        entry.patches = std::move(match.patches);
      }
    }
    if (!found) {
      ++statistics->not_found;
      if (shader.type == 0 && beyond_layout) ++statistics->vertex_beyond_layout;
      CORE_LOG_WARN("[native_x_renderer] pipeline list: {} shader {:016X} ({} dwords) left out: {}",
                    shader.type == 1 ? "pixel" : "vertex", shader.hash, count, "not in the game's shader files");
      continue;
    }
    listed.insert({shader.type, shader.hash});
    list->shaders.push_back(std::move(entry));
  }

  std::unordered_set<uint64_t> seen_translations;
  for (const StoredTranslation& t : translations) {
    const uint64_t v[3] = {t.type, t.hash, t.modification};
    if (!seen_translations.insert(fsv::Xxh3(v, sizeof(v))).second) continue;
    if (listed.count({t.type, t.hash})) list->translations.push_back(t);
    else ++statistics->translations_left_out;
  }
  std::unordered_set<uint64_t> seen_pipelines;
  for (const StoredPipeline& p : pipelines) {
    if (!seen_pipelines.insert(fsv::Xxh3(p.bytes(), sizeof(p))).second) continue;
    // A pixel hash of 0 means that the pipeline needs no pixel shader, so its vertex shader alone
    // decides.
    const bool ok = listed.count({uint8_t{0}, p.vertex_hash}) &&
                    (p.pixel_hash == 0 || listed.count({uint8_t{1}, p.pixel_hash}));
    if (ok) list->pipelines.push_back(p);
    else ++statistics->pipelines_left_out;
  }
  statistics->translations_kept = static_cast<uint32_t>(list->translations.size());
  statistics->pipelines_kept = static_cast<uint32_t>(list->pipelines.size());
  return true;
}

}  // namespace native_x_renderer
