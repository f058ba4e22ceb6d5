/*
 * Turns compressed game archives into textures for a preview, with the slow part on a worker
 * thread. The worker reads and inflates one or two archives, finds a texture dictionary in each,
 * and decodes a fixed set of images to RGBA, checking a cancel flag along the way. It hands over
 * the images and the outcome under a mutex. The owner calls Poll until the result is there; Poll
 * then makes the textures and works out the visible part of some of them. The decoding functions
 * report failure by an empty result, so each step checks for emptiness before going on.
 */
#include "launcher/content/game_archive.h"

#include <algorithm>
#include <cstring>

#include "fsv/endian.h"
#include "fsv/file_write.h"
#include "fsv/inflate.h"
#include "fsv/utf.h"

namespace launcher {

namespace fs = std::filesystem;

// Run and Poll use one index for this table, the decoded images and textures_, so the order here
// must match PreviewRole. A key listed twice is decoded once for each slot.
const std::array<uint32_t, kPreviewTextureCount> kPreviewTextureKeys = {
    0xC72FEC05,                                                  // surface
    0x7F2DACD6,                                                  // rails
    0x2ED9AC77,                                                  // lane lines
    0xC1832175,                                                  // beat lines and strike bar
    0x7F2DACD6,                                                  // sustain trail
    0x151EE874, 0x27DD8DC4, 0x39E35D20, 0xC715D48D, 0xA5A7F110,  // gems
    0x8DA374D1, 0xE539F99E, 0xCB2DD2BE, 0x06861F88, 0x86C8DB75,  // strike targets
};

namespace {

// Linear addressing multiplies by bytes while tiled addressing shifts by log2_bytes, so the two
// must agree: 8 bytes goes with 3. A block may take at most 16 bytes, the size of the decoder's
// block buffer.
struct FormatInfo {
  uint32_t block;  // texels a side
  uint32_t bytes;  // bytes a block
  uint32_t log2_bytes;
};

bool LookupFormat(uint32_t format, FormatInfo& info) {
  switch (format) {
    case 2: info = {1, 1, 0}; return true;    // k_8
    case 6: info = {1, 4, 2}; return true;    // k_8_8_8_8
    case 10: info = {1, 2, 1}; return true;   // k_8_8
    case 18: info = {4, 8, 3}; return true;   // k_DXT1
    case 19: info = {4, 16, 4}; return true;  // k_DXT2_3
    case 20: info = {4, 16, 4}; return true;  // k_DXT4_5
    default: return false;
  }
}

struct Rgba {
  uint8_t c[4];
};

// Scales each channel to 0..255, rounding down: a red of 16 becomes 16 * 255 / 31 = 131, and 31
// becomes exactly 255.
Rgba Expand565(uint16_t v) {
  uint32_t r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
  return Rgba{{static_cast<uint8_t>(r * 255 / 31), static_cast<uint8_t>(g * 255 / 63),
               static_cast<uint8_t>(b * 255 / 31), 255}};
}

// Expects the block after ApplyEndianMode, as its fields are read little-endian. Format 18 is 8
// bytes of colour; the other two put 8 bytes of alpha first, so their colour starts at byte 8.
void DecodeDxtBlock(uint32_t format, const uint8_t* block, Rgba texels[16]) {
  const uint8_t* colour = format == 18 ? block : block + 8;
  uint16_t c0 = fsv::LoadLE<uint16_t>(colour), c1 = fsv::LoadLE<uint16_t>(colour + 2);
  uint32_t indices = fsv::LoadLE<uint32_t>(colour + 4);
  Rgba palette[4] = {Expand565(c0), Expand565(c1), {}, {}};
  // Only format 18 gives the order of c0 and c1 a meaning: c0 <= c1 selects three colours and a
  // transparent entry. The other formats have alpha of their own and take four colours whatever
  // the order.
  if (format != 18 || c0 > c1) {
    for (int ch = 0; ch < 3; ++ch) {
      palette[2].c[ch] = static_cast<uint8_t>((2 * palette[0].c[ch] + palette[1].c[ch]) / 3);
      palette[3].c[ch] = static_cast<uint8_t>((palette[0].c[ch] + 2 * palette[1].c[ch]) / 3);
    }
    palette[2].c[3] = palette[3].c[3] = 255;
  } else {
    for (int ch = 0; ch < 3; ++ch)
      palette[2].c[ch] = static_cast<uint8_t>((palette[0].c[ch] + palette[1].c[ch]) / 2);
    palette[2].c[3] = 255;
    palette[3] = Rgba{{0, 0, 0, 0}};
  }
  uint8_t alpha_table[8] = {};
  uint64_t alpha_bits = 0;
  if (format == 19) {
    alpha_bits = fsv::LoadLE<uint64_t>(block);
  } else if (format == 20) {
    uint32_t a0 = block[0], a1 = block[1];
    alpha_table[0] = static_cast<uint8_t>(a0);
    alpha_table[1] = static_cast<uint8_t>(a1);
    // The order of the end points picks the table. With a0 = 255 and a1 = 0, six values lie
    // between them, the first being 6 * 255 / 7 = 218. Otherwise four lie between, and the last
    // two entries are fixed at 0 and 255.
    if (a0 > a1) {
      for (uint32_t i = 1; i <= 6; ++i) alpha_table[i + 1] = static_cast<uint8_t>(((7 - i) * a0 + i * a1) / 7);
    } else {
      for (uint32_t i = 1; i <= 4; ++i) alpha_table[i + 1] = static_cast<uint8_t>(((5 - i) * a0 + i * a1) / 5);
      alpha_table[6] = 0;
      alpha_table[7] = 255;
    }
    // Six bytes make 48 bits: sixteen 3-bit indices, the first texel in the lowest bits.
    for (int i = 0; i < 6; ++i) alpha_bits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
  }
  for (int i = 0; i < 16; ++i) {
    Rgba t = palette[(indices >> (2 * i)) & 3];
    // Multiplying by 17 spreads 4 bits over the full range: 15 becomes 255.
    if (format == 19) t.c[3] = static_cast<uint8_t>(((alpha_bits >> (4 * i)) & 15) * 17);
    if (format == 20) t.c[3] = alpha_table[(alpha_bits >> (3 * i)) & 7];
    texels[i] = t;
  }
}

}  // namespace

// Returns the inflated bytes, or an empty vector on bad data or cancellation; a partly inflated
// file is not returned in those cases. A file without the chunk magic is taken as one zlib stream.
std::vector<uint8_t> InflateGameFile(std::span<const uint8_t> file, const std::atomic<bool>* cancel) {
  const uint64_t size = file.size();
  const uint8_t* bytes = file.data();
  // A file under 4 bytes is sent down the chunk path so that memcmp does not read past its end;
  // the loop there needs 128 bytes, so the result is empty.
  const bool chunked = size < 4 || std::memcmp(bytes, "CHNK", 4) == 0;
  std::vector<uint8_t> out;
  if (!chunked) {
    if (fsv::InflateGrowing(file, fsv::StreamFormat::kZlib, kZlibMaxSize, out, cancel) != fsv::InflateResult::kOk)
      return {};
    return out;
  }
  uint64_t s = 0;
  while (s + 128 <= size && std::memcmp(bytes + s, "CHNK", 4) == 0) {
    if (cancel && cancel->load(std::memory_order_relaxed)) return {};
    const uint8_t* h = bytes + s;
    // 64-bit sums: 32-bit fields near 2^32 must not wrap past the check.
    const uint64_t data_offset = fsv::LoadBE32(h + 4), length = fsv::LoadBE32(h + 8);
    const uint64_t next = fsv::LoadBE32(h + 12);
    const uint64_t out_size = fsv::LoadBE32(h + 20), out_offset = fsv::LoadBE32(h + 24);
    // Data offsets count from the chunk's own header, output offsets from the start of the whole
    // output. The size limits also bound the resize below.
    if (s + data_offset + length > size || out_size > kChunkMaxSize || out_offset > kChunkMaxOffset) return {};
    // The next chunk may not start inside this one's data: overlapping chunks
    // would inflate the same bytes again for every chunk.
    if (next != 0 && next < data_offset + length) return {};
    // DEFLATE cannot expand a byte into more than 1032.
    if (out_size > length * kDeflateMaxRatio) return {};
    // Chunks may arrive in any output order, so the buffer only grows and gaps are zero. A first
    // chunk of 50 bytes at output offset 100 makes 150 bytes, the first 100 of them zero.
    if (out.size() < out_offset + out_size) out.resize(out_offset + out_size, 0);
    if (out_size > 0) {
      // At most the chunk's size: a stream that holds more stops there.
      size_t produced = 0;
      const fsv::InflateResult result =
          fsv::InflateIntoWindow({bytes + s + data_offset, static_cast<size_t>(length)},
                                 fsv::StreamFormat::kRawDeflate, {out.data() + out_offset, static_cast<size_t>(out_size)},
                                 produced, cancel);
      if (result == fsv::InflateResult::kCancelled) return {};
      // An error is accepted if the window was filled, since a stream holding more than out_size
      // stops there with all the wanted bytes produced.
      if (result != fsv::InflateResult::kOk && produced != out_size) return {};
    }
    if (next == 0) break;
    // next counts from this chunk and is not zero here, so s moves forward on every turn and the
    // loop ends.
    s += next;
  }
  return out;
}

std::vector<uint8_t> ReadGameFile(const fs::path& path, const std::atomic<bool>* cancel) {
  // The console loads an archive whole into its 512 MiB of memory: no real
  // one is larger.
  constexpr uint64_t kMaxGameFileBytes = uint64_t{512} << 20;
  std::vector<uint8_t> file;
  if (!fsv::ReadFileWhole(path, file, kMaxGameFileBytes)) return {};
  return InflateGameFile(file, cancel);
}

// Appends the ".pab.xen" companion, if there is one, straight after the ".pak.xen" bytes. Entry
// offsets can then run from the first file into the second, and FindArchiveFile needs no knowledge
// of the split.
std::vector<uint8_t> ReadArchive(const fs::path& path, const std::atomic<bool>* cancel) {
  std::vector<uint8_t> bytes = ReadGameFile(path, cancel);
  const std::string name = path.filename().string();
  const std::string lower = fsv::AsciiLower(name);
  const std::string suffix = ".pak.xen";
  if (bytes.empty() || lower.size() < suffix.size() ||
      lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) != 0)
    return bytes;
  // The suffix is 8 characters long: "song.pak.xen" gives "song.pab.xen". The stem keeps its case,
  // although the suffix was matched without regard to it.
  const fs::path companion = path.parent_path() / (name.substr(0, name.size() - 8) + ".pab.xen");
  std::error_code ec;
  fs::file_status st = fs::status(companion, ec);
  if (!ec && fs::exists(st) && !fs::is_directory(st)) {
    std::vector<uint8_t> more = ReadGameFile(companion, cancel);
    bytes.insert(bytes.end(), more.begin(), more.end());
  }
  return bytes;
}

