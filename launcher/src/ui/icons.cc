/*
 * Turns SVG text into textures and draws them with ImGui: built-in icons, drawings handed in by
 * callers, avatars and the background art. A drawing is wrapped in a document, Reframe rewrites
 * its root for the wanted size, SDL_image rasterises it to RGBA bytes, and Cached uploads them.
 * Icons and avatars stay in maps until ClearIconCaches, so later frames only add an image to the
 * window's draw list. The art has a single slot instead, which workers started ahead can supply
 * with pixels. Workers only rasterise; textures are made on the drawing thread.
 */
#include "launcher/ui/icons.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <optional>
#include <tuple>

#include "launcher/ui/layout_record.h"
#include "launcher/window_renderer.h"
#include "os/library.h"

namespace launcher::ui {
namespace {

// IconDrawing indexes this table by the icon number itself, so slot 0 is an empty filler and the
// order must follow the numbers. The entries are fragments in a 24 by 24 box with no root or
// colours, which IconDocument adds. Raising the count needs a new entry here: a missing one would
// be a null pointer, from which no string_view can be built.
constexpr const char* kIconDrawings[kIconCount + 1] = {
    "",
    /* kPlay */ "<path d='M7 4l13 8-13 8z'/>",
    /* kTrophy */ "<path d='M8 21h8'/><path d='M12 17v4'/><path d='M7 4h10v5a5 5 0 0 1-10 0z'/><path d='M17 6h3v1a4 4 0 0 1-3.5 4'/><path d='M7 6H4v1a4 4 0 0 0 3.5 4'/>",
    /* kGamepad */ "<rect x='2' y='6' width='20' height='12' rx='6'/><path d='M6 12h4'/><path d='M8 10v4'/><path d='M15 11h.01'/><path d='M18 13h.01'/>",
    /* kSliders */ "<path d='M4 6h9'/><path d='M19 6h1'/><path d='M4 12h3'/><path d='M13 12h7'/><path d='M4 18h11'/><circle cx='16' cy='6' r='2.5'/><circle cx='10' cy='12' r='2.5'/><circle cx='18' cy='18' r='2.5'/>",
    /* kRefresh */ "<path d='M20 12a8 8 0 1 1-2.4-5.7'/><path d='M20 4v5h-5'/>",
    /* kUndo */ "<path d='M4 12a8 8 0 1 0 2.4-5.7'/><path d='M4 4v5h5'/>",
    /* kHeart */ "<path d='M12 20.5s-8-4.6-8-10.6A4.4 4.4 0 0 1 12 7.3a4.4 4.4 0 0 1 8 2.6c0 6-8 10.6-8 10.6z'/>",
    /* kPlectrum */ "<path d='M12 21c-4-4-8-9-8-13 0-3 4-5 8-5s8 2 8 5c0 4-4 9-8 13z'/><path d='M12 6.5l1.2 2.6 2.8.3-2.1 1.9.6 2.8-2.5-1.4-2.5 1.4.6-2.8-2.1-1.9 2.8-.3z'/>",
    /* kCheck */ "<path d='M5 12l5 5 9-10'/>",
    /* kArrowRight */ "<path d='M5 12h14'/><path d='M13 6l6 6-6 6'/>",
    /* kArrowLeft */ "<path d='M19 12H5'/><path d='M11 6l-6 6 6 6'/>",
    /* kArrowUp */ "<path d='M12 19V5'/><path d='M6 11l6-6 6 6'/>",
    /* kArrowDown */ "<path d='M12 5v14'/><path d='M6 13l6 6 6-6'/>",
    /* kChevronDown */ "<path d='M6 9l6 6 6-6'/>",
    /* kPadlock */ "<rect x='5' y='11' width='14' height='10' rx='2'/><path d='M8 11V8a4 4 0 0 1 8 0v3'/>",
    /* kExit */ "<path d='M9 20H6a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2h3'/><path d='M16 16l4-4-4-4'/><path d='M20 12H9'/>",
    /* kDisc */ "<circle cx='12' cy='12' r='9'/><circle cx='12' cy='12' r='2.5'/>",
    /* kFolder */ "<path d='M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z'/>",
    /* kDrive */ "<rect x='3' y='13' width='18' height='7' rx='2'/><path d='M5 13l2-8h10l2 8'/><path d='M17 16.5h.01'/>",
    /* kUpload */ "<path d='M12 15V3'/><path d='M7 8l5-5 5 5'/><path d='M4 15v4a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-4'/>",
    /* kAlert */ "<circle cx='12' cy='12' r='9'/><path d='M12 7v6'/><path d='M12 16.5h.01'/>",
    /* kMouse */ "<rect x='6' y='3' width='12' height='18' rx='6'/><path d='M12 7v4'/>",
    /* kKeyboard */ "<rect x='2' y='6' width='20' height='12' rx='2'/><path d='M6 10h.01'/><path d='M10 10h.01'/><path d='M14 10h.01'/><path d='M18 10h.01'/><path d='M7 14h10'/>",
    /* kCrossSymbol */ "<path d='M6.5 6.5l11 11'/><path d='M17.5 6.5l-11 11'/>",
    /* kCircleSymbol */ "<circle cx='12' cy='12' r='6.5'/>",
    /* kSquareSymbol */ "<rect x='6' y='6' width='12' height='12' rx='1'/>",
    /* kTriangleSymbol */ "<path d='M12 5.5l7 12.5H5z'/>",
    /* kPackage */ "<path d='M12 3l8.5 4.5v9L12 21l-8.5-4.5v-9z'/><path d='M3.5 7.5L12 12l8.5-4.5'/><path d='M12 12v9'/><path d='M7.8 5.3l8.5 4.6'/>",
    /* kTrash */ "<path d='M4 7h16'/><path d='M10 11v6'/><path d='M14 11v6'/><path d='M6 7l1 12a2 2 0 0 0 2 2h6a2 2 0 0 0 2-2l1-12'/><path d='M9 7V4h6v3'/>",
    /* kGuitar */ "<g transform='rotate(40 12 12)'><path d='M11 13C10.4 11.6 9.6 10.2 8.6 10.4C7.4 10.6 7.6 12.6 7.9 14.2C8.1 15.4 6.6 16.6 6.7 19C6.8 21.6 9.2 23.4 12 23.4S17.3 21.8 17.3 19.2C17.3 16.8 15.9 15.8 16.1 14.6C16.3 13.4 16.6 11.9 15.6 11.6C14.6 11.3 13.6 12.4 13 13.2M11 13V6.5M13 13.2V6.5M11 6.5V1.7Q11 1 11.7 1.1L13.3 1.6Q14 1.9 13.8 2.6L13 6.5M11 2.6H9.8M11 4H9.8M11 5.4H9.8M10.2 16.2h3.6M10.2 18.4h3.6'/></g>",
    /* kDrumKit */ "<ellipse cx='12' cy='9' rx='8' ry='3'/><path d='M4 9v7c0 1.7 3.6 3 8 3s8-1.3 8-3V9'/><path d='M3 2l7 6'/><path d='M21 2l-7 6'/>",
    /* kCamera */ "<path d='M4 8h3l2-3h6l2 3h3v11H4z'/><circle cx='12' cy='13' r='3.5'/>",
    /* kClose */ "<path d='M6 6l12 12'/><path d='M18 6L6 18'/>",
    /* kChevronUp */ "<path d='M7 15l5-5 5 5'/>",
    /* kPencil */ "<path d='M4 20h4L19 9l-4-4L4 16z'/><path d='M13.5 6.5l4 4'/>",
    /* kPin */ "<path d='M9 4h6l-1 6 3 3v2H7v-2l3-3z'/><path d='M12 15v6'/>",
    /* kInfo */ "<circle cx='12' cy='12' r='9'/><path d='M12 11v6'/><path d='M12 7.5v.5'/>",
    /* kPlus */ "<path d='M12 5v14'/><path d='M5 12h14'/>",
    /* kClock */ "<circle cx='12' cy='12' r='9'/><path d='M12 7v5l3 2'/>",
    /* kFlame */ "<path d='M12 3c1 3 4 5 5 8a5.5 5.5 0 1 1-11 1c0-2 1-3.5 2-4.5 0 2 1 3 2 3-1-3 1-5.5 2-7.5z'/>",
    /* kChevronRight */ "<path d='M9 6l6 6-6 6'/>",
    /* kChevronLeft */ "<path d='M15 6l-6 6 6 6'/>",
    /* kMicrophone */ "<rect x='9' y='2' width='6' height='12' rx='3'/><path d='M5 10v1a7 7 0 0 0 14 0v-1'/><path d='M12 18v4'/><path d='M8 22h8'/>",
};

// Replacements for texture making, texture release and the clock. An empty function means the real
// one is used.
std::function<void*(const uint8_t*, int, int)> g_make;
std::function<void(void*)> g_release;
std::function<int64_t()> g_clock;

void* Make(const uint8_t* rgba, int w, int h) { return g_make ? g_make(rgba, w, h) : MakeTexture(rgba, w, h); }
// Null is dropped here, so the pictures of failed rasterisations can be passed in without a check.
void Release(void* t) {
  if (!t) return;
  if (g_release)
    g_release(t);
  else
    ReleaseTexture(t);
}
// Nanoseconds from a clock that wall-clock changes do not move, so the difference of two readings
// is a true interval.
int64_t SteadyNs() {
  if (g_clock) return g_clock();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

using IconKey = std::tuple<int, int, int, bool>;
using StrokedKey = std::tuple<std::string, int, int>;
using AvatarKey = std::tuple<std::string, int>;
// Keyed by icon, pixel size, stroke width in hundredths and the filled flag. A failed
// rasterisation is stored too, with a null texture, so it is not tried again on each frame.
std::map<IconKey, RasterPicture> g_icons;
std::map<StrokedKey, RasterPicture> g_stroked;
// The key holds the drawing's text and pixel size but not its view size, so a drawing has to come
// with the same view size each time.
std::map<AvatarKey, RasterPicture> g_avatars;
// Counted from the art worker too (StartArtAhead).
std::atomic<uint64_t> g_rasterisations{0};

// The one slot for the art: a new size replaces the old picture. The picture's width and height
// hold the area covered, while its texture has half as many pixels each way.
struct ArtCache {
  RasterPicture picture;
  int64_t rasterised_ns = 0;
  bool natural_known = false;
  float natural_w = 0, natural_h = 0;
};
ArtCache g_art;

// SDL_image's SVG loader, found once at run time: the launcher needs only
// this one call of the library.
using LoadSizedSvgFn = SDL_Surface* (*)(SDL_RWops*, int, int);
// Returns null when the library or its function is not found; RasterizeSvgPixels then yields no
// pixels and nothing is drawn.
LoadSizedSvgFn SvgLoader() {
  // Static because the returned function lives inside the library, which must stay loaded as long
  // as the pointer is used.
  static os::Library library;
  // The initialiser of a static local runs once even when several threads arrive together, and art
  // and avatar workers can do so.
  static LoadSizedSvgFn fn = [] {
    LoadSizedSvgFn found = nullptr;
    for (const char* name : {"libSDL2_image-2.0.so.0", "libSDL2_image.so"}) {
      if (library.Load(name, os::LibraryPlace::kSystem)) {
        found = reinterpret_cast<LoadSizedSvgFn>(library.Symbol("IMG_LoadSizedSVG_RW"));
        // A library that loads but lacks the function does not end the search; the next name is
        // tried.
        if (found) break;
      }
    }
    return found;
  }();
  return fn;
}

// The art rasterised on a worker for a size the first frame may have
// (StartArtAhead): the covered size and focus it was made for.
struct ArtAheadOne {
  int width = 0, height = 0;
  // Compared exactly with the focus being drawn, so both callers must pass the very same values.
  float focus_x = 0, focus_y = 0;
  // The worker's result; its destruction waits for the worker (std::async).
  std::future<std::vector<uint8_t>> pixels;
};
// One for each size started (the window's own, and the screen's when full
// screen is asked for). Made after the SVG loader's library, so that at exit
// it is destroyed first: a worker still rasterising is waited for while the
// library it runs in is loaded. The launcher stops them earlier still
// (StopArtAhead).
std::vector<ArtAheadOne>& Ahead() {
  SvgLoader();
  static std::vector<ArtAheadOne> ahead;
  return ahead;
}

// Rounds to the nearest whole pixel, with halves going up, and gives at least 1: 17.5 becomes 18
// and 0.2 becomes 1.
int PixelSize(float v) { return std::max(1, static_cast<int>(std::floor(v + 0.5f))); }

// The root element's start tag: [begin, end) of "<svg ...>", or nothing.
std::optional<std::pair<size_t, size_t>> RootTag(std::string_view svg) {
  size_t at = 0;
  while ((at = svg.find("<svg", at)) != std::string_view::npos) {
    // The character after the name must end it, so an element whose name merely starts with "svg"
    // is passed over.
    const char next = at + 4 < svg.size() ? svg[at + 4] : '\0';
    if (next == ' ' || next == '>' || next == '\t' || next == '\n' || next == '\r' || next == '/') {
      // The tag ends at the first '>', so no attribute value in the root may contain one.
      const size_t end = svg.find('>', at);
      if (end == std::string_view::npos) return std::nullopt;
      return std::make_pair(at, end + 1);
    }
    at += 4;
  }
  return std::nullopt;
}

// Finds attribute `name` in a start tag; returns its value and the range of
// the whole attribute (name through closing quote).
std::optional<std::string> Attribute(std::string_view tag, std::string_view name, size_t* from = nullptr,
                                     size_t* to = nullptr) {
  size_t at = 0;
  while ((at = tag.find(name, at)) != std::string_view::npos) {
    // The name must follow white space, so a search for "width" does not stop inside
    // "stroke-width".
    const bool starts = at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\t' || tag[at - 1] == '\n' ||
                                   tag[at - 1] == '\r');
    size_t p = at + name.size();
    while (p < tag.size() && tag[p] == ' ') ++p;
    // Text that is not a whole attribute name followed by '=' is skipped and the search goes on
    // behind it.
    if (!starts || p >= tag.size() || tag[p] != '=') {
      at += name.size();
      continue;
    }
    ++p;
    while (p < tag.size() && tag[p] == ' ') ++p;
    // Only quoted values are read. The closing quote must be of the same kind, so the other kind
    // may appear inside the value.
    if (p >= tag.size() || (tag[p] != '\'' && tag[p] != '"')) return std::nullopt;
    const char quote = tag[p];
    const size_t close = tag.find(quote, p + 1);
    if (close == std::string_view::npos) return std::nullopt;
    // Written only on success. The range is relative to the tag and goes stale as soon as the tag
    // is edited.
    if (from) *from = at;
    if (to) *to = close + 1;
    return std::string(tag.substr(p + 1, close - p - 1));
  }
  return std::nullopt;
}

// A length attribute in pixels ("px" or no unit); nothing for other units.
std::optional<float> PixelLength(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  char* end = nullptr;
  const float v = std::strtof(value->c_str(), &end);
  // strtof leaves the end at the start when it finds no number, as for "auto".
  if (end == value->c_str()) return std::nullopt;
  while (*end == ' ') ++end;
  // Spaces after the number are allowed, so "48", "48px" and "48 px" all give 48, while "100%" and
  // "3em" give nothing.
  if (*end != '\0' && std::strcmp(end, "px") != 0) return std::nullopt;
  return v;
}

struct RootGeometry {
  float vx = 0, vy = 0, vw = 0, vh = 0;  // view box
  float width = 0, height = 0;           // natural size in pixels
};

// Fills in what the root leaves out: a missing width or height comes from the view box, and a
// missing view box becomes 0 0 width height. IconDocument's root has only a view box of 24 by 24,
// so its natural size is 24 by 24 too. Without a positive size from either source there is no
// result.
std::optional<RootGeometry> Geometry(std::string_view tag) {
  RootGeometry g;
  const auto box = Attribute(tag, "viewBox");
  bool have_box = false;
  if (box) {
    std::string b = *box;
    // SVG lets commas separate the four numbers, but the scan below expects white space.
    std::replace(b.begin(), b.end(), ',', ' ');
    // A box counts only when all four numbers were read and its size is positive; otherwise it is
    // treated as absent.
    have_box = std::sscanf(b.c_str(), "%f %f %f %f", &g.vx, &g.vy, &g.vw, &g.vh) == 4 && g.vw > 0 && g.vh > 0;
  }
  const auto w = PixelLength(Attribute(tag, "width"));
  const auto h = PixelLength(Attribute(tag, "height"));
  g.width = w ? *w : have_box ? g.vw : 0;
  g.height = h ? *h : have_box ? g.vh : 0;
  if (!have_box) {
    g.vw = g.width;
    g.vh = g.height;
  }
  if (g.width <= 0 || g.height <= 0 || g.vw <= 0 || g.vh <= 0) return std::nullopt;
  return g;
}

// Rewrites the root so that the document, drawn at `scale` and moved by the
// offset, maps exactly onto a width x height picture: SDL_image's loader
// fits a document to the size it is given, with no offset of its own.
std::optional<std::string> Reframe(std::string_view svg, int width, int height, float scale, float ox,
                                   float oy) {
  const auto root = RootTag(svg);
  if (!root) return std::nullopt;
  std::string tag(svg.substr(root->first, root->second - root->first));
  const auto geo = Geometry(tag);
  if (!geo) return std::nullopt;
  // The old attributes must go before new ones are inserted, since an attribute may appear only
  // once in a tag. Each is searched for afresh because an erase shifts whatever follows it.
  for (const char* name : {"viewBox", "width", "height", "preserveAspectRatio"}) {
    size_t from = 0, to = 0;
    if (Attribute(tag, name, &from, &to)) tag.erase(from, to - from);
  }
  // Document pixels per view-box unit.
  const float ux = geo->width / geo->vw, uy = geo->height / geo->vh;
  // Turns the picture's rectangle back into view-box units. A negative offset moves the drawing
  // left, so the box starts further right. For the art on 400 by 300 with scale 0.3947 and offset
  // -105.26, x0 is 266.67 and w is 1013.33, which together reach the right edge at 1280.
  const float x0 = geo->vx + (-ox / scale) / ux;
  const float y0 = geo->vy + (-oy / scale) / uy;
  const float w = (static_cast<float>(width) / scale) / ux;
  const float h = (static_cast<float>(height) / scale) / uy;
  char attrs[256];
  // With preserveAspectRatio='none' the box is stretched to fill the picture exactly, so rounding
  // in the numbers cannot add a border.
  std::snprintf(attrs, sizeof(attrs), " width='%d' height='%d' viewBox='%.6g %.6g %.6g %.6g' preserveAspectRatio='none'",
                width, height, x0, y0, w, h);
  // RootTag makes the tag begin with "<svg", four characters, so this lands right behind the
  // element's name.
  tag.insert(4, attrs);
  std::string out;
  out.reserve(svg.size() + 128);
  out.append(svg.substr(0, root->first));
  out.append(tag);
  out.append(svg.substr(root->second));
  return out;
}

// Uploads pixels that must hold w * h * 4 bytes. Without pixels, or when no texture can be made,
// the picture keeps its null texture, which the drawing functions test for.
RasterPicture Cached(const std::vector<uint8_t>& pixels, int w, int h) {
  RasterPicture p;
  if (pixels.empty()) return p;
  p.texture = Make(pixels.data(), w, h);
  if (p.texture) {
    p.width = w;
    p.height = h;
  }
  return p;
}

// Adds to the draw list of the current ImGui window, so callers must be inside a window. The
// texture is stretched over a to b and multiplied by the tint; the corner flags matter only when
// rounding is above 0.
void AddImage(void* texture, ImVec2 a, ImVec2 b, Colour tint, float rounding, ImDrawFlags corners) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (rounding > 0)
    dl->AddImageRounded(texture, a, b, ImVec2(0, 0), ImVec2(1, 1), tint, rounding, corners);
  else
    dl->AddImage(texture, a, b, ImVec2(0, 0), ImVec2(1, 1), tint);
}

// The background art's natural size, read from its document once.
void NoteArtNaturalSize() {
  if (g_art.natural_known) return;
  g_art.natural_known = true;
  // Stands in when the root cannot be read, so that PlaceArt never divides by zero.
  g_art.natural_w = 1000;
  g_art.natural_h = 480;
  const std::string_view doc = ArtDocument();
  if (const auto root = RootTag(doc)) {
    if (const auto geo = Geometry(doc.substr(root->first, root->second - root->first))) {
      g_art.natural_w = geo->width;
      g_art.natural_h = geo->height;
    }
  }
}

// The art's pixels for covering tw x th with the focus kept in view. The art
// is soft glows and gradients: drawn at half the resolution and stretched it
// looks the same, and rasterising it takes a quarter as long.
std::vector<uint8_t> RasterizeArtPixels(int tw, int th, float natural_w, float natural_h, ImVec2 focus) {
  // Rounded up, so an odd size is still covered and a size of 1 does not become 0: 801 gives 401.
  // DrawArt repeats this sum for the texture size, and the two must agree.
  const int hw = (tw + 1) / 2, hh = (th + 1) / 2;
  // Placed on the halved size, so scale and offsets are already in the smaller picture's pixels.
  const ArtPlacement p = PlaceArt(hw, hh, natural_w, natural_h, focus);
  return RasterizeSvgPixels(ArtDocument(), hw, hh, p.scale, p.offset_x, p.offset_y);
}

// The worker's pixels when they were made for this size and focus (waiting
// for them if need be), else rasterised now. A worker's result is used once:
// one made for another size is never waited for, never taken later, and let
// go once the worker is done.
std::vector<uint8_t> TakeArtAhead(int tw, int th, ImVec2 focus) {
  std::vector<ArtAheadOne>& all = Ahead();
  std::vector<uint8_t> taken;
  bool found = false;
  for (ArtAheadOne& a : all) {
    // A future whose result was taken is no longer valid; it waits only for the erase below.
    if (!a.pixels.valid()) continue;
    if (!found && a.width == tw && a.height == th && a.focus_x == focus.x && a.focus_y == focus.y) {
      // Blocks until the worker is done and leaves the future invalid, so the entry is removed
      // below.
      taken = a.pixels.get();
      found = true;
      continue;
    }
    // DrawArt asks only for sizes of at least 1, so a zeroed entry can no longer match.
    a.width = a.height = 0;
    // Dropping an unfinished std::async future would block the frame until its worker ends. Only
    // finished ones are let go here; the others stay listed for a later call or StopArtAhead.
    if (a.pixels.wait_for(std::chrono::seconds(0)) == std::future_status::ready) a.pixels = {};
  }
  std::erase_if(all, [](const ArtAheadOne& a) { return !a.pixels.valid(); });
  // Decided by found and not by empty pixels: when the matching worker failed, its empty result is
  // passed on and the work is not repeated.
  return found ? taken : RasterizeArtPixels(tw, th, g_art.natural_w, g_art.natural_h, focus);
}

}  // namespace

