// The highway preview: the depth curve, the note pattern and the drawing.
#include "launcher/highway/highway_preview.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "launcher/ui/text.h"

namespace launcher {
namespace {

// Lane colours of the sustain trails, as the game draws them (0xRRGGBB).
constexpr uint32_t kLaneRgb[5] = {0x28C846, 0xE63232, 0xF5CD28, 0x3278F0, 0xF5821E};

// `time` is in seconds from the start of the bar, and `sustain` is the trail's length in seconds,
// 0 for a note without one. `lane` runs from 0 to 4 and indexes kLaneRgb.
struct PatternNote {
  double time;
  int lane;
  double sustain;
};
// One bar of 4 seconds, repeated.
constexpr PatternNote kPattern[] = {{0.0, 0, 0},  {0.5, 1, 0}, {1.0, 2, 0}, {1.25, 3, 0}, {1.5, 4, 0},
                                    {2.0, 2, 0.75}, {3.0, 1, 0}, {3.0, 3, 0}, {3.5, 0, 0}};
constexpr double kBar = 4.0;

// Counts the calls of MakeHighwayCurve, so it stands still while the drawing gets by with the kept
// curve.
uint64_t g_curves_made = 0;

// The curve kept between frames with what it was made for (UI thread only).
struct KeptCurve {
  // No positive setting equals -1, so the first drawing finds a difference and makes the curve.
  double perspective = -1.0, length = -1.0, scale = -1.0;
  HighwayCurve curve;
};
KeptCurve& Kept() {
  static KeptCurve kept;
  return kept;
}

// Cuts the fraction off and clamps: 0.5 gives 127 and 1.2 gives 255.
uint8_t Channel(double v) { return static_cast<uint8_t>(std::clamp(static_cast<int>(v * 255.0), 0, 255)); }

ImU32 White(int alpha) { return ui::WithAlpha(ui::colour::kWhite, static_cast<float>(alpha) / 255.0f); }

ImTextureID View(const PreviewTexture& t) { return static_cast<ImTextureID>(t.view); }

// A quad from depth 0 to depth `to` around X = centre(d) with half-width
// half(d), corners far left, far right, near right, near left.
template <typename Centre, typename Half>
void DepthQuad(ImDrawList* dl, const HighwayProjection& p, double to, Centre centre, Half half, ImTextureID tex,
               ImU32 colour, ImVec2 uv_far_left = ImVec2(0, 0), ImVec2 uv_far_right = ImVec2(1, 0),
               ImVec2 uv_near_right = ImVec2(1, 1), ImVec2 uv_near_left = ImVec2(0, 1), double from = 0.0) {
  // The two ends are enough, because Y and W are linear in depth: anything placed at a fixed share
  // of the width has straight edges on the screen.
  const double yf = p.Y(from), yn = p.Y(to);
  const double cf = centre(from), cn = centre(to), hf = half(from), hn = half(to);
  dl->AddImageQuad(tex, p.Point(cf - hf, yf), p.Point(cf + hf, yf), p.Point(cn + hn, yn), p.Point(cn - hn, yn),
                   uv_far_left, uv_far_right, uv_near_right, uv_near_left, colour);
}

// A picture of a cropped texture centred at (x, y), `width` wide and as high
// as its visible part's proportions make it.
void CroppedPicture(ImDrawList* dl, const HighwayProjection& p, const PreviewTexture& t, double x, double y,
                    double width) {
  if (!t.view) return;
  // The height follows the visible part and not the whole texture: for a 256x128 texture cropped
  // to its left half the part is 128x128, so the picture is as high as it is wide. The lower bound
  // of 1 keeps an empty crop from dividing by zero.
  const double visible_w = std::max(1.0, static_cast<double>(t.width) * (t.u1 - t.u0));
  const double height = width * (static_cast<double>(t.height) * (t.v1 - t.v0)) / visible_w;
  dl->AddImage(View(t), p.Point(x - width / 2, y - height / 2), p.Point(x + width / 2, y + height / 2),
               ImVec2(t.u0, t.v0), ImVec2(t.u1, t.v1), ui::colour::kWhite);
}

}  // namespace

// The result multiplies the picture's colours, so 1 leaves them as they are.
float DarkeningFactor(std::string_view value, float brightness) {
  if (value.empty() || value == "off") return 1.0f;
  // "auto" brings the mean brightness down to 0.2 but keeps at least 0.35 of the light: brightness
  // 0.5 gives 0.4, while 0.8 would give 0.25 and gets 0.35.
  if (value == "auto") return brightness > 0.2f ? std::max(0.2f / brightness, 0.35f) : 1.0f;
  const std::string text(value);
  const long n = std::strtol(text.c_str(), nullptr, 10);  // leading spaces and a sign; 0 without digits
  // "60" gives 0.6. Small numbers and texts without digits end at 0.1, so the picture does not
  // turn fully black.
  return std::clamp(static_cast<float>(n) / 100.0f, 0.1f, 1.0f);
}

// Makes the table that turns a row, 0 at the far end and 1024 at the near end, into a depth from 0
// to 1. Each of the 1024 steps grows out of the one before it, so rows lie closer together in the
// distance. `a` is the perspective and `L` the length. With `a` at 0, `c` is 1 and so is every
// step, and row j lies at j/1024.
HighwayCurve MakeHighwayCurve(double a, double L) {
  ++g_curves_made;
  const double k = 1.001541018486023;
  // At L = 1 this is 1. A longer highway gets a smaller `b`, about 0.21 at L = 2, so its steps
  // grow more slowly at first.
  const double b = std::pow(k, (1.0 - L) * 1024.0);
  const double q = std::pow(k, L);
  const double c = std::exp(b * 0.5755517507605823 * a * (q - 1.0) / q);
  std::vector<double> p(1024);
  p[0] = 1.0;
  for (size_t j = 1; j < 1024; ++j) p[j] = std::pow(p[j - 1] * c, q);
  HighwayCurve curve;
  curve.depth.resize(1025);
  double sum = 0;
  for (size_t j = 0; j < 1024; ++j) {
    // Each entry takes the sum before its own step is added, so row 0 lies at depth 0 and the
    // table needs one entry more than there are steps.
    curve.depth[j] = sum;
    sum += p[j];
  }
  for (size_t j = 0; j < 1024; ++j) curve.depth[j] /= sum;
  // Written directly, so that rounding cannot leave the near end short of 1.
  curve.depth[1024] = 1.0;
  if (L == 1.0) {
    curve.visible_length = 350.0;
  } else {
    // x is the row where the nearest stretch of standard length begins, for example 512 at L = 2.
    // If that row lies at depth t, dividing by 1 - t makes the stretch from t to the near end
    // exactly 350 units long, and the rest is added beyond it.
    const double x = std::clamp((1.0 - 1.0 / L) * 1024.0, 0.0, 1024.0);
    const size_t i = std::min<size_t>(static_cast<size_t>(x), 1023);
    const double t = curve.depth[i] + (x - static_cast<double>(i)) * (curve.depth[i + 1] - curve.depth[i]);
    curve.visible_length = 350.0 / (1.0 - t);
  }
  // r is the width 350 units up the highway, capped at the near width of 512 so that it does not
  // widen with distance. The next line carries the straight edge on to the real far end: with r =
  // 160, a visible length of 450 gives about 59.
  const double r = std::min(160.0 * std::pow(3.0188721621242673, 1.0 - a), 512.0);
  curve.far_width = (350.0 - curve.visible_length) * (512.0 - r) / 350.0 + r;
  curve.length_used = L;
  // FrameHighwayCurve replaces this when the perspective is not 1.
  curve.speed_ratio = 1.0;
  return curve;
}

// Interpolates between neighbouring rows: 10.25 lies a quarter of the way from row 10 to row 11.
// Row 1024 is read as row 1023 plus a full step, which keeps j + 1 inside the table.
double HighwayDepth(const HighwayCurve& curve, double i) {
  i = std::clamp(i, 0.0, 1024.0);
  const size_t j = std::min<size_t>(static_cast<size_t>(i), 1023);
  return curve.depth[j] + (i - static_cast<double>(j)) * (curve.depth[j + 1] - curve.depth[j]);
}

HighwayCurve FrameHighwayCurve(const PreviewParameters& pr) {
  HighwayCurve curve = MakeHighwayCurve(pr.perspective, pr.length);
  // A larger highway would reach past the preview's top: show less of it.
  double length = pr.length;
  const double top_room = 605.0 / std::max(pr.scale, 1.0);
  // The length shrinks by 0.05 at a time until the highway fits or the length is 1. The lower
  // bound makes it exactly 1 in the end, so the loop stops even if 350 units are still too many,
  // as they are at a scale of 2.
  while (curve.length_used > 1.000000001 && curve.visible_length > top_room) {
    length = std::max(length - 0.05, 1.0);
    curve = MakeHighwayCurve(pr.perspective, length);
  }
  if (pr.perspective != 1.0) {
    const HighwayCurve a = MakeHighwayCurve(pr.perspective, 1.0);
    const HighwayCurve one = MakeHighwayCurve(1.0, 1.0);
    // Compares the last, nearest step of this perspective with that of perspective 1, both at
    // length 1. HighwayTiming multiplies the seconds shown by this ratio, which cancels the change
    // of speed at the strike line.
    curve.speed_ratio = (a.depth[1024] - a.depth[1023]) / (one.depth[1024] - one.depth[1023]);
  }
  return curve;
}

// The surface picture repeats 1.5 times per unit of length, and without keep_speed that number is
// also the seconds of notes in view: a length of 2 shows 3 repeats and 3 seconds.
PreviewTiming HighwayTiming(const HighwayCurve& curve, const PreviewParameters& pr, double time) {
  PreviewTiming t;
  t.repeats = 1.5 * curve.length_used;
  t.shown = pr.keep_speed ? t.repeats * curve.speed_ratio : t.repeats;
  // Wrapping keeps the float precise in a long session. 256 seconds are 64 whole bars, so the
  // notes and beat lines go on without a jump.
  t.time = static_cast<float>(std::fmod(time, 256.0));
  // The surface moves `repeats` pictures in the time a note needs for the whole highway, so
  // picture and notes travel together.
  t.scroll = std::fmod(t.repeats * t.time / t.shown, 1.0);
  return t;
}

// `l` is the current time and `shown` the seconds in view; `ahead` in the result counts from `l`.
// At l = 6.5 the bar began at 4, so its note at 2.0 is 0.5 seconds past, yet it stays in the list
// because its 0.75 second trail has 0.25 left.
std::vector<PreviewNote> VisibleHighwayNotes(double l, double shown) {
  std::vector<PreviewNote> notes;
  const double base = std::floor(l / kBar) * kBar;
  // `l` lies less than one bar after `base`, so this many further bars cover the whole view.
  const int count = static_cast<int>(shown / kBar) + 1;
  for (int n = -1; n <= count; ++n) {
    for (const PatternNote& pn : kPattern) {
      const double t = (pn.time + n * kBar + base) - l;
      if (t + pn.sustain >= 0.0 && t <= shown) notes.push_back({t, pn.lane, pn.sustain});
    }
  }
  // The farthest note comes first so that nearer gems are painted over it. The stable sort keeps
  // the pattern's order for notes that fall together.
  std::stable_sort(notes.begin(), notes.end(), [](const PreviewNote& a, const PreviewNote& b) { return a.ahead > b.ahead; });
  return notes;
}

// Maps highway units to screen pixels, with x = 0 in the middle. y = 655, the line of the targets,
// lands at 515 for every scale, so the highway grows around that line: at scale 1.2, y = 355 gives
// 155. `k` then fits the 560 unit high stage to the panel.
ImVec2 HighwayProjection::Point(double x, double y) const {
  const float sx = static_cast<float>(x * scale);
  const float sy = static_cast<float>((y - 655.0) * scale + 515.0);
  return ImVec2(centre_x + k * sx, top + k * sy);
}

// Depth 1 is the target line at 655 and depth 0 lies visible_length above it. Depths over 1 run on
// below the line.
double HighwayProjection::Y(double d) const { return (655.0 - curve->visible_length) + curve->visible_length * d; }

double HighwayProjection::W(double d) const { return (512.0 - curve->far_width) * d + curve->far_width; }

// Draws one stretch in 16 columns. A textured quad is drawn as two triangles, which bends the
// picture in a tapering shape; in narrow columns the error stays small.
void DrawHighwayStrip(ImDrawList* dl, const HighwayProjection& p, double da, double db, double va, double vb,
                      ImTextureID texture, ImU32 tint) {
  const double wa = p.W(da), wb = p.W(db), ya = p.Y(da), yb = p.Y(db);
  const float fva = static_cast<float>(va), fvb = static_cast<float>(vb);
  for (int c = 0; c < 16; ++c) {
    const double e0 = c / 16.0, e1 = (c + 1) / 16.0;
    dl->AddImageQuad(texture, p.Point(wa * (e0 - 0.5), ya), p.Point(wa * (e1 - 0.5), ya),
                     p.Point(wb * (e1 - 0.5), yb), p.Point(wb * (e0 - 0.5), yb), ImVec2(float(e0), fva),
                     ImVec2(float(e1), fva), ImVec2(float(e1), fvb), ImVec2(float(e0), fvb), tint);
  }
}

void DrawHighwayPreview(ImVec2 min, ImVec2 max, const std::array<PreviewTexture, kPreviewTextureCount>* textures,
                        const PreviewTexture* picture, const PreviewParameters& pr, double time) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Each way out of the function has to pop this rectangle again.
  dl->PushClipRect(min, max, true);
  dl->AddRectFilledMultiColor(min, max, ui::colour::kStageTop, ui::colour::kStageTop, ui::colour::kStageBottom,
                              ui::colour::kStageBottom);
  if (!textures) {
    dl->PopClipRect();
    return;
  }
  const auto& tex = *textures;
  auto role = [&](PreviewRole r) -> const PreviewTexture& { return tex[static_cast<size_t>(r)]; };

