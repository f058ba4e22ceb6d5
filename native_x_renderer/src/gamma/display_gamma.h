// The console's display gamma ramp at present time: the ramp the game last
// programmed (a 256-entry table of 10-bit values for 8-bit front buffers, a
// piecewise-linear ramp for 10-bit ones) is read from the graphics system,
// kept in a small texture and applied to the front buffer with the Blitter's
// kGamma kind, either into a texture that the window scaling then places
// (two passes) or straight into the window's image (one pass).
//
// Threads: where the present step runs (renderer or record thread, one at a
// time). The graphics system's query is its only call into the runtime.
#pragma once
#include <cstdint>

#include "Diligent/Interfaces.h"
#include "blit/blitter.h"
#include "rex/system/graphics_system.h"

namespace native_x_renderer {

class DisplayGamma {
 public:
  DisplayGamma() = default;
  DisplayGamma(const DisplayGamma&) = delete;
  DisplayGamma& operator=(const DisplayGamma&) = delete;

  // False (the frames are presented without the ramp) when the graphics
  // system cannot report a ramp or the ramp texture cannot be made.
  bool Initialize(Diligent::IRenderDevice* device, rex::system::IGraphicsSystem* graphics_system);
  // Reads the current ramp and uploads it when it changed.
  void Update(Diligent::IDeviceContext* context);
  // Fills the ramp part of the Blitter's options for a front buffer of the
  // console's texture format `format`.
  bool RampOptions(uint32_t format, uint32_t width, uint32_t height, int32_t swizzle, BlitOptions& options);
  // The front buffer through the ramp, swizzled, in a texture of its size;
  // null when nothing was drawn (the caller presents the raw front buffer).
  Diligent::ITextureView* ApplyToTexture(Diligent::IDeviceContext* context, Blitter& blitter,
                                         Diligent::ITextureView* front_buffer, uint32_t width, uint32_t height,
                                         uint32_t format, int32_t swizzle);
  // The front buffer through the ramp straight into the window's image at
  // (0, 0); false when nothing was drawn.
  bool ApplyToWindow(Diligent::IDeviceContext* context, Blitter& blitter, Diligent::ITextureView* front_buffer,
                     uint32_t width, uint32_t height, uint32_t format, int32_t swizzle,
                     Diligent::ITextureView* window_view);

  bool active() const { return graphics_system_ != nullptr; }
  // Ramp uploads so far.
  uint64_t uploads() const { return uploads_; }

 private:
  void Upload(Diligent::IDeviceContext* context);

  Diligent::RefCntAutoPtr<Diligent::IRenderDevice> device_;
  rex::system::IGraphicsSystem* graphics_system_ = nullptr;
  rex::system::GammaRamp ramp_{};
  uint64_t uploaded_version_ = 0;
  bool uploaded_ = false;
  uint32_t logged_format_ = 0;
  bool format_logged_ = false;
  uint64_t uploads_ = 0;
  Diligent::RefCntAutoPtr<Diligent::ITexture> ramp_texture_;
  Diligent::RefCntAutoPtr<Diligent::ITexture> output_;
  // The upload rows, kept so that an upload allocates nothing.
  uint32_t rows_[4][256] = {};
};

}  // namespace native_x_renderer