// Numbers outside 1 to kIconCount give an empty view, so the filler slot is not reached.
std::string_view IconDrawing(int icon) {
  return icon >= 1 && icon <= kIconCount ? kIconDrawings[icon] : std::string_view();
}

// Returns tightly packed rows of four bytes per pixel, or an empty vector on failure. It runs on
// workers as well, so it must not touch the caches or make textures.
std::vector<uint8_t> RasterizeSvgPixels(std::string_view svg, int width, int height, float scale,
                                        float offset_x, float offset_y) {
  // Counted before the checks, so failed attempts are included.
  ++g_rasterisations;
  // Written as !(scale > 0) so that NaN is refused as well as zero and negative scales.
  if (width <= 0 || height <= 0 || !(scale > 0)) return {};
  const auto doc = Reframe(svg, width, height, scale, offset_x, offset_y);
  if (!doc) return {};
  // The stream reads straight from doc's memory without a copy, so doc has to live until the load
  // is over.
  SDL_RWops* rw = SDL_RWFromConstMem(doc->data(), static_cast<int>(doc->size()));
  if (!rw) return {};
  const LoadSizedSvgFn load = SvgLoader();
  SDL_Surface* surface = load ? load(rw, width, height) : nullptr;
  // Closed before the result is checked, so the stream is freed whether or not loading worked.
  SDL_RWclose(rw);
  if (!surface) return {};
  std::vector<uint8_t> out;
  // On a little-endian machine this packed format lies in memory as R, G, B, A, the byte order the
  // texture functions take.
  SDL_Surface* rgba = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_ABGR8888, 0);
  SDL_FreeSurface(surface);
  if (!rgba) return {};
  // A surface of another size would not fit the caller's width and height, so it leaves the result
  // empty.
  if (rgba->w == width && rgba->h == height) {
    out.assign(static_cast<size_t>(width) * height * 4, 0);
    SDL_LockSurface(rgba);
    // Copied row by row because the surface's pitch may be larger than width * 4.
    for (int y = 0; y < height; ++y)
      std::memcpy(out.data() + static_cast<size_t>(y) * width * 4,
                  static_cast<const uint8_t*>(rgba->pixels) + static_cast<size_t>(y) * rgba->pitch,
                  static_cast<size_t>(width) * 4);
    SDL_UnlockSurface(rgba);
  }
  SDL_FreeSurface(rgba);
  return out;
}

