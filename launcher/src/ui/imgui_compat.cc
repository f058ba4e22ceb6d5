#include "launcher/ui/imgui_compat.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <future>
#include <map>
#include <set>
#include <utility>

#include "fsv/utf.h"

namespace launcher::ui::compat {
namespace {

constexpr int kKeyCount = static_cast<int>(GamepadKey::kCount);
std::array<bool, kKeyCount> g_down{};
std::array<bool, kKeyCount> g_latched{};
std::array<bool, kKeyCount> g_pressed{};

// Larger text is drawn scaled from this size: baking a 96-point title at a
// UI scale of 4 would need an atlas of several hundred megabytes.
constexpr int kMaxBakedPixels = 128;
// Glyphs are rasterised at twice the horizontal resolution for sub-pixel
// placement (Dear ImGui's default of three looks the same and takes half as
// much again), and once from this size on: there a glyph spans many pixels
// and the finer placement does not show, while the copies took most of the
// atlas.
constexpr int kOversampledBelowPixels = 32;
int HorizontalOversampling(int px) { return px < kOversampledBelowPixels ? 2 : 1; }

// The atlas's width: not a power of two, so that its texture is of the same
// kind as the launcher's pictures (see UploadAtlas), and about the side of a
// square holding the sizes' glyphs, as Dear ImGui would choose (its own
// choice is a power of two). The area is a rough figure: over the glyph
// ranges' characters (some without a glyph, most shorter than the size) a
// glyph takes about 0.3 of its size across (oversampled where it is) and
// half of it down, with its texel of padding.
int AtlasWidth(const std::set<std::pair<int, int>>& wanted, int characters) {
  double area = 0;
  for (const auto& [index, px] : wanted)
    area += characters * (0.3 * px * HorizontalOversampling(px) + 1) * (0.5 * px + 1);
  int width = 1016;
  while (width < 8184 && static_cast<double>(width) * width < area) width = (width + 8) * 2 - 8;
  return width;
}

int RangeCharacters(const ImWchar* ranges) {
  int n = 0;
  for (const ImWchar* r = ranges; r[0]; r += 2) n += r[1] - r[0] + 1;
  return n;
}

bool InRanges(const ImWchar* ranges, uint32_t c) {
  for (const ImWchar* r = ranges; r[0]; r += 2)
    if (c >= r[0] && c <= r[1]) return true;
  return false;
}

using SizeKey = std::pair<int, int>;  // (index, pixel size)
using BakedFonts = std::map<SizeKey, ImFont*>;

// An atlas built on a worker before the first frame (BuildFontsAhead).
struct AheadBuild {
  ImFontAtlas* atlas = nullptr;
  std::set<SizeKey> wanted;
  BakedFonts baked;
  bool first_frame = false;  // of the first frame's glyphs only
  std::vector<ImWchar> ranges;  // the first frame's: ASCII and the characters given
};

struct FontState {
  std::vector<FontBlob> fonts;
  std::vector<FontBlob> fallbacks;
  std::set<SizeKey> wanted;
  BakedFonts baked;
  bool pending = false;
  // Atlases built ahead, two for each scale the first frame may draw at.
  std::vector<std::future<AheadBuild>> ahead;
  // Where the first frame's characters come from (SetFirstFrameCharacters),
  // and the glyph ranges of the first frame's atlas in use.
  CharactersSource first_frame_characters = nullptr;
  std::vector<ImWchar> first_frame_ranges{0x0020, 0x007E, 0};
  // While the first frame's atlas is in use: the whole atlas built beside
  // it (null when none matched), and whether a text needed a glyph it lacks.
  bool first_frame_atlas = false;
  AheadBuild whole;
  bool glyph_missed = false;
  // The atlas's own GL texture (see StartRenderer); 0 when none.
  GLuint texture = 0;
  bool renderer_started = false;
  // Until the loop first comes to rest the atlas is uploaded as RGBA (see
  // UploadAtlas); then, and from then on, in one channel.
  bool atlas_settled = false;
  bool texture_rgba = false;
};
FontState& Fonts() {
  static FontState state;
  return state;
}

int PixelKey(float pixel_size) {
  const int px = static_cast<int>(std::floor(pixel_size + 0.5f));
  return px < 6 ? 6 : px > kMaxBakedPixels ? kMaxBakedPixels : px;
}

// Dear ImGui keeps a copy of the font file for every size added (its own,
// even when told the data is not its to own): 25 sizes held 8.5 MB of copies
// for the atlas's life. The size just added reads the font blob itself
// instead, which outlives every atlas (it is built into the program).
void UseFontBlobInPlace(ImFontAtlas* atlas, const FontBlob& blob) {
  ImFontConfig& added = atlas->ConfigData.back();
  if (added.FontDataOwnedByAtlas) IM_FREE(added.FontData);
  added.FontData = const_cast<unsigned char*>(blob.data);
  added.FontDataOwnedByAtlas = false;
}

// Bakes the wanted sizes into `atlas` (cleared first). Touches nothing but
// the atlas and the font bytes, so a worker can run it on an atlas of its
// own.
BakedFonts Bake(ImFontAtlas* atlas, const std::vector<FontBlob>& fonts, const std::vector<FontBlob>& fallbacks,
                const std::set<SizeKey>& wanted, const ImWchar* ranges) {
  atlas->Clear();
  // The texture is as tall as the glyphs need, not rounded up to a power of
  // two: at 100 % that was 2048 rows where about 1100 are used, uploaded and
  // kept for nothing.
  atlas->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
  atlas->TexDesiredWidth = AtlasWidth(wanted, RangeCharacters(ranges));
  BakedFonts baked;
  for (const auto& key : wanted) {
    const auto [index, px] = key;
    const FontBlob* blob =
        index >= 0 && static_cast<size_t>(index) < fonts.size() && fonts[index].size > 0 ? &fonts[index] : nullptr;
    ImFont* font = nullptr;
    if (blob) {
      ImFontConfig cfg;
      cfg.FontDataOwnedByAtlas = false;
      cfg.OversampleH = HorizontalOversampling(px);
      std::snprintf(cfg.Name, sizeof(cfg.Name), "%s", blob->name);
      font = atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(blob->data),
                                         static_cast<int>(blob->size), static_cast<float>(px),
                                         &cfg, ranges);
      UseFontBlobInPlace(atlas, *blob);
      for (const FontBlob& fb : fallbacks) {
        ImFontConfig merge;
        merge.FontDataOwnedByAtlas = false;
        merge.MergeMode = true;
        merge.OversampleH = cfg.OversampleH;
        atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(fb.data), static_cast<int>(fb.size),
                                    static_cast<float>(px), &merge, ranges);
        UseFontBlobInPlace(atlas, fb);
      }
    } else {
      ImFontConfig cfg;
      cfg.SizePixels = static_cast<float>(px);
      font = atlas->AddFontDefault(&cfg);
    }
    baked[key] = font;
  }
  if (baked.empty()) atlas->AddFontDefault();
  atlas->Build();
  return baked;
}