// Walks the 32-byte entries at the front of the archive. The result is a view into `archive`,
// which must outlive it.
std::span<const uint8_t> FindArchiveFile(std::span<const uint8_t> archive, const uint8_t key[4]) {
  const uint64_t size = archive.size();
  for (uint64_t e = 0; e + 32 <= size; e += 32) {
    const uint8_t* entry = archive.data() + e;
    const uint64_t offset = fsv::LoadBE32(entry + 4), length = fsv::LoadBE32(entry + 8);
    if (offset == 0 && length == 0) break;
    if (std::memcmp(entry + 16, key, 4) != 0) continue;
    // The offset counts from the entry itself: an entry at 64 with offset 4096 starts its file at
    // byte 4160. A match that runs past the end is passed over and the search goes on.
    if (e + offset + length <= size) return archive.subspan(e + offset, length);
  }
  return {};
}

// Byte offset of block (x, y) in a tiled surface, whose pitch is rounded up to whole tiles of 32
// by 32 blocks. With 8-byte blocks and y = 0, x = 1 is at 8, x = 2 at 32, x = 8 at 64, and x = 32,
// the next tile, at 8192.
uint64_t TiledBlockOffset(uint32_t x, uint32_t y, uint32_t pitch_blocks, uint32_t log2_bytes) {
  const uint64_t b = log2_bytes;
  const uint64_t tiles_across = (static_cast<uint64_t>(pitch_blocks) + 31) / 32;
  const uint64_t macro = ((x / 32) + (y / 32) * tiles_across) << (b + 7);
  const uint64_t micro = ((x % 8) + ((y & 14) * 4)) << b;
  const uint64_t offset = macro + ((micro & ~uint64_t{15}) * 2) + (micro & 15) + ((y & 1) * 16);
  return ((offset & ~uint64_t{511}) * 8) + ((offset & 448) * 4) + ((y & 16) * 128) +
         (((((y & 8) / 4) + x / 8) & 3) * 64) + (offset & 63);
}

