// Reading the game's own highway textures from its archives: decompressing a
// game file (chunks of raw DEFLATE or one zlib stream), joining an archive
// with its data companion, finding a texture dictionary by key and decoding
// Xbox 360 GPU textures (8, 8_8, 8_8_8_8, DXT1, DXT3, DXT5; linear or tiled)
// into RGBA pixels. GameArchiveReader does it once on a thread of its own and
// hands the pictures to the UI thread, which makes the textures. The reading
// can be cancelled, and every size it allocates is bounded.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "launcher/content/content_hooks.h"

namespace launcher {

// A decoded texture: RGBA (R first), rows from the top; empty when not found.
struct DecodedTexture {
  std::vector<uint8_t> pixels;
  int32_t width = 0;
  int32_t height = 0;
};

// One texture of the preview: the view and the part of it that is visible.
struct PreviewTexture {
  TextureHandle view = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  float u0 = 0.0f, v0 = 0.0f;  // top-left texture coordinate
  float u1 = 1.0f, v1 = 1.0f;  // bottom-right texture coordinate
};

// Upper bounds of decompression, so a crafted file cannot exhaust memory.
inline constexpr uint64_t kChunkMaxSize = 0x4000000;     // one chunk's output
inline constexpr uint64_t kChunkMaxOffset = 0x10000000;  // a chunk's place in the output
inline constexpr uint64_t kZlibMaxSize = 0x10000000;     // a whole-file zlib stream
inline constexpr uint64_t kDeflateMaxRatio = 1032;       // most output DEFLATE gives per input byte
// Upper bounds of the preview's pictures: one texture's pixels, and the bytes
// all of them may hold together (a dictionary may claim 8192 x 8192 for each).
inline constexpr uint64_t kPreviewMaxTexturePixels = 2048 * 2048;
inline constexpr uint64_t kPreviewMaxHeldBytes = 64ull << 20;

// The decompressed content of a game file held in memory: chunks of raw
// DEFLATE, or one zlib stream. Empty when the compression is damaged, breaks
// a bound, has chunks that overlap, or `cancel` was set.
std::vector<uint8_t> InflateGameFile(std::span<const uint8_t> file, const std::atomic<bool>* cancel = nullptr);
// The same of a file; empty when it cannot be read.
std::vector<uint8_t> ReadGameFile(const std::filesystem::path& path, const std::atomic<bool>* cancel = nullptr);
// A ".pak.xen" with its ".pab.xen" companion appended when there is one.
std::vector<uint8_t> ReadArchive(const std::filesystem::path& path, const std::atomic<bool>* cancel = nullptr);
// The data of the first archive entry with `key` (four bytes in file order)
// whose data lies inside the archive; empty span when none.
std::span<const uint8_t> FindArchiveFile(std::span<const uint8_t> archive, const uint8_t key[4]);
// Decodes the texture `key` of a texture dictionary; no pixels when missing,
// not decodable, larger than `max_pixels`, or when `cancel` was set.
DecodedTexture DecodeDictionaryTexture(const uint8_t* dictionary, size_t size, uint32_t key,
                                       uint64_t max_pixels = kPreviewMaxTexturePixels,
                                       const std::atomic<bool>* cancel = nullptr);

// Byte offset of block (x, y) in a tiled surface whose pitch is
// `pitch_blocks` blocks, each 2^log2_bytes bytes.
uint64_t TiledBlockOffset(uint32_t x, uint32_t y, uint32_t pitch_blocks, uint32_t log2_bytes);
// Applies a texture's endian mode (0 none, 1 swap 16-bit units, 2 swap 32-bit
// units, 3 swap the 16-bit halves of 32-bit units) to a block of `size` bytes.
void ApplyEndianMode(uint8_t* bytes, size_t size, uint32_t mode);

// The preview's textures, in the order they are decoded.
enum class PreviewRole : int {
  Surface = 0,
  Rails,
  LaneLines,
  BeatLines,
  Sustain,
  Gem0, Gem1, Gem2, Gem3, Gem4,
  Target0, Target1, Target2, Target3, Target4,
  Count
};
inline constexpr size_t kPreviewTextureCount = static_cast<size_t>(PreviewRole::Count);
// The dictionary key of each role.
extern const std::array<uint32_t, kPreviewTextureCount> kPreviewTextureKeys;
inline constexpr uint8_t kFirstDictionaryKey[4] = {0x40, 0x6D, 0x17, 0x1F};
inline constexpr uint8_t kSecondDictionaryKey[4] = {0x61, 0x86, 0xD3, 0x80};
inline constexpr const char* kFirstArchivePath = "DATA/COMPRESSED/ZONES/global.pak.xen";
inline constexpr const char* kSecondArchivePath = "DATA/COMPRESSED/PAK/OrmV_1.pak.xen";

// Reads the preview's textures once per launcher run. Start and Poll are
// called on the UI thread; the reader thread touches only its own buffers
// until it hands its results over under the mutex.
class GameArchiveReader {
 public:
  GameArchiveReader();
  GameArchiveReader(const GameArchiveReader&) = delete;
  GameArchiveReader& operator=(const GameArchiveReader&) = delete;
  // Cancels the reading, waits for the thread and frees the textures.
  ~GameArchiveReader();

  // Starts the thread once; an empty second path takes the surface from the
  // first archive too.
  void Start(const std::filesystem::path& first, const std::filesystem::path& second);
  // Makes the textures once the thread is done.
  void Poll();
  // Asks the thread to stop soon (it then finishes without success). Any thread.
  void Cancel();

  bool started() const { return started_; }
  bool textures_ready() const { return textures_ready_; }
  bool failed() const { return failed_; }
  const std::array<PreviewTexture, kPreviewTextureCount>& textures() const { return textures_; }
  // True once the thread has finished (for tests and the busy test).
  bool done() const;

 private:
  void Run(std::filesystem::path first, std::filesystem::path second);

  std::thread thread_;
  std::atomic<bool> cancel_{false};
  mutable std::mutex mutex_;
  bool started_ = false;
  bool done_ = false;  // under mutex_
  bool ok_ = false;    // under mutex_
  std::array<DecodedTexture, kPreviewTextureCount> images_;  // under mutex_
  bool textures_ready_ = false;
  bool failed_ = false;
  std::array<PreviewTexture, kPreviewTextureCount> textures_{};
};

}  // namespace launcher
