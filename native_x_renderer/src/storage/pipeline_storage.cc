#include "storage/pipeline_storage.h"

#include <cstring>
#include <fstream>
#include <system_error>

#include "fsv/file_write.h"
#include "fsv/xxh3.h"
#include "rex/logging.h"

namespace native_x_renderer {
namespace {

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;  // little-endian host
}
uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
void Put(std::vector<uint8_t>& out, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + size);
}
template <typename T>
void PutValue(std::vector<uint8_t>& out, T value) {
  Put(out, &value, sizeof(value));
}

std::vector<uint8_t> Header() {
  std::vector<uint8_t> out;
  Put(out, kPipelineStorageMagic, 4);
  PutValue<uint32_t>(out, kPipelineStorageVersion);
  PutValue<uint64_t>(out, sizeof(PipelineKey));
  return out;
}

}  // namespace

StorageParse ParsePipelineStorage(const std::vector<uint8_t>& bytes, std::vector<StoredShader>* shaders,
                                  std::vector<StoredTranslation>* translations,
                                  std::vector<StoredPipeline>* pipelines) {
  StorageParse result;
  const size_t n = bytes.size();
  const uint8_t* d = bytes.data();
  if (n < kPipelineStorageHeaderSize || std::memcmp(d, kPipelineStorageMagic, 4) != 0 ||
      Load32(d + 4) != kPipelineStorageVersion || Load64(d + 8) != sizeof(PipelineKey)) {
    return result;
  }
  result.header_valid = true;
  size_t at = kPipelineStorageHeaderSize;
  while (at < n) {
    const size_t left = n - at;
    const uint8_t tag = d[at];
    if (tag == 'P') {
      if (left < 129) break;
      StoredPipeline p;
      std::memcpy(p.bytes(), d + at + 1, sizeof(StoredPipeline));
      if (pipelines) pipelines->push_back(p);
      at += 129;
    } else if (tag == 'T') {
      if (left < 18) break;
      StoredTranslation t{d[at + 1], Load64(d + at + 2), Load64(d + at + 10)};
      if (translations) translations->push_back(t);
      at += 18;
    } else if (tag == 'S') {
      if (left < 14) break;
      const uint64_t count = Load32(d + at + 2);
      const uint64_t size = 14 + 4 * count;  // 64-bit: a huge count cannot wrap
      if (left < size) break;
      if (shaders) {
        StoredShader s;
        s.type = d[at + 1];
        s.hash = Load64(d + at + 6);
        s.words.resize(count);
        if (count) std::memcpy(s.words.data(), d + at + 14, count * 4);
        shaders->push_back(std::move(s));
      }
      at += size;
    } else {
      break;
    }
  }
  result.end = at;
  return result;
}

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::vector<uint8_t> out;
  if (!fsv::ReadFileWhole(path, out)) out.clear();
  return out;
}

bool ReadPipelineStorage(const std::filesystem::path& path, std::vector<StoredShader>* shaders,
                         std::vector<StoredTranslation>* translations, std::vector<StoredPipeline>* pipelines) {
  return ParsePipelineStorage(ReadFileBytes(path), shaders, translations, pipelines).header_valid;
}

uint64_t StorageShaderKey(uint8_t type, uint64_t hash) {
  return ((static_cast<uint64_t>(type) + 1) * 0x9E3779B97F4A7C15ull) ^ hash;
}

uint64_t StorageTranslationKey(uint8_t type, uint64_t hash, uint64_t modification) {
  const uint64_t v[3] = {type, hash, modification};
  return fsv::Xxh3(v, sizeof(v));
}

uint64_t StoragePipelineKey(const StoredPipeline& pipeline) {
  StoredPipeline copy = pipeline;
  copy.key.vertex_shader = 0;
  copy.key.pixel_shader = 0;
  return fsv::Xxh3(copy.bytes(), sizeof(copy));
}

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

  const std::vector<uint8_t> bytes = ReadFileBytes(path);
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
  if (!shader_keys_.insert(StorageShaderKey(type, hash)).second) return;
  pending_.push_back('S');
  pending_.push_back(type);
  PutValue<uint32_t>(pending_, count);
  PutValue<uint64_t>(pending_, hash);
  if (count) Put(pending_, words, size_t{count} * 4);
}

void PipelineStorage::AppendTranslation(uint8_t type, uint64_t hash, uint64_t modification) {
  if (!enabled_) return;
  if (!translation_keys_.insert(StorageTranslationKey(type, hash, modification)).second) return;
  pending_.push_back('T');
  pending_.push_back(type);
  PutValue<uint64_t>(pending_, hash);
  PutValue<uint64_t>(pending_, modification);
}

void PipelineStorage::AppendPipeline(const StoredPipeline& pipeline) {
  if (!enabled_) return;
  StoredPipeline copy = pipeline;
  copy.key.vertex_shader = 0;
  copy.key.pixel_shader = 0;
  if (!pipeline_keys_.insert(StoragePipelineKey(copy)).second) return;
  pending_.push_back('P');
  Put(pending_, copy.bytes(), sizeof(copy));
}

void PipelineStorage::Flush() {
  if (pending_.empty()) return;
  bool ok = false;
  {
    std::ofstream out(path_, std::ios::binary | std::ios::app);
    if (out) {
      out.write(reinterpret_cast<const char*>(pending_.data()), static_cast<std::streamsize>(pending_.size()));
      out.close();
      ok = !out.fail();
    }
  }
  if (!ok) {
    CORE_LOG_WARN("[native_x_renderer] pipeline storage: cannot append to {}; not stored any more", path_.string());
    enabled_ = false;
  }
  pending_.clear();
}

}  // namespace native_x_renderer