// Rasterises and uploads in one step, so it belongs on the thread that may make textures. On
// failure the returned size is 0 by 0.
RasterPicture RasterizeSvg(std::string_view svg, int width, int height, float scale, float offset_x,
                           float offset_y) {
  return Cached(RasterizeSvgPixels(svg, width, height, scale, offset_x, offset_y), width, height);
}

// Draws in pure white so that the tint given to AddImage becomes the icon's colour, and one
// texture serves every colour. A filled icon has no stroke, so stroke_width has no effect on it.
// An unknown icon number gives a valid document without shapes.
std::string IconDocument(int icon, float stroke_width, bool filled) {
  std::string doc = "<svg xmlns='http://www.w3.org/2000/svg' ";
  if (filled) {
    doc += "viewBox='0 0 24 24' fill='#FFFFFF' stroke='none'>";
  } else {
    char attrs[200];
    std::snprintf(attrs, sizeof(attrs),
                  "viewBox='0 0 24 24' fill='none' stroke='#FFFFFF' stroke-width='%g' "
                  "stroke-linecap='round' stroke-linejoin='round'>",
                  stroke_width);
    doc += attrs;
  }
  doc += IconDrawing(icon);
  doc += "</svg>";
  return doc;
}

// Gives a caller's fragment the same outline style as the built-in icons; it must be drawn for a
// 24 by 24 box.
std::string StrokedIconDocument(std::string_view drawing, float stroke_width) {
  char attrs[200];
  std::snprintf(attrs, sizeof(attrs),
                "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='#FFFFFF' "
                "stroke-width='%g' stroke-linecap='round' stroke-linejoin='round'>",
                stroke_width);
  return std::string(attrs) + std::string(drawing) + "</svg>";
}