// ASCII and the characters given that GlyphRanges holds, as glyph ranges.
std::vector<ImWchar> FirstFrameRanges(const std::vector<uint32_t>& characters) {
  std::set<uint32_t> sorted;
  for (uint32_t c : characters)
    if (c > 0x7E && c <= 0xFFFF && InRanges(GlyphRanges(), c)) sorted.insert(c);
  std::vector<ImWchar> ranges = {0x0020, 0x007E};
  for (uint32_t c : sorted) {
    if (ranges.back() + 1u == c) {
      ranges.back() = static_cast<ImWchar>(c);
    } else {
      ranges.push_back(static_cast<ImWchar>(c));
      ranges.push_back(static_cast<ImWchar>(c));
    }
  }
  ranges.push_back(0);
  return ranges;
}

// An atlas built ahead replaces the context's.
void UseAtlas(AheadBuild& built) {
  FontState& f = Fonts();
  ImGuiIO& io = ImGui::GetIO();
  ImFontAtlas* old = io.Fonts;
  io.Fonts = built.atlas;
  IM_DELETE(old);
  built.atlas = nullptr;
  f.baked = std::move(built.baked);
}

// No first frame's atlas in use any more: the whole atlas kept beside it
// (if still kept) is dropped, and so is a miss noted against it.
void ForgetFirstFrameAtlas() {
  FontState& f = Fonts();
  IM_DELETE(f.whole.atlas);
  f.whole = AheadBuild{};
  f.first_frame_atlas = false;
  f.glyph_missed = false;
}

