/*
 * Writes and reads the pipeline list file and turns a list back into full shaders. A shader record
 * holds the hash of a base in the game's files plus patches, each a mask over a table of
 * instruction fields and one value per set bit. SerializePipelineList, ReadPipelineList and
 * ApplyPatches must agree on that table order. RebuildFromList finds each base through
 * GameShaders, so the game's files have to be loaded before it runs.
 */
#include "pipeline_list/pipeline_list.h"

#include <cstring>
#include <set>

#include "fsv/endian.h"
#include "fsv/file_write.h"
#include "fsv/xxh3.h"
#include "pipeline_list/game_shaders.h"

namespace native_x_renderer {

// Each entry is a word of the instruction, the lowest bit and the width. Bit i of a patch mask
// means entry i, so reordering the entries would change the meaning of lists already written. The
// bits left out are those in kFetchFixed of make_list.cc.
const InstructionField kVertexFetchFields[kVertexFetchFieldCount] = {
    {0, 20, 5}, {0, 25, 2}, {0, 27, 3}, {1, 0, 12}, {1, 12, 1}, {1, 13, 1}, {1, 14, 1},
    {1, 15, 1}, {1, 16, 6}, {1, 24, 6}, {1, 30, 1}, {2, 0, 8},  {2, 8, 23}, {0, 12, 6},
};

// These fields cover all 96 bits of the instruction, so any difference between two ALU
// instructions can be written as a patch.
const InstructionField kAluInstructionFields[kAluFieldCount] = {
    {0, 0, 6},  {0, 6, 1},  {0, 7, 1},  {0, 8, 6},  {0, 14, 1}, {0, 15, 1}, {0, 16, 4}, {0, 20, 4},
    {0, 24, 1}, {0, 25, 1}, {0, 26, 6}, {1, 0, 8},  {1, 8, 8},  {1, 16, 8}, {1, 24, 1}, {1, 25, 1},
    {1, 26, 1}, {1, 27, 1}, {1, 28, 1}, {1, 29, 1}, {1, 30, 1}, {1, 31, 1}, {2, 0, 8},  {2, 8, 8},
    {2, 16, 8}, {2, 24, 5}, {2, 29, 1}, {2, 30, 1}, {2, 31, 1},
};

namespace {

uint32_t Swap(uint32_t v) { return __builtin_bswap32(v); }
// A width of 32 needs its own case, because shifting a 32-bit value by 32 is undefined.
uint32_t FieldMask(uint8_t width) { return width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u); }

constexpr size_t kHeaderSize = 32;

}  // namespace

uint32_t ReadField(uint32_t stored_word, const InstructionField& field) {
  return (Swap(stored_word) >> field.bit) & FieldMask(field.width);
}

// Changes one field and leaves the other bits of the word alone. Bits of the value beyond the
// width are dropped: writing 33 to a field 5 bits wide stores 1.
uint32_t WriteField(uint32_t stored_word, const InstructionField& field, uint32_t value) {
  const uint32_t mask = FieldMask(field.width) << field.bit;
  const uint32_t v = (Swap(stored_word) & ~mask) | ((value << field.bit) & mask);
  return Swap(v);
}

// Takes the values in table order, one for each mask bit whose word lies inside the microcode, and
// stops early when they run out. The patches change the words in place, so callers pass a copy of
// the base.
void ApplyPatches(std::vector<uint32_t>& words, const std::vector<ShaderPatch>& patches) {
  for (const ShaderPatch& patch : patches) {
    const InstructionField* table = patch.kind == 1 ? kAluInstructionFields : kVertexFetchFields;
    const uint32_t fields = patch.kind == 1 ? kAluFieldCount : kVertexFetchFieldCount;
    size_t next = 0;
    for (uint32_t i = 0; i < fields && next < patch.values.size(); ++i) {
      if (!(patch.mask & (1u << i))) continue;
      const uint64_t word = uint64_t{3} * patch.instruction + table[i].word;
      if (word >= words.size()) continue;  // outside the microcode: no value used
      words[word] = WriteField(words[word], table[i], patch.values[next++]);
    }
  }
}

