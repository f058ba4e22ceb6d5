/*
 * Widens the game's 3D views for displays wider than 16:9 and squeezes the 2D layer by the same
 * factor, so that it keeps its proportions once the image is stretched to the window.
 * SetOutputSize publishes the factor, and the hooks read it on each call and edit vertices,
 * rectangles or view volumes in place before the game uses them. The strip and quad hooks also
 * leave time stamps, from which InSong tells a running song from menus and videos, and so whether
 * the side bars are wanted.
 */
#include "mods/widescreen.h"

#include <atomic>
#include <cmath>

#include "mods/hook_support.h"
#include "mods/menu_bars_dialog.h"
#include "rex/cvar_var.h"

namespace {

rex::cvar::Var<bool> menu_bars_setting(
    "fsvelvetine_menu_bars", "FSVelvetine",
    "With ultrawide: black bars at the sides outside a song (the menus, the loading screens and the videos were made "
    "for 16:9); in a song the stage fills the screen",
    true);
rex::cvar::Var<bool> ultrawide_setting(
    "fsvelvetine_ultrawide", "FSVelvetine",
    "Ultrawide on the Xenos path: the game's 3D views see as much more at the sides as the window is wider than 16:9 "
    "(anamorphic, the presenter stretches the 1280x720 image; needs present_letterbox = false). With "
    "RizoreZAzazided, native_x_renderer_fill_screen does this instead",
    false);
rex::cvar::Var<bool> ultrawide_overlays_setting(
    "fsvelvetine_ultrawide_overlays", "FSVelvetine",
    "With ultrawide, in a song: a 2D overlay over the whole screen (a red border while the band is failing) covers "
    "the whole width; false = kept at 16:9 in the center with the HUD",
    true);
rex::cvar::Var<bool> ultrawide_hud_setting(
    "fsvelvetine_ultrawide_hud", "FSVelvetine",
    "With fsvelvetine_ultrawide: keep the HUD, the menus and the videos at 16:9 in the center (false = stretched)",
    true);

std::atomic<double> aspect_factor{1.0};
// Steady-clock stamps (0 = never). Atomic: game threads write them while the
// dialog's draw reads them.
std::atomic<int64_t> strip_stamp{0};
std::atomic<int64_t> quad_stamp{0};

std::atomic<bool> warned_taller{false};
std::atomic<bool> logged_narrow{false};
std::atomic<bool> logged_overlay{false};
std::atomic<bool> logged_frustum{false};

constexpr double k16by9 = 16.0 / 9.0;
constexpr uint32_t kScreenHolderPointer = 0x82BE7820u;
constexpr uint32_t kSongScreenId = 0x13FC1678u;

// Follows holder, screen and id, and a null pointer on the way means no song screen. The low three
// bits of the id are ignored, so 0x13FC1678 to 0x13FC167F all match.
bool SongScreen(uint8_t* base) {
  uint32_t holder = fsvelvetine::Load32(base, kScreenHolderPointer);
  if (holder == 0) return false;
  uint32_t screen = fsvelvetine::Load32(base, holder, 12440);
  if (screen == 0) return false;
  return (fsvelvetine::Load32(base, screen, 36) & ~7u) == kSongScreenId;
}

// What every narrowing hook requires; the guest base when it may narrow.
uint8_t* NarrowingBase() {
  uint8_t* base = fsvelvetine::GuestBase();
  if (!base) return nullptr;
  if (aspect_factor.load() == 1.0 || !*ultrawide_hud_setting || !SongScreen(base)) return nullptr;
  return base;
}

// Scales x about the middle of the 1280-unit screen: with a factor of 4/3, 0 becomes 160, 640
// stays and 1280 becomes 1120.
double Centred(double x, double factor) { return (x - 640.0) / factor + 640.0; }

}  // namespace