// Takes the first frame's atlas built ahead for the sizes wanted now (the
// one for the first frame's scale) when the context owns its atlas, and
// keeps the whole atlas built beside it for later (without a first frame's
// atlas, the whole one is taken at once). The others are dropped. True when
// one was taken.
bool TakeAheadBuild() {
  FontState& f = Fonts();
  if (f.ahead.empty()) return false;
  std::vector<AheadBuild> built;
  for (std::future<AheadBuild>& ahead : f.ahead) built.push_back(ahead.get());
  f.ahead.clear();
  const bool owned = GImGui->FontAtlasOwnedByContext;
  AheadBuild* first = nullptr;
  AheadBuild* whole = nullptr;
  for (AheadBuild& b : built) {
    if (!owned || b.wanted != f.wanted) continue;
    AheadBuild*& slot = b.first_frame ? first : whole;
    if (!slot) slot = &b;
  }
  ForgetFirstFrameAtlas();
  if (first && whole) {
    f.first_frame_ranges = std::move(first->ranges);
    UseAtlas(*first);
    f.whole = std::move(*whole);
    whole->atlas = nullptr;
    f.first_frame_atlas = true;
  } else if (whole) {
    UseAtlas(*whole);
  }
  for (AheadBuild& b : built) IM_DELETE(b.atlas);
  return whole != nullptr;
}

// The default font of plain Dear ImGui widgets: body text at the base size.
void ChooseDefaultFont() {
  ImFont* def = nullptr;
  for (const auto& [key, font] : Fonts().baked)
    if (key.first == 0 && (!def || std::abs(key.second - 21) < std::abs(def->FontSize - 21))) def = font;
  ImGui::GetIO().FontDefault = def;
}

void BuildAtlas() {
  FontState& f = Fonts();
  if (!TakeAheadBuild()) {
    // Baked here, the atlas holds every glyph: the first frame's is gone.
    ForgetFirstFrameAtlas();
    f.baked = Bake(ImGui::GetIO().Fonts, f.fonts, f.fallbacks, f.wanted, GlyphRanges());
  }
  ChooseDefaultFont();
  f.pending = false;
}

