// The renderer's one tool for full-screen copies, conversions and fills
// between textures: resolves of the game's render targets (one sample, all
// samples averaged, scaled, depth), copies, the depth/stencil packing the
// console's memory layout needs, partial clears, the display gamma ramp, the
// bilinear fall-backs of the scaling stages and the copy of a finished frame
// into the window's image. Every operation draws one triangle over a target
// rectangle with the pixel shader of its kind.
//
// Threads: no locks. One constants buffer is rewritten (mapped with discard)
// for each operation, so operations run one after another on one context; the
// renderer core lets only one thread record into the immediate context at a
// time.
#pragma once
#include <cstdint>

#include "Diligent/Interfaces.h"
#include "post/pass.h"

namespace native_x_renderer {

// Blit kinds; the number is part of the pipeline's name and of its failure
// message. kDepthToDepth, kPackedToDepth and kFillDepthStencil draw into a
// depth-stencil target, every other kind into one colour target.
enum BlitKind : uint8_t {
  kColor = 0,
  kColorMsaa = 1,
  kDepth = 2,
  kDepthMsaa = 3,
  kScaled = 4,
  kGamma = 5,
  kDepthScaled = 6,
  kDepthToDepth = 7,
  kDepthStencilPacked = 8,
  kPackedToDepth = 9,
  kFillColor = 10,
  kFillDepthStencil = 11,
  kBox = 12,
};
inline constexpr int kBlitKindCount = 13;
// Four 3-bit selectors, output component i in bits 3i..3i+2: 0-3 take the
// source's red, green, blue or alpha; 4 and 6 give 0.0, 5 and 7 give 1.0.
inline constexpr int32_t kIdentitySwizzle = 0x688;

// The uniform block every blit pixel shader declares (set 0, binding 1).
struct BlitConstants {
  int32_t source_origin[4];  // x, y of the first source texel; width, height
  int32_t target_origin[4];  // x, y of the target rectangle; width, height
  int32_t options[4];        // swap red and blue, samples, sample (-1 all), swizzle
  float scale[4];            // colour factor, guest-range mode, tile scale, 0
  int32_t gamma[4];          // ramp form (0 table, 1 piecewise linear), round to half
  int32_t depth[4];          // 1: the console's 24-bit float depth (20e4)
  float fill[4];             // fill colour, or the depth in x
};
static_assert(sizeof(BlitConstants) == 112);

// The caller's options for one Blit; every caller starts from the defaults.
struct BlitOptions {
  int32_t samples = 1;
  int32_t sample = -1;  // -1: the average of all samples
  bool swap_red_blue = false;
  float colour_factor = 1.0f;
  // The source is a guest 2_10_10_10_FLOAT target; then the alpha is
  // quantised to 2 bits unless `alpha_2bit` is false (host precision).
  bool guest_float_target = false;
  bool alpha_2bit = true;
  int32_t swizzle = kIdentitySwizzle;
  Diligent::ITextureView* ramp = nullptr;
  bool ramp_piecewise_linear = false;
  bool round_to_half = false;
  Diligent::ITextureView* stencil = nullptr;
  bool depth_20e4 = false;
  float tile_scale = 1.0f;
};

// Source rectangle: x, y, width, height.
struct BlitSourceRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
};
// Target rectangle: x, y, width, height.
struct BlitTargetRect {
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
};

// Where the present puts an image of image_width x image_height in a window:
// scale = min(window width / image width, window height / image height), size
// = the image's size times the scale, truncated, centred (origin = (window
// size - size) / 2). Empty for an empty image or window.
BlitTargetRect LetterboxRect(uint32_t window_width, uint32_t window_height, uint32_t image_width,
                             uint32_t image_height);

// The console's 24-bit floating-point depth (20e4: 4 exponent bits, 20
// mantissa bits), as the packing shaders compute it.
uint32_t EncodeDepth20e4(float value);
float DecodeDepth20e4(uint32_t bits);

class Blitter {
 public:
  Blitter() = default;
  Blitter(const Blitter&) = delete;
  Blitter& operator=(const Blitter&) = delete;

  // Makes the shaders and the constants buffer. False when any shader cannot
  // be made: the renderer then does not start ("no host device").
  bool Initialize(Diligent::IRenderDevice* device);

  // The pipeline of (kind, target format, options), made on first use. Only
  // kFillDepthStencil uses options: bit 0 writes depth, bit 1 stencil.
  const Pass* GetPipeline(BlitKind kind, Diligent::TEXTURE_FORMAT format, uint8_t options);

  // Draws `source` into the target rectangle of `target`. Returns whether it
  // drew: false for missing views, an empty rectangle, a missing ramp or
  // stencil view, or a kind that has no pipeline for the target's format.
  bool Blit(Diligent::IDeviceContext* context, Diligent::ITextureView* source, BlitKind kind,
            const BlitSourceRect& source_rect, Diligent::ITextureView* target, const BlitTargetRect& target_rect,
            const BlitOptions& options);
  bool FillColor(Diligent::IDeviceContext* context, Diligent::ITextureView* target, const BlitTargetRect& rect,
                 const float colour[4]);
  bool FillDepthStencil(Diligent::IDeviceContext* context, Diligent::ITextureView* target,
                        const BlitTargetRect& rect, bool write_depth, float depth, bool write_stencil,
                        uint8_t stencil);

  Diligent::IRenderDevice* device() const { return device_; }
  // Pipelines asked for so far, failed ones included.
  size_t pipeline_count() const { return pipelines_.size(); }

 private:
  bool Draw(Diligent::IDeviceContext* context, const Pass& pass, Diligent::ITextureView* target, bool depth_target,
            const BlitTargetRect& rect);

  Diligent::RefCntAutoPtr<Diligent::IRenderDevice> device_;
  Diligent::RefCntAutoPtr<Diligent::IShader> vertex_shader_;
  Diligent::RefCntAutoPtr<Diligent::IShader> pixel_shaders_[kBlitKindCount];
  // The swizzling kinds' shaders for the identity swizzle, which the window's
  // blits take: lavapipe (Mesa 22.3) held on to memory at every draw of a
  // shader that swizzles by the constants (the window's blit of a resolved
  // frame grew the process by about 390 KB a frame; the shader without that
  // code stays flat), so the common case draws without it.
  Diligent::RefCntAutoPtr<Diligent::IShader> identity_shaders_[kBlitKindCount];
  static constexpr uint8_t kIdentitySwizzleVariant = 0x80;  // in a pipeline's options
  // Key: kind << 24 | format << 8 | options, which orders by kind, then
  // format, then options.
  PassCache<uint32_t> pipelines_;
  Diligent::RefCntAutoPtr<Diligent::IBuffer> constants_;
};

}  // namespace native_x_renderer