std::vector<uint8_t> SerializePipelineList(const PipelineList& list) {
  std::vector<uint8_t> out;
  fsv::AppendBytes(out, "XNPL", 4);
  fsv::AppendLE<uint32_t>(out, 2);
  fsv::AppendLE<uint32_t>(out, kPipelineStorageVersion);
  fsv::AppendLE<uint32_t>(out, sizeof(PipelineKey));
  fsv::AppendLE<uint32_t>(out, list.title_id);
  // The fields so far take 20 bytes; zeros fill the header up to the 32 at which the reader starts
  // looking for records.
  out.resize(kHeaderSize, 0);
  for (const ListShader& s : list.shaders) {
    out.push_back('S');
    out.push_back(s.type);
    fsv::AppendLE<uint32_t>(out, s.count);
    fsv::AppendLE<uint64_t>(out, s.hash);
    fsv::AppendLE<uint64_t>(out, s.base_hash);
    fsv::AppendLE<uint16_t>(out, static_cast<uint16_t>(s.patches.size()));
    for (const ShaderPatch& p : s.patches) {
      // The top bit carries the kind and the other 15 the instruction: ALU instruction 9 becomes
      // 0x8009.
      fsv::AppendLE<uint16_t>(out, static_cast<uint16_t>((p.instruction & 0x7FFF) | (p.kind == 1 ? 0x8000 : 0)));
      // Only the kind's fields carry values; other mask bits are not written,
      // so a reader never expects values for them.
      const uint32_t fields = p.kind == 1 ? kAluFieldCount : kVertexFetchFieldCount;
      const uint32_t mask = p.mask & ((1u << fields) - 1u);
      fsv::AppendLE<uint32_t>(out, mask);
      size_t next = 0;
      for (uint32_t i = 0; i < fields; ++i) {
        if (!(mask & (1u << i))) continue;
        // A value that the patch lacks is written as 0, so that the number of values always equals
        // the set mask bits the reader counts.
        fsv::AppendLE<uint32_t>(out, next < p.values.size() ? p.values[next] : 0);
        ++next;
      }
    }
  }
  for (const StoredTranslation& t : list.translations) AppendTranslationRecord(out, t);
  for (const StoredPipeline& p : list.pipelines) AppendPipelineRecord(out, p);
  return out;
}

bool WritePipelineList(const PipelineList& list, const std::filesystem::path& path) {
  return static_cast<bool>(fsv::WriteFileWhole(path, std::span<const uint8_t>(SerializePipelineList(list))));
}