// Uploads the atlas as a one-channel texture that reads as white with the
// coverage as alpha, and frees the CPU copy: a quarter of the memory of the
// RGBA copy Dear ImGui's back end makes, and no conversion. Where the driver
// cannot swizzle, the RGBA copy is uploaded instead.
//
// Until the loop first comes to rest the RGBA copy is uploaded, clamped at
// its edges like the pictures (its glyphs keep a texel of padding all round,
// so they read the same): with Mesa's software rasteriser every kind of
// texture a frame samples (format, swizzle, edges, power-of-two sides) costs
// a shader compiled on the spot, 50 to 80 ms each with the shader cache
// empty, and the first frame then samples one kind where it sampled two. The
// one-channel bytes are kept until the loop first comes to rest
// (SettleAtlas), which uploads them in place of the RGBA copy.
void UploadAtlas() {
  FontState& f = Fonts();
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  if (f.texture) glDeleteTextures(1, &f.texture);
  f.texture = 0;
  unsigned char* alpha = nullptr;
  int width = 0, height = 0;
  atlas->GetTexDataAsAlpha8(&alpha, &width, &height);
  GLint last_texture = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &last_texture);
  glGenTextures(1, &f.texture);
  glBindTexture(GL_TEXTURE_2D, f.texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  while (glGetError() != GL_NO_ERROR) {
  }
  bool one_channel = false;
  if (f.atlas_settled) {
    const GLint swizzle[4] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    one_channel = glGetError() == GL_NO_ERROR;
  }
  if (one_channel) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, alpha);
  } else {
    unsigned char* rgba = nullptr;
    atlas->GetTexDataAsRGBA32(&rgba, &width, &height);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(last_texture));
  atlas->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(f.texture)));
  f.texture_rgba = !one_channel;
  if (f.atlas_settled) {
    atlas->ClearTexData();
  } else {
    // The RGBA copy goes now; the one-channel bytes wait for the rest.
    IM_FREE(atlas->TexPixelsRGBA32);
    atlas->TexPixelsRGBA32 = nullptr;
  }
}

// Puts the whole atlas in place of the first frame's, between frames, and
// uploads it (when the sizes wanted have changed since it was built, the
// next rebuild bakes them all instead). True when the first frame's atlas
// was in use.
bool LeaveFirstFrameAtlas() {
  FontState& f = Fonts();
  if (!f.first_frame_atlas) return false;
  if (f.whole.atlas && f.whole.wanted == f.wanted && GImGui && GImGui->FontAtlasOwnedByContext) {
    UseAtlas(f.whole);
    ChooseDefaultFont();
    if (f.renderer_started) UploadAtlas();
  } else {
    f.pending = true;
  }
  ForgetFirstFrameAtlas();
  return true;
}

}  // namespace

void FeedEvent(const SDL_Event& e) {
  if (e.type != SDL_CONTROLLERBUTTONDOWN && e.type != SDL_CONTROLLERBUTTONUP) return;
  GamepadKey key;
  switch (e.cbutton.button) {
    case SDL_CONTROLLER_BUTTON_START: key = GamepadKey::kStart; break;
    case SDL_CONTROLLER_BUTTON_BACK: key = GamepadKey::kBack; break;
    case SDL_CONTROLLER_BUTTON_A: key = GamepadKey::kFaceDown; break;
    case SDL_CONTROLLER_BUTTON_B: key = GamepadKey::kFaceRight; break;
    case SDL_CONTROLLER_BUTTON_X: key = GamepadKey::kFaceLeft; break;
    case SDL_CONTROLLER_BUTTON_Y: key = GamepadKey::kFaceUp; break;
    case SDL_CONTROLLER_BUTTON_DPAD_UP: key = GamepadKey::kDpadUp; break;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: key = GamepadKey::kDpadDown; break;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: key = GamepadKey::kDpadLeft; break;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: key = GamepadKey::kDpadRight; break;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: key = GamepadKey::kLeftShoulder; break;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: key = GamepadKey::kRightShoulder; break;
    case SDL_CONTROLLER_BUTTON_LEFTSTICK: key = GamepadKey::kLeftStick; break;
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK: key = GamepadKey::kRightStick; break;
    default: return;
  }
  SetGamepadKey(key, e.type == SDL_CONTROLLERBUTTONDOWN);
}

void SetGamepadKey(GamepadKey key, bool down) {
  const int i = static_cast<int>(key);
  if (i < 0 || i >= kKeyCount) return;
  if (down && !g_down[i]) g_latched[i] = true;
  g_down[i] = down;
}

void ReleaseAllGamepadKeys() {
  g_down.fill(false);
  g_latched.fill(false);
  g_pressed.fill(false);
}

void NewFrame() {
  g_pressed = g_latched;
  g_latched.fill(false);
}

