// The pipeline storage file "<TITLE>.pipelines": every guest shader, shader
// translation and draw pipeline a run met, appended once each so that the next
// run and the pipeline tools can create them ahead. Layout (little-endian):
// a 16-byte header "XNPS", version 2, key size 96 (u64), then tagged records
// back to back: 'S' shader, 'T' translation, 'P' pipeline. A file whose header
// is stale is replaced whole; a broken tail is cut at the last whole record.
//
// One thread uses a PipelineStorage (the renderer thread, or the preparation
// tool's thread); nothing is written while drawing: records gather in memory
// and reach the disk at Flush, in one append.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "pipelines/pipeline_key.h"

namespace native_x_renderer {

// The 128-byte record of a draw pipeline, in the storage and in pipeline lists.
struct StoredPipeline {
  uint64_t vertex_hash = 0;
  uint64_t vertex_modification = 0;
  uint64_t pixel_hash = 0;  // 0: no pixel shader
  uint64_t pixel_modification = 0;
  PipelineKey key;  // its two shader handles zero when stored

  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(this); }
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this); }
};
static_assert(sizeof(StoredPipeline) == 128);
static_assert(offsetof(StoredPipeline, key) == 32);

struct StoredShader {
  uint8_t type = 0;  // 0 vertex, 1 pixel
  uint64_t hash = 0;
  std::vector<uint32_t> words;  // as the shader cache holds them (guest byte order)
};

struct StoredTranslation {
  uint8_t type = 0;
  uint64_t hash = 0;
  uint64_t modification = 0;
  bool operator==(const StoredTranslation&) const = default;
};

constexpr char kPipelineStorageMagic[4] = {'X', 'N', 'P', 'S'};
constexpr uint32_t kPipelineStorageVersion = 2;
constexpr size_t kPipelineStorageHeaderSize = 16;

// The records a pipeline list shares with the storage: 'T' a translation (the
// type byte, hash and modification as u64) and 'P' a pipeline (its 128
// bytes), each after its tag byte. The one writer and reader of both.
constexpr size_t kTranslationRecordSize = 18;
constexpr size_t kPipelineRecordSize = 1 + sizeof(StoredPipeline);
void AppendTranslationRecord(std::vector<uint8_t>& out, const StoredTranslation& translation);
void AppendPipelineRecord(std::vector<uint8_t>& out, const StoredPipeline& pipeline);

enum class SharedRecord {
  kRead,   // read and appended to its list (when given); `size` says how long it was
  kCut,    // a 'T' or 'P' record the bytes end inside of
  kOther,  // another tag: the caller's own record, or damage
};
// Reads the record that starts at bytes[at] (at < bytes.size()).
SharedRecord ReadSharedRecord(std::span<const uint8_t> bytes, size_t at, size_t* size,
                              std::vector<StoredTranslation>* translations, std::vector<StoredPipeline>* pipelines);

struct StorageParse {
  bool header_valid = false;
  size_t end = kPipelineStorageHeaderSize;  // just after the last whole record
};

// Parses a storage file's bytes; whole records are appended to the lists.
StorageParse ParsePipelineStorage(const std::vector<uint8_t>& bytes, std::vector<StoredShader>* shaders,
                                  std::vector<StoredTranslation>* translations,
                                  std::vector<StoredPipeline>* pipelines);

// The largest storage, list or shader file read: far above what a game's
// shaders and pipelines fill.
inline constexpr uint64_t kMaxStoredFileBytes = uint64_t{1} << 30;

// The whole file; no bytes, and the reason in `error`, when it cannot be read
// (missing, not a regular file, larger than kMaxStoredFileBytes).
std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path, std::string* error = nullptr);

// For the tools: reads without keeping state and never writes. False when the
// file is missing or its header is not valid.
bool ReadPipelineStorage(const std::filesystem::path& path, std::vector<StoredShader>* shaders,
                         std::vector<StoredTranslation>* translations, std::vector<StoredPipeline>* pipelines);

// Record keys that make each record be written once per file.
uint64_t StorageShaderKey(uint8_t type, uint64_t hash);
uint64_t StorageTranslationKey(uint8_t type, uint64_t hash, uint64_t modification);
uint64_t StoragePipelineKey(const StoredPipeline& pipeline);  // handle bytes ignored

class PipelineStorage {
 public:
  // Reads the file (records appended to the lists) and makes it ready for
  // appending; a stale or broken file is rewritten first. True when usable.
  bool Open(const std::filesystem::path& path, std::vector<StoredShader>* shaders,
            std::vector<StoredTranslation>* translations, std::vector<StoredPipeline>* pipelines);

  void AppendShader(uint8_t type, uint64_t hash, const uint32_t* words, uint32_t count);
  void AppendTranslation(uint8_t type, uint64_t hash, uint64_t modification);
  void AppendPipeline(const StoredPipeline& pipeline);
  // Appends what was gathered since the last flush.
  void Flush();

  bool enabled() const { return enabled_; }
  size_t pending_bytes() const { return pending_.size(); }

 private:
  std::filesystem::path path_;
  bool enabled_ = false;
  std::vector<uint8_t> pending_;
  std::unordered_set<uint64_t> shader_keys_;
  std::unordered_set<uint64_t> translation_keys_;
  std::unordered_set<uint64_t> pipeline_keys_;
};

}  // namespace native_x_renderer
