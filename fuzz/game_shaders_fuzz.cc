// The game's shader files: a chunked file inflated (or the bytes as they
// are), scanned for shader containers, and looked up by the hash of a tail.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fsv/xxh3.h"
#include "pipeline_list/game_shaders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  if (size >= 4 && std::memcmp(data, "CHNK", 4) == 0) {
    auto inflated = native_x_renderer::InflateChunkedFile(bytes);
    if (!inflated) return 0;
    bytes = std::move(*inflated);
  }
  native_x_renderer::GameShaders game;
  game.Scan(bytes.data(), bytes.size());
  for (const auto& c : game.containers()) {
    const uint32_t count = static_cast<uint32_t>(c.words.size() < 4 ? c.words.size() : 4);
    const uint64_t hash = fsv::Xxh3(c.words.data() + (c.words.size() - count), size_t{count} * 4);
    if (!game.Find(c.type, count, hash)) __builtin_trap();
  }
  return 0;
}