bool GamepadKeyDown(GamepadKey key) {
  const int i = static_cast<int>(key);
  return i >= 0 && i < kKeyCount && g_down[i];
}

bool GamepadKeyPressed(GamepadKey key) {
  const int i = static_cast<int>(key);
  return i >= 0 && i < kKeyCount && g_pressed[i];
}

bool KeyPressed(int key) { return ImGui::IsKeyPressed(key, false); }
bool KeyDown(int key) { return ImGui::IsKeyDown(key); }

bool NavCursorVisible() { return !GImGui->NavDisableHighlight; }

void SetNavCursorVisible(bool visible) {
  ImGuiContext& g = *GImGui;
  g.NavDisableHighlight = !visible;
  if (visible) g.NavDisableMouseHover = true;
}

const ImWchar* GlyphRanges() {
  static const ImWchar kRanges[] = {
      0x0020, 0x00FF,  // Basic Latin, Latin-1 (× · é ß)
      0x0100, 0x017F,  // Latin Extended-A (œ Œ)
      0x2010, 0x2027,  // dashes, typographic quotes, bullet, ellipsis
      0x2030, 0x203A,  // per mille, angle quotes
      0x20AC, 0x20AC,  // euro
      0x2190, 0x2193,  // arrows
      0x2212, 0x2212,  // minus sign
      0,
  };
  return kRanges;
}

void SetFontSources(const std::vector<FontBlob>& fonts, const std::vector<FontBlob>& fallbacks) {
  FontState& f = Fonts();
  f.fonts = fonts;
  f.fallbacks = fallbacks;
  // Fonts baked from the sources before belong to an atlas that may be gone
  // with its context (a new one is made for these): text measured before the
  // next frame bakes anew instead of reading them.
  f.baked.clear();
  f.pending = true;
  ForgetFirstFrameAtlas();
}

void BuildFontsAhead() {
  FontState& f = Fonts();
  auto build = [fonts = f.fonts, fallbacks = f.fallbacks, wanted = f.wanted,
                source = f.first_frame_characters](bool first_frame) {
    AheadBuild built;
    built.atlas = IM_NEW(ImFontAtlas)();
    built.wanted = wanted;
    built.first_frame = first_frame;
    if (first_frame) built.ranges = FirstFrameRanges(source ? source() : std::vector<uint32_t>());
    built.baked = Bake(built.atlas, fonts, fallbacks, wanted, first_frame ? built.ranges.data() : GlyphRanges());
    if (first_frame) {
      // The first frame's upload is of the RGBA copy (UploadAtlas): made
      // here while the window is made, not on the first frame.
      unsigned char* rgba = nullptr;
      int width = 0, height = 0;
      built.atlas->GetTexDataAsRGBA32(&rgba, &width, &height);
    }
    return built;
  };
  // Each on a worker of its own: the builds for several scales, and the
  // whole and first frame's atlases of each, run side by side.
  for (const bool first_frame : {false, true})
    f.ahead.push_back(std::async(std::launch::async, [build, first_frame] { return build(first_frame); }));
}

void FinishFontsAhead() {
  for (const std::future<AheadBuild>& ahead : Fonts().ahead) {
    if (ahead.valid()) ahead.wait();
  }
}

void StartRenderer(const char* glsl_version) {
  FontState& f = Fonts();
  ImGui_ImplOpenGL3_Init(glsl_version);
  // The back end makes its programs and a font texture of its own on the
  // first frame, from an RGBA copy of whatever the atlas holds then. Made
  // here, that texture goes at once and the atlas keeps its own texture.
  ImGuiIO& io = ImGui::GetIO();
  io.Fonts->Clear();
  // One white texel stands in for that font: the back end uploads what the
  // atlas holds, and an atlas holding nothing would bake the font first.
  io.Fonts->TexPixelsRGBA32 = static_cast<unsigned int*>(IM_ALLOC(sizeof(unsigned int)));
  *io.Fonts->TexPixelsRGBA32 = 0xFFFFFFFFu;
  io.Fonts->TexWidth = io.Fonts->TexHeight = 1;
  ImGui_ImplOpenGL3_CreateDeviceObjects();
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  io.Fonts->Clear();
  f.baked.clear();
  f.pending = true;
  f.renderer_started = true;
  f.atlas_settled = false;
}

