// The temporal upscaler of the main 3D view: the view, drawn at a reduced
// (or the full) render resolution with a sub-pixel jitter, becomes an
// antialiased image at the render resolution, through FSR 3.1 (the
// FidelityFX binding) or DLSS / DLAA (the GPU layer's super-resolution
// factory). For both it draws its own camera motion vectors from the view's
// depth and the cameras of this frame and the last, and a normalised copy of
// the depth for FSR 3.1 and for frame generation, whose inputs it publishes.
//
// The renderer core owns one; it calls Initialize once, NextJitter at the
// start of each frame, RunDeferredEvaluation first thing in each frame and
// Apply at the main view's upscale point.
//
// Threads: the renderer thread only, with the immediate context after the
// record queue was flushed.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Diligent/Interfaces.h"
#include "Diligent/SuperResolution.h"
#include "post/pass.h"

namespace native_x_renderer {

class Fsr;

// What frame generation takes from the frame's upscale: the normalised depth
// copy, the motion vectors, the jitter (pixels), the camera's near, far and
// vertical field of view (radians) and whether the history was reset.
struct FrameGenerationInputs {
  Diligent::RefCntAutoPtr<Diligent::ITexture> depth;
  Diligent::RefCntAutoPtr<Diligent::ITexture> motion_vectors;
  float jitter_x = 0, jitter_y = 0;
  float camera_near = 0.1f, camera_far = 1000.0f, fov_y = 1.0f;
  bool reset = false;
};

// The uniform block of the motion-vector and depth-copy passes (set 0,
// binding 0).
struct MotionConstants {
  float reprojection[16];  // this frame's clip space to the last frame's
  float size[4];           // width, height, 1 / width, 1 / height
  float jitter[4];         // x, y in pixels (x right, y down), 0, 0
  float depth_range[4];    // stored depth at the near plane, at the far plane, 0, 0
};
static_assert(sizeof(MotionConstants) == 112);

// Near, far and vertical field of view of a camera matrix (16 floats in
// memory order, row-major for row vectors), either depth order. False, and
// the outputs untouched, when it is not a plausible perspective projection.
bool ProjectionParameters(const float camera[16], float& camera_near, float& camera_far, float& fov_y);

// One value of the antialiasing setting that selects an upscaler.
struct UpscalerMode {
  const char* value;
  int32_t mode;  // 0 native / DLAA to 4 ultra performance
  int32_t kind;  // 0 DLSS, 1 FSR 3.1
};
// The row of the setting's text, or null when it selects no upscaler.
const UpscalerMode* FindUpscalerMode(std::string_view text);

class Upscaler {
 public:
  enum Kind : int32_t { kDlss = 0, kFsr31 = 1 };
  // Redraws the draws kept for motion into the given motion-vector target.
  using MotionDraws = std::function<void(Diligent::ITextureView* motion_target)>;

  struct Counters {
    uint32_t applied = 0;
    uint32_t history_resets = 0;
    uint32_t resets_requested = 0;
    uint32_t deferred = 0;
    uint32_t at_once_after_gap = 0;
  };

  Upscaler();
  ~Upscaler();
  Upscaler(const Upscaler&) = delete;
  Upscaler& operator=(const Upscaler&) = delete;

  static const char* ModeName(int32_t kind, int32_t mode);
  const char* ModeName() const { return ModeName(kind_, mode_); }

  // Before Initialize, for DLSS: the model setting's text and the runtime
  // log flag.
  void SetDlssModel(std::string_view text, bool ngx_log);
  // Once at start-up with the render resolution; false when the kind is not
  // available or a pass cannot be made (each logged).
  bool Initialize(Diligent::IRenderDevice* device, uint32_t width, uint32_t height, int32_t mode, int32_t kind);
  void NextJitter();
  // At the upscale point: the view's colour (input size), its depth texture
  // and a shader-resource view of it, the output (output size), this frame's
  // camera (16 floats, row-major for row vectors), the stored depth at the
  // near and far planes, the motion draws (or empty) and the camera vote's
  // reprojection (16 doubles in the layout of the upscaler's own, or null).
  // True: the output holds the upscaled image.
  bool Apply(Diligent::IDeviceContext* context, Diligent::ITexture* colour, Diligent::ITexture* depth,
             Diligent::ITextureView* depth_view, Diligent::ITexture* output, const float camera[16],
             float depth_at_near, float depth_at_far, const MotionDraws& motion_draws, const double* reprojection);
  // Runs an evaluation left for the start of this frame; true when one was
  // pending (whether or not it could run).
  bool RunDeferredEvaluation(Diligent::IDeviceContext* context);

  // Written by the renderer core.
  void RequestReset() { reset_request_ = true; }
  void set_frame_generation(bool on) { frame_generation_ = on; }
  void set_late_evaluation(bool on) { late_evaluation_ = on; }

