// Picture decoding: the size read alone, then a decode within the limits the
// launcher uses for icons.
#include <cstdint>
#include <span>

#include "fsv/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  int32_t width = 0, height = 0;
  const bool sized = fsv::ReadPictureSize(bytes, width, height);
  fsv::Picture picture;
  std::string error;
  if (fsv::DecodePicture(bytes, fsv::PictureLimits{1024, 1024 * 1024}, picture, &error)) {
    // A decoded picture always has the size its header gave and every byte.
    if (!sized || picture.width != width || picture.height != height ||
        picture.rgba.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4)
      __builtin_trap();
  }
  return 0;
}
