// The launcher's vector pictures: the 43 line icons of the toolkit, stroked
// icons a page supplies, SVG avatars and the background art, each rasterised
// on demand with SDL_image's SVG loader into an RGBA texture, cached by what
// changes the pixels (never by colour: icons are white and tinted), and drawn
// on the current window's draw list; and ready-made picture textures drawn
// plain, as a circle or with rounded corners. UI thread only (the art started
// ahead is rasterised on a worker of its own).
#pragma once
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "launcher/ui/text.h"

namespace launcher::ui {

struct RasterPicture {
  void* texture = nullptr;
  int width = 0;
  int height = 0;
};

inline constexpr int kIconCount = 43;

// The icons by what they show; the numbers index the drawing table in icons.cc
// (0 draws nothing).
namespace icon {
inline constexpr int kPlay = 1;
inline constexpr int kTrophy = 2;
inline constexpr int kGamepad = 3;
inline constexpr int kSliders = 4;
inline constexpr int kRefresh = 5;
inline constexpr int kUndo = 6;
inline constexpr int kHeart = 7;
inline constexpr int kPlectrum = 8;
inline constexpr int kCheck = 9;
inline constexpr int kArrowRight = 10;
inline constexpr int kArrowLeft = 11;
inline constexpr int kArrowUp = 12;
inline constexpr int kArrowDown = 13;
inline constexpr int kChevronDown = 14;
inline constexpr int kPadlock = 15;
inline constexpr int kExit = 16;
inline constexpr int kDisc = 17;
inline constexpr int kFolder = 18;
inline constexpr int kDrive = 19;
inline constexpr int kUpload = 20;
inline constexpr int kAlert = 21;
inline constexpr int kMouse = 22;
inline constexpr int kKeyboard = 23;
inline constexpr int kCrossSymbol = 24;     // a PlayStation face button
inline constexpr int kCircleSymbol = 25;    // a PlayStation face button
inline constexpr int kSquareSymbol = 26;    // a PlayStation face button
inline constexpr int kTriangleSymbol = 27;  // a PlayStation face button
inline constexpr int kPackage = 28;
inline constexpr int kTrash = 29;
inline constexpr int kGuitar = 30;
inline constexpr int kDrumKit = 31;
inline constexpr int kCamera = 32;
inline constexpr int kClose = 33;
inline constexpr int kChevronUp = 34;
inline constexpr int kPencil = 35;
inline constexpr int kPin = 36;
inline constexpr int kInfo = 37;
inline constexpr int kPlus = 38;
inline constexpr int kClock = 39;
inline constexpr int kFlame = 40;
inline constexpr int kChevronRight = 41;
inline constexpr int kChevronLeft = 42;
inline constexpr int kMicrophone = 43;
}  // namespace icon

// The icon's SVG elements (24 x 24 view box); empty outside 1..43.
std::string_view IconDrawing(int icon);
// The background art's SVG document (1280 x 760).
std::string_view ArtDocument();

// Draws `svg` into a width x height RGBA picture at `scale` (document pixels
// to picture pixels) moved by the offset, and makes a texture of it.
RasterPicture RasterizeSvg(std::string_view svg, int width, int height, float scale, float offset_x,
                           float offset_y);
// The same without the texture: the RGBA pixels (empty on failure).
std::vector<uint8_t> RasterizeSvgPixels(std::string_view svg, int width, int height, float scale,
                                        float offset_x, float offset_y);
// The documents DrawIcon and DrawSvgAvatar rasterise.
std::string IconDocument(int icon, float stroke_width, bool filled);
std::string StrokedIconDocument(std::string_view drawing, float stroke_width);
std::string AvatarDocument(std::string_view drawing, float view_size);

void DrawIcon(int icon, ImVec2 pos, float size, Colour colour, float stroke_width, bool filled);
void DrawStrokedIcon(std::string_view drawing, ImVec2 pos, float size, Colour colour, float stroke_width);
void DrawSvgAvatar(std::string_view drawing, float view_size, const ImRect& rect, bool circle);
// Rasterises, side by side on workers, the drawings DrawSvgAvatar has not
// yet made for rectangles of `rect`'s size, for a row of avatars drawn
// together (the first start's profile form draws five on its first frame);
// returns once they are in its cache.
void PrepareSvgAvatars(const std::vector<std::string_view>& drawings, float view_size, const ImRect& rect);
void DrawArt(const ImRect& rect, ImVec2 focus, float rounding, ImDrawFlags corners, float alpha);
// Rasterises the art on a worker for a DrawArt over width x height pixels
// with this focus (the first frame's backdrop, while the window is made); the
// first DrawArt that rasterises takes the result when its size and focus are
// the same, else rasterises itself. Call before that first DrawArt, once for
// each size the first frame may have (they rasterise side by side).
void StartArtAhead(int width, int height, ImVec2 focus);
// Waits for the workers of StartArtAhead that are still running and drops
// what they made; true when there was one. Before the program's end, while what the
// worker uses is still there.
bool StopArtAhead();
void DrawPicture(void* texture, const ImRect& rect, bool circle);
void DrawRoundedPicture(void* texture, const ImRect& rect, float rounding);
void ClearIconCaches();

// Art placement for a target size: the cover scale and the offset.
struct ArtPlacement {
  float scale = 1;
  float offset_x = 0;
  float offset_y = 0;
};
ArtPlacement PlaceArt(int target_width, int target_height, float natural_width, float natural_height,
                      ImVec2 focus);

// Seams and counters for tests.
struct IconCacheStats {
  size_t icons = 0, stroked = 0, avatars = 0;
  uint64_t rasterisations = 0;  // successful or not, since start
  int art_width = 0, art_height = 0;
};
IconCacheStats IconCaches();
void SetTextureFunctions(std::function<void*(const uint8_t*, int, int)> make,
                         std::function<void(void*)> release);  // null: the window renderer's
void SetSteadyClockForTests(std::function<int64_t()> now_ns);      // null: the real clock

}  // namespace launcher::ui