  // Read by the renderer core.
  uint32_t input_width() const { return input_width_; }
  uint32_t input_height() const { return input_height_; }
  uint32_t output_width() const { return output_width_; }
  uint32_t output_height() const { return output_height_; }
  int32_t mode() const { return mode_; }
  int32_t kind() const { return kind_; }
  float jitter_x() const { return jitter_x_; }
  float jitter_y() const { return jitter_y_; }
  double camera_motion_pixels() const { return camera_motion_; }
  const FrameGenerationInputs& frame_generation_inputs() const { return frame_generation_inputs_; }
  bool frame_generation() const { return frame_generation_; }
  bool late_evaluation() const { return late_evaluation_; }
  Counters TakeCounters();

  bool initialized() const { return initialized_; }
  bool failed() const { return failed_; }
  uint32_t frame_counter() const { return frame_counter_; }
  uint32_t phase_count() const { return phase_count_; }
  uint8_t render_preset() const { return render_preset_; }
  const std::string& model() const { return model_; }
  bool deferred_pending() const { return deferred_.pending; }
  // The per-size textures (null until Apply made them).
  Diligent::ITexture* motion_vectors() const { return motion_texture_; }
  Diligent::ITexture* depth_copy() const { return depth_copy_; }
  // The constants of the last motion-vector pass.
  const MotionConstants& motion_constants() const { return motion_constants_; }

 private:
  bool InitializeFsr(uint32_t width, uint32_t height);
  bool InitializeDlss(uint32_t width, uint32_t height);
  bool MakePasses();
  bool MakePass(Pass& pass, const char* name, const char* pixel_name, const std::string& pixel_source,
                Diligent::TEXTURE_FORMAT format);
  bool EnsureResources(Diligent::ITexture* colour, Diligent::ITexture* depth, Diligent::ITexture* output);
  bool EnsureFsrResources(Diligent::ITexture* colour, Diligent::ITexture* depth, Diligent::ITexture* output);
  bool EnsureDlssResources(Diligent::ITexture* colour, Diligent::ITexture* depth, Diligent::ITexture* output);
  // The history rule and the reprojection: fills `reprojection` (16 floats)
  // and the camera motion; true when the history is reset.
  bool History(const float camera[16], const double* given, float reprojection[16]);
  void MotionVectorPass(Diligent::IDeviceContext* context, Diligent::ITexture* colour,
                        Diligent::ITextureView* depth_view, float depth_at_near, float depth_at_far, bool reset,
                        const float reprojection[16], const MotionDraws& motion_draws);
  void DepthCopyPass(Diligent::IDeviceContext* context, Diligent::ITextureView* depth_view);
  void EvaluateDlss(Diligent::IDeviceContext* context, Diligent::ITexture* colour, Diligent::ITextureView* depth_view,
                    float jitter_x, float jitter_y, bool reset, bool inverted);
  void StoreCamera(const float camera[16], bool reset, bool requested);
  void ReleaseDeferred();
  void LogSizes(Diligent::ITexture* colour, Diligent::ITexture* depth, Diligent::ITexture* output,
                const std::string& tail);

  Diligent::RefCntAutoPtr<Diligent::IRenderDevice> device_;
  // DLSS.
  Diligent::RefCntAutoPtr<Diligent::ISuperResolutionFactory> factory_;
  Diligent::RefCntAutoPtr<Diligent::ISuperResolution> dlss_;
  Diligent::INTERFACE_ID variant_;
  uint8_t optimisation_ = 0;
  uint8_t render_preset_ = 0;
  std::string model_ = "Transformer";
  bool ngx_log_ = false;

  bool initialized_ = false;
  bool failed_ = false;
  int32_t mode_ = 0;
  int32_t kind_ = kFsr31;
  std::unique_ptr<Fsr> fsr_;
  Pass depth_copy_pass_;
  Diligent::RefCntAutoPtr<Diligent::ITexture> depth_copy_;
  uint32_t input_width_ = 0, input_height_ = 0;
  uint32_t output_width_ = 0, output_height_ = 0;
  Pass motion_pass_;
  Diligent::RefCntAutoPtr<Diligent::IBuffer> motion_buffer_;
  Diligent::RefCntAutoPtr<Diligent::ITexture> motion_texture_;
  Diligent::RefCntAutoPtr<Diligent::ITexture> output_texture_;
  MotionConstants motion_constants_{};

  uint32_t frame_counter_ = 0;
  uint32_t phase_count_ = 64;
  float jitter_x_ = 0, jitter_y_ = 0;
  std::array<float, 16> last_camera_{};
  int64_t last_camera_frame_ = -1;

  Counters counters_;
  bool reset_request_ = false;
  // The last History call: whether the history broke for a missing or
  // older stored camera alone.
  bool history_gap_ = false;
  bool history_requested_ = false;
  double camera_motion_ = -1.0;
  bool frame_generation_ = false;
  FrameGenerationInputs frame_generation_inputs_;

  // DLSS's evaluation left for the start of the next frame.
  struct Deferred {
    Diligent::RefCntAutoPtr<Diligent::ITexture> colour;
    Diligent::RefCntAutoPtr<Diligent::ITextureView> depth_view;
    float jitter_x = 0, jitter_y = 0;
    bool reset = false;
    bool inverted = false;
    bool pending = false;
  } deferred_;
  bool late_evaluation_ = false;
  bool evaluated_once_ = false;
};

}  // namespace native_x_renderer