  KeptCurve& kept = Kept();
  // A curve takes over a thousand pow calls and FrameHighwayCurve may make several, so it is made
  // again only when one of the three values it depends on changes.
  if (kept.perspective != pr.perspective || kept.length != pr.length || kept.scale != pr.scale) {
    kept.perspective = pr.perspective;
    kept.length = pr.length;
    kept.scale = pr.scale;
    kept.curve = FrameHighwayCurve(pr);
  }
  HighwayProjection p;
  p.curve = &kept.curve;
  p.scale = pr.scale;
  p.k = (max.y - min.y) / 560.0f;
  p.centre_x = (min.x + max.x) * 0.5f;
  p.top = min.y;
  const HighwayCurve& curve = kept.curve;
  const PreviewTiming timing = HighwayTiming(curve, pr, time);
  const double g = timing.repeats, A = timing.shown, l = timing.time, s = timing.scroll;
  // The depth 45 units below the target line, which is y = 700. The surface, lane lines and rails
  // run on to there.
  const double h = 1.0 + 45.0 / curve.visible_length;
  auto D = [&](double i) { return HighwayDepth(curve, i); };

  // 1. The surface: the chosen picture, or the game's own.
  const double v = pr.dark ? 0.0 : (picture ? pr.dim_factor : 1.0);
  // The tint multiplies the texture: the dark style blackens it whatever the picture is, and the
  // dimming factor applies when a picture is chosen.
  const uint8_t grey = Channel(v);
  const ImU32 tint = IM_COL32(grey, grey, grey, Channel(pr.opacity));
  // Until the chosen picture has its texture, the game's surface is drawn in its place.
  const ImTextureID surface = picture && picture->view ? View(*picture) : View(role(PreviewRole::Surface));
  if (surface) {
    // 64 stretches of 16 rows follow the depth curve closely enough with straight pieces.
    for (int n = 0; n < 64; ++n) {
      const double i0 = 16.0 * n, i1 = i0 + 16.0;
      const double d0 = D(i0), d1 = D(i1);
      const double u0 = (i0 / 1024.0) * g - s, u1 = (i1 / 1024.0) * g - s;
      // Taking the whole part of the start off puts it into 0 to 1: u0 = -0.25 becomes 0.75. The
      // end loses the same amount, so it can pass 1.
      const double f = std::floor(u0);
      const double tv0 = u0 - f, tv1 = u1 - f;
      if (tv1 <= 1.0) {
        DrawHighwayStrip(dl, p, d0, d1, tv0, tv1, surface, tint);
      } else {  // the picture wraps inside this stretch
        // The depth at which the picture reaches its lower edge, found in proportion. From 0.99 to
        // 1.01 that is halfway between d0 and d1.
        const double dm = (1.0 - tv0) * (d1 - d0) / (tv1 - tv0) + d0;
        DrawHighwayStrip(dl, p, d0, dm, tv0, 1.0, surface, tint);
        DrawHighwayStrip(dl, p, dm, d1, 0.0, tv1 - 1.0, surface, tint);
      }
    }
    // The piece below the target line shows the last 3 % of the picture and does not scroll.
    DrawHighwayStrip(dl, p, 1.0, h, 0.97, 1.0, surface, tint);
  }

