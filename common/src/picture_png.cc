// PNG through libpng. libpng reports errors by longjmp; everything that must
// survive one lives in a State made before setjmp, and no C++ object with a
// destructor is created between setjmp and the calls that may jump.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "fsv/picture.h"

namespace fsv::picture_detail {
namespace {

struct State {
  std::span<const uint8_t> bytes;
  size_t at = 0;
  char message[160] = {};
  std::vector<png_bytep> rows;
};

void OnError(png_structp png, png_const_charp message) {
  auto* state = static_cast<State*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message ? message : "unknown error");
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void OnRead(png_structp png, png_bytep out, png_size_t length) {
  auto* state = static_cast<State*>(png_get_io_ptr(png));
  if (length > state->bytes.size() - state->at) png_error(png, "the file ends early");
  std::memcpy(out, state->bytes.data() + state->at, length);
  state->at += length;
}

// The part that may jump: reads the header and decodes a picture whose size
// has been checked. Returns 1 on success, 0 on failure (reason in the state).
int Run(png_structp png, png_infop info, State& state, Picture& out) {
  if (setjmp(png_jmpbuf(png))) return 0;
  png_set_read_fn(png, &state, &OnRead);
  png_read_info(png, info);
  if (png_get_image_width(png, info) != static_cast<uint32_t>(out.width) ||
      png_get_image_height(png, info) != static_cast<uint32_t>(out.height))
    png_error(png, "the size changed");

  const int colour = png_get_color_type(png, info);
  png_set_strip_16(png);  // 16-bit channels keep their high byte
  png_set_packing(png);
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);  // no-op when the picture has alpha
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<size_t>(out.width) * 4) png_error(png, "unexpected pixel layout");

  const size_t stride = static_cast<size_t>(out.width) * 4;
  out.rgba.assign(stride * static_cast<size_t>(out.height), 0);
  state.rows.resize(static_cast<size_t>(out.height));
  for (int32_t y = 0; y < out.height; ++y) state.rows[static_cast<size_t>(y)] = out.rgba.data() + stride * y;
  png_read_image(png, state.rows.data());
  return 1;
}

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

bool DecodePng(std::span<const uint8_t> bytes, const PictureLimits& limits, bool header_only, Picture& out,
               std::string& error) {
  // The size comes from the IHDR chunk, which must come first, before libpng
  // reads further: a file that is only a header still tells its size.
  if (bytes.size() < 8 + 8 + 13 || Be32(bytes.data() + 8) != 13 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) {
    error = "damaged PNG picture: no header";
    return false;
  }
  const uint32_t width = Be32(bytes.data() + 16), height = Be32(bytes.data() + 20);
  if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) {
    error = "damaged PNG picture: invalid size";
    return false;
  }
  out.width = static_cast<int32_t>(width);
  out.height = static_cast<int32_t>(height);
  error = CheckPictureSize(width, height, limits);
  if (!error.empty()) return false;
  if (header_only) return true;
  State state;
  state.bytes = bytes;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, &OnError, &OnWarning);
  if (!png) {
    error = "cannot start the PNG decoder";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    error = "cannot start the PNG decoder";
    return false;
  }
  // Ancillary chunks (text, colour profiles) may not hold more than this.
  png_set_chunk_malloc_max(png, 8u << 20);
  int ok = 0;
  try {
    ok = Run(png, info, state, out);
  } catch (const std::bad_alloc&) {
    std::snprintf(state.message, sizeof state.message, "out of memory");
  }
  png_destroy_read_struct(&png, &info, nullptr);
  if (ok) return true;
  error = std::string("damaged PNG picture: ") + state.message;
  return false;
}

}  // namespace fsv::picture_detail