namespace fsvelvetine {

double AspectFactor() { return aspect_factor.load(); }

void SetOutputSize(uint32_t width, uint32_t height) {
  double factor = 1.0;
  const Services& services = CurrentServices();
  // With the renderer on, its own widening decides and the ultrawide setting is not consulted. The
  // factor never falls below 1.0, which the hooks take as nothing to do.
  if (services.renderer_on()) {
    double c = services.camera_widening();
    if (c > 1.0) {
      factor = c;
    } else if (c < 1.0 && !warned_taller.exchange(true)) {
      MODS_LOG_WARN(
          "[ultrawide] RizoreZAzazided fills an output taller than 16:9 ({:.4f}); the game's hooks only widen views, "
          "so the image is stretched vertically (native_x_renderer_fill_screen = false keeps 16:9 with bars)",
          c);
    }
  } else if (*ultrawide_setting && width != 0 && height != 0) {
    double ratio = static_cast<double>(width) / static_cast<double>(height);
    // 3440x1440 has the ratio 2.3889, which gives a factor of 1.34375.
    if (ratio > k16by9) factor = ratio / k16by9;
  }
  double old = aspect_factor.exchange(factor);
  if (old == factor) return;
  MODS_LOG_INFO("[ultrawide] output {}x{}: aspect factor {:.4f}", width, height, factor);
}

bool InSong() {
  int64_t now = NowNs();
  int64_t strip = strip_stamp.load(std::memory_order_relaxed);
  int64_t quad = quad_stamp.load(std::memory_order_relaxed);
  // A recent quad outweighs a recent strip: with the strip 100 ms old, a quad 200 ms old gives
  // false and one 300 ms old gives true. A stamp of 0 is tested apart because it means never, not
  // long ago.
  bool strip_recent = strip != 0 && now - strip <= 249'999'999;
  bool quad_old = quad == 0 || now - quad >= 250'000'000;
  return strip_recent && quad_old;
}

// Works in place, so the same vertices must pass only once: with 4/3, a second pass would move an
// x of 0 from 160 on to 280.
void NarrowVertices(uint8_t* base, double factor, uint32_t address, uint32_t count, uint32_t stride) {
  if (!logged_narrow.exchange(true)) {
    MODS_LOG_INFO("[ultrawide] 2D layer kept at 16:9 in the center ({:.4f})", factor);
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t at = address + i * stride;
    double x = LoadFloat(base, at);
    StoreFloat(base, at, 0, static_cast<float>(Centred(x, factor)));
  }
}

float MenuBarWidth(double factor, float width) {
  if (factor <= 1.0) return 0.0f;
  // A factor of 4/3 on 2560 pixels leaves 1920 for the picture and 320 for each bar.
  float bar = std::floor(static_cast<float>((1.0 - 1.0 / factor) * width * 0.5));
  return bar > 0.0f ? bar : 0.0f;
}

bool MenuBarsWanted() {
  return aspect_factor.load() > 1.0 && *menu_bars_setting && !InSong();
}

void ResetWidescreenForTesting() {
  aspect_factor.store(1.0);
  strip_stamp.store(0);
  quad_stamp.store(0);
  warned_taller.store(false);
  logged_narrow.store(false);
  logged_overlay.store(false);
  logged_frustum.store(false);
}

}  // namespace fsvelvetine

using fsvelvetine::Low32;

void FSVelvetineSpriteHook(PPCRegister& r6, PPCRegister& r7) {
  uint8_t* base = NarrowingBase();
  if (!base) return;
  const double factor = aspect_factor.load();
  const uint32_t a = Low32(r6);
  const uint32_t s = Low32(r7);
  if (*ultrawide_overlays_setting && fsvelvetine::InSong()) {
    double min_x = 1e9, max_x = -1e9;
    for (uint32_t i = 0; i < 4; ++i) {
      double x = fsvelvetine::LoadFloat(base, a + i * s);
      min_x = std::min(min_x, x);
      max_x = std::max(max_x, x);
    }
    // Only a sprite that reaches the left or right edge, within half a unit, can be an overlay;
    // the y values are not read for the others.
    if (min_x <= 0.5 || max_x >= 1279.5) {
      double min_y = 1e9, max_y = -1e9;
      for (uint32_t i = 0; i < 4; ++i) {
        double y = fsvelvetine::LoadFloat(base, a + i * s, 4);
        min_y = std::min(min_y, y);
        max_y = std::max(max_y, y);
      }
      // Half the width and half the height are enough, so an overlay drawn as four corner
      // quarters, each 640x360, passes piece by piece. A strip of 1280x100 along the top is too
      // low and is narrowed with the HUD.
      bool full_screen =
          (min_y <= 0.5 || max_y >= 719.5) && max_x - min_x >= 639.5 && max_y - min_y >= 359.5;
      if (full_screen) {
        if (!logged_overlay.exchange(true)) {
          MODS_LOG_INFO("[ultrawide] a song's overlays over the whole screen cover the whole width");
        }
        return;
      }
    }
  }
  fsvelvetine::NarrowVertices(base, factor, a, 4, s);
}