// Adds the records to the list without clearing it first. A file that ends inside a record still
// returns true with the whole records before it, while an unknown record returns false and leaves
// those already read in the list. error may be null.
bool ReadPipelineList(PipelineList* list, const std::filesystem::path& path, std::string* error) {
  auto fail = [&](const char* text) {
    if (error) *error = text;
    return false;
  };
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return fail("missing");
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  const size_t n = bytes.size();
  const uint8_t* d = bytes.data();
  if (n < kHeaderSize || std::memcmp(d, "XNPL", 4) != 0) return fail("not a pipeline list");
  const uint32_t version = fsv::LoadLE<uint32_t>(d + 4);
  // The storage version and the size of PipelineKey are compared because translation and pipeline
  // records share their form with the pipeline storage.
  if ((version != 1 && version != 2) || fsv::LoadLE<uint32_t>(d + 8) != kPipelineStorageVersion ||
      fsv::LoadLE<uint32_t>(d + 12) != sizeof(PipelineKey)) {
    return fail("made for another RizoreZAzazided version");
  }
  list->title_id = fsv::LoadLE<uint32_t>(d + 16);
  size_t at = kHeaderSize;
  while (at < n) {
    size_t size = 0;
    const SharedRecord shared = ReadSharedRecord(bytes, at, &size, &list->translations, &list->pipelines);
    if (shared == SharedRecord::kRead) {
      at += size;
      continue;
    }
    if (shared == SharedRecord::kCut) break;
    const size_t left = n - at;
    if (d[at] == 'S') {
      // The fixed part is 24 bytes: tag 1, type 1, count 4, two hashes of 8 and a patch count of
      // 2.
      if (left < 24) break;
      ListShader s;
      s.type = d[at + 1];
      s.count = fsv::LoadLE<uint32_t>(d + at + 2);
      s.hash = fsv::LoadLE<uint64_t>(d + at + 6);
      s.base_hash = fsv::LoadLE<uint64_t>(d + at + 14);
      const uint16_t patches = fsv::LoadLE<uint16_t>(d + at + 22);
      size_t p_at = at + 24;
      bool cut = false;
      for (uint16_t k = 0; k < patches && !cut; ++k) {
        ShaderPatch patch;
        uint32_t fields = kVertexFetchFieldCount;
        if (version == 2) {
          if (n - p_at < 6) { cut = true; break; }
          const uint16_t head = fsv::LoadLE<uint16_t>(d + p_at);
          patch.kind = (head & 0x8000) ? 1 : 0;
          patch.instruction = head & 0x7FFF;
          patch.mask = fsv::LoadLE<uint32_t>(d + p_at + 2);
          fields = patch.kind == 1 ? kAluFieldCount : kVertexFetchFieldCount;
          p_at += 6;
        } else {
          // Version 1 patches have a 4-byte head with a 16-bit mask and no kind bit, and their
          // mask is read against the vertex fetch fields.
          if (n - p_at < 4) { cut = true; break; }
          patch.instruction = fsv::LoadLE<uint16_t>(d + p_at);
          patch.mask = fsv::LoadLE<uint16_t>(d + p_at + 2);
          p_at += 4;
        }
        // Mask bits above the kind's fields have no values in the file. A mask of 0b1011 is
        // followed by 3 values, or 12 bytes.
        const uint32_t values = static_cast<uint32_t>(__builtin_popcount(patch.mask & ((1u << fields) - 1u)));
        if (n - p_at < size_t{values} * 4) { cut = true; break; }
        for (uint32_t v = 0; v < values; ++v) patch.values.push_back(fsv::LoadLE<uint32_t>(d + p_at + 4 * v));
        p_at += size_t{values} * 4;
        s.patches.push_back(std::move(patch));
      }
      if (cut) break;  // the file ends inside this shader: it is dropped
      list->shaders.push_back(std::move(s));
      at = p_at;
    } else {
      return fail("damaged");
    }
  }
  return true;
}

// Shaders come first, since a translation or pipeline is passed on only when its shaders were
// rebuilt. Results are appended to the output vectors.
void RebuildFromList(const PipelineList& list, GameShaders& game, std::vector<StoredShader>* shaders,
                     std::vector<StoredTranslation>* translations, std::vector<StoredPipeline>* pipelines,
                     RebuildStatistics* statistics) {
  std::set<std::pair<uint8_t, uint64_t>> rebuilt;
  for (const ListShader& s : list.shaders) {
    const uint32_t* base = game.Find(s.type, s.count, s.base_hash);
    if (!base) {
      ++statistics->not_found;
      continue;
    }
    // The base points into a buffer that GameShaders holds and other shaders may use, so the
    // patches go to a copy.
    std::vector<uint32_t> words(base, base + s.count);
    ApplyPatches(words, s.patches);
    // This catches patches that do not lead to the listed shader; it is counted apart from a base
    // that was not found.
    if (fsv::Xxh3(words.data(), words.size() * 4) != s.hash) {
      ++statistics->another_hash;
      continue;
    }
    rebuilt.insert({s.type, s.hash});
    ++statistics->shaders_rebuilt;
    shaders->push_back({s.type, s.hash, std::move(words)});
  }
  for (const StoredTranslation& t : list.translations) {
    if (!rebuilt.count({t.type, t.hash})) continue;
    translations->push_back(t);
    ++statistics->translations_kept;
  }
  for (const StoredPipeline& p : list.pipelines) {
    if (!rebuilt.count({uint8_t{0}, p.vertex_hash})) continue;
    if (p.pixel_hash != 0 && !rebuilt.count({uint8_t{1}, p.pixel_hash})) continue;
    pipelines->push_back(p);
    ++statistics->pipelines_kept;
  }
}

}  // namespace native_x_renderer
