// Frame generation: a frame interpolated between each two of the game's
// frames by the FidelityFX API runtime's frame interpolation, so that the
// game runs at half the rate shown. It takes the upscaler's published inputs
// (motion vectors, normalised depth, camera) in a prepare pass at each
// present of the game's picture, then generates a frame into a texture of
// its own, which the renderer core presents before the game's picture. The
// first frame after the context is made (or after a failed frame) is not
// shown: it has no history to interpolate from.
//
// Threads: the renderer thread, with the immediate context after the record
// queue was flushed. The message callback may be called on any thread.
#pragma once
#include <vulkan/vulkan.h>

#include <cstdint>

#include "Diligent/Interfaces.h"
#include "fsr/fidelityfx_library.h"
#include "os/library.h"

namespace native_x_renderer {

struct FrameGenerationInputs;

class FrameGeneration {
 public:
  // Where the game's picture lies in the window image.
  struct PictureRect {
    int32_t left = 0, top = 0, width = 0, height = 0;
  };
  struct Counters {
    uint32_t generated = 0;
    uint32_t without_generation = 0;
  };

  FrameGeneration() = default;
  // Destroys the context once the device is idle; the device outlives it
  // (the binding holds a reference).
  ~FrameGeneration();
  FrameGeneration(const FrameGeneration&) = delete;
  FrameGeneration& operator=(const FrameGeneration&) = delete;

  bool Load(Diligent::IRenderDevice* device);
  bool CreateContext(uint32_t display_width, uint32_t display_height, uint32_t render_width,
                     uint32_t render_height);
  // The prepare pass of the frame being presented, from the upscaler's
  // inputs; the context is made or re-made for the display and depth sizes.
  void Prepare(Diligent::IDeviceContext* context, const FrameGenerationInputs& inputs, uint32_t display_width,
               uint32_t display_height);
  // True when the generated-frame texture holds a frame to present before
  // the game's picture. `hudless` is the picture without its 2D layer, or
  // null.
  bool Generate(Diligent::IDeviceContext* context, Diligent::ITexture* picture, Diligent::ITexture* hudless,
                const PictureRect& rect);
  // After each presented game frame.
  void NoteFrameWithoutGeneration();

  static PFN_vkVoidFunction VKAPI_CALL DeviceProcAddr(VkDevice device, const char* name);
  static void Message(uint32_t type, const wchar_t* text);
  // The FidelityFX surface format of a picture, depth or motion texture; 0
  // when not taken.
  static uint32_t SurfaceFormat(Diligent::TEXTURE_FORMAT format);

  bool loaded() const { return library_.loaded(); }
  bool has_context() const { return context_ != nullptr; }
  uint64_t frame_id() const { return frame_id_; }
  bool prepared() const { return prepared_; }
  Diligent::ITexture* generated_frame() const { return generated_; }
  Diligent::ITextureView* generated_view() const { return generated_view_; }
  Counters TakeCounters();

 private:
  Diligent::RefCntAutoPtr<Diligent::IRenderDevice> device_;
  os::Library library_;
  FidelityFxEntryPoints entry_;
  ffx::Context context_ = nullptr;
  uint32_t display_width_ = 0, display_height_ = 0;
  uint32_t render_width_ = 0, render_height_ = 0;
  bool version_logged_ = false;
  uint64_t frame_id_ = 0;
  bool prepared_ = false;
  bool prepare_reset_ = false;
  bool last_generation_succeeded_ = false;
  // The program has one frame generator: its failures are logged once
  // for the run.
  bool format_refusal_logged_ = false;
  bool prepare_failure_logged_ = false;
  bool dispatch_failure_logged_ = false;
  int64_t last_prepare_ns_ = 0;  // the previous prepare pass, for the frame time
  Diligent::RefCntAutoPtr<Diligent::ITexture> generated_;
  Diligent::ITextureView* generated_view_ = nullptr;  // the texture's default view
  Counters counters_;
};

}  // namespace native_x_renderer
