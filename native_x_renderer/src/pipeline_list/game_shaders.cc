/*
 * Collects the shader microcode held in a game's data files and finds it again by hash. Load hands
 * each shader file, inflated first when it is chunked, and each archive buffer to Scan. ScanInto
 * recognises containers and returns their offsets; Keep turns these into spans once the buffer
 * sits in buffers_, so that they outlive the caller's data. Find hashes container tails on demand
 * and caches them in index_.
 */
#include "pipeline_list/game_shaders.h"

#include <climits>
#include <cstring>

#include "fsv/endian.h"
#include "fsv/inflate.h"
#include "fsv/xxh3.h"
#include "rex/logging.h"
#include "storage/pipeline_storage.h"

namespace native_x_renderer {

std::optional<std::vector<uint8_t>> InflateChunkedFile(const std::vector<uint8_t>& file) {
  std::vector<uint8_t> output;
  const uint64_t size = file.size();
  uint64_t offset = 0;
  // offset never exceeds size here, so the subtraction cannot wrap. Trailing bytes that are too
  // short for a header or lack the magic end the loop without failing the file.
  while (size - offset >= kChunkMinHeader && std::memcmp(file.data() + offset, "CHNK", 4) == 0) {
    const uint8_t* chunk = file.data() + offset;
    const uint64_t left = size - offset;
    const uint64_t header_size = fsv::LoadBE32(chunk + 4);
    const uint64_t compressed = fsv::LoadBE32(chunk + 8);
    const uint64_t next = fsv::LoadBE32(chunk + 12);
    const uint64_t uncompressed = fsv::LoadBE32(chunk + 20);
    const uint64_t out_offset = fsv::LoadBE32(chunk + 24);
    if (header_size < kChunkMinHeader || header_size > left) return std::nullopt;
    if (compressed > left - header_size) return std::nullopt;
    if (uncompressed > kChunkMaxUncompressed || out_offset > kChunkMaxOutputOffset) return std::nullopt;
    // next counts from the start of this chunk: with a 128-byte header and 1000 compressed bytes
    // it must be 0 or at least 1128.
    if (next != 0 && next < header_size + compressed) return std::nullopt;  // overlapping chunks
    // Chunks may come in any output order: the buffer only grows, and gaps between chunks stay
    // zero. It must grow before the window below points into it, since resizing can move the data.
    if (output.size() < out_offset + uncompressed) output.resize(out_offset + uncompressed, 0);
    if (uncompressed > 0 || compressed > 0) {
      // A fixed window: a stream that would write past it fails rather than grow.
      size_t produced = 0;
      const fsv::InflateResult result = fsv::InflateIntoWindow(
          {chunk + header_size, static_cast<size_t>(compressed)}, fsv::StreamFormat::kRawDeflate,
          {output.data() + out_offset, static_cast<size_t>(uncompressed)}, produced);
      if (result != fsv::InflateResult::kOk || produced != uncompressed) return std::nullopt;
    }
    if (next == 0) break;
    offset += next;
    if (offset > size) break;
  }
  if (output.empty()) return std::nullopt;
  return output;
}

uint32_t GameShaders::ScanInto(const uint8_t* data, size_t size, std::vector<Found>& found) {
  if (size <= 11) return 0;
  const uint64_t budget = kScanWorkPerByte * size + kScanWorkBase;
  uint64_t hashed = 0;
  uint32_t matches = 0;
  // Containers are sought at every multiple of 4, even inside microcode already matched, so the
  // hashing needs its budget: a buffer of 1000 bytes allows 4 * 1000 + 1048576 = 1052576 bytes.
  for (size_t at = 0; size - at >= 12; at += 4) {
    const uint8_t* h = data + at;
    if (h[0] != 0x10 || h[1] != 0x2A || h[3] > 1) continue;
    const uint64_t code_offset = fsv::LoadBE32(h + 4);
    const uint64_t code_size = fsv::LoadBE32(h + 8);
    if (code_offset % 4 != 0 || code_offset < 12 || code_offset > 65536) continue;
    if (code_size == 0 || code_size % 4 != 0) continue;
    if (code_offset + code_size > size - at) continue;  // 64-bit sums: no wrap
    if (hashed + code_size > budget) {
      CORE_LOG_WARN(
          "[native_x_renderer] pipeline list: a buffer of {} bytes holds overlapping shader containers "
          "beyond {} bytes of microcode; its scan stops at byte {}",
          size, budget, at);
      break;
    }
    hashed += code_size;
    ++matches;
    const uint8_t type = h[3] == 1 ? 0 : 1;  // kind 1 vertex, kind 0 pixel
    // Mixing in the type keeps equal microcode apart when it is stored both as vertex and as
    // pixel. keys_ lasts across scans, so a program repeated in a later file still counts as a
    // match but is not kept again.
    const uint64_t key = fsv::Xxh3(h + code_offset, code_size) ^ type;
    if (!keys_.insert(key).second) continue;
    found.push_back({type, at + static_cast<size_t>(code_offset), static_cast<size_t>(code_size / 4)});
  }
  return matches;
}

void GameShaders::Keep(const std::vector<uint8_t>& buffer, const std::vector<Found>& found) {
  // Offsets are multiples of 4 into a heap block, so the words are aligned.
  for (const Found& f : found)
    containers_.push_back({f.type, {reinterpret_cast<const uint32_t*>(buffer.data() + f.offset), f.words}});
  // The cached tails were gathered without these containers, so Find has to build them again or it
  // would miss the new ones.
  index_.clear();
}

uint32_t GameShaders::Scan(const uint8_t* data, size_t size) {
  std::vector<Found> found;
  const uint32_t matches = ScanInto(data, size, found);
  if (!found.empty()) Keep(buffers_.emplace_back(data, data + size), found);
  return matches;
}

uint32_t GameShaders::Scan(std::vector<uint8_t>&& buffer) {
  std::vector<Found> found;
  const uint32_t matches = ScanInto(buffer.data(), buffer.size(), found);
  if (!found.empty()) Keep(buffers_.emplace_back(std::move(buffer)), found);
  return matches;
}

const uint32_t* GameShaders::Find(uint8_t type, uint32_t count, uint64_t hash) {
  // The first request for a type and length hashes the tail of every container that is long
  // enough; later ones are plain lookups. With a count of 200, a container of 300 words offers its
  // words 100 to 299.
  auto [it, inserted] = index_.try_emplace({type, count});
  if (inserted) {
    for (const Container& c : containers_) {
      if (c.type != type || c.words.size() < count) continue;
      const uint32_t* tail = c.words.data() + (c.words.size() - count);
      it->second.try_emplace(fsv::Xxh3(tail, size_t{count} * 4), tail);
    }
  }
  auto found = it->second.find(hash);
  return found == it->second.end() ? nullptr : found->second;
}

bool GameShaders::Load(const std::filesystem::path& game_data_root, const Profile& profile) {
  for (uint32_t i = 0; profile.shader_files && i < profile.shader_file_count; ++i) {
    if (!profile.shader_files[i]) continue;
    const std::filesystem::path path = game_data_root / std::filesystem::path(profile.shader_files[i]);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
      CORE_LOG_WARN("[native_x_renderer] pipeline list: the game's shader file {} is missing", path.string());
      continue;
    }
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "CHNK", 4) == 0) {
      std::optional<std::vector<uint8_t>> inflated = InflateChunkedFile(bytes);
      if (!inflated) {
        CORE_LOG_WARN("[native_x_renderer] pipeline list: {} could not be decompressed", path.string());
        continue;
      }
      bytes = std::move(*inflated);
    }
    const uint32_t found = Scan(std::move(bytes));
    CORE_LOG_INFO("[native_x_renderer] pipeline list: {} shader containers in {}", found, path.string());
  }
  if (profile.archive_reader) {
    // This program's profile hands the archives' buffers back in a list
    // rather than through a callback; each buffer is scanned the same way.
    std::vector<std::vector<uint8_t>> buffers;
    profile.archive_reader(game_data_root, &buffers);
    const size_t before = containers_.size();
    uint64_t total = 0;
    uint32_t found = 0;
    // These buffers die with this block, so the copying Scan is used and the kept spans point into
    // its copy.
    for (const std::vector<uint8_t>& buffer : buffers) {
      total += buffer.size();
      found += Scan(buffer.data(), buffer.size());
    }
    CORE_LOG_INFO(
        "[native_x_renderer] pipeline list: {} shader containers in {} buffers ({} MB) from the game's archives, {} "
        "programs not found before",
        found, buffers.size(), total >> 20, containers_.size() - before);
  }
  // Files that are absent or fail to inflate are only logged, so true means that something is
  // held, perhaps from an earlier call.
  return !containers_.empty();
}

}  // namespace native_x_renderer
