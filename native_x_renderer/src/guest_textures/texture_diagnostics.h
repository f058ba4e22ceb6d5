// What a player or a modder sees of the guest textures as they load, to
// make replacements for them:
// a log line naming each distinct texture by its hash, format, size and
// levels (native_x_renderer_texture_log), and a DDS file of the base level of
// each plain 2D DXT1, DXT3, DXT5 or 8_8_8_8 texture in "texture_dump" next to
// the executable (native_x_renderer_texture_dump), so that a replacement image
// can be made for it and named by its hash.
//
// Threads: NoteLoadedTexture may run on any thread; a process-wide mutex
// guards the set of hashes seen and the writing of dumps. The other functions
// are pure.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "rex/graphics/texture_cache.h"
#include "rex/graphics/texture_util.h"

namespace native_x_renderer {

// At most this many distinct textures are logged or dumped in a process.
inline constexpr size_t kMaxNotedTextures = 100000;

// Whether a texture's base level is written as a dump: 2D, one layer, and
// k_8_8_8_8, k_DXT1, k_DXT2_3 or k_DXT4_5.
bool TextureDumpQualifies(const rex::graphics::TextureCache::TextureKey& key);
// "{:016X} {format name} {width}x{height}.dds".
std::string TextureDumpName(uint64_t hash, const rex::graphics::TextureCache::TextureKey& key);
// The whole DDS file: magic, header, the base level's blocks untiled and
// swapped by the texture's endianness (blocks past the level's data are zero).
// Empty when the texture does not qualify. `physical` is the start of guest
// physical memory.
std::vector<uint8_t> BuildTextureDump(const uint8_t* physical, const rex::graphics::TextureCache::TextureKey& key,
                                      const rex::graphics::texture_util::TextureGuestLayout& layout);

// The texture log and dump switches (native_x_renderer_texture_log and
// native_x_renderer_texture_dump) as read at the first base-level load of
// the process, kept from then on.
struct TextureDiagnosticSwitches {
  bool log = false, dump = false;
};
TextureDiagnosticSwitches DiagnosticSwitches();
// Tests: forgets the hashes noted and the switches read.
void ResetTextureDiagnosticsForTesting();

// After the base level of a texture loaded with a new hash: logs and dumps
// it as the switches say, once per hash in the process.
void NoteLoadedTexture(uint64_t hash, const uint8_t* physical, const rex::graphics::TextureCache::TextureKey& key,
                       const rex::graphics::texture_util::TextureGuestLayout& layout, bool log, bool dump);

}  // namespace native_x_renderer
