// BMP and TGA through stb_image, which this project builds with those two
// formats only (see stb_impl.cc).
#include <stb_image.h>

#include <climits>

#include "fsv/picture.h"

namespace fsv::picture_detail {

bool DecodeBmpOrTga(std::span<const uint8_t> bytes, const PictureLimits& limits, bool header_only, Picture& out,
                    std::string& error) {
  // stb_image takes the length as an int, so a larger buffer must be turned away before the cast
  // below narrows it.
  if (bytes.size() > static_cast<size_t>(INT_MAX)) {
    error = "the file is too large";
    return false;
  }
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int length = static_cast<int>(bytes.size());
  int width = 0, height = 0, channels = 0;
  // Reads only the header, so the size limits are applied before any memory is taken for pixels.
  if (!stbi_info_from_memory(data, length, &width, &height, &channels)) {
    error = std::string("damaged picture header: ") + (stbi_failure_reason() ? stbi_failure_reason() : "unknown");
    return false;
  }
  out.width = width;
  out.height = height;
  error = CheckPictureSize(width, height, limits);
  if (!error.empty()) return false;
  if (header_only) return true;
  int decoded_width = 0, decoded_height = 0;
  // The final 4 asks for RGBA whatever the file holds. `channels` receives the file's own count,
  // so the copy below multiplies by 4 instead.
  stbi_uc* pixels = stbi_load_from_memory(data, length, &decoded_width, &decoded_height, &channels, 4);
  if (!pixels) {
    error = std::string("damaged picture: ") + (stbi_failure_reason() ? stbi_failure_reason() : "unknown");
    return false;
  }
  // The copy below is sized by the header's width and height, so a smaller decoded picture would
  // be read past its end.
  if (decoded_width != width || decoded_height != height) {
    stbi_image_free(pixels);
    error = "damaged picture: the size changed while decoding";
    return false;
  }
  out.rgba.assign(pixels, pixels + static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  stbi_image_free(pixels);
  return true;
}

}  // namespace fsv::picture_detail
