// JPEG through libjpeg-turbo. Errors come back by longjmp to the frame that
// set it; that frame creates no C++ object with a destructor after setjmp.
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <csetjmp>
#include <cstring>

#include "fsv/picture.h"

namespace fsv::picture_detail {
namespace {

// A progressive file may repeat scans without end; real pictures have a few
// dozen at most.
constexpr int kMaxScans = 256;
// Memory libjpeg may take for its own buffers (a progressive picture keeps
// every coefficient): beyond it the decoder fails instead of growing.
constexpr long kMaxDecoderMemory = 1024l << 20;

struct ErrorState {
  jpeg_error_mgr manager;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

struct Progress {
  jpeg_progress_mgr manager;
  ErrorState* errors;
};

void OnError(j_common_ptr cinfo) {
  auto* state = reinterpret_cast<ErrorState*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, state->message);
  std::longjmp(state->jump, 1);
}

// Warnings (corrupt data that libjpeg works around) are not reported.
void OnMessage(j_common_ptr, int) {}

void OnProgress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  auto* progress = reinterpret_cast<Progress*>(cinfo->progress);
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
    std::snprintf(progress->errors->message, sizeof progress->errors->message, "more than %d scans", kMaxScans);
    std::longjmp(progress->errors->jump, 1);
  }
}

// Adobe writes CMYK inverted; each colour is its value scaled by K.
void CmykToRgba(uint8_t* row, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) {
    uint8_t* p = row + i * 4;
    const unsigned k = p[3];
    p[0] = static_cast<uint8_t>(p[0] * k / 255);
    p[1] = static_cast<uint8_t>(p[1] * k / 255);
    p[2] = static_cast<uint8_t>(p[2] * k / 255);
    p[3] = 255;
  }
}

// Returns 1 on success, 0 on failure (the reason in `refusal` or in the
// error state's message).
int Run(jpeg_decompress_struct& cinfo, ErrorState& errors, std::span<const uint8_t> bytes,
        const PictureLimits& limits, bool header_only, Picture& out, std::string& refusal) {
  if (setjmp(errors.jump)) return 0;
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    std::snprintf(errors.message, sizeof errors.message, "no picture in the file");
    return 0;
  }
  out.width = static_cast<int32_t>(cinfo.image_width);
  out.height = static_cast<int32_t>(cinfo.image_height);
  refusal = CheckPictureSize(out.width, out.height, limits);
  if (!refusal.empty()) return 0;
  if (header_only) return 1;

  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_width != cinfo.image_width || cinfo.output_height != cinfo.image_height ||
      cinfo.output_components != 4) {
    std::snprintf(errors.message, sizeof errors.message, "unexpected output layout");
    return 0;
  }
  const size_t stride = static_cast<size_t>(out.width) * 4;
  out.rgba.assign(stride * static_cast<size_t>(out.height), 0);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.rgba.data() + stride * cinfo.output_scanline;
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
      std::snprintf(errors.message, sizeof errors.message, "the decoder stopped early");
      return 0;
    }
    if (cmyk) CmykToRgba(row, static_cast<size_t>(out.width));
  }
  return 1;
}

}  // namespace

bool DecodeJpeg(std::span<const uint8_t> bytes, const PictureLimits& limits, bool header_only, Picture& out,
                std::string& error) {
  jpeg_decompress_struct cinfo{};
  ErrorState errors{};
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = &OnError;
  errors.manager.emit_message = &OnMessage;
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
  Progress progress{};
  progress.manager.progress_monitor = &OnProgress;
  progress.errors = &errors;
  cinfo.progress = &progress.manager;
  std::string refusal;
  int ok = 0;
  try {
    ok = Run(cinfo, errors, bytes, limits, header_only, out, refusal);
  } catch (const std::bad_alloc&) {
    std::snprintf(errors.message, sizeof errors.message, "out of memory");
  }
  // Abandons whatever is left (trailing data is not read).
  jpeg_destroy_decompress(&cinfo);
  if (ok) return true;
  error = !refusal.empty() ? refusal : std::string("damaged JPEG picture: ") + errors.message;
  return false;
}

}  // namespace fsv::picture_detail