  // 2. Lane lines.
  if (const ImTextureID lanes = View(role(PreviewRole::LaneLines))) {
    for (int i = -2; i <= 2; ++i)
      DepthQuad(
          dl, p, h, [&](double d) { return i * 0.18 * p.W(d); }, [&](double d) { return p.W(d) / 256.0; }, lanes,
          White(110));
  }
  // 3. Beat lines, one every half second.
  const ImTextureID beat = View(role(PreviewRole::BeatLines));
  if (beat) {
    // Beats lie on whole half seconds of the time itself: at l = 6.2 the first is 6.5. A beat due
    // now falls on row 1024, the near end, and one `A` seconds away on row 0; trails and gems find
    // their rows the same way.
    for (double m = std::ceil(2.0 * l) / 2.0; m - l <= A; m += 0.5) {
      const double d = D((1.0 - (m - l) / A) * 1024.0);
      const double w = p.W(d), y = p.Y(d);
      dl->AddImage(beat, p.Point(-w / 2, y - 7 * w / 512), p.Point(w / 2, y + 7 * w / 512), ImVec2(0, 0),
                   ImVec2(1, 1), White(150));
    }
  }
  // 4. Rails, the left one first.
  if (const ImTextureID rails = View(role(PreviewRole::Rails))) {
    for (const double side : {-0.5, 0.5})
      DepthQuad(
          dl, p, h, [&](double d) { return side * p.W(d); }, [&](double d) { return 10.0 * p.W(d) / 512.0; }, rails,
          White(230));
  }
  // 5. The strike bar and the targets.
  if (beat) dl->AddImage(beat, p.Point(-256, 649), p.Point(256, 661), ImVec2(0, 0), ImVec2(1, 1), White(220));
  // The lanes lie 0.18 of the width apart, 92.16 units at the target line, with lane 2 in the
  // middle. A target fills nine tenths of its lane.
  for (int lane = 0; lane < 5; ++lane)
    CroppedPicture(dl, p, role(static_cast<PreviewRole>(static_cast<int>(PreviewRole::Target0) + lane)),
                   (lane - 2) * 92.16, 655.0, 512.0 * 0.18 * 0.9);

