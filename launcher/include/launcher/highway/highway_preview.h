// The animated approximation of the game's note highway that the Mods:
// Highway panel and the picture gallery draw: a flat drawing in which a depth
// table turns time ahead of the strike line into depth, the highway is a
// trapezoid between a far width and a near width of 512 units, and a fixed
// pattern of notes scrolls toward the strike line at one unit per second.
// Drawn through Dear ImGui's draw list of the current window; UI thread only.
//
// Preview units: X across (0 on the centre line), Y down; at depth d (0 far,
// 1 at the strike line) the centre is at Y(d) = (655 - E) + E d and the
// width W(d) = (512 - W0) d + W0, so the strike line lies at Y = 655.
#pragma once
#include <imgui.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "launcher/content/game_archive.h"

namespace launcher {

// The preview's inputs, filled from the options for the chosen picture.
struct PreviewParameters {
  double scale = 1.0;        // 0.80 .. 1.20
  double length = 1.0;       // 1.00, 1.25, 1.50, 1.70
  double perspective = 1.0;  // 0.25 .. 1.50
  bool keep_speed = false;
  bool dark = false;
  float opacity = 1.0f;     // the surface's alpha, 1.0 .. 0.3
  float dim_factor = 1.0f;  // the picture's grey level; 1.0 without a picture
};

struct HighwayCurve {
  std::vector<double> depth;   // 1025 values rising from 0 to 1
  double visible_length = 0;   // E, preview units
  double far_width = 0;        // W0, preview units
  double length_used = 1.0;
  double speed_ratio = 1.0;    // R
};

// The grey level a darkening value ("off", "auto", a percentage) gives a
// picture of the given brightness (0 to 1).
float DarkeningFactor(std::string_view value, float brightness);
// The depth table and sizes for a perspective and a length.
HighwayCurve MakeHighwayCurve(double perspective, double length);
// The depth at table position i (0 .. 1024, interpolated, clamped).
double HighwayDepth(const HighwayCurve& curve, double i);
// The curve a frame draws with: the length lowered in steps of 0.05 while the
// scaled highway would run past the top, and R set for a perspective not 1.
HighwayCurve FrameHighwayCurve(const PreviewParameters& parameters);

// What the time shows: g the picture's repeats over the visible length, the
// time ahead shown (A), the time within 256 s (l) and the surface's scroll.
struct PreviewTiming {
  double repeats = 0;  // g
  double shown = 0;    // A, seconds
  double time = 0;     // l
  double scroll = 0;   // s
};
PreviewTiming HighwayTiming(const HighwayCurve& curve, const PreviewParameters& parameters, double time);

// A note of the pattern as a frame sees it: seconds ahead of the strike line.
struct PreviewNote {
  double ahead = 0;  // t
  int lane = 0;
  double sustain = 0;
};
// The notes a frame draws, the farthest first.
std::vector<PreviewNote> VisibleHighwayNotes(double time, double shown);

// The preview's geometry in a screen rectangle.
struct HighwayProjection {
  const HighwayCurve* curve = nullptr;
  double scale = 1.0;
  float k = 1.0f, centre_x = 0, top = 0;
  ImVec2 Point(double x, double y) const;
  double Y(double d) const;
  double W(double d) const;
};

// Draws one stretch of the surface between depths da and db with texture
// rows va to vb: 16 quads across.
void DrawHighwayStrip(ImDrawList* list, const HighwayProjection& p, double da, double db, double va, double vb,
                      ImTextureID texture, ImU32 tint);

// Draws the preview clipped to the rectangle: the backdrop always, the
// highway only when `textures` is given (the game's textures are ready).
// `picture` replaces the game's surface when given.
void DrawHighwayPreview(ImVec2 min, ImVec2 max, const std::array<PreviewTexture, kPreviewTextureCount>* textures,
                        const PreviewTexture* picture, const PreviewParameters& parameters, double time);
void DrawHighwayPreview(ImVec2 min, ImVec2 max, const GameArchiveReader& reader, const PreviewTexture* picture,
                        const PreviewParameters& parameters, double time);

// Curves made since start: a frame remakes its curve only when the
// perspective, length or scale change (tests).
uint64_t HighwayCurvesMade();

}  // namespace launcher