void FSVelvetineNarrowQuadHook(PPCRegister& r6, PPCRegister& r7) {
  uint8_t* base = fsvelvetine::GuestBase();
  if (!base || !SongScreen(base)) return;
  // Stamped before the factor and the HUD setting are tested, because InSong needs the time even
  // when nothing is narrowed.
  quad_stamp.store(fsvelvetine::NowNs(), std::memory_order_relaxed);
  if (aspect_factor.load() == 1.0 || !*ultrawide_hud_setting) return;
  fsvelvetine::NarrowVertices(base, aspect_factor.load(), Low32(r6), 4, Low32(r7));
}

void FSVelvetineOverlayTimeHook() { quad_stamp.store(fsvelvetine::NowNs(), std::memory_order_relaxed); }

void FSVelvetineNarrowVerticesHook(PPCRegister& r5, PPCRegister& r6, PPCRegister& r7) {
  uint8_t* base = NarrowingBase();
  if (!base) return;
  fsvelvetine::NarrowVertices(base, aspect_factor.load(), Low32(r6), Low32(r5), Low32(r7));
}

void FSVelvetineNarrowStripHook(PPCRegister& r5, PPCRegister& r6, PPCRegister& r7) {
  // Stamped before any early return: with the HUD setting off, InSong would otherwise never become
  // true and the side bars would stay during a song.
  strip_stamp.store(fsvelvetine::NowNs(), std::memory_order_relaxed);
  uint8_t* base = NarrowingBase();
  if (!base) return;
  fsvelvetine::NarrowVertices(base, aspect_factor.load(), Low32(r6), Low32(r5), Low32(r7));
}

void FSVelvetineNarrowPointsHook(PPCRegister& r5, PPCRegister& r6, PPCRegister& r7) {
  uint8_t* base = NarrowingBase();
  if (!base) return;
  const double factor = aspect_factor.load();
  const uint32_t count = Low32(r5), address = Low32(r6), stride = Low32(r7);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t at = address + i * stride;
    // Points are divided without centring because they are treated as offsets; the origin at +1920
    // below is centred instead. With 4/3, origin 320 and offset 40 become 400 and 30, and their
    // sum 430 is where Centred puts 360.
    fsvelvetine::StoreFloat(base, at, 0, static_cast<float>(fsvelvetine::LoadFloat(base, at) / factor));
  }
  uint32_t holder = fsvelvetine::Load32(base, kScreenHolderPointer);
  double x0 = fsvelvetine::LoadFloat(base, holder, 1920);
  fsvelvetine::StoreFloat(base, holder, 1920, static_cast<float>(Centred(x0, factor)));
  double x1 = fsvelvetine::LoadFloat(base, holder, 1932);
  fsvelvetine::StoreFloat(base, holder, 1932, static_cast<float>(x1 / factor));
}

void FSVelvetineNarrowRectHook(PPCRegister& r4) {
  uint8_t* base = NarrowingBase();
  if (!base) return;
  const double factor = aspect_factor.load();
  const uint32_t rect = Low32(r4);
  int32_t left = static_cast<int32_t>(fsvelvetine::Load32(base, rect, 0));
  int32_t right = static_cast<int32_t>(fsvelvetine::Load32(base, rect, 8));
  // Rounds outward so that the rectangle loses no edge: with 4/3, 101 to 201 maps to 235.75 and
  // 310.75 and is stored as 235 to 311. An empty or reversed rectangle gets its right side set to
  // the new left, since rounding outward would make 101 to 101 one unit wide.
  int32_t new_left = static_cast<int32_t>(std::floor(Centred(left, factor)));
  int32_t new_right = left < right ? static_cast<int32_t>(std::ceil(Centred(right, factor))) : new_left;
  fsvelvetine::Store32(base, rect, 0, static_cast<uint32_t>(new_left));
  fsvelvetine::Store32(base, rect, 8, static_cast<uint32_t>(new_right));
}

void FSVelvetineFrustumHook(PPCRegister& f1, PPCRegister& f2, PPCRegister& f3, PPCRegister& f4) {
  const double factor = aspect_factor.load();
  if (factor == 1.0) return;
  double height = f4.f64 - f3.f64;
  if (height == 0.0) return;
  double ratio = std::fabs((f2.f64 - f1.f64) / height);
  // Only views close to 16:9 (1.778) are widened; a square view, for example, has the ratio 1.0
  // and stays as it is. The absolute value lets volumes with swapped sides through.
  if (ratio < 1.7 || ratio > 1.86) return;
  if (!logged_frustum.exchange(true)) MODS_LOG_INFO("[ultrawide] 3D views widened ({:.4f})", factor);
  // Scaling both sides and leaving f3 and f4 alone shows more at the sides at an unchanged height:
  // with 4/3, -0.9 to 0.9 becomes -1.2 to 1.2.
  f1.f64 *= factor;
  f2.f64 *= factor;
}