// Swaps in place: mode 1 turns bytes 0 1 2 3 into 1 0 3 2, mode 2 into 3 2 1 0, and mode 3 into 2
// 3 0 1. Trailing bytes that do not fill a unit stay as they are.
void ApplyEndianMode(uint8_t* bytes, size_t size, uint32_t mode) {
  switch (mode) {
    case 1:
      for (size_t i = 0; i + 2 <= size; i += 2) std::swap(bytes[i], bytes[i + 1]);
      break;
    case 2:
      for (size_t i = 0; i + 4 <= size; i += 4) {
        std::swap(bytes[i], bytes[i + 3]);
        std::swap(bytes[i + 1], bytes[i + 2]);
      }
      break;
    case 3:
      for (size_t i = 0; i + 4 <= size; i += 4) {
        std::swap(bytes[i], bytes[i + 2]);
        std::swap(bytes[i + 1], bytes[i + 3]);
      }
      break;
    default:
      break;
  }
}

// Finds `key` in the dictionary and decodes its image to RGBA, four bytes a pixel, rows from the
// top without padding. Empty pixels mean that it failed or was cancelled.
DecodedTexture DecodeDictionaryTexture(const uint8_t* dictionary, size_t size, uint32_t key,
                                       uint64_t max_pixels, const std::atomic<bool>* cancel) {
  DecodedTexture out;
  static constexpr uint8_t kMagic[4] = {0xFA, 0xCE, 0xCA, 0xA7};
  if (!dictionary || size < 16 || std::memcmp(dictionary, kMagic, 4) != 0) return out;
  const uint64_t count = fsv::LoadBE16(dictionary + 6);
  const uint64_t table = fsv::LoadBE32(dictionary + 8);
  if (count == 0) return out;
  const uint8_t* entry = nullptr;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t e = table + 40 * i;
    if (e + 40 > size) continue;
    if (fsv::LoadBE32(dictionary + e + 4) == key) {
      entry = dictionary + e;
      break;
    }
  }
  if (!entry) return out;
  const uint64_t header = fsv::LoadBE32(entry + 28);
  const uint64_t data_size = fsv::LoadBE32(entry + 32);
  const uint64_t data_offset = fsv::LoadBE32(entry + 36);
  // The 52 bytes cover the four words read from header + 28. The sums are 64-bit, so large 32-bit
  // fields cannot wrap past the check.
  if (header + 52 > size || data_offset + data_size > size) return out;
  const uint8_t* fetch = dictionary + header + 28;
  const uint32_t w0 = fsv::LoadBE32(fetch), w1 = fsv::LoadBE32(fetch + 4);
  const uint32_t w2 = fsv::LoadBE32(fetch + 8), w3 = fsv::LoadBE32(fetch + 12);
  const bool tiled = (w0 >> 31) != 0;
  const uint32_t pitch_field = (w0 >> 22) & 0x1FF;
  const uint32_t format = w1 & 0x3F;
  const uint32_t endian = (w1 >> 6) & 3;
  // Sizes are stored less one: 255 means 256 texels, and 13 bits reach 8192.
  const uint32_t width = (w2 & 0x1FFF) + 1;
  const uint32_t height = ((w2 >> 13) & 0x1FFF) + 1;
  const uint32_t swizzle = (w3 >> 1) & 0xFFF;
  FormatInfo info;
  if (!LookupFormat(format, info)) return out;
  // Checked before the pixels are allocated, so a damaged header cannot ask for more than the
  // caller allows.
  if (static_cast<uint64_t>(width) * height > max_pixels) return out;

  out.width = static_cast<int32_t>(width);
  out.height = static_cast<int32_t>(height);
  out.pixels.assign(static_cast<size_t>(width) * height * 4, 0);
  // Rounds up to whole blocks: a width of 10 texels takes 3 blocks of 4, and `put` drops the two
  // columns beyond the edge.
  const uint32_t across = (width + info.block - 1) / info.block;
  const uint32_t rows = (height + info.block - 1) / info.block;
  // The pitch field counts 32 texels: 8 means 256 texels, or 64 blocks of 4. It is at least 1, so
  // a zero field does not give an empty pitch.
  const uint32_t pitch_blocks = std::max<uint32_t>(1, pitch_field * 32 / info.block);
  const uint8_t* data = dictionary + data_offset;
  // k_8 has nothing to swap; k_8_8's one 16-bit unit changes only in mode 1.
  const uint32_t mode = format == 2 ? 0 : (format == 10 ? (endian == 1 ? 1 : 0) : endian);

  auto put = [&](uint32_t px, uint32_t py, const uint8_t rgba[4]) {
    if (px >= width || py >= height) return;
    std::memcpy(&out.pixels[(static_cast<size_t>(py) * width + px) * 4], rgba, 4);
  };
  uint8_t block[16];
  for (uint32_t y = 0; y < rows; ++y) {
    if (cancel && cancel->load(std::memory_order_relaxed)) return DecodedTexture{};
    for (uint32_t x = 0; x < across; ++x) {
      const uint64_t offset = tiled ? TiledBlockOffset(x, y, pitch_blocks, info.log2_bytes)
                                    : (static_cast<uint64_t>(y) * pitch_blocks + x) * info.bytes;
      // A block outside the image's data is skipped, and its pixels keep the zeros they were
      // assigned.
      if (offset + info.bytes > data_size) continue;
      std::memcpy(block, data + offset, info.bytes);
      ApplyEndianMode(block, info.bytes, mode);
      if (info.block == 1) {
        // Channels the format lacks keep these defaults: k_8 fills red only, k_8_8 red and green,
        // both with full alpha.
        uint8_t texel[4] = {0, 0, 0, 255};
        for (uint32_t i = 0; i < info.bytes; ++i) texel[i] = block[i];
        put(x, y, texel);
      } else {
        Rgba texels[16];
        DecodeDxtBlock(format, block, texels);
        for (uint32_t i = 0; i < 16; ++i) put(4 * x + i % 4, 4 * y + i / 4, texels[i].c);
      }
    }
  }
  // 0x688 holds the selectors 0, 1, 2, 3 from the lowest bits up, which leaves every channel in
  // place. Of the other selectors, 5 gives 255 and the rest above 3 give 0.
  if (swizzle != 0x688) {
    const uint32_t sel[4] = {swizzle & 7, (swizzle >> 3) & 7, (swizzle >> 6) & 7, (swizzle >> 9) & 7};
    for (size_t p = 0; p < out.pixels.size(); p += 4) {
      uint8_t src[4];
      // The source is copied first, because the loop overwrites the same four bytes it selects
      // from.
      std::memcpy(src, &out.pixels[p], 4);
      for (int ch = 0; ch < 4; ++ch)
        out.pixels[p + ch] = sel[ch] <= 3 ? src[sel[ch]] : (sel[ch] == 5 ? 255 : 0);
    }
  }
  return out;
}

