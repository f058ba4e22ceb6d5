// Antialiasing of a finished image in place, before the HUD is drawn over it:
// SMAA 1x at its high preset (three passes with its precomputed area and
// search tables, compiled from the published header read from the
// filter-sources folder) or a compact FXAA-style pass of our own. The
// renderer core owns two instances: the scene (after the game's scene
// resolve) and the reduced view (before the 3D-view scaling enlarges it).
//
// Threads: the renderer thread or the record thread, never both at once; no
// locks.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "Diligent/Interfaces.h"
#include "post/pass.h"

namespace native_x_renderer {

// The constants every shader of the stage declares (set 0, binding 0).
struct AAConstants {
  float rt_metrics[4];  // 1 / width, 1 / height, width, height
};

class Antialiasing {
 public:
  enum Mode : int32_t { kOff = 0, kFxaa = 1, kSmaa = 2 };
  Antialiasing() = default;
  Antialiasing(const Antialiasing&) = delete;
  Antialiasing& operator=(const Antialiasing&) = delete;

  // "off", "fxaa" or "smaa" exactly; anything else warns and gives SMAA.
  static int32_t ParseMode(std::string_view text);
  static const char* ModeName(int32_t mode);

  // False (with the mode turned off) when the stage cannot be set up.
  bool Initialize(Diligent::IRenderDevice* device, int32_t mode);
  bool CreatePass(Pass& pass, const char* name, const std::string& vertex_source, const std::string& pixel_source,
                  std::initializer_list<PassTexture> textures, Diligent::TEXTURE_FORMAT format);
  // Antialiases `source` into `target` (usually the source's own render-target
  // view). Nothing happens when the stage is off or a pass is missing.
  void Apply(Diligent::IDeviceContext* context, Diligent::ITexture* source, Diligent::ITextureView* target);

  int32_t mode() const { return mode_; }
  uint64_t TakeApplications() {
    const uint64_t n = applications_;
    applications_ = 0;
    return n;
  }
  // The last constants written (for the tests and the statistics).
  const AAConstants& constants() const { return last_constants_; }
  size_t final_pass_count() const { return final_passes_.size(); }
  bool has_smaa_tables() const { return area_ && search_; }

 private:
  const Pass* FinalPass(Diligent::TEXTURE_FORMAT format);
  bool EnsureWorkTextures(uint32_t width, uint32_t height, Diligent::TEXTURE_FORMAT format);
  void DrawPass(Diligent::IDeviceContext* context, const Pass& pass, Diligent::ITextureView* target, bool clear);

  Diligent::RefCntAutoPtr<Diligent::IRenderDevice> device_;
  int32_t mode_ = kOff;
  Diligent::RefCntAutoPtr<Diligent::IBuffer> constants_;
  Pass edges_pass_;
  Pass weights_pass_;
  PassCache<uint16_t> final_passes_;
  Diligent::RefCntAutoPtr<Diligent::ITexture> area_;
  Diligent::RefCntAutoPtr<Diligent::ITexture> search_;
  Diligent::RefCntAutoPtr<Diligent::ITexture> input_;
  Diligent::RefCntAutoPtr<Diligent::ITexture> edges_;
  Diligent::RefCntAutoPtr<Diligent::ITexture> weights_;
  // The SMAA header's text, read once at initialisation for the final passes.
  std::string smaa_header_;
  AAConstants last_constants_{};
  uint64_t applications_ = 0;
};

}  // namespace native_x_renderer
