// Picture files: decoding a picture (PNG, JPEG, BMP or TGA) from a file
// or from memory into 8-bit RGBA, its centre square or a thumbnail scaled to
// a size, and saving RGBA pixels as a PNG file written whole. No shared
// state: any thread may call these at once.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace launcher {

struct Image {
  std::vector<uint8_t> pixels;  // RGBA, rows top to bottom, stride width * 4
  int32_t width = 0;
  int32_t height = 0;
};

// Largest picture decoded whole by DecodeImageBytes / DecodeImageFile.
inline constexpr int32_t kMaxDecodedSide = 1024;
// Largest source picture DecodeSquareImage / DecodeThumbnail read: the
// decoder holds the whole source in memory before scaling it.
inline constexpr int32_t kMaxSourceSide = 16384;
inline constexpr int64_t kMaxSourcePixels = 64ll * 1024 * 1024;

std::optional<Image> DecodeImageBytes(std::span<const uint8_t> bytes);
std::optional<Image> DecodeImageFile(const std::filesystem::path& path);
// A picture decoded as DecodeImageFile decodes it, then scaled down, keeping
// its proportions, so that neither side exceeds `max_side`.
std::optional<Image> DecodeFittedImage(const std::filesystem::path& path, int max_side);
std::optional<Image> DecodeSquareImage(const std::filesystem::path& path, int side);
// A picture scaled to exactly `width` × `height`; `picture_width` and
// `picture_height` get the file's own size whenever its header could be
// read. `too_large` (optional) tells a picture refused only for its size
// (beyond kMaxSourceSide a side or kMaxSourcePixels) from one that cannot be
// read; its size is then known too.
std::optional<Image> DecodeThumbnail(const std::filesystem::path& path, int width, int height,
                                     int* picture_width, int* picture_height, bool* too_large = nullptr);
bool SavePng(const std::filesystem::path& path, const Image& image);

}  // namespace launcher