GameArchiveReader::GameArchiveReader() = default;

// The thread uses this object's members, so it must be joined before they go.
GameArchiveReader::~GameArchiveReader() {
  Cancel();
  if (thread_.joinable()) thread_.join();
  for (PreviewTexture& t : textures_) {
    ContentReleaseTexture(t.view);
    t.view = nullptr;
  }
}

// One run per reader: later calls do nothing, even after a failure or Cancel. started_ is used
// without the lock, so Start and Poll belong on one thread.
void GameArchiveReader::Start(const fs::path& first, const fs::path& second) {
  if (started_) return;
  started_ = true;
  thread_ = std::thread(&GameArchiveReader::Run, this, first, second);
}

// Relaxed order is enough, as the flag carries no data with it; results pass through the mutex.
void GameArchiveReader::Cancel() { cancel_.store(true, std::memory_order_relaxed); }

bool GameArchiveReader::done() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return done_;
}

void GameArchiveReader::Run(fs::path first, fs::path second) {
  std::array<DecodedTexture, kPreviewTextureCount> images;
  // Publishes images and outcome under one lock, so whoever sees done_ set also sees both. Each
  // way out of Run goes through here, or Poll would wait for ever.
  auto finish = [&](bool ok) {
    std::lock_guard<std::mutex> lock(mutex_);
    images_ = std::move(images);
    done_ = true;
    ok_ = ok;
  };
  const std::atomic<bool>* cancel = &cancel_;
  const std::vector<uint8_t> first_archive = ReadArchive(first, cancel);
  if (first_archive.empty()) return finish(false);
  const std::span<const uint8_t> first_dictionary = FindArchiveFile(first_archive, kFirstDictionaryKey);
  // Declared out here because second_dictionary points into it and is used until the loop ends.
  // With no second path, the surface comes from the first dictionary too.
  std::vector<uint8_t> second_archive;
  std::span<const uint8_t> second_dictionary = first_dictionary;
  if (!second.empty()) {
    second_archive = ReadArchive(second, cancel);
    if (second_archive.size() < 32) return finish(false);
    second_dictionary = FindArchiveFile(second_archive, kSecondDictionaryKey);
    if (second_dictionary.empty()) return finish(false);
  }
  if (first_dictionary.empty()) return finish(false);
  bool ok = true;
  uint64_t held = 0;  // pixel bytes of the images decoded so far
  for (size_t i = 0; i < kPreviewTextureCount; ++i) {
    if (cancel_.load(std::memory_order_relaxed)) return finish(false);
    const bool surface = i == static_cast<size_t>(PreviewRole::Surface);
    const std::span<const uint8_t> dictionary = surface ? second_dictionary : first_dictionary;
    // Bytes left, in pixels. A decode stays within this room, so held cannot pass the limit and
    // the subtraction cannot wrap.
    const uint64_t room = (kPreviewMaxHeldBytes - held) / 4;
    images[i] = DecodeDictionaryTexture(dictionary.data(), dictionary.size(), kPreviewTextureKeys[i],
                                        std::min(kPreviewMaxTexturePixels, room), cancel);
    held += images[i].pixels.size();
    if (images[i].pixels.empty()) {
      ok = false;
      continue;
    }
    // The surface is made opaque whatever alpha its texture holds.
    if (surface)
      for (size_t p = 3; p < images[i].pixels.size(); p += 4) images[i].pixels[p] = 255;
  }
  finish(ok);
}