void SettleAtlas() {
  FontState& f = Fonts();
  const bool first = !f.atlas_settled;
  f.atlas_settled = true;
  if (LeaveFirstFrameAtlas() || !first) return;
  if (f.renderer_started && f.texture_rgba && GImGui && ImGui::GetIO().Fonts->TexPixelsAlpha8) UploadAtlas();
}

void SetFirstFrameCharacters(CharactersSource source) { Fonts().first_frame_characters = source; }

void NoteGlyphs(std::string_view utf8) {
  FontState& f = Fonts();
  if (!f.first_frame_atlas || f.glyph_missed) return;
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return;
  for (const char16_t c : fsv::Utf8ToUtf16(utf8)) {
    if (c > 0x7E && InRanges(GlyphRanges(), c) && !InRanges(f.first_frame_ranges.data(), c)) {
      f.glyph_missed = true;
      return;
    }
  }
}

bool DrawAgainWithEveryGlyph() {
  FontState& f = Fonts();
  if (!f.glyph_missed) return false;
  LeaveFirstFrameAtlas();
  return true;
}

bool FirstFrameAtlasInUse() { return Fonts().first_frame_atlas; }

void StopRenderer() {
  FontState& f = Fonts();
  if (f.texture) glDeleteTextures(1, &f.texture);
  f.texture = 0;
  f.texture_rgba = false;
  f.renderer_started = false;
  if (GImGui) ImGui::GetIO().Fonts->SetTexID(nullptr);
  ImGui_ImplOpenGL3_Shutdown();
}

ImFont* FontFor(int index, float pixel_size) {
  FontState& f = Fonts();
  // Text measured before the first frame: the atlas is built now.
  if (f.baked.empty() && f.pending) RebuildIfNeeded();
  const std::pair<int, int> key{index, PixelKey(pixel_size)};
  if (auto it = f.baked.find(key); it != f.baked.end()) return it->second;
  if (f.wanted.insert(key).second) f.pending = true;
  // The nearest baked size of the same index, else any font.
  ImFont* best = nullptr;
  int best_gap = 1 << 30;
  for (const auto& [k, font] : f.baked) {
    if (k.first != index) continue;
    const int gap = std::abs(k.second - key.second);
    if (gap < best_gap) best_gap = gap, best = font;
  }
  if (best) return best;
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  return atlas->Fonts.Size > 0 ? atlas->Fonts[0] : ImGui::GetFont();
}

void WantSize(int index, float pixel_size) {
  FontState& f = Fonts();
  const std::pair<int, int> key{index, PixelKey(pixel_size)};
  if (f.wanted.insert(key).second && !f.baked.count(key)) f.pending = true;
}

void ForgetSizes() {
  FontState& f = Fonts();
  f.wanted.clear();
  f.pending = true;
}

bool RebuildIfNeeded() {
  FontState& f = Fonts();
  if (!f.pending) return false;
  if (GImGui == nullptr || GImGui->WithinFrameScope) return false;
  // Sizes of the old atlas that are still wanted are kept.
  BuildAtlas();
  ImGuiIO& io = ImGui::GetIO();
  if (f.renderer_started) {
    UploadAtlas();
  } else if (io.BackendRendererName && std::strcmp(io.BackendRendererName, "imgui_impl_opengl3") == 0) {
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
  }
  return true;
}

bool RebuildPending() { return Fonts().pending; }
size_t BakedCount() { return Fonts().baked.size(); }

}  // namespace launcher::ui::compat
