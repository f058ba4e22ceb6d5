// Scaling a finished image into a rectangle of a target with one of three
// filters, sharpened where the filter has a sharpener: bilinear with AMD
// Contrast Adaptive Sharpening (CAS), AMD FidelityFX Super Resolution 1 (EASU,
// then RCAS) or NVIDIA Image Scaling (NVScaler, NVSharpen). The filters'
// shader code is published source read from the filter-sources folder and
// compiled between wrapper texts of our own; without it a stage falls back to
// bilinear.
//
// The renderer core owns two instances, "to the window" (the presented front
// buffer into the window's image) and the 3D view's (the main 3D view's
// reduced image up to the render resolution, the scene scale). Apply either
// does the whole job and returns true, or declines and draws nothing; the
// caller then makes a plain bilinear copy with the Blitter.
//
// Threads: the renderer thread or the record thread, never both at once; no
// locks.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "Diligent/Interfaces.h"
#include "blit/blitter.h"
#include "post/pass.h"

namespace native_x_renderer {

// The image-scaling constants of NVIDIA's published configuration, as the
// scaler and sharpen shaders declare them (112 bytes; the buffer is 256).
struct NisConstants {
  float kDetectRatio, kDetectThres, kMinContrastRatio, kRatioNorm, kContrastBoost, kEps, kSharpStartY, kSharpScaleY,
      kSharpStrengthMin, kSharpStrengthScale, kSharpLimitMin, kSharpLimitScale, kScaleX, kScaleY, kDstNormX,
      kDstNormY, kSrcNormX, kSrcNormY;
  uint32_t kInputViewportOriginX, kInputViewportOriginY, kInputViewportWidth, kInputViewportHeight,
      kOutputViewportOriginX, kOutputViewportOriginY, kOutputViewportWidth, kOutputViewportHeight;
  float reserved0, reserved1;
};
static_assert(sizeof(NisConstants) == 112);

// The configuration for standard dynamic range: the scaler's (input viewport
// of input_w x input_h in a texture of texture_w x texture_h, to output_w x
// output_h) or, with `scaler` false, the sharpen-only pass's.
NisConstants NisConfig(bool scaler, float sharpness, uint32_t input_w, uint32_t input_h, uint32_t texture_w,
                       uint32_t texture_h, uint32_t output_w, uint32_t output_h);

struct ScalingSize {
  uint32_t width = 0, height = 0;
  bool operator==(const ScalingSize&) const = default;
};

// The steps from (w, h) to (W, H) that enlarge by at most 2 on each axis, in
// equal geometric steps, the last exactly (W, H); none when the output is
// smaller on either axis or both sizes are equal.
struct ScalingSteps {
  std::array<ScalingSize, 32> steps{};
  uint32_t count = 0;
};
ScalingSteps StepChain(uint32_t w, uint32_t h, uint32_t W, uint32_t H);

// The short description of what an application did, for its log line; a
// fixed buffer, so that an application allocates nothing.
struct ScalingDescription {
  char text[64] = {};
};

class Scaling {
 public:
  enum Filter : int32_t { kBilinear = 0, kFsr1 = 1, kNis = 2 };
  enum PassId : int32_t { kEasu = 0, kRcas = 1, kCas = 2, kNisScaler = 3, kNisSharpen = 4, kPassCount = 5 };

  Scaling() = default;
  Scaling(const Scaling&) = delete;
  Scaling& operator=(const Scaling&) = delete;

  // "bilinear", "fsr" or "nis" exactly; anything else warns and gives bilinear.
  static int32_t ParseFilter(std::string_view text);
  static const char* FilterName(int32_t filter);

  // False (with the stage inactive, so that Apply declines) when the filter's
  // passes cannot be set up; bilinear without sharpening builds nothing.
  bool Initialize(Diligent::IRenderDevice* device, int32_t filter, float sharpness, const char* name);
  const Pass* GetPipeline(int32_t pass, Diligent::TEXTURE_FORMAT format);
  // The source's top-left input_width x input_height into the target's
  // rectangle. True only when the stage drew the whole image.
  bool Apply(Diligent::IDeviceContext* context, Blitter& blitter, Diligent::ITextureView* source,
             uint32_t input_width, uint32_t input_height, Diligent::ITextureView* target,
             const BlitTargetRect& rect);

  // Whether the stage has work of its own (FSR 1, NIS, sharpened bilinear).
  bool active() const { return active_; }
  int32_t filter() const { return filter_; }
  float rcas_stops() const { return rcas_stops_; }
  float nis_sharpness() const { return nis_sharpness_; }
  float cas_sharpness() const { return cas_sharpness_; }
  uint32_t nis_thread_group_size() const { return nis_thread_group_; }
  // Applications since the last call (the 600-frame statistics).
  uint64_t TakeApplications() {
    const uint64_t n = applications_;
    applications_ = 0;
    return n;
  }

 private:
  Diligent::IShader* PassShader(int32_t pass);
  Diligent::ITexture* Intermediate(uint32_t index, ScalingSize size);
  bool FragmentPass(Diligent::IDeviceContext* context, const Pass& pass, Diligent::ITextureView* source,
                    ScalingSize input, Diligent::ITextureView* target, const BlitTargetRect& rect, float sharpness);
  void NisPass(Diligent::IDeviceContext* context, const Pass& pass, bool scaler, Diligent::ITextureView* source,
               ScalingSize input, ScalingSize output, Diligent::ITexture* out, float sharpness);
  bool ApplyNis(Diligent::IDeviceContext* context, Blitter& blitter, Diligent::ITextureView* source, ScalingSize in,
                Diligent::ITextureView* target, const BlitTargetRect& rect, ScalingDescription& description);
  bool ApplyFsr1(Diligent::IDeviceContext* context, Diligent::ITextureView* source, ScalingSize in,
                 Diligent::ITextureView* target, const BlitTargetRect& rect, ScalingDescription& description);
  bool ApplyCas(Diligent::IDeviceContext* context, Blitter& blitter, Diligent::ITextureView* source, ScalingSize in,
                Diligent::ITextureView* target, const BlitTargetRect& rect, ScalingDescription& description);

  Diligent::RefCntAutoPtr<Diligent::IRenderDevice> device_;
  int32_t filter_ = kBilinear;
  bool active_ = false;
  std::string name_ = "to the window";
  float rcas_stops_ = -1.0f;
  float nis_sharpness_ = 0.5f;
  float cas_sharpness_ = -1.0f;
  uint32_t nis_block_width_ = 32;
  uint32_t nis_scaler_block_height_ = 24;
  uint32_t nis_sharpen_block_height_ = 32;
  uint32_t nis_thread_group_ = 128;
  Diligent::RefCntAutoPtr<Diligent::IBuffer> constants_;
  Diligent::RefCntAutoPtr<Diligent::IBuffer> nis_constants_;
  Diligent::RefCntAutoPtr<Diligent::ITexture> nis_scaler_coefficients_;
  Diligent::RefCntAutoPtr<Diligent::ITexture> nis_usm_coefficients_;
  Diligent::RefCntAutoPtr<Diligent::IShader> vertex_shader_;
  Diligent::RefCntAutoPtr<Diligent::IShader> shaders_[kPassCount];
  // Key: pass << 16 | format (format 0 for the compute passes).
  PassCache<uint32_t> pipelines_;
  Diligent::RefCntAutoPtr<Diligent::ITexture> intermediates_[3];
  uint64_t applications_ = 0;
  ScalingSize logged_input_, logged_output_;
  bool logged_ = false;
};

}  // namespace native_x_renderer
