// Decoding picture files from outside (the player's photos, achievement
// icons, replacement textures) into 8-bit RGBA. The decoder is chosen by the
// file's first bytes: PNG through libpng, JPEG through libjpeg-turbo, BMP and
// TGA through stb_image; every other format is refused. The size is read from
// the header and checked against the caller's limits before anything is
// decoded, so a small file that claims a huge size never allocates it.
// No shared state: any thread may call these at once.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fsv {

enum class PictureFormat : uint8_t { kUnknown, kPng, kJpeg, kBmp, kTga };

// The format the file's first bytes announce; kUnknown for anything else.
PictureFormat DetectPictureFormat(std::span<const uint8_t> bytes);

struct PictureLimits {
  int32_t max_side = 0;    // each side must lie in 1..max_side
  int64_t max_pixels = 0;  // width * height must not exceed it
};

struct Picture {
  std::vector<uint8_t> rgba;  // 4 bytes a pixel (R first), rows top to bottom, no padding
  int32_t width = 0;
  int32_t height = 0;
};

// The largest file a picture within `limits` can need: its pixels stored
// uncompressed at 4 bytes each, and 1 MiB for headers and metadata. Readers
// of picture files read no more than this.
constexpr uint64_t PictureFileLimit(const PictureLimits& limits) {
  return static_cast<uint64_t>(limits.max_pixels) * 4 + (uint64_t{1} << 20);
}

// Reads only the header: the picture's size. False (with the reason) when the
// format is not one of the four or the header is damaged.
bool ReadPictureSize(std::span<const uint8_t> bytes, int32_t& width, int32_t& height,
                     std::string* error = nullptr);

// Decodes the first frame to RGBA8: palettes expanded, grey spread to the
// three colours, a missing alpha filled with 255, 16-bit channels cut to their
// high byte. False (with the reason) on an unknown format, a damaged file or
// a size beyond `limits`; when the header could be read, `out.width` and
// `out.height` hold the picture's own size even then, and `out.rgba` is empty.
bool DecodePicture(std::span<const uint8_t> bytes, const PictureLimits& limits, Picture& out,
                   std::string* error = nullptr);

namespace picture_detail {
// One decoder each; `out.width`/`out.height` are set from the header first.
// Each returns false with the reason in `error`.
bool DecodePng(std::span<const uint8_t> bytes, const PictureLimits& limits, bool header_only, Picture& out,
               std::string& error);
bool DecodeJpeg(std::span<const uint8_t> bytes, const PictureLimits& limits, bool header_only, Picture& out,
                std::string& error);
bool DecodeBmpOrTga(std::span<const uint8_t> bytes, const PictureLimits& limits, bool header_only, Picture& out,
                    std::string& error);
// The size test shared by the decoders: "" when it passes, else the reason.
std::string CheckPictureSize(int64_t width, int64_t height, const PictureLimits& limits);
}  // namespace picture_detail

}  // namespace fsv
