// The toolkit's base: the one UI scale every length is multiplied by, the
// colour helpers and palette, the seven fonts, the text style record and the
// text operations every page uses (measure, draw, wrap, upper-case, cut with
// an ellipsis). UI thread only.
#pragma once
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/ui/imgui_compat.h"

namespace launcher::ui {

using Colour = uint32_t;  // 0xAABBGGRR, as Dear ImGui packs colours

// The launcher's palette: every page draws with these colours.
namespace colour {
// Surfaces, from the window's background up.
inline constexpr Colour kBackground = 0xff15100d;
inline constexpr Colour kSurface = 0xff211a15;       // cards, dialogs, a disabled switch's track
inline constexpr Colour kSurfaceLight = 0xff271f1a;  // a selected card, the side sheets
inline constexpr Colour kRaised = 0xff2f2620;        // chips, fields, progress tracks, disabled buttons
inline constexpr Colour kSpinnerTrack = 0xff382d26;
inline constexpr Colour kBorder = 0xff42362e;
inline constexpr Colour kFieldBorder = 0xff3d312a;
inline constexpr Colour kSwitchKnobDisabled = 0xff413a3a;
inline constexpr Colour kErrorSurface = 0xff1c1f3a;  // behind an error notice
inline constexpr Colour kSuccessSurface = 0xff1f2817;

// Text, brightest first.
inline constexpr Colour kTextPrimary = 0xfff1ece9;
inline constexpr Colour kTextSecondary = 0xffd4cac3;
inline constexpr Colour kTextTertiary = 0xffb9aca3;
inline constexpr Colour kTextSubtle = 0xffa6988e;
inline constexpr Colour kTextMuted = 0xff95867c;

// The accent and the states.
inline constexpr Colour kAccent = 0xff3ba9e0;
inline constexpr Colour kOnAccent = 0xff0a1217;  // text and glyphs on the accent
inline constexpr Colour kDanger = 0xff6b7bf0;
inline constexpr Colour kWarning = 0xff5874ef;
inline constexpr Colour kHighlight = 0xff47c5e8;
inline constexpr Colour kSuccess = 0xff89c45b;
inline constexpr Colour kNotice = 0xff6bc6f2;  // a warning that passes (the Controls page's notice)

// Further hues: the release notes' headings and the controllers' face buttons.
inline constexpr Colour kBlue = 0xfff2a66a;
inline constexpr Colour kLightBlue = 0xffe8b27c;
inline constexpr Colour kPink = 0xffd7a4e6;

// White and the translucent whites layered over surfaces, faintest first.
inline constexpr Colour kWhite = 0xffffffff;  // also a picture drawn untinted
inline constexpr Colour kFaintFill = 0x08ffffff;
inline constexpr Colour kScrollTrack = 0x0cffffff;
inline constexpr Colour kHoverFill = 0x0dffffff;
inline constexpr Colour kFocusFill = 0x0fffffff;
inline constexpr Colour kHairline = 0x14ffffff;
inline constexpr Colour kKeyFill = 0x1fffffff;  // a keyboard key's glyph
inline constexpr Colour kButtonOutline = 0x2effffff;
inline constexpr Colour kKeyBorder = 0x4dffffff;
inline constexpr Colour kLockedPicture = 0x73ffffff;  // tints a locked achievement's picture
inline constexpr Colour kFocusRing = 0xffffffff;

// Translucent forms of the colours above.
inline constexpr Colour kOutlineWarm = 0x14f1ece9;
inline constexpr Colour kAvatarRing = 0x40f1ece9;
inline constexpr Colour kTextSelection = 0x593ba9e0;
inline constexpr Colour kDangerPillBorder = 0x736b7bf0;
inline constexpr Colour kWarningBorder = 0x805874ef;
inline constexpr Colour kMutedHalf = 0x8095867c;
inline constexpr Colour kDangerBorder = 0x8c6b7bf0;
inline constexpr Colour kScrollGrab = 0xb395867c;

// Shades laid over the picture behind the pages.
inline constexpr Colour kScrim = 0x9e000000;  // behind a dialog
inline constexpr Colour kDarkButtonFill = 0xb3100c0a;
inline constexpr Colour kHeaderBar = 0xe0100c0a;
inline constexpr Colour kOverlay = 0xe015100d;  // over everything while the game starts
inline constexpr Colour kStripFill = 0xed1c1612;
inline constexpr Colour kStatusBar = 0xf0100c0a;
inline constexpr Colour kBackdropShade = 0xff0c0907;  // darkens the art by a varying alpha

// The highway preview and its picture gallery.
inline constexpr Colour kStageTop = 0xff121e34;     // the preview's backdrop, top
inline constexpr Colour kStageBottom = 0xff0b0a0c;  // its bottom, and the gallery's preview well
inline constexpr Colour kDashedOutline = 0xff50423a;  // the Random tile's outline
inline constexpr Colour kFavouriteStar = 0xff42c5f5;
inline constexpr Colour kBadgeShade = 0xc8000000;   // behind a tile's own-darkening mark
inline constexpr Colour kBadgeLight = 0xe6ffffff;   // the mark itself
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
// An opaque colour given as 0xRRGGBB, as colours that come with data are
// (a profile's ring colour, a game's accent).
constexpr Colour ColourFromRgb(uint32_t rgb) {
  return 0xff000000u | ((rgb & 0xff) << 16) | (rgb & 0xff00) | ((rgb >> 16) & 0xff);
}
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
// Lets go of the pages of the built-in fonts' files that bakes read in (1.8
// MB): they stay in the page cache, and the next bake reads them again. For
// the loop at rest, once the atlas is baked.
void ReleaseFontFilePages();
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
// The lines DrawWrappedText draws for `text` at `wrap_width`; with
// `max_lines` (0: no limit) and more lines needed, the last one is the rest
// of the text cut with an ellipsis.
std::vector<std::string> WrapLines(const TextStyle& style, std::string_view text, float wrap_width,
                                   size_t max_lines = 0);

// floor(v + 0.5): how the toolkit snaps lengths and corners to pixels.
inline float Round(float v) { return std::floor(v + 0.5f); }

}  // namespace launcher::ui
