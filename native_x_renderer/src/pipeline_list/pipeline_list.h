// The pipeline list "<TITLE>.pipelines.list" beside the executable: the
// shaders, translations and pipelines the game is known to need, with shaders
// named by hashes and rebuilt at preparation time from the player's game
// files plus small patches of vertex-fetch and exporting ALU instructions.
// Layout (little-endian): a 32-byte header "XNPL", version, record layout 2,
// key size 96, title, 12 zero bytes; then 'S', 'T' and 'P' records.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/pipeline_storage.h"

namespace native_x_renderer {

class GameShaders;

struct ShaderPatch {
  uint8_t kind = 0;  // 0 a vertex fetch instruction, 1 an ALU instruction that exports
  uint16_t instruction = 0;  // its first word is word 3 x instruction
  uint32_t mask = 0;         // bit i: field i of the kind's table replaced
  std::vector<uint32_t> values;  // one per set bit among the kind's fields, lowest first
  bool operator==(const ShaderPatch&) const = default;
};

struct ListShader {
  uint8_t type = 0;
  uint32_t count = 0;      // microcode words
  uint64_t hash = 0;       // of the microcode as the game ran it
  uint64_t base_hash = 0;  // of the microcode in the game's files it is rebuilt from
  std::vector<ShaderPatch> patches;
};

struct PipelineList {
  uint32_t title_id = 0;
  std::vector<ListShader> shaders;
  std::vector<StoredTranslation> translations;
  std::vector<StoredPipeline> pipelines;
};

// A patchable field of an instruction: word within the instruction, first bit
// of the word's big-endian value, width.
struct InstructionField {
  uint8_t word;
  uint8_t bit;
  uint8_t width;
};
constexpr uint32_t kVertexFetchFieldCount = 14;
constexpr uint32_t kAluFieldCount = 29;
extern const InstructionField kVertexFetchFields[kVertexFetchFieldCount];
extern const InstructionField kAluInstructionFields[kAluFieldCount];

// A field's value in the big-endian word `word` (stored byte order).
uint32_t ReadField(uint32_t stored_word, const InstructionField& field);
uint32_t WriteField(uint32_t stored_word, const InstructionField& field, uint32_t value);
// Applies the patches in order to microcode in stored (big-endian) form.
void ApplyPatches(std::vector<uint32_t>& words, const std::vector<ShaderPatch>& patches);

bool WritePipelineList(const PipelineList& list, const std::filesystem::path& path);
// Error texts: "missing", "not a pipeline list",
// "made for another RizoreZAzazided version", "damaged".
bool ReadPipelineList(PipelineList* list, const std::filesystem::path& path, std::string* error);
// The file's bytes as WritePipelineList writes them.
std::vector<uint8_t> SerializePipelineList(const PipelineList& list);

struct RebuildStatistics {
  uint32_t shaders_rebuilt = 0;
  uint32_t not_found = 0;
  uint32_t another_hash = 0;
  uint32_t translations_kept = 0;
  uint32_t pipelines_kept = 0;
};

// Turns a read list into shaders, translations and pipelines ready to store;
// shaders the player's files cannot rebuild are dropped with what uses them.
void RebuildFromList(const PipelineList& list, GameShaders& game, std::vector<StoredShader>* shaders,
                     std::vector<StoredTranslation>* translations, std::vector<StoredPipeline>* pipelines,
                     RebuildStatistics* statistics);

}  // namespace native_x_renderer
