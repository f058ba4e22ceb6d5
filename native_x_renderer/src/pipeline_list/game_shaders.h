// The compiled Xbox 360 shaders that the game keeps in its own data files
// (shader containers: a small header, then the Xenos microcode of one vertex
// or pixel shader). With them a pipeline list names a shader by the hash of
// its microcode instead of carrying it, and the preparation rebuilds the
// shader from the player's copy of the game. Shader files may be compressed in
// "CHNK" chunks of raw DEFLATE. Used by the tool modes only, on one thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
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

// Inflates a "CHNK" file; nothing on any broken rule, a corrupt stream or an
// empty result.
std::optional<std::vector<uint8_t>> InflateChunkedFile(const std::vector<uint8_t>& file);

class GameShaders {
 public:
  struct Container {
    uint8_t type = 0;             // 0 vertex, 1 pixel
    std::vector<uint32_t> words;  // exactly as stored (big-endian words)
  };

  // Reads the profile's shader files, then its archives. True when at least
  // one container is held.
  bool Load(const std::filesystem::path& game_data_root, const Profile& profile);
  // Scans one buffer; returns the containers recognised (duplicates included).
  uint32_t Scan(const uint8_t* data, size_t size);
  // `count` words of that type whose XXH3-64 is `hash`, taken as the last
  // `count` words of a kept container; null when none.
  const uint32_t* Find(uint8_t type, uint32_t count, uint64_t hash);

  const std::vector<Container>& containers() const { return containers_; }

 private:
  std::vector<Container> containers_;
  std::unordered_set<uint64_t> keys_;
  // (type, count) -> hash of the last `count` words -> those words.
  std::map<std::pair<uint8_t, uint32_t>, std::unordered_map<uint64_t, const uint32_t*>> index_;
};

}  // namespace native_x_renderer
