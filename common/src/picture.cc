/*
 * Recognises a picture by its leading bytes and hands it to the decoder for that format. Both
 * public calls go through Dispatch, which resets the output, runs one decoder and drops the pixels
 * when it fails. They differ in the limits they pass and in whether the decoder stops after the
 * header.
 */
#include "fsv/picture.h"

#include <cstring>

namespace fsv {
namespace {

// TGA has no magic number; its header is recognised by the fields stb's own
// test checks, so only files that decoder would accept are handed to it.
bool LooksLikeTga(std::span<const uint8_t> b) {
  // The fields read below reach b[16], inside this 18-byte header.
  if (b.size() < 18) return false;
  const uint8_t colour_map = b[1], type = b[2], map_bits = b[7], bits = b[16];
  // Low byte first: 0x80 then 0x02 gives 640.
  const uint16_t width = static_cast<uint16_t>(b[12] | (b[13] << 8));
  const uint16_t height = static_cast<uint16_t>(b[14] | (b[15] << 8));
  if (colour_map > 1) return false;
  if (colour_map == 1) {
    if (type != 1 && type != 9) return false;
    if (map_bits != 8 && map_bits != 15 && map_bits != 16 && map_bits != 24 && map_bits != 32) return false;
  } else if (type != 2 && type != 3 && type != 10 && type != 11) {
    return false;
  }
  if (width == 0 || height == 0) return false;
  if (colour_map == 1) return bits == 8 || bits == 16;
  return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

}  // namespace

PictureFormat DetectPictureFormat(std::span<const uint8_t> b) {
  static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (b.size() >= 8 && std::memcmp(b.data(), kPng, 8) == 0) return PictureFormat::kPng;
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return PictureFormat::kJpeg;
  if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M') return PictureFormat::kBmp;
  // No file matches twice: the second byte of each signature above is greater than 1, which the
  // TGA test refuses.
  if (LooksLikeTga(b)) return PictureFormat::kTga;
  return PictureFormat::kUnknown;
}

namespace picture_detail {

std::string CheckPictureSize(int64_t width, int64_t height, const PictureLimits& limits) {
  if (width < 1 || height < 1) return "the picture has no pixels";
  // The sides are tested first, so the product is formed only from two values within int32_t and
  // cannot overflow int64_t. With max_side 4096 and max_pixels 1000000, a 2000 x 1000 picture
  // passes the side tests but fails on its 2000000 pixels. Limits left at their default of 0
  // refuse every picture.
  if (width > limits.max_side || height > limits.max_side || width * height > limits.max_pixels)
    return "the picture is too large (" + std::to_string(width) + " x " + std::to_string(height) + ")";
  return {};
}

}  // namespace picture_detail

namespace {

bool Dispatch(std::span<const uint8_t> bytes, const PictureLimits& limits, bool header_only, Picture& out,
              std::string* error) {
  // Clears what an earlier call left, so a failure before the header is read reports 0 x 0. The
  // input must not point into out.rgba, which is released here.
  out = Picture{};
  std::string reason;
  bool ok = false;
  switch (DetectPictureFormat(bytes)) {
    case PictureFormat::kPng:
      ok = picture_detail::DecodePng(bytes, limits, header_only, out, reason);
      break;
    case PictureFormat::kJpeg:
      ok = picture_detail::DecodeJpeg(bytes, limits, header_only, out, reason);
      break;
    case PictureFormat::kBmp:
    case PictureFormat::kTga:
      ok = picture_detail::DecodeBmpOrTga(bytes, limits, header_only, out, reason);
      break;
    case PictureFormat::kUnknown:
      reason = bytes.empty() ? "the file is empty" : "not a PNG, JPEG, BMP or TGA picture";
      break;
  }
  if (!ok) {
    // Width and height stay, so the caller can still name the size of a refused picture.
    out.rgba.clear();
    out.rgba.shrink_to_fit();
    if (error) *error = reason;
  }
  return ok;
}

}  // namespace

bool ReadPictureSize(std::span<const uint8_t> bytes, int32_t& width, int32_t& height, std::string* error) {
  Picture header;
  // No limit applies to reading a size.
  const PictureLimits any{INT32_MAX, INT64_MAX};
  const bool ok = Dispatch(bytes, any, true, header, error);
  // Unlike DecodePicture, a failure here reports 0 x 0 even if the decoder had already set a size.
  width = ok ? header.width : 0;
  height = ok ? header.height : 0;
  return ok;
}

bool DecodePicture(std::span<const uint8_t> bytes, const PictureLimits& limits, Picture& out, std::string* error) {
  return Dispatch(bytes, limits, false, out, error);
}

}  // namespace fsv
