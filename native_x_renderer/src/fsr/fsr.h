// The upscaler's binding to FSR 3.1 through the FidelityFX API runtime for
// Vulkan, loaded at run time from the executable's folder: the upscale
// context, made and re-made for the sizes and formats met, and one upscale
// dispatch per frame recorded into the immediate context's Vulkan command
// buffer. Also the sizes FSR 3.1 asks for (render size per quality, jitter
// phases).
//
// Threads: the renderer thread, with the immediate context after the record
// queue was flushed. The message callback may be called on any thread.
#pragma once
#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdint>

#include "Diligent/Interfaces.h"
#include "fsr/fidelityfx_library.h"
#include "os/library.h"

namespace native_x_renderer {

// One upscale: the colour (render size), depth and motion vectors (render
// size), the output (upscale size), the jitter in pixels, the history reset,
// whether depth 1 is near, and the camera's near, far and vertical field of
// view (radians).
struct FsrDispatchInput {
  Diligent::ITexture* colour = nullptr;
  Diligent::ITexture* depth = nullptr;
  Diligent::ITexture* motion_vectors = nullptr;
  Diligent::ITexture* output = nullptr;
  float jitter_x = 0, jitter_y = 0;
  bool reset = false;
  bool inverted_depth = false;
  float camera_near = 0.1f, camera_far = 1000.0f, fov_y = 1.0f;
};

class Fsr {
 public:
  Fsr() = default;
  // Destroys the context once the device is idle; the device outlives it
  // (the binding holds a reference).
  ~Fsr();
  Fsr(const Fsr&) = delete;
  Fsr& operator=(const Fsr&) = delete;

  // Keeps the device; loads the runtime unless it is loaded already.
  bool Load(Diligent::IRenderDevice* device);
  // (Re)creates the upscale context, the device idled and the old one
  // destroyed first.
  bool CreateContext(uint32_t render_width, uint32_t render_height, uint32_t upscale_width,
                     uint32_t upscale_height, uint32_t flags);
  // One upscale of the colour into the output (a context made or re-made
  // for its sizes and flags first). False on any failure, logged.
  bool Dispatch(Diligent::IDeviceContext* context, const FsrDispatchInput& input);

  // The render size of a quality (0 native AA to 4 ultra performance,
  // clamped) for an output size.
  static void RenderSize(uint32_t width, uint32_t height, int quality, uint32_t& render_width,
                         uint32_t& render_height);
  static uint32_t JitterPhaseCount(uint32_t render_width, uint32_t display_width);
  // The FidelityFX surface format of a texture format, 0 when not taken.
  static uint32_t SurfaceFormat(Diligent::TEXTURE_FORMAT format);
  static bool HighDynamicRange(Diligent::TEXTURE_FORMAT format);

  // What the runtime is handed to find device functions and to report.
  static PFN_vkVoidFunction VKAPI_CALL DeviceProcAddr(VkDevice device, const char* name);
  static void Message(uint32_t type, const wchar_t* text);

  bool loaded() const { return library_.loaded(); }
  bool has_context() const { return context_ != nullptr; }
  uint32_t context_flags() const { return flags_; }

 private:
  Diligent::RefCntAutoPtr<Diligent::IRenderDevice> device_;
  os::Library library_;
  FidelityFxEntryPoints entry_;
  ffx::Context context_ = nullptr;
  uint32_t render_width_ = 0, render_height_ = 0;
  uint32_t upscale_width_ = 0, upscale_height_ = 0;
  uint32_t flags_ = 0;
  bool version_logged_ = false;
  bool format_refusal_logged_ = false;
  int64_t last_dispatch_ns_ = 0;
};

}  // namespace native_x_renderer