// Sets no fill or stroke on the root, so the drawing brings its own colours, and DrawPicture's
// white tint leaves them unchanged.
std::string AvatarDocument(std::string_view drawing, float view_size) {
  char start[160];
  std::snprintf(start, sizeof(start), "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 %g %g'>",
                view_size, view_size);
  return std::string(start) + std::string(drawing) + "</svg>";
}

// Position is in pixels already, while size is multiplied by Scale() here.
void DrawIcon(int icon, ImVec2 pos, float size, Colour colour, float stroke_width, bool filled) {
  if (icon < 1 || icon > kIconCount) return;
  const int px = PixelSize(size * Scale());
  // The drawings keep a margin of 2 of their 24 units.
  const float margin = px / 12.0f;
  // Noted before the texture is looked up, so the layout record has the icon's box even when
  // rasterising fails. At 48 pixels the margin is 4 on each side.
  NoteDrawnBox(ImRect(pos.x + margin, pos.y + margin, pos.x + px - margin, pos.y + px - margin), BoxKind::kIcon,
               "icon");
  // The stroke width becomes a whole number of hundredths, 1.75 giving 175, so tiny float
  // differences do not create further textures.
  const IconKey key{icon, px, static_cast<int>(std::floor(stroke_width * 100 + 0.5f)), filled};
  auto it = g_icons.find(key);
  if (it == g_icons.end()) {
    const std::string doc = IconDocument(icon, stroke_width, filled);
    // The drawing's 24 units fill the texture: at 48 pixels the scale is 2.
    it = g_icons.emplace(key, RasterizeSvg(doc, px, px, px / 24.0f, 0, 0)).first;
  }
  if (!it->second.texture) return;
  // Starting on a whole pixel lets one texel land on one screen pixel, which keeps thin strokes
  // sharp.
  const ImVec2 a(Round(pos.x), Round(pos.y));
  AddImage(it->second.texture, a, ImVec2(a.x + px, a.y + px), colour, 0, 0);
}

