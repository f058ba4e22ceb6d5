/*
 * Keeps an append-only file of tagged binary records between runs. Open parses it into the
 * caller's lists, fills three key sets and rewrites the file when its header or tail does not
 * parse. The Append methods check those sets and gather new records in pending_, which Flush
 * writes to the end of the file. They do nothing until Open has set enabled_, which a failed Flush
 * clears again.
 */
#include "storage/pipeline_storage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "fsv/endian.h"
#include "fsv/file_write.h"
#include "fsv/xxh3.h"
#include "rex/logging.h"

namespace native_x_renderer {
namespace {

// The 4 + 4 + 8 = 16 bytes must equal kPipelineStorageHeaderSize, where the parsing of records
// starts. The stored key size makes a file with another PipelineKey size count as stale.
std::vector<uint8_t> Header() {
  std::vector<uint8_t> out;
  fsv::AppendBytes(out, kPipelineStorageMagic, 4);
  fsv::AppendLE<uint32_t>(out, kPipelineStorageVersion);
  fsv::AppendLE<uint64_t>(out, sizeof(PipelineKey));
  return out;
}

}  // namespace

void AppendTranslationRecord(std::vector<uint8_t>& out, const StoredTranslation& translation) {
  out.push_back('T');
  out.push_back(translation.type);
  fsv::AppendLE<uint64_t>(out, translation.hash);
  fsv::AppendLE<uint64_t>(out, translation.modification);
}

// The struct's memory layout is the file format, so reordering fields without changing the size
// passes the header check and needs a new kPipelineStorageVersion.
void AppendPipelineRecord(std::vector<uint8_t>& out, const StoredPipeline& pipeline) {
  out.push_back('P');
  fsv::AppendBytes(out, pipeline.bytes(), sizeof(pipeline));
}

// Sets `size` only with kRead, so the caller must not advance on another result. A null list still
// lets it step over the record.
SharedRecord ReadSharedRecord(std::span<const uint8_t> bytes, size_t at, size_t* size,
                              std::vector<StoredTranslation>* translations, std::vector<StoredPipeline>* pipelines) {
  const uint8_t* d = bytes.data() + at;
  const size_t left = bytes.size() - at;
  switch (d[0]) {
    case 'P': {
      if (left < kPipelineRecordSize) return SharedRecord::kCut;
      StoredPipeline p;
      // Copied, not cast, because a record after a one-byte tag can start at any alignment.
      std::memcpy(p.bytes(), d + 1, sizeof(p));
      if (pipelines) pipelines->push_back(p);
      *size = kPipelineRecordSize;
      return SharedRecord::kRead;
    }
    case 'T': {
      if (left < kTranslationRecordSize) return SharedRecord::kCut;
      if (translations) translations->push_back({d[1], fsv::LoadLE<uint64_t>(d + 2), fsv::LoadLE<uint64_t>(d + 10)});
      *size = kTranslationRecordSize;
      return SharedRecord::kRead;
    }
    default:
      return SharedRecord::kOther;
  }
}

// Stops at the first record that is cut or has an unknown tag, since such a tag does not tell
// where the next record starts. Whole records before it are already in the lists.
StorageParse ParsePipelineStorage(const std::vector<uint8_t>& bytes, std::vector<StoredShader>* shaders,
                                  std::vector<StoredTranslation>* translations,
                                  std::vector<StoredPipeline>* pipelines) {
  StorageParse result;
  const size_t n = bytes.size();
  const uint8_t* d = bytes.data();
  if (n < kPipelineStorageHeaderSize || std::memcmp(d, kPipelineStorageMagic, 4) != 0 ||
      fsv::LoadLE<uint32_t>(d + 4) != kPipelineStorageVersion || fsv::LoadLE<uint64_t>(d + 8) != sizeof(PipelineKey)) {
    return result;
  }
  result.header_valid = true;
  size_t at = kPipelineStorageHeaderSize;
  while (at < n) {
    size_t size = 0;
    const SharedRecord shared = ReadSharedRecord(bytes, at, &size, translations, pipelines);
    if (shared == SharedRecord::kRead) {
      at += size;
      continue;
    }
    if (shared == SharedRecord::kCut || d[at] != 'S') break;
    // 'S': type byte, word count (u32), hash (u64), the words.
    const size_t left = n - at;
    if (left < 14) break;
    const uint64_t count = fsv::LoadLE<uint32_t>(d + at + 2);
    const uint64_t record = 14 + 4 * count;  // 64-bit: a huge count cannot wrap
    // Three words make 14 + 4 * 3 = 26 bytes. Testing before the resize keeps a damaged count from
    // requesting memory the file could not fill.
    if (left < record) break;
    if (shaders) {
      StoredShader s;
      s.type = d[at + 1];
      s.hash = fsv::LoadLE<uint64_t>(d + at + 6);
      s.words.resize(count);
      if (count) std::memcpy(s.words.data(), d + at + 14, count * 4);
      shaders->push_back(std::move(s));
    }
    at += record;
  }
  result.end = at;
  return result;
}

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path, std::string* error) {
  std::vector<uint8_t> out;
  if (!fsv::ReadFileWhole(path, out, kMaxStoredFileBytes, error)) out.clear();
  return out;
}

