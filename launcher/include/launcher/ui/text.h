// The toolkit's base: the one UI scale every length is multiplied by, the
// colour helpers and palette, the seven fonts, the text style record and the
// text operations every page uses (measure, draw, wrap, upper-case, cut with
// an ellipsis). UI thread only.
#pragma once
#include <imgui.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/ui/imgui_compat.h"

namespace launcher::ui {

using Colour = uint32_t;  // 0xAABBGGRR, as Dear ImGui packs colours

namespace colour {
inline constexpr Colour kBackground = 0xff15100d;
inline constexpr Colour kTextPrimary = 0xfff1ece9;
inline constexpr Colour kTextSecondary = 0xffd4cac3;
inline constexpr Colour kTextTertiary = 0xffb9aca3;
inline constexpr Colour kTextMuted = 0xff95867c;
inline constexpr Colour kAccent = 0xff3ba9e0;
inline constexpr Colour kOnAccent = 0xff0a1217;
inline constexpr Colour kRaised = 0xff2f2620;
inline constexpr Colour kBorder = 0xff42362e;
inline constexpr Colour kFieldBorder = 0xff3d312a;
inline constexpr Colour kDanger = 0xff6b7bf0;
inline constexpr Colour kWarning = 0xff5874ef;
inline constexpr Colour kHighlight = 0xff47c5e8;
inline constexpr Colour kSuccess = 0xff89c45b;
inline constexpr Colour kHairline = 0x14ffffff;
inline constexpr Colour kFocusFill = 0x0fffffff;
inline constexpr Colour kFocusRing = 0xffffffff;
}  // namespace colour

struct TextStyle {
  int32_t font = 0;       // 0..6, see the font table
  float size = 16.0f;     // nominal size at scale 1
  float spacing = 0.0f;   // extra advance after each code point, fraction of size
};

inline constexpr int kFontCount = 7;
// The names the fonts carry in the atlas, by index.
const char* FontName(int index);

void SetScale(float scale);
float Scale();
float Scaled(float length);
Colour WithAlpha(Colour c, float factor);
Colour Lighten(Colour c);

// Fills the font table from the fonts built into the executable. Without
// them (a build on a machine without the font packages) every index uses
// Dear ImGui's built-in font, which is logged, and the result is still true.
bool LoadFonts();
// The same from given font files' bytes (index order of the table); false
// when one is missing or empty.
bool LoadFontsFrom(const std::vector<compat::FontBlob>& fonts);
// The fonts built into the executable (empty when the build had none).
std::vector<compat::FontBlob> EmbeddedFonts();
// Before each frame's NewFrame: bakes the sizes asked for since the last
// build (rebuilding the atlas and its texture). True when it rebuilt.
bool PrepareFonts();

float GlyphPixels(const TextStyle& style);
float LineHeight(const TextStyle& style);
float Baseline(const TextStyle& style);
ImFont* StyleFont(const TextStyle& style);
ImVec2 MeasureText(const TextStyle& style, std::string_view text);
void DrawText(const TextStyle& style, ImVec2 pos, Colour colour, std::string_view text,
              float box_height = 0.0f);
float DrawWrappedText(const TextStyle& style, ImVec2 pos, float wrap_width, float line_spacing,
                      Colour colour, std::string_view text, bool draw, float align = 0.0f);
std::string Uppercase(std::string_view text);
std::string EllipsizeText(const TextStyle& style, std::string_view text, float max_width);

// floor(v + 0.5): how the toolkit snaps lengths and corners to pixels.
inline float Round(float v) { return std::floor(v + 0.5f); }

}  // namespace launcher::ui
