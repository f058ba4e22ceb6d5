/*
 * Registers four draw settings with the cvar registry during static initialisation and hands their
 * current values to other code through plain getter functions. Three live in typed setting objects
 * that the getters dereference. The alpha to coverage string sits in its own mutex-guarded store,
 * written by the registry's parse callback and read by the getter. A caller passes that string to
 * AlphaToCoverageModeOf to get the two flags, a step that touches no shared state.
 */
#include "draw/draw_settings.h"

#include <atomic>
#include <mutex>
#include <string_view>

#include "draw/int_setting.h"
#include "rex/cvar.h"
#include "rex/cvar_var.h"

namespace native_x_renderer {
namespace {

constexpr const char* kCategory = "RizoreZAzazided";

// The string lives in a function-local static, so that a reader during
// another file's static initialisation still finds "auto".
struct AlphaToCoverageStorage {
  // Guards value: take it for every read or write, since the string may be reassigned while
  // another thread copies it.
  std::mutex mutex;
  std::string value = "auto";
};
AlphaToCoverageStorage& AlphaToCoverage() {
  static AlphaToCoverageStorage storage;
  return storage;
}

// Registered in this order; file-scope objects are destroyed in reverse, so
// they unregister in reverse order at exit.
IntSetting draw_log("native_x_renderer_draw_log", kCategory,
                    "Bring-up: log the first N draws RizoreZAzazided processes (primitive, indices, shaders)", 0);

class AlphaToCoverageRegistration {
 public:
  AlphaToCoverageRegistration() {
    rex::cvar::FlagEntry e;
    e.name = "native_x_renderer_alpha_to_coverage";
    e.type = rex::cvar::kString;
    e.category = kCategory;
    e.description =
        "Alpha to coverage on targets without MSAA (D69, D114, D138): auto (blend on surfaces the game draws with "
        "MSAA, dither on those it draws at 1x), blend (the color blended by its alpha, depth written where the alpha "
        "is at least 0.5: close to the game's MSAA) or dither (the shader's 2x2 pattern, as on the console without "
        "MSAA; it needs the GPU's sample rate shading, without which alpha to coverage is off there)";
    e.default_value = "auto";
    e.choices = {"auto", "blend", "dither"};
    // Accepts any text and returns true without comparing it with the choices; an unlisted word is
    // stored as it is. The lock is not recursive, so nothing inside may call
    // AlphaToCoverageSetting.
    e.parse = [](std::string_view text) {
      AlphaToCoverageStorage& s = AlphaToCoverage();
      std::lock_guard lock(s.mutex);
      s.value.assign(text.data(), text.size());
      return true;
    };
    e.format = [] { return AlphaToCoverageSetting(); };
    e.changed = [](std::string_view) {};
    // A failed registration leaves name_ empty, which tells the destructor that there is nothing
    // to unregister.
    name_ = rex::cvar::RegisterFlag(std::move(e)).value_or("");
  }
  ~AlphaToCoverageRegistration() {
    if (!name_.empty()) rex::cvar::UnregisterFlag(name_);
  }

 private:
  std::string name_;
} alpha_to_coverage;

rex::cvar::Var<bool> texel_offset_constants(
    "native_x_renderer_texel_offset_constants", kCategory,
    "For a game whose profile lists them (D143): a filter's sample offsets in a texture's texels follow the "
    "texture's size on the host (a shadow map drawn larger by the shadow quality: its samples stay neighbours, smooth "
    "edges); false = the game's offsets, which step over host texels",
    true);
rex::cvar::Var<bool> scale_in_constants(
    "native_x_renderer_scale_in_constants", kCategory,
    "The translated shaders read the render scale they revert from each draw's constants (read at startup, D128): "
    "one translation, and so one driver pipeline cache, for every window size and internal resolution, and a draw at "
    "another scale (reduced, a shadow map, a native copy of the screen) reads its pixel position right; false: the "
    "scale is written into each translation",
    true);

}  // namespace

int32_t DrawLogCount() { return *draw_log; }

// Returns a copy made under the lock, so the caller's string stays intact when the setting changes
// later.
std::string AlphaToCoverageSetting() {
  AlphaToCoverageStorage& s = AlphaToCoverage();
  std::lock_guard lock(s.mutex);
  return s.value;
}

// "auto" gives true and false, "blend" true and true, "dither" false and false. Any other text,
// the empty string included, fails both comparisons and so acts as "auto".
AlphaToCoverageMode AlphaToCoverageModeOf(const std::string& value) {
  AlphaToCoverageMode mode;
  mode.blend_on_msaa_surfaces = value != "dither";
  mode.blend_always = value == "blend";
  return mode;
}

bool TexelOffsetConstantsEnabled() { return *texel_offset_constants; }
bool ScaleInConstantsEnabled() { return *scale_in_constants; }

}  // namespace native_x_renderer