bool ReadPipelineStorage(const std::filesystem::path& path, std::vector<StoredShader>* shaders,
                         std::vector<StoredTranslation>* translations, std::vector<StoredPipeline>* pipelines) {
  return ParsePipelineStorage(ReadFileBytes(path), shaders, translations, pipelines).header_valid;
}

// Type 0 mixes in the constant itself, type 1 twice the constant modulo 2^64, so a vertex and a
// pixel shader with equal hashes get different keys.
uint64_t StorageShaderKey(uint8_t type, uint64_t hash) {
  return ((static_cast<uint64_t>(type) + 1) * 0x9E3779B97F4A7C15ull) ^ hash;
}

uint64_t StorageTranslationKey(uint8_t type, uint64_t hash, uint64_t modification) {
  const uint64_t v[3] = {type, hash, modification};
  return fsv::Xxh3(v, sizeof(v));
}

// Zeroing the handles lets a pipeline read from the file match the same pipeline met in this run,
// whatever its handles are now.
uint64_t StoragePipelineKey(const StoredPipeline& pipeline) {
  StoredPipeline copy = pipeline;
  copy.key.vertex_shader = 0;
  copy.key.pixel_shader = 0;
  return fsv::Xxh3(copy.bytes(), sizeof(copy));
}

// Drops records still pending from an earlier Open, so Flush has to come first. The lists are
// extended before the rewrite and can therefore be filled even when this returns false.
bool PipelineStorage::Open(const std::filesystem::path& path, std::vector<StoredShader>* shaders,
                           std::vector<StoredTranslation>* translations, std::vector<StoredPipeline>* pipelines) {
  path_ = path;
  enabled_ = false;
  pending_.clear();
  shader_keys_.clear();
  translation_keys_.clear();
  pipeline_keys_.clear();
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);

  std::string unread;
  const std::vector<uint8_t> bytes = ReadFileBytes(path, &unread);
  if (bytes.empty() && !unread.empty() && unread != "not found") {
    // Not ours to replace: a file in its place that is no storage file (or
    // one too large to read) stays as it is, and nothing is stored.
    CORE_LOG_WARN("[native_x_renderer] pipeline storage {}: not read ({}); not stored", path.string(), unread);
    return false;
  }
  std::vector<StoredShader> read_shaders;
  std::vector<StoredTranslation> read_translations;
  std::vector<StoredPipeline> read_pipelines;
  const StorageParse parse = ParsePipelineStorage(bytes, &read_shaders, &read_translations, &read_pipelines);
  for (const StoredShader& s : read_shaders) shader_keys_.insert(StorageShaderKey(s.type, s.hash));
  for (const StoredTranslation& t : read_translations)
    translation_keys_.insert(StorageTranslationKey(t.type, t.hash, t.modification));
  for (const StoredPipeline& p : read_pipelines) pipeline_keys_.insert(StoragePipelineKey(p));
  if (shaders) shaders->insert(shaders->end(), read_shaders.begin(), read_shaders.end());
  if (translations) translations->insert(translations->end(), read_translations.begin(), read_translations.end());
  if (pipelines) pipelines->insert(pipelines->end(), read_pipelines.begin(), read_pipelines.end());

  // Records appended behind a broken tail would never be parsed, so the file is kept as it is only
  // when its last record ends at its last byte.
  if (parse.header_valid && parse.end == bytes.size()) {
    enabled_ = true;
    return true;
  }
  if (!bytes.empty()) {
    CORE_LOG_INFO("[native_x_renderer] pipeline storage {}: {}", path.string(),
                  parse.header_valid ? "a record cut short at the end, dropped" : "another version, started again");
  }
  // The header, then every whole record when the header was valid. Written
  // whole under a temporary name and moved over, so a crash mid-write never
  // leaves a file that is neither the old one nor the new one.
  std::vector<uint8_t> out = Header();
  // A valid header, one 'T' and one 'P' record give end = 16 + 18 + 129 = 163, and bytes from 163
  // on are dropped.
  if (parse.header_valid)
    out.insert(out.end(), bytes.begin() + kPipelineStorageHeaderSize, bytes.begin() + parse.end);
  if (!fsv::WriteFileWhole(path, std::span<const uint8_t>(out))) {
    CORE_LOG_WARN("[native_x_renderer] pipeline storage: cannot write {}", path.string());
    return false;
  }
  enabled_ = true;
  return true;
}

