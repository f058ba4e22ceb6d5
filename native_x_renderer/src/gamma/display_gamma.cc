/*
 * Applies the console's display gamma ramp to the front buffer on the GPU. Initialize probes
 * whether a ramp can be read and otherwise clears graphics_system_, which turns the later Update
 * and Apply calls into early returns. ApplyToTexture and ApplyToWindow both call Update first, so
 * a ramp change reaches the frame about to be drawn, then have RampOptions select the table or the
 * piecewise-linear ramp before blitting. ramp_ holds the last ramp read and serves as the
 * reference for detecting changes.
 */
#include "gamma/display_gamma.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "post/pass.h"
#include "rex/logging.h"

namespace native_x_renderer {

using namespace Diligent;

namespace {

// Front-buffer formats (the console's texture format numbers) that go through
// the piecewise-linear ramp: k_2_10_10_10 and k_2_10_10_10_AS_16_16_16_16.
bool UsesPiecewiseLinear(uint32_t format) { return format == 7 || format == 54; }

constexpr uint32_t kLoggedInputs[6] = {0, 32, 64, 128, 192, 255};

std::string TableReds(const rex::system::GammaRamp& r) {
  std::string out;
  // Red sits in bits 20 to 29 of a table entry, hence the shift and the 10-bit mask.
  for (uint32_t c : kLoggedInputs) out += " " + std::to_string((r.table[c] >> 20) & 1023);
  return out;
}

std::string PiecewiseLinearReds(const rex::system::GammaRamp& r) {
  std::string out;
  for (uint32_t c : kLoggedInputs) {
    // Widens an 8-bit input to 10 bits with rounding: 128 becomes 514 and 255 becomes 1023, so the
    // index v >> 3 stays within the 128 segments.
    const uint32_t v = (c * 1023 + 127) / 255;
    const uint32_t entry = r.pwl[v >> 3][0];
    // The low half of an entry is the segment's base and the high half its rise over eight steps.
    // For v = 514 the segment is 64 and the step 2; with base 32768 and rise 512 the sum is 32768
    // + 128 = 32896, and dividing by 65472 (1023 * 64) and scaling by 1023 logs 514.
    const double x = (double(entry & 0xFFFF) + double(v & 7) * double(entry >> 16) * 0.125) / 65472.0;
    out += " " + std::to_string(std::lround(std::min(x, 1.0) * 1023.0));
  }
  return out;
}

}  // namespace

bool DisplayGamma::Initialize(IRenderDevice* device, rex::system::IGraphicsSystem* graphics_system) {
  device_ = device;
  graphics_system_ = graphics_system;
  // This read also serves as the support test. Its result is not marked as uploaded, so the first
  // Update sends a ramp whatever its version is.
  if (graphics_system_ && device_ && graphics_system_->GetGammaRamp(&ramp_)) {
    ramp_texture_ =
        MakeTexture2D(device_, "RizoreZAzazided display gamma ramp", 256, 4, TEX_FORMAT_R32_UINT, BIND_SHADER_RESOURCE);
    if (ramp_texture_) return true;
  } else {
    CORE_LOG_WARN(
        "[native_x_renderer] the graphics system does not report the display gamma ramp (SDK patch 0004 missing): "
        "presenting without it");
  }
  // Reached on either failure; a null pointer here is what makes active() return false.
  graphics_system_ = nullptr;
  return false;
}

void DisplayGamma::Update(IDeviceContext* context) {
  if (!graphics_system_ || !context) return;
  rex::system::GammaRamp current;
  if (!graphics_system_->GetGammaRamp(&current)) return;
  if (uploaded_) {
    // An unchanged version skips the comparison of both ramps, which is the usual case for a
    // per-frame call.
    if (current.version == uploaded_version_) return;
    // Both comparisons must come before ramp_ is overwritten, since it still holds the previous
    // contents.
    const bool table_changed = std::memcmp(current.table, ramp_.table, sizeof(ramp_.table)) != 0;
    const bool pwl_changed = std::memcmp(current.pwl, ramp_.pwl, sizeof(ramp_.pwl)) != 0;
    ramp_ = current;
    uploaded_version_ = current.version;
    // A ramp rewritten with identical values gets a new version but no upload. The version was
    // stored above, so the next call returns at the version check.
    if (!table_changed && !pwl_changed) return;
  } else {
    ramp_ = current;
    uploaded_version_ = current.version;
  }
  Upload(context);
}

void DisplayGamma::Upload(IDeviceContext* context) {
  std::memcpy(rows_[0], ramp_.table, sizeof(rows_[0]));
  for (uint32_t c = 0; c < 3; ++c) {
    // Turns the ramp from one triple per segment into one texture row per channel: row 0 is the
    // 256-entry table, and rows 1 to 3 hold the piecewise-linear channels, red first.
    for (uint32_t i = 0; i < 128; ++i) rows_[1 + c][i] = ramp_.pwl[i][c];
    // Each channel has only 128 entries, so the right half of its row is zeroed.
    std::fill(rows_[1 + c] + 128, rows_[1 + c] + 256, 0u);
  }
  Box box;
  box.MaxX = 256;
  box.MaxY = 4;
  TextureSubResData data;
  data.pData = rows_;
  // One row is 256 values of 4 bytes, so the stride is 1024 bytes, matching the tightly packed
  // rows_ array.
  data.Stride = sizeof(rows_[0]);
  context->UpdateTexture(ramp_texture_, 0, 0, box, data, RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                         RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  uploaded_ = true;
  ++uploads_;
  CORE_LOG_INFO(
      "[native_x_renderer] display gamma ramp {} (version {}); red at 0, 32, 64, 128, 192, 255 of 255, out of "
      "1023: table{}, piecewise linear{}",
      ramp_.version != 0 ? "written by the guest" : "at its default", ramp_.version, TableReds(ramp_),
      PiecewiseLinearReds(ramp_));
}

bool DisplayGamma::RampOptions(uint32_t format, uint32_t width, uint32_t height, int32_t swizzle,
                               BlitOptions& options) {
  options.swizzle = swizzle;
  const bool pwl = UsesPiecewiseLinear(format);
  options.ramp_piecewise_linear = pwl;
  // The separate flag is needed because logged_format_ starts at 0, which would otherwise hide the
  // first line for a front buffer of format 0.
  if (!format_logged_ || format != logged_format_) {
    CORE_LOG_INFO("[native_x_renderer] front buffer format {} ({}x{}): presented through the {}", format, width,
                  height, pwl ? "piecewise linear gamma ramp" : "256-entry gamma table");
    logged_format_ = format;
    format_logged_ = true;
  }
  options.ramp = ramp_texture_ ? ramp_texture_->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE) : nullptr;
  return true;
}

ITextureView* DisplayGamma::ApplyToTexture(IDeviceContext* context, Blitter& blitter, ITextureView* front_buffer,
                                           uint32_t width, uint32_t height, uint32_t format, int32_t swizzle) {
  if (width == 0 || height == 0 || !front_buffer || !graphics_system_) return nullptr;
  Update(context);
  // The texture is kept between frames and replaced only when the front buffer's size changes.
  if (!output_ || output_->GetDesc().Width != width || output_->GetDesc().Height != height) {
    output_ = MakeTexture2D(device_, "RizoreZAzazided front buffer after the gamma ramp", width, height,
                            TEX_FORMAT_RGBA16_FLOAT, BIND_SHADER_RESOURCE | BIND_RENDER_TARGET);
    if (!output_) return nullptr;
  }
  BlitOptions options;
  RampOptions(format, width, height, swizzle, options);
  const BlitSourceRect source{0, 0, int32_t(width), int32_t(height)};
  const BlitTargetRect target{0, 0, width, height};
  // A pass that drew nothing (no pipeline) must not stand in for the frame:
  // the caller then presents the raw front buffer.
  if (!blitter.Blit(context, front_buffer, kGamma, source, output_->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), target,
                    options))
    return nullptr;
  // The view belongs to output_, so the next call may overwrite its contents or, after a size
  // change, replace its texture.
  return output_->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
}

bool DisplayGamma::ApplyToWindow(IDeviceContext* context, Blitter& blitter, ITextureView* front_buffer,
                                 uint32_t width, uint32_t height, uint32_t format, int32_t swizzle,
                                 ITextureView* window_view) {
  if (width == 0 || height == 0 || !window_view || !front_buffer || !graphics_system_) return false;
  // Unlike ApplyToTexture this needs no intermediate texture: the blit maps the front buffer one
  // to one onto the window's image, without scaling.
  Update(context);
  BlitOptions options;
  RampOptions(format, width, height, swizzle, options);
  // Rounded to 16-bit floats, as the two-pass path's texture holds them, so
  // both paths show the same picture.
  options.round_to_half = true;
  return blitter.Blit(context, front_buffer, kGamma, {0, 0, int32_t(width), int32_t(height)}, window_view,
                      {0, 0, width, height}, options);
}

}  // namespace native_x_renderer
