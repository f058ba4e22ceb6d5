#include "launcher/pictures.h"

#include <fcntl.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "fsv/file_write.h"
#include "fsv/picture.h"

namespace launcher {
namespace {

// Decodes a picture when each side lies in 1..max_side and the pixel count
// stays under max_pixels; the size comes from the header first, so a small
// file claiming a huge size is refused before anything is allocated.
std::optional<fsv::Picture> DecodeChecked(std::span<const uint8_t> bytes, int max_side, int64_t max_pixels,
                                          int* w_out = nullptr, int* h_out = nullptr) {
  fsv::Picture picture;
  const bool ok = fsv::DecodePicture(bytes, fsv::PictureLimits{max_side, max_pixels}, picture);
  if (w_out && picture.width > 0) *w_out = picture.width;
  if (h_out && picture.height > 0) *h_out = picture.height;
  if (!ok) return std::nullopt;
  return picture;
}

// A picture file of at most `max_pixels` pixels; a larger file, or one that
// is not a regular file, is not read.
std::optional<std::string> ReadFile(const std::filesystem::path& path, int max_side, int64_t max_pixels) {
  std::string bytes;
  if (!fsv::ReadFileWhole(path, bytes, fsv::PictureFileLimit({max_side, max_pixels}))) return std::nullopt;
  return bytes;
}

// Whether a picture of that size lies beyond the limits.
bool BeyondLimits(int64_t width, int64_t height, int max_side, int64_t max_pixels) {
  return width > max_side || height > max_side || width * height > max_pixels;
}

// The size in the header of a picture file too big to be read whole: its
// first MiB holds the header of every format decoded here (a JPEG's size
// follows its metadata, which is smaller). Only a regular file is opened, and
// without waiting, so a named pipe in the folder cannot stop the reader.
bool HeaderSize(const std::filesystem::path& path, int32_t& width, int32_t& height) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  std::vector<uint8_t> head;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    head.resize(size_t{1} << 20);
    size_t got = 0;
    while (got < head.size()) {
      const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    head.resize(got);
  }
  ::close(fd);
  return !head.empty() && fsv::ReadPictureSize(head, width, height);
}

std::span<const uint8_t> AsBytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

bool Resize(const uint8_t* in, int iw, int ih, int in_stride, uint8_t* out, int ow, int oh, stbir_filter filter) {
  return stbir_resize_uint8_generic(in, iw, ih, in_stride, out, ow, oh, ow * 4, 4, 3, 0, STBIR_EDGE_CLAMP, filter,
                                    STBIR_COLORSPACE_LINEAR, nullptr) != 0;
}

}  // namespace

std::optional<Image> DecodeImageBytes(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  auto d = DecodeChecked(bytes, kMaxDecodedSide, static_cast<int64_t>(kMaxDecodedSide) * kMaxDecodedSide);
  if (!d) return std::nullopt;
  return Image{std::move(d->rgba), d->width, d->height};
}

std::optional<Image> DecodeImageFile(const std::filesystem::path& path) {
  const auto bytes = ReadFile(path, kMaxDecodedSide, static_cast<int64_t>(kMaxDecodedSide) * kMaxDecodedSide);
  if (!bytes) return std::nullopt;
  return DecodeImageBytes(AsBytes(*bytes));
}

std::optional<Image> DecodeFittedImage(const std::filesystem::path& path, int max_side) {
  std::optional<Image> image = DecodeImageFile(path);
  if (!image || max_side <= 0 || (image->width <= max_side && image->height <= max_side)) return image;
  const double k = double(max_side) / std::max(image->width, image->height);
  Image out;
  out.width = std::max(1, static_cast<int>(image->width * k + 0.5));
  out.height = std::max(1, static_cast<int>(image->height * k + 0.5));
  out.pixels.resize(static_cast<size_t>(out.width) * out.height * 4);
  if (!Resize(image->pixels.data(), image->width, image->height, image->width * 4, out.pixels.data(), out.width,
              out.height, STBIR_FILTER_BOX))
    return std::nullopt;
  return out;
}

std::optional<Image> DecodeSquareImage(const std::filesystem::path& path, int side) {
  if (side <= 0) return std::nullopt;
  const auto bytes = ReadFile(path, kMaxSourceSide, kMaxSourcePixels);
  if (!bytes) return std::nullopt;
  auto d = DecodeChecked(AsBytes(*bytes), kMaxSourceSide, kMaxSourcePixels);
  if (!d) return std::nullopt;
  const int m = std::min(d->width, d->height);
  const int x0 = (d->width - m) / 2, y0 = (d->height - m) / 2;
  Image out;
  out.width = out.height = side;
  out.pixels.resize(static_cast<size_t>(side) * side * 4);
  const uint8_t* start = d->rgba.data() + (static_cast<size_t>(y0) * d->width + x0) * 4;
  if (!Resize(start, m, m, d->width * 4, out.pixels.data(), side, side, STBIR_FILTER_CATMULLROM))
    return std::nullopt;
  return out;
}

std::optional<Image> DecodeThumbnail(const std::filesystem::path& path, int width, int height, int* picture_width,
                                     int* picture_height, bool* too_large) {
  if (too_large) *too_large = false;
  // A refused picture whose header names a size beyond the limits is too
  // large, not unreadable: the player learns its size and what would do.
  auto refuse = [&](int32_t w, int32_t h) -> std::optional<Image> {
    if (w <= 0 || h <= 0 || !BeyondLimits(w, h, kMaxSourceSide, kMaxSourcePixels)) return std::nullopt;
    if (picture_width) *picture_width = w;
    if (picture_height) *picture_height = h;
    if (too_large) *too_large = true;
    return std::nullopt;
  };
  const auto bytes = ReadFile(path, kMaxSourceSide, kMaxSourcePixels);
  if (!bytes) {
    int32_t w = 0, h = 0;
    if (!HeaderSize(path, w, h)) return std::nullopt;
    return refuse(w, h);
  }
  int file_w = 0, file_h = 0;
  auto d = DecodeChecked(AsBytes(*bytes), kMaxSourceSide, kMaxSourcePixels, &file_w, &file_h);
  if (picture_width && file_w > 0) *picture_width = file_w;
  if (picture_height && file_h > 0) *picture_height = file_h;
  if (!d) return refuse(file_w, file_h);
  if (width <= 0 || height <= 0) return std::nullopt;
  Image out;
  out.width = width;
  out.height = height;
  out.pixels.resize(static_cast<size_t>(width) * height * 4);
  if (!Resize(d->rgba.data(), d->width, d->height, d->width * 4, out.pixels.data(), width, height, STBIR_FILTER_BOX))
    return std::nullopt;
  return out;
}

bool SavePng(const std::filesystem::path& path, const Image& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<size_t>(image.width) * image.height * 4)
    return false;
  std::string png;
  auto sink = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
  };
  if (!stbi_write_png_to_func(sink, &png, image.width, image.height, 4, image.pixels.data(), image.width * 4))
    return false;
  return static_cast<bool>(fsv::WriteFileWhole(path, png));
}

}  // namespace launcher
