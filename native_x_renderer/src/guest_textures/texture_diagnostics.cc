/*
 * Writes a log line for each distinct texture hash noted, up to kMaxNotedTextures, and a DDS image
 * of the base level where the texture qualifies. NoteLoadedTexture is the way in: it admits a hash
 * to a process-wide set once, has BuildTextureDump lay out the header and copy the guest blocks
 * into linear order, and writes the result to texture_dump beside the executable.
 * DiagnosticSwitches reads the two enabling switches once and caches them in the same shared
 * state. One mutex guards the set and the first reading of the switches.
 */
#include "guest_textures/texture_diagnostics.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_set>

#include "fsv/endian.h"
#include "fsv/file_write.h"
#include "rex/filesystem.h"
#include "rex/graphics/texture_address.h"
#include "rex/graphics/texture_info.h"
#include "rex/logging.h"
#include "texture_replacements/texture_replacements.h"

namespace native_x_renderer {

using rex::graphics::FormatInfo;
using rex::graphics::TextureCache;
using rex::graphics::texture_util::TextureGuestLayout;
namespace xenos = rex::graphics::xenos;

namespace {

// The four-character code of a block-compressed dump; 0 for 8_8_8_8.
uint32_t FourCc(xenos::TextureFormat format) {
  // Read little-endian and later stored little-endian, the letters land in the file in their
  // written order: DXT1 is 0x31545844 here.
  auto code = [](const char* c) { return fsv::LoadLE<uint32_t>(reinterpret_cast<const uint8_t*>(c)); };
  switch (format) {
    case xenos::TextureFormat::k_DXT1: return code("DXT1");
    case xenos::TextureFormat::k_DXT2_3: return code("DXT3");
    case xenos::TextureFormat::k_DXT4_5: return code("DXT5");
    default: return 0;
  }
}

// Swaps a block's bytes as the texture's endianness says.
void SwapBlock(uint8_t* block, uint32_t bytes, xenos::Endian endian) {
  // Bytes 11 22 33 44 become 22 11 44 33 for k8in16, 44 33 22 11 for k8in32 and 33 44 11 22 for
  // k16in32. Other values leave the block as it is.
  switch (endian) {
    case xenos::Endian::k8in16:
      for (uint32_t i = 0; i + 2 <= bytes; i += 2) std::swap(block[i], block[i + 1]);
      break;
    case xenos::Endian::k8in32:
      for (uint32_t i = 0; i + 4 <= bytes; i += 4) {
        std::swap(block[i], block[i + 3]);
        std::swap(block[i + 1], block[i + 2]);
      }
      break;
    case xenos::Endian::k16in32:
      for (uint32_t i = 0; i + 4 <= bytes; i += 4) {
        std::swap(block[i], block[i + 2]);
        std::swap(block[i + 1], block[i + 3]);
      }
      break;
    default: break;
  }
}

struct Noted {
  std::mutex mutex;
  std::unordered_set<uint64_t> hashes;
  std::atomic<bool> switches_read{false};
  TextureDiagnosticSwitches switches;  // written once, under the mutex, before switches_read
};

Noted& NotedTextures() {
  // Lives for the process; freed at exit.
  static Noted noted;
  return noted;
}

}  // namespace

TextureDiagnosticSwitches DiagnosticSwitches() {
  Noted& noted = NotedTextures();
  // Once this flag is seen set, the switches are read without the lock: the acquire pairs with the
  // release store below, which comes after they are written.
  if (!noted.switches_read.load(std::memory_order_acquire)) {
    std::lock_guard lock(noted.mutex);
    if (!noted.switches_read.load(std::memory_order_relaxed)) {
      noted.switches = {TextureLogEnabled(), TextureDumpEnabled()};
      noted.switches_read.store(true, std::memory_order_release);
    }
  }
  return noted.switches;
}

// Clearing the flag makes the next DiagnosticSwitches call write the switches again, so no other
// thread may be in that function meanwhile.
void ResetTextureDiagnosticsForTesting() {
  Noted& noted = NotedTextures();
  std::lock_guard lock(noted.mutex);
  noted.hashes.clear();
  noted.switches_read.store(false, std::memory_order_release);
}

bool TextureDumpQualifies(const TextureCache::TextureKey& key) {
  if (key.dimension != xenos::DataDimension::k2DOrStacked || key.depth_or_array_size != 1) return false;
  switch (key.format) {
    case xenos::TextureFormat::k_8_8_8_8:
    case xenos::TextureFormat::k_DXT1:
    case xenos::TextureFormat::k_DXT2_3:
    case xenos::TextureFormat::k_DXT4_5: return true;
    default: return false;
  }
}

std::string TextureDumpName(uint64_t hash, const TextureCache::TextureKey& key) {
  const FormatInfo* info = FormatInfo::Get(key.format);
  return fmt::format("{:016X} {} {}x{}.dds", hash, info ? info->name : "?", key.width, key.height);
}

std::vector<uint8_t> BuildTextureDump(const uint8_t* physical, const TextureCache::TextureKey& key,
                                      const TextureGuestLayout& layout) {
  if (!TextureDumpQualifies(key)) return {};
  const FormatInfo* info = FormatInfo::Get(key.format);
  const uint32_t bpb = info->bytes_per_block();
  const uint32_t bpb_log2 = bpb == 16 ? 4 : bpb == 8 ? 3 : 2;
  // Rounded up, so a partly filled edge block is kept: 30 texels in 4-wide blocks give (30 + 3) /
  // 4 = 8.
  const uint32_t across = (key.width + info->block_width - 1) / info->block_width;
  const uint32_t down = (key.height + info->block_height - 1) / info->block_height;
  const uint64_t data_bytes = uint64_t(across) * down * bpb;
  const uint32_t four_cc = FourCc(key.format);

  // Room for the magic, the 124-byte header and the blocks. Header fields not set below and blocks
  // skipped in the copy stay zero.
  std::vector<uint8_t> file(4 + 124 + data_bytes, 0);
  std::memcpy(file.data(), "DDS ", 4);
  uint8_t* header = file.data() + 4;
  auto put = [&](uint32_t offset, uint32_t value) { fsv::StoreLE<uint32_t>(header + offset, value); };
  put(0, 124);
  put(4, four_cc ? 0x81007u : 0x100Fu);
  put(8, key.height);
  put(12, key.width);
  // Compressed files give the size of the whole level here, clamped to 32 bits; the others give
  // the bytes in one row, 1024 for a width of 256.
  put(16, four_cc ? uint32_t(std::min<uint64_t>(data_bytes, 0xFFFFFFFFu)) : across * 4);
  put(24, 1);
  put(72, 32);
  if (four_cc) {
    put(76, 0x4);
    put(80, four_cc);
  } else {
    put(76, 0x41);
    put(84, 32);
    put(88, 0x000000FFu);
    put(92, 0x0000FF00u);
    put(96, 0x00FF0000u);
    put(100, 0xFF000000u);
  }
  put(104, 0x1000);

  uint8_t* data = header + 124;
  const TextureGuestLayout::Level& base = layout.base;
  const uint8_t* guest = physical + key.base_address();
  for (uint32_t y = 0; y < down; ++y) {
    for (uint32_t x = 0; x < across; ++x) {
      // Tiled2D takes the pitch in blocks, hence the division: a 1024-byte row of 8-byte blocks is
      // 128.
      const uint64_t offset = key.tiled ? rex::graphics::texture_address::Tiled2D(x, y, base.row_pitch_bytes / bpb,
                                                                                   bpb_log2)
                                        : uint64_t(y) * base.row_pitch_bytes + uint64_t(x) * bpb;
      // Keeps the read inside the level's data; a block beyond it is left as zeros.
      if (offset + bpb > base.level_data_extent_bytes) continue;
      uint8_t* block = data + (uint64_t(y) * across + x) * bpb;
      std::memcpy(block, guest + offset, bpb);
      SwapBlock(block, bpb, key.endianness);
    }
  }
  return file;
}

void NoteLoadedTexture(uint64_t hash, const uint8_t* physical, const TextureCache::TextureKey& key,
                       const TextureGuestLayout& layout, bool log, bool dump) {
  if (!log && !dump) return;
  Noted& noted = NotedTextures();
  std::lock_guard lock(noted.mutex);
  // Once the cap is reached, new textures are neither logged nor dumped, and the set stops
  // growing. The lock stays held through the file write below, so dumps run one at a time.
  if (noted.hashes.size() >= kMaxNotedTextures || !noted.hashes.insert(hash).second) return;
  if (dump && TextureDumpQualifies(key)) {
    const std::vector<uint8_t> file = BuildTextureDump(physical, key, layout);
    std::error_code ec;
    const std::filesystem::path folder = rex::filesystem::GetExecutableFolder() / "texture_dump";
    std::filesystem::create_directories(folder, ec);
    // A dump that cannot be written is left out; the load goes on.
    (void)fsv::WriteFileWhole(folder / rex::to_path(TextureDumpName(hash, key)), std::span<const uint8_t>(file));
  }
  if (log) {
    const FormatInfo* info = FormatInfo::Get(key.format);
    const std::string layers = key.depth_or_array_size > 1 ? fmt::format("x{}", key.depth_or_array_size) : "";
    const char* kind = key.dimension == xenos::DataDimension::k3D     ? ", 3D"
                       : key.dimension == xenos::DataDimension::kCube ? ", cube"
                                                                      : "";
    // A 3D texture of 64x64x32 with a mip_max_level of 6 ends its line with "64x64x32, 7 levels,
    // 3D".
    CORE_LOG_INFO("[native_x_renderer] texture {:016X}: {} {}x{}{}, {} levels{}", hash, info ? info->name : "?",
                  key.width, key.height, layers, key.mip_max_level + 1, kind);
  }
}

}  // namespace native_x_renderer