void PipelineStorage::AppendShader(uint8_t type, uint64_t hash, const uint32_t* words, uint32_t count) {
  if (!enabled_) return;
  // The key is kept from here on, so a repeated call adds nothing even before the next Flush.
  if (!shader_keys_.insert(StorageShaderKey(type, hash)).second) return;
  pending_.push_back('S');
  pending_.push_back(type);
  fsv::AppendLE<uint32_t>(pending_, count);
  fsv::AppendLE<uint64_t>(pending_, hash);
  fsv::AppendBytes(pending_, words, size_t{count} * 4);
}

void PipelineStorage::AppendTranslation(uint8_t type, uint64_t hash, uint64_t modification) {
  if (!enabled_) return;
  if (!translation_keys_.insert(StorageTranslationKey(type, hash, modification)).second) return;
  AppendTranslationRecord(pending_, {type, hash, modification});
}

void PipelineStorage::AppendPipeline(const StoredPipeline& pipeline) {
  if (!enabled_) return;
  StoredPipeline copy = pipeline;
  copy.key.vertex_shader = 0;
  copy.key.pixel_shader = 0;
  if (!pipeline_keys_.insert(StoragePipelineKey(copy)).second) return;
  AppendPipelineRecord(pending_, copy);
}

// Empties pending_ on failure too, so nothing is retried. A write that stops midway can leave a
// cut record, which the next Open removes.
void PipelineStorage::Flush() {
  if (pending_.empty()) return;
  // Opened without following a link: one planted under the storage's name
  // (leading to another valid storage file, say) is refused, never appended
  // through.
  bool ok = false;
  const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ok = true;
    // A short write goes on from `at` and an interrupted one is repeated; zero bytes count as
    // failure, which keeps the loop from spinning.
    for (size_t at = 0; at < pending_.size() && ok;) {
      const ssize_t n = ::write(fd, pending_.data() + at, pending_.size() - at);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) at += static_cast<size_t>(n);
    }
    // close stands first so that it runs even after a failed write.
    ok = ::close(fd) == 0 && ok;
  }
  if (!ok) {
    CORE_LOG_WARN("[native_x_renderer] pipeline storage: cannot append to {}; not stored any more", path_.string());
    enabled_ = false;
  }
  pending_.clear();
}

}  // namespace native_x_renderer
