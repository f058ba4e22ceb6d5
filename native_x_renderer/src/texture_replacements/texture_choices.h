// The texture choices the game modifications make while the game runs: a
// texture hash bound to a picture file at a brightness, decoded on a worker
// of the process-wide store and turned into textures at the renderer's next
// frame (TextureReplacements::BeginFrame). A choice wins over a folder image
// of the same hash.
//
// Threads: any thread may call these; the renderer thread takes the choices.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "texture_replacements/texture_replacements.h"

namespace native_x_renderer {

// From now on the hash shows the picture (once decoded); an empty path
// withdraws the choice. Brightness: negative darkens automatically, 0 to 1
// multiplies the colour channels, above 1 leaves the picture as it is.
void SetTextureReplacement(uint64_t texture_hash, const std::filesystem::path& image, float brightness);
// Has a picture decoded and kept so that a later choice of it shows at once.
void PreloadTextureReplacement(const std::filesystem::path& image, float brightness);

namespace texture_choices {
// One choice as the renderer thread takes it.
struct Snapshot {
  uint64_t hash = 0;
  std::filesystem::path path;
  float brightness = 1.0f;
  std::shared_ptr<const TextureReplacements::Decoded> decoded;  // null until decoded
};
// The version (one more after every choice and every decode).
uint64_t Version();
// The choices in hash order with their newest decoded pictures; the version
// they belong to.
uint64_t Take(std::vector<Snapshot>& out);

// Tests: waits until the worker has nothing queued or in hand; the decoded
// pictures kept (oldest first); forgets every choice, queued request and
// kept picture.
void WaitUntilIdleForTesting();
std::vector<std::pair<std::filesystem::path, float>> CachedForTesting();
void ResetForTesting();
}  // namespace texture_choices

}  // namespace native_x_renderer