// Cheap to call repeatedly: it returns at once until the worker is done, and again after the
// result has been taken. One failed image fails the whole set, and no texture is made.
void GameArchiveReader::Poll() {
  if (!started_ || textures_ready_ || failed_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!done_) return;
  if (!ok_) {
    failed_ = true;
    images_ = {};
    return;
  }
  for (size_t i = 0; i < kPreviewTextureCount; ++i) {
    const DecodedTexture& image = images_[i];
    if (image.pixels.empty()) continue;
    PreviewTexture& t = textures_[i];
    t.view = ContentMakeTexture(image.pixels.data(), image.width, image.height);
    t.width = t.view ? image.width : 0;
    t.height = t.view ? image.height : 0;
    t.u0 = t.v0 = 0.0f;
    t.u1 = t.v1 = 1.0f;
    // Relies on the gems and strike targets coming last in the key table; the textures before them
    // keep the full 0..1 range.
    const bool cropped = i >= static_cast<size_t>(PreviewRole::Gem0);
    if (!cropped) continue;
    // Starts with the bounds inside out, so the first visible pixel sets all four; right stays -1
    // if no alpha is above 24.
    int left = image.width, top = image.height, right = -1, bottom = -1;
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        if (image.pixels[(static_cast<size_t>(y) * image.width + x) * 4 + 3] <= 24) continue;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
    if (right < 0) continue;
    // The right edge is one past the last visible column: in a 64-wide image with columns 8 to 55
    // visible, u runs from 0.125 to 0.875.
    const float u0 = static_cast<float>(left) / image.width, u1 = static_cast<float>(right + 1) / image.width;
    if (u0 < u1) {
      t.u0 = u0;
      t.v0 = static_cast<float>(top) / image.height;
      t.u1 = u1;
      t.v1 = static_cast<float>(bottom + 1) / image.height;
    }
  }
  images_ = {};
  textures_ready_ = true;
}

}  // namespace launcher