// Works like DrawIcon for a drawing that has no number: the text itself is the key, and no box is
// noted for the layout record.
void DrawStrokedIcon(std::string_view drawing, ImVec2 pos, float size, Colour colour, float stroke_width) {
  const int px = PixelSize(size * Scale());
  StrokedKey key{std::string(drawing), px, static_cast<int>(std::floor(stroke_width * 100 + 0.5f))};
  auto it = g_stroked.find(key);
  if (it == g_stroked.end()) {
    const std::string doc = StrokedIconDocument(drawing, stroke_width);
    it = g_stroked.emplace(std::move(key), RasterizeSvg(doc, px, px, px / 24.0f, 0, 0)).first;
  }
  if (!it->second.texture) return;
  const ImVec2 a(Round(pos.x), Round(pos.y));
  AddImage(it->second.texture, a, ImVec2(a.x + px, a.y + px), colour, 0, 0);
}

// Fills the avatar cache ahead of DrawSvgAvatar, rasterising side by side and returning when the
// last one is uploaded. The pixel size is worked out as there, so pass the rectangle size that
// will be drawn.
void PrepareSvgAvatars(const std::vector<std::string_view>& drawings, float view_size, const ImRect& rect) {
  const int px = PixelSize(std::min(rect.GetWidth(), rect.GetHeight()));
  if (!(view_size > 0)) return;
  std::vector<std::pair<AvatarKey, std::future<std::vector<uint8_t>>>> made;
  for (std::string_view drawing : drawings) {
    AvatarKey key{std::string(drawing), px};
    // Leaves out drawings already cached or repeated in the list. Without this a second texture
    // would be made for the same key, and the map would not take it.
    if (g_avatars.count(key) ||
        std::any_of(made.begin(), made.end(), [&](const auto& m) { return m.first == key; }))
      continue;
    // The document is built on this thread and owned by the task, so the worker does not depend on
    // the caller's string.
    made.emplace_back(std::move(key), std::async(std::launch::async, [doc = AvatarDocument(drawing, view_size), px,
                                                                      scale = px / view_size] {
                        return RasterizeSvgPixels(doc, px, px, scale, 0, 0);
                      }));
  }
  // The textures are made here, on the thread of the GL context.
  for (auto& [key, pixels] : made) g_avatars.emplace(std::move(key), Cached(pixels.get(), px, px));
}

