// The compiled Xbox 360 shaders that the game keeps in its own data files
// (shader containers: a small header, then the Xenos microcode of one vertex
// or pixel shader). With them a pipeline list names a shader by the hash of
// its microcode instead of carrying it, and the preparation rebuilds the
// shader from the player's copy of the game. Shader files may be compressed in
// "CHNK" chunks of raw DEFLATE. Used by the tool modes only, on one thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "profile.h"

namespace native_x_renderer {

// Upper bounds of a chunked file's header fields: they bound what inflating a
// file may allocate (at most 256 MiB + 64 MiB).
constexpr uint32_t kChunkMaxUncompressed = 0x4000000;
constexpr uint32_t kChunkMaxOutputOffset = 0x10000000;
constexpr uint32_t kChunkMinHeader = 128;

// A chunk's compressed data must end before the next chunk starts: a file
// whose chunks overlap would have the same bytes inflated again and again.
// Inflates a "CHNK" file; nothing on any broken rule, a corrupt stream,
// overlapping chunks or an empty result.
std::optional<std::vector<uint8_t>> InflateChunkedFile(const std::vector<uint8_t>& file);

// Microcode one scan may hash, as a multiple of the buffer's size: real files
// hold each container once, while crafted headers that overlap could claim
// the whole buffer again at every fourth byte.
constexpr uint64_t kScanWorkPerByte = 4;
constexpr uint64_t kScanWorkBase = 1 << 20;

class GameShaders {
 public:
  struct Container {
    uint8_t type = 0;                  // 0 vertex, 1 pixel
    std::span<const uint32_t> words;   // exactly as stored (big-endian words), inside a held buffer
  };

  // Reads the profile's shader files, then its archives. True when at least
  // one container is held.
  bool Load(const std::filesystem::path& game_data_root, const Profile& profile);
  // Scans one buffer; returns the containers recognised (duplicates included).
  // A buffer with new containers is held once (copied here, or taken over),
  // and the containers point into it. The microcode hashed is bounded by
  // kScanWorkPerByte * size + kScanWorkBase; the scan stops, with a warning,
  // where it would go beyond.
  uint32_t Scan(const uint8_t* data, size_t size);
  uint32_t Scan(std::vector<uint8_t>&& buffer);
  // `count` words of that type whose XXH3-64 is `hash`, taken as the last
  // `count` words of a kept container; null when none.
  const uint32_t* Find(uint8_t type, uint32_t count, uint64_t hash);

  const std::vector<Container>& containers() const { return containers_; }

 private:
  struct Found {
    uint8_t type;
    size_t offset;  // of the microcode in the buffer
    size_t words;
  };
  // The scan itself; the new containers go to `found`.
  uint32_t ScanInto(const uint8_t* data, size_t size, std::vector<Found>& found);
  void Keep(const std::vector<uint8_t>& buffer, const std::vector<Found>& found);

  std::deque<std::vector<uint8_t>> buffers_;  // deque: held buffers never move
  std::vector<Container> containers_;
  std::unordered_set<uint64_t> keys_;
  // (type, count) -> hash of the last `count` words -> those words.
  std::map<std::pair<uint8_t, uint32_t>, std::unordered_map<uint64_t, const uint32_t*>> index_;
};

}  // namespace native_x_renderer
