// Screen-space ambient occlusion of the main 3D view, computed from its
// depth buffer: ground-truth ambient occlusion (a horizon search along a few
// slices per pixel) in four compute passes (view depth with its mips, the
// occlusion term with packed edges, an edge-aware denoise, the last denoise
// that makes the multiplier) and a full-screen composite that multiplies the
// scene's colour.
//
// Threads: Initialize and TargetsFor on the renderer thread; Apply on the
// record stage (the record thread or the renderer thread), never two at
// once. The working textures are shared so that a recorded job keeps the
// ones it was given after TargetsFor made new ones for another size.
#pragma once
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "Diligent/Interfaces.h"
#include "ao/projection.h"
#include "post/pass.h"

namespace native_x_renderer {

class AmbientOcclusion {
 public:
  enum Quality : uint8_t { kOff = 0, kLow = 1, kMedium = 2, kHigh = 3, kUltra = 4 };

  struct Settings {
    Quality quality = kOff;
    float radius = 0;          // world units
    float strength = 1;        // exponent of the visibility
    float fade_luminance = 1;  // the darkening fades out above it; 1 or more: no fade
    bool debug = false;        // the multiplier in place of the scene
  };

  // The working textures of one size.
  struct Targets {
    uint32_t width = 0, height = 0;
    Diligent::RefCntAutoPtr<Diligent::ITexture> view_depth;  // R32F, 5 mips
    Diligent::RefCntAutoPtr<Diligent::ITextureView> view_depth_mips[5];
    Diligent::RefCntAutoPtr<Diligent::ITexture> term;    // x occlusion, y packed edges
    Diligent::RefCntAutoPtr<Diligent::ITexture> blur;
    Diligent::RefCntAutoPtr<Diligent::ITexture> result;  // x the multiplier
  };

  // The uniform block of every compute pass (set 0, binding 0).
  struct Constants {
    float viewport[4];
    float depth_unpack[4];
    float ndc_to_view[4];
    float params0[4];
    float params1[4];
    int32_t params2[4];
  };
  static_assert(sizeof(Constants) == 96);

  static constexpr uint32_t kMipCount = 5;

  AmbientOcclusion() = default;
  AmbientOcclusion(const AmbientOcclusion&) = delete;
  AmbientOcclusion& operator=(const AmbientOcclusion&) = delete;

  // The quality named by the setting's text (exact names); empty is off,
  // anything else warns and is off.
  static Quality ParseQuality(const std::string& text);
  // "off" for a value outside 1 to 4.
  static const char* QualityName(Quality quality);
  // Slices per pixel and steps per slice of a quality (0, 0 when off).
  static std::pair<int, int> Preset(Quality quality);

  // Builds the passes. True when the quality is off or everything was built;
  // false leaves the effect off.
  bool Initialize(Diligent::IRenderDevice* device, const Settings& settings);

  // The working textures of that size (the cached ones while the size
  // stays), or empty when they cannot be made; a size that fails is logged
  // once and tried again at the next request.
  std::shared_ptr<const Targets> TargetsFor(uint32_t width, uint32_t height);

  // The composite of a target format; null when it cannot be made (logged
  // once per format).
  const Pass* CompositePass(Diligent::TEXTURE_FORMAT format);

  // Records the whole effect into the context: the scene target `target`
  // is multiplied by the occlusion computed from `depth`. `depth_low` and
  // `depth_high` are the view's range of depth-buffer values; `counter`
  // drives the noise when a temporal upscaler follows.
  void Apply(Diligent::IDeviceContext* context, const Targets* targets, Diligent::ITextureView* target,
             Diligent::ITextureView* scene_colour, Diligent::ITextureView* depth, const Projection& projection,
             float depth_low, float depth_high, uint32_t counter, bool temporal_upscaler);

  // The constants Apply writes.
  static Constants MakeConstants(const Settings& settings, uint32_t width, uint32_t height,
                                 const Projection& projection, float depth_low, float depth_high, uint32_t counter,
                                 bool temporal_upscaler);

  bool ready() const { return ready_; }
  const Settings& settings() const { return settings_; }
  uint64_t applied() const { return applied_.load(std::memory_order_relaxed); }

 private:
  bool CreateComputePass(Pass& pass, const char* name, const std::string& source,
                         std::initializer_list<const char*> sampled, std::initializer_list<const char*> images);
  void RunComputePass(Diligent::IDeviceContext* context, const Pass& pass, uint32_t groups_x, uint32_t groups_y);

  Diligent::IRenderDevice* device_ = nullptr;
  Settings settings_;
  bool ready_ = false;
  Diligent::RefCntAutoPtr<Diligent::IBuffer> constants_;
  Pass depth_pass_, occlusion_pass_, denoise_pass_, last_denoise_pass_;
  Diligent::RefCntAutoPtr<Diligent::IShader> composite_vs_, composite_ps_;
  PassCache<uint16_t> composites_;
  std::shared_ptr<const Targets> targets_;
  std::set<std::pair<uint32_t, uint32_t>> failed_sizes_;
  std::atomic<uint64_t> applied_{0};
};

}  // namespace native_x_renderer