// Draws a square as wide as the rectangle's shorter side from its top left corner. The rectangle
// is in pixels, so Scale() is not applied. An avatar that was not prepared is rasterised here,
// within the frame.
void DrawSvgAvatar(std::string_view drawing, float view_size, const ImRect& rect, bool circle) {
  const int px = PixelSize(std::min(rect.GetWidth(), rect.GetHeight()));
  AvatarKey key{std::string(drawing), px};
  auto it = g_avatars.find(key);
  if (it == g_avatars.end()) {
    const std::string doc = AvatarDocument(drawing, view_size);
    // A scale of 0 avoids the division and makes RasterizeSvgPixels return nothing.
    const float scale = view_size > 0 ? px / view_size : 0.0f;
    it = g_avatars.emplace(std::move(key), RasterizeSvg(doc, px, px, scale, 0, 0)).first;
  }
  DrawPicture(it->second.texture, ImRect(rect.Min, ImVec2(rect.Min.x + px, rect.Min.y + px)), circle);
}

ArtPlacement PlaceArt(int tw, int th, float nw, float nh, ImVec2 focus) {
  ArtPlacement p;
  p.scale = std::max(tw / nw, th / nh);
  p.offset_x = (tw - nw * p.scale) * focus.x;
  p.offset_y = (th - nh * p.scale) * focus.y;
  return p;
}

