#include "launcher/ui/imgui_compat.h"

#include <SDL2/SDL.h>
#include <backends/imgui_impl_opengl3.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <utility>

namespace launcher::ui::compat {
namespace {

constexpr int kKeyCount = static_cast<int>(GamepadKey::kCount);
std::array<bool, kKeyCount> g_down{};
std::array<bool, kKeyCount> g_latched{};
std::array<bool, kKeyCount> g_pressed{};

// Larger text is drawn scaled from this size: baking a 96-point title at a
// UI scale of 4 would need an atlas of several hundred megabytes.
constexpr int kMaxBakedPixels = 128;

struct FontState {
  std::vector<FontBlob> fonts;
  std::vector<FontBlob> fallbacks;
  std::set<std::pair<int, int>> wanted;  // (index, pixel size)
  std::map<std::pair<int, int>, ImFont*> baked;
  bool pending = false;
};
FontState& Fonts() {
  static FontState state;
  return state;
}

int PixelKey(float pixel_size) {
  const int px = static_cast<int>(std::floor(pixel_size + 0.5f));
  return px < 6 ? 6 : px > kMaxBakedPixels ? kMaxBakedPixels : px;
}

void BuildAtlas() {
  FontState& f = Fonts();
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  atlas->Clear();
  f.baked.clear();
  for (const auto& key : f.wanted) {
    const auto [index, px] = key;
    const FontBlob* blob =
        index >= 0 && static_cast<size_t>(index) < f.fonts.size() && f.fonts[index].size > 0
            ? &f.fonts[index]
            : nullptr;
    ImFont* font = nullptr;
    if (blob) {
      ImFontConfig cfg;
      cfg.FontDataOwnedByAtlas = false;
      std::snprintf(cfg.Name, sizeof(cfg.Name), "%s", blob->name);
      font = atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(blob->data),
                                         static_cast<int>(blob->size), static_cast<float>(px),
                                         &cfg, GlyphRanges());
      for (const FontBlob& fb : f.fallbacks) {
        ImFontConfig merge;
        merge.FontDataOwnedByAtlas = false;
        merge.MergeMode = true;
        atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(fb.data), static_cast<int>(fb.size),
                                    static_cast<float>(px), &merge, GlyphRanges());
      }
    } else {
      ImFontConfig cfg;
      cfg.SizePixels = static_cast<float>(px);
      font = atlas->AddFontDefault(&cfg);
    }
    f.baked[key] = font;
  }
  if (f.baked.empty()) atlas->AddFontDefault();
  atlas->Build();
  // The default font of plain Dear ImGui widgets: body text at the base size.
  ImFont* def = nullptr;
  for (const auto& [key, font] : f.baked)
    if (key.first == 0 && (!def || std::abs(key.second - 21) < std::abs(def->FontSize - 21))) def = font;
  ImGui::GetIO().FontDefault = def;
  f.pending = false;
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
  BuildAtlas();
}

ImFont* FontFor(int index, float pixel_size) {
  FontState& f = Fonts();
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
  if (io.BackendRendererName && std::strcmp(io.BackendRendererName, "imgui_impl_opengl3") == 0) {
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
  }
  return true;
}

bool RebuildPending() { return Fonts().pending; }
size_t BakedCount() { return Fonts().baked.size(); }

}  // namespace launcher::ui::compat
