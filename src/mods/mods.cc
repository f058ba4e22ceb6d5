/*
 * Turns the highway, whammy and miss settings into overrides of the game's script globals.
 * Configure clamps the highway numbers, reshapes the layouts from them, queues the results and
 * ends by handing over to the highway pictures. What script::Set and script::Scale queue waits
 * here until a global read applies it. MissVolume fixes its value at the first call, whichever
 * thread makes it, and Configure itself is one such caller.
 */
#include "mods/mods.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>

#include "mods/highway_geometry.h"
#include "mods/highway_images.h"
#include "mods/hook_support.h"
#include "mods/script_globals.h"
#include "rex/cvar_var.h"

namespace fsvelvetine::mods {
namespace {

rex::cvar::Var<int32_t> highway_scale(
    "fsvelvetine_highway_scale", "FSVelvetine",
    "The note highway's size with one player, in percent (80-120 in the launcher; it shrinks and grows from the "
    "strike line); 100 = as on the console",
    100);
rex::cvar::Var<int32_t> highway_length(
    "fsvelvetine_highway_length", "FSVelvetine",
    "The note highway's length in time, in percent (100, 125, 150 or 170): the notes seen that much earlier, the "
    "console's highway continued in its own perspective, at the same speed at the strike line; 100 = as on the "
    "console",
    100);
rex::cvar::Var<int32_t> highway_perspective(
    "fsvelvetine_highway_perspective", "FSVelvetine",
    "The note highway's perspective, in percent of the console's (25-150 in the launcher): below 100 flatter, as seen "
    "from higher, above 100 steeper; 100 = as on the console",
    100);
rex::cvar::Var<bool> highway_keep_speed(
    "fsvelvetine_highway_keep_speed", "FSVelvetine",
    "With a highway perspective other than 100, the notes reach the strike line at the console's speed: the times on "
    "the highway multiplied by the perspective's speed there (shorter below 100, longer above); false = the "
    "console's times, the notes slower near the strike line below 100 and faster above",
    false);
rex::cvar::Var<std::string> highway_style("fsvelvetine_highway_style", "FSVelvetine",
                                          "The note highway's look: original, or dark (the community's black highway)",
                                          "original", {"original", "dark"});
rex::cvar::Var<int32_t> highway_opacity(
    "fsvelvetine_highway_opacity", "FSVelvetine",
    "The note highway's opacity in percent: below 100 the venue shows through it (the game's cut-out of the venue "
    "under the highway left out); 100 = as on the console",
    100);
rex::cvar::Var<bool> whammy_sound(
    "fsvelvetine_whammy_sound", "FSVelvetine",
    "The whammy bar bends a held sustain's pitch; false keeps the pitch (the bar still wobbles the note on the "
    "highway and fills Flarecharge)",
    true);
rex::cvar::Var<bool> miss_lower(
    "fsvelvetine_miss_lower", "FSVelvetine",
    "Your instrument's track lowered on a miss or a strum without a note, to fsvelvetine_miss_volume; false: it plays "
    "on at full volume",
    true);
rex::cvar::Var<int32_t> miss_volume(
    "fsvelvetine_miss_volume", "FSVelvetine",
    "How much of your instrument's track stays when you miss a note or strum without one, in percent (0-100); 0 = "
    "muted as on the console",
    0);

std::atomic<bool> configured{false};

// The miss volume's one-time value: computed by the first caller, under a lock
// only until it is known.
std::mutex miss_mutex;
std::atomic<int> miss_volume_in_effect{-1};

std::string Percent(const char* label, int value) { return std::string(" ") + label + " " + std::to_string(value) + " %"; }

}  // namespace

bool WhammySoundSetting() { return *whammy_sound; }

// The first load needs no lock once the value is known; its acquire pairs with the release store
// below. Callers that find -1 queue on the mutex and look again, so one of them computes and the
// rest take its result. Later changes to the two settings have no effect.
int MissVolume() {
  int v = miss_volume_in_effect.load(std::memory_order_acquire);
  if (v >= 0) return v;
  std::lock_guard lock(miss_mutex);
  v = miss_volume_in_effect.load(std::memory_order_relaxed);
  if (v < 0) {
    // With miss_lower off the volume is 100 whatever miss_volume says; otherwise 130 becomes 100
    // and -5 becomes 0, which keeps the result clear of the -1 marker.
    v = *miss_lower ? std::clamp<int32_t>(*miss_volume, 0, 100) : 100;
    miss_volume_in_effect.store(v, std::memory_order_release);
  }
  return v;
}

void Configure() {
  // A second caller returns at once without waiting for the first to finish; the waiting is
  // ConfigureOnce's part.
  if (configured.exchange(true)) return;
  std::string summary;

  // These limits are wider than the launcher's, so a value set elsewhere still works within them:
  // a scale of 500 becomes 150 and a perspective of 5 becomes 10.
  const int S = std::clamp<int32_t>(*highway_scale, 50, 150);
  const int P = std::clamp<int32_t>(*highway_perspective, 10, 200);
  const int Lr = std::clamp<int32_t>(*highway_length, 100, 300);
  const int L = FitLength(Lr, P / 100.0, S);
  if (L != Lr) {
    MODS_LOG_INFO("[mods] highway length {} % with perspective {} % and scale {} %: {} %, the most that fits", Lr, P,
                  S, L);
  }

  if (!(S == 100 && P == 100 && L == 100)) {
    const double p = P / 100.0, l = L / 100.0, s = S / 100.0;
    // Scale does not count here: it applies to the one-player highway alone, so by itself it
    // leaves the two-player layout and the tiling as they are.
    const bool changed = P != 100 || L != 100;
    const HighwayShape shape1 = Reshape(OnePlayerLayout(), p, l);
    HighwayShape shape2;
    if (changed) {
      shape2 = Reshape(TwoPlayerLayout(), p, l);
    } else {
      const HighwayLayout& two = TwoPlayerLayout();
      shape2 = HighwayShape{two.persp_factor, two.persp_exponent, two.height, two.top_width};
    }
    const double h1 = std::round(shape1.height * s);
    const double h2 = std::round(shape2.height);
    if (h1 == h2) {
      MODS_LOG_WARN("[mods] the one- and two-player highways at the same height ({:.0f}): one player's one higher", h2);
    }
    // The last argument is 1 when the rounded heights tie, for example both 500, and 0 otherwise,
    // so that the one-player highway comes out one higher.
    QueueHighway(OnePlayerLayout(), shape1, s, changed, h1 == h2 ? 1 : 0);
    if (changed) QueueHighway(TwoPlayerLayout(), shape2, 1.0, true, 0);
    if (l != 1.0) {
      script::Scale("gHighwayTiling1", l);
      script::Scale("gHighwayTiling2", l);
    }
    if (changed) {
      double console_distance = 0.0;
      double cutoff = WhammyCutoff(shape1, &console_distance);
      script::Set("whammy_cutoff", cutoff);
      MODS_LOG_INFO(
          "[mods] a held sustain cut at whammy_cutoff {:.1f} (the console's 1100: {:.0f} pixels above the strike line)",
          cutoff, -console_distance);
    }
    // The notes' time on the highway grows with the length; with keep-speed on it is also
    // multiplied by the perspective's factor. Length 150 with a factor of 0.8 gives 1.5 x 0.8 =
    // 1.2; without keep-speed it stays 1.5.
    double t = l;
    bool keep = false;
    double d = 1.0;
    if (P != 100) {
      d = KeepSpeedFactor(p);
      keep = *highway_keep_speed;
      t = keep ? l * d : l;
    }
    if (t != 1.0) {
      // The star covers the structures directly inside difficulty_list_props, and scaling rather
      // than setting keeps the proportions between their scroll times.
      script::Scale("difficulty_list_props.*.scroll_time", t);
      script::Scale("destroy_time", t);
    }
    if (S != 100) summary += Percent("highway scale", S);
    if (P != 100) {
      summary += Percent("highway perspective", P);
      if (keep) {
        char factor[64];
        std::snprintf(factor, sizeof(factor), "%f", d);
        MODS_LOG_INFO("[mods] highway perspective {} %: the notes reach the strike line at {:.2f} of the console's speed{}",
                      P, 1.0, std::string(" (fsvelvetine_highway_keep_speed: the times on the highway x ") + factor + ")");
      } else {
        MODS_LOG_INFO("[mods] highway perspective {} %: the notes reach the strike line at {:.2f} of the console's speed{}",
                      P, d, "");
      }
    }
    if (L != 100) summary += Percent("highway length", L);
    MODS_LOG_INFO(
        "[mods] the one-player highway: {:.0f} high (far end at y = {:.0f}), {:.1f} wide at the top, perspective "
        "{:.7f} {:.7f}",
        h1, 655.0 - h1, shape1.top_width * s, shape1.persp_factor, shape1.persp_exponent);
  }

  const std::string style = *highway_style;
  if (style == "dark") {
    // Elements 0 to 2 are zeroed and element 3 is left to the opacity step below, so dark and a
    // lower opacity can be combined.
    for (int i = 0; i < 3; ++i) script::Set("highway_normal[" + std::to_string(i) + "]", 0.0);
    summary += " highway style dark";
  } else if (!style.empty() && style != "original") {
    MODS_LOG_WARN("[mods] fsvelvetine_highway_style \"{}\": not a style (original, dark); the original", style);
  }

  const int O = *highway_opacity;
  if (O <= 99) {
    const int o = std::max(O, 0);
    // Percent to a 0-255 value, rounded half away from zero: 50 gives 127.5 and so 128.
    const double alpha = std::round(o * 255.0 / 100.0);
    script::Set("highway_normal[3]", alpha);
    script::Set("highway_pulse[3]", alpha);
    // The override answers create_highway_prepass alone; other scripts still read highwayvisible's
    // real value.
    script::SetKeyForScript("create_highway_prepass", "highwayvisible", "off");
    summary += Percent("highway opacity", o);
  }

  if (!*whammy_sound) summary += " whammy sound off";
  const int V = MissVolume();
  if (V > 0) summary += Percent("instrument on a miss", V);
  if (!summary.empty()) MODS_LOG_INFO("[mods]{}", summary);

  highway::Configure();
}

void ResetForTesting() {
  // This clears the two latches here and not the queue: changes already queued stay until
  // script::ResetForTesting clears them, and a second Configure would add to them.
  configured.store(false);
  miss_volume_in_effect.store(-1);
}

}  // namespace fsvelvetine::mods