// Size and focus must equal what DrawArt will work out and be given, or the result goes unused.
void StartArtAhead(int width, int height, ImVec2 focus) {
  if (width < 1 || height < 1) return;
  // Done before the worker starts, which gets the natural size by value and so does not read
  // g_art.
  NoteArtNaturalSize();
  ArtAheadOne a;
  a.width = width;
  a.height = height;
  a.focus_x = focus.x;
  a.focus_y = focus.y;
  // Each on a worker of its own: the sizes started run side by side.
  a.pixels = std::async(std::launch::async, RasterizeArtPixels, width, height, g_art.natural_w, g_art.natural_h,
                        focus);
  Ahead().push_back(std::move(a));
}

// Waits for the workers still running and discards unused results. Returns whether entries were
// still listed, finished or not.
bool StopArtAhead() {
  std::vector<ArtAheadOne>& all = Ahead();
  const bool running = !all.empty();
  for (ArtAheadOne& a : all) {
    if (a.pixels.valid()) a.pixels.wait();
  }
  all.clear();
  return running;
}

void DrawArt(const ImRect& rect, ImVec2 focus, float rounding, ImDrawFlags corners, float alpha) {
  if (alpha <= 0) return;
  // Rounded to whole pixels, so a fraction of a pixel's change in the layout does not count as a
  // new size.
  const int tw = static_cast<int>(std::floor(rect.GetWidth() + 0.5f));
  const int th = static_cast<int>(std::floor(rect.GetHeight() + 0.5f));
  if (tw < 1 || th < 1) return;
  NoteArtNaturalSize();
  const int64_t now = SteadyNs();
  if (g_art.picture.width != tw || g_art.picture.height != th) {
    // While a window is being resized the size changes on nearly every frame. A new picture is
    // made only if the last one is over 100 ms old; until then the old one is stretched over the
    // new rectangle. With no texture at all there is nothing to stretch, so the wait is skipped.
    if (!g_art.picture.texture || now - g_art.rasterised_ns > 100000000) {
      Release(g_art.picture.texture);
      g_art.picture = Cached(TakeArtAhead(tw, th, focus), (tw + 1) / 2, (th + 1) / 2);
      // The size it covers, which the next frames compare with.
      g_art.picture.width = tw;
      // Set even when no texture was made, so a failure is not repeated on each frame at the same
      // size.
      g_art.picture.height = th;
      g_art.rasterised_ns = now;
    }
  }
  if (!g_art.picture.texture) return;
  const float a = std::min(255.0f, alpha * 255.0f);
  // White with the opacity in the top byte: alpha 0.5 gives 127.5, rounded to 128, so the tint is
  // 0x80ffffff.
  const Colour tint = 0x00ffffffu | (static_cast<Colour>(std::lround(a)) << 24);
  const ImVec2 p0(Round(rect.Min.x), Round(rect.Min.y)), p1(Round(rect.Max.x), Round(rect.Max.y));
  AddImage(g_art.picture.texture, p0, p1, tint, rounding > 0 ? rounding * Scale() : 0, corners);
}