  // 6. Notes: every sustain first, then the gems, the farthest first.
  const std::vector<PreviewNote> notes = VisibleHighwayNotes(l, A);
  const PreviewTexture& trail = role(PreviewRole::Sustain);
  for (const PreviewNote& n : notes) {
    if (n.sustain <= 0 || !trail.view) continue;
    // Cuts the trail to what is in view: a note 0.5 seconds past with a 0.75 second trail is drawn
    // from 0 to 0.25.
    const double t0 = std::max(n.ahead, 0.0), t1 = std::min(n.ahead + n.sustain, A);
    if (!(t0 < t1)) continue;
    const ImU32 colour = ui::ColourFromRgb(kLaneRgb[n.lane]);
    const double lane_x = (n.lane - 2) * 0.18;
    // Twelve pieces from the far end towards the near one let the trail follow the depth curve.
    for (int j = 0; j < 12; ++j) {
      const double ta = t1 - j * (t1 - t0) / 12.0, tb = t1 - (j + 1) * (t1 - t0) / 12.0;
      const double da = D((1.0 - ta / A) * 1024.0), db = D((1.0 - tb / A) * 1024.0);
      // Every corner reads one row of the texture, so the trail repeats it.
      DepthQuad(
          dl, p, db, [&](double d) { return lane_x * p.W(d); }, [&](double d) { return 0.06 * p.W(d); },
          View(trail), colour, ImVec2(0, 0.8f), ImVec2(1, 0.8f), ImVec2(1, 0.8f), ImVec2(0, 0.8f), da);
    }
  }
  for (const PreviewNote& n : notes) {
    // A gem disappears once its note has passed the line, while the loop above may still draw the
    // rest of its trail.
    if (n.ahead < 0) continue;
    const double d = D((1.0 - n.ahead / A) * 1024.0);
    const double w = p.W(d);
    CroppedPicture(dl, p, role(static_cast<PreviewRole>(static_cast<int>(PreviewRole::Gem0) + n.lane)),
                   (n.lane - 2) * 0.18 * w, p.Y(d), 0.18 * 0.85 * w);
  }
  dl->PopClipRect();
}

void DrawHighwayPreview(ImVec2 min, ImVec2 max, const GameArchiveReader& reader, const PreviewTexture* picture,
                        const PreviewParameters& parameters, double time) {
  // Until the reader's textures are ready, the null pointer leaves just the stage's background.
  DrawHighwayPreview(min, max, reader.textures_ready() ? &reader.textures() : nullptr, picture, parameters, time);
}

uint64_t HighwayCurvesMade() { return g_curves_made; }

}  // namespace launcher
