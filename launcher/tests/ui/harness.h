// A headless Dear ImGui for the toolkit's tests: a context with the real
// fonts read from the fetched font folder, a fixed frame time, scripted keys,
// mouse and gamepad buttons, and textures that keep their pixels in memory.
#pragma once
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "launcher/ui/icons.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/text.h"

namespace launcher::testing {

// Runs launcher drawing code without a window or renderer. The harness owns an ImGui context and
// installs texture callbacks that store pixels in its own map; each frame applies queued key
// changes, runs the test's body between ImGui's NewFrame and Render, and leaves the draw data to
// be inspected. Font bytes are shared by all harnesses, while toolkit state is process-wide and is
// reset on construction.
inline std::filesystem::path FontFolder() { return std::filesystem::path(FSV_SOURCE_DIR) / "third_party_fetched/fonts"; }

// The seven fonts' bytes, read once and kept for the process.
inline const std::vector<ui::compat::FontBlob>* FontFiles() {
  static const char* const kFiles[7] = {
      "SourceSans3_400Regular.ttf", "SourceSans3_500Medium.ttf", "SourceSans3_600SemiBold.ttf",
      "SourceSans3_700Bold.ttf",    "Oswald_500Medium.ttf",      "Oswald_600SemiBold.ttf",
      "Oswald_700Bold.ttf"};
  static std::vector<std::string> bytes;
  static std::vector<ui::compat::FontBlob> blobs;
  static bool tried = false;
  // The attempt is marked before reading, so a missing file is not retried: later calls find no
  // blobs and return null again.
  if (!tried) {
    tried = true;
    for (const char* f : kFiles) {
      std::ifstream in(FontFolder() / f, std::ios::binary);
      if (!in) return nullptr;
      bytes.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Blobs point into the strings, so they are built only once the vector has stopped growing; a
    // reallocation could otherwise leave them dangling.
    for (const std::string& b : bytes)
      blobs.push_back({reinterpret_cast<const unsigned char*>(b.data()), b.size(), ""});
  }
  return blobs.size() == 7 ? &blobs : nullptr;
}

// Four bytes per pixel in rows from the top: the alpha of pixel (x, y) is at (y * width + x) * 4 +
// 3.
struct FakeTexture {
  std::vector<uint8_t> rgba;
  int width, height;
};

// Use one at a time: the texture callbacks are global and capture this object.
class Harness {
 public:
  explicit Harness(float width = 1280, float height = 760) {
    ctx_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(width, height);
    io.DeltaTime = 1.0f / 60.0f;
    // Without a file name ImGui neither loads nor saves window settings, so runs cannot affect
    // each other.
    io.IniFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // The SDL backend's key map of 1.86 (SDL scancodes).
    io.KeyMap[ImGuiKey_Tab] = 43;
    io.KeyMap[ImGuiKey_LeftArrow] = 80;
    io.KeyMap[ImGuiKey_RightArrow] = 79;
    io.KeyMap[ImGuiKey_UpArrow] = 82;
    io.KeyMap[ImGuiKey_DownArrow] = 81;
    io.KeyMap[ImGuiKey_Space] = 44;
    io.KeyMap[ImGuiKey_Enter] = 40;
    io.KeyMap[ImGuiKey_Escape] = 41;
    io.KeyMap[ImGuiKey_Backspace] = 42;
    io.KeyMap[ImGuiKey_KeyPadEnter] = 88;
    ui::SetTextureFunctions(
        [this](const uint8_t* rgba, int w, int h) -> void* {
          // Copies the pixels, w * h * 4 bytes (24 for 2 x 3), and uses the copy's address as the
          // texture handle.
          auto t = std::make_unique<FakeTexture>(FakeTexture{std::vector<uint8_t>(rgba, rgba + size_t(w) * h * 4), w, h});
          void* key = t.get();
          last_made_ = key;
          textures_[key] = std::move(t);
          ++made_;
          return key;
        },
        [this](void* t) { textures_.erase(t); });
    ui::ResetInteractionForTests();
    ui::compat::ReleaseAllGamepadKeys();
    ui::SetScale(1.0f);
    fonts_ = FontFiles() != nullptr;
    if (fonts_)
      ui::LoadFontsFrom(*FontFiles());
    else
      ui::LoadFonts();
  }
  ~Harness() {
    // The caches go first, while the callbacks and the context still exist, so their textures are
    // released through this harness.
    ui::ClearIconCaches();
    ui::SetTextureFunctions(nullptr, nullptr);
    ImGui::DestroyContext(ctx_);
  }

  bool fonts() const { return fonts_; }

  // One frame: `body` runs inside a full-screen window.
  void Frame(const std::function<void()>& body, bool own_window = true) {
    // Comes before NewFrame because ImGui locks its font atlas from there until Render.
    ui::PrepareFonts();
    ImGuiIO& io = ImGui::GetIO();
    // Releases come before presses. Tap(40) gives down in the next frame and up in the one after;
    // tapped again before that second frame, the key stays down and ImGui sees it held, not
    // pressed anew.
    for (int k : pending_up_) io.KeysDown[k] = false;
    pending_up_.clear();
    for (int k : pending_down_) {
      io.KeysDown[k] = true;
      pending_up_.push_back(k);
    }
    pending_down_.clear();
    ImGui::NewFrame();
    // With own_window false the body must do the toolkit's frame calls itself, and last_first()
    // keeps its earlier value.
    if (own_window) {
      ui::compat::NewFrame();
      ui::BeginFrame();
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(io.DisplaySize);
      ImGui::Begin("##test", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                       ImGuiWindowFlags_NoBackground);
    }
    body();
    if (own_window) {
      ImGui::End();
      last_first_ = ui::EndFrame();
      ui::DrawFocusRing();
    }
    ImGui::Render();
  }
  // Time advances by n times the frame time: 30 frames at the default 1/60 make half a second.
  void Frames(int n, const std::function<void()>& body = [] {}) {
    for (int i = 0; i < n; ++i) Frame(body);
  }
  // A key held for exactly the next frame.
  void Tap(int scancode) { pending_down_.push_back(scancode); }
  void SetDeltaTime(float dt) { ImGui::GetIO().DeltaTime = dt; }
  void MouseAt(ImVec2 p) { ImGui::GetIO().MousePos = p; }
  void MouseButton(bool down) { ImGui::GetIO().MouseDown[0] = down; }

  ImGuiID last_first() const { return last_first_; }
  uint64_t textures_made() const { return made_; }
  const FakeTexture* Texture(void* key) const {
    // A released texture gives null, so LastMade() is null once its picture has been dropped.
    auto it = textures_.find(key);
    return it == textures_.end() ? nullptr : it->second.get();
  }
  size_t live_textures() const { return textures_.size(); }
  const FakeTexture* LastMade() const { return Texture(last_made_); }

 private:
  ImGuiContext* ctx_;
  bool fonts_ = false;
  std::vector<int> pending_down_, pending_up_;
  ImGuiID last_first_ = 0;
  std::map<void*, std::unique_ptr<FakeTexture>> textures_;
  uint64_t made_ = 0;
  void* last_made_ = nullptr;
};

// ASSERT_TRUE returns from the enclosing function, so this belongs directly in a test body or
// another void function.
#define FSV_NEED_FONTS(h)                                                                      \
  ASSERT_TRUE((h).fonts()) << "the font files are not in " << launcher::testing::FontFolder() \
                           << " (tools/install_deps.sh fetches them)"

}  // namespace launcher::testing