// The radius is half the width, so circle gives a true circle only for a square rectangle.
void DrawPicture(void* texture, const ImRect& rect, bool circle) {
  if (!texture) return;
  const ImVec2 a(Round(rect.Min.x), Round(rect.Min.y)), b(Round(rect.Max.x), Round(rect.Max.y));
  AddImage(texture, a, b, colour::kWhite, circle ? (b.x - a.x) / 2 : 0, ImDrawFlags_RoundCornersAll);
}

// The rectangle is in pixels, but rounding is in unscaled units and is multiplied by Scale() here.
void DrawRoundedPicture(void* texture, const ImRect& rect, float rounding) {
  if (!texture) return;
  const ImVec2 a(Round(rect.Min.x), Round(rect.Min.y)), b(Round(rect.Max.x), Round(rect.Max.y));
  AddImage(texture, a, b, colour::kWhite, rounding * Scale(), ImDrawFlags_RoundCornersAll);
}

// Textures are released first, as the maps hold the only pointers to them. The next draw
// rasterises again. The art's natural size is kept, since its document does not change, and
// workers started ahead are left alone.
void ClearIconCaches() {
  for (auto& [k, p] : g_icons) Release(p.texture);
  for (auto& [k, p] : g_stroked) Release(p.texture);
  for (auto& [k, p] : g_avatars) Release(p.texture);
  g_icons.clear();
  g_stroked.clear();
  g_avatars.clear();
  Release(g_art.picture.texture);
  g_art.picture = RasterPicture{};
  g_art.rasterised_ns = 0;
}

// The rasterisation count runs from program start and is not reset by ClearIconCaches. The art's
// size is the area covered, not the texture's size.
IconCacheStats IconCaches() {
  return IconCacheStats{g_icons.size(), g_stroked.size(), g_avatars.size(), g_rasterisations.load(),
                        g_art.picture.width, g_art.picture.height};
}

// A cached texture goes to whichever release function is set when it is freed, so call
// ClearIconCaches before switching. Empty functions bring back MakeTexture and ReleaseTexture.
void SetTextureFunctions(std::function<void*(const uint8_t*, int, int)> make, std::function<void(void*)> release) {
  g_make = std::move(make);
  g_release = std::move(release);
}

// Lets a test step over DrawArt's 100 ms wait without sleeping; an empty function brings the
// steady clock back.
void SetSteadyClockForTests(std::function<int64_t()> now_ns) { g_clock = std::move(now_ns); }

}  // namespace launcher::ui
