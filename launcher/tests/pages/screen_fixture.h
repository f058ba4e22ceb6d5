// A real window on the test's display with the launcher's OpenGL renderer,
// for tests that look at what a page drew: its back buffer read back as
// RGBA rows, top to bottom.
#pragma once
#include <SDL2/SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "launcher/pictures.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/text.h"
#include "launcher/window_renderer.h"

namespace launcher::testing {

class Screen {
 public:
  bool Open(int w, int h) {
    if (!std::getenv("DISPLAY")) return false;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    window_ = SDL_CreateWindow("launcher page", 0, 0, w, h, SDL_WINDOW_OPENGL);
    if (!window_ || !CreateD3D11(window_)) return false;
    read_ = reinterpret_cast<ReadPixels>(SDL_GL_GetProcAddress("glReadPixels"));
    return read_ != nullptr;
  }
  ~Screen() {
    StopUi();
    if (window_) {
      DestroyD3D11();
      SDL_DestroyWindow(window_);
    }
    SDL_Quit();
  }
  SDL_Window* window() const { return window_; }
  void Resize(int w, int h) {
    SDL_SetWindowSize(window_, w, h);
    SDL_PumpEvents();
  }

  // Dear ImGui on the window with the launcher's fonts, as the launcher runs it.
  bool StartUi(const std::vector<ui::compat::FontBlob>& fonts) {
    ImGui::CreateContext();
    ui_ = true;
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    ImGui_ImplSDL2_InitForOpenGL(window_, D3D11Device());
    ui::compat::StartRenderer("#version 150");
    ui::ResetInteractionForTests();
    ui::SetTextureFunctions(nullptr, nullptr);
    return ui::LoadFontsFrom(fonts);
  }
  void StopUi() {
    if (!ui_) return;
    ui_ = false;
    ui::ClearIconCaches();
    ui::compat::StopRenderer();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
  }
  // The window at a size, with the UI scale the launcher takes for it.
  void UseSize(int w, int h) {
    Resize(w, h);
    ResizeSwapChain(w, h);
    const float s = std::min(w / 1200.0f, h / 760.0f);
    ui::SetScale(std::clamp(std::round(s * 40) / 40, 0.5f, 4.0f));
    ui::ClearIconCaches();
    w_ = w;
    h_ = h;
  }
  // One frame drawn by `draw`, presented; returns what it showed. Without
  // `show`, Dear ImGui's frame runs but nothing is drawn on the window (the
  // frames a test only lets settle).
  Image Frame(const std::function<void()>& draw, bool show = true) {
    ImGuiIO& io = ImGui::GetIO();
    ui::PrepareFonts();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    io.DisplaySize = ImVec2(float(w_), float(h_));
    io.DisplayFramebufferScale = ImVec2(1, 1);
    ImGui::NewFrame();
    draw();
    ImGui::Render();
    if (!show) return Image{};
    ClearFrame(ui::colour::kBackground);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    Image shot = Read(w_, h_);
    PresentFrame();
    return shot;
  }
  Image Read(int w, int h) {
    Image img{std::vector<uint8_t>(size_t(w) * h * 4), w, h};
    read_(0, 0, w, h, 0x1908 /* GL_RGBA */, 0x1401 /* GL_UNSIGNED_BYTE */, img.pixels.data());
    for (int y = 0; y < h / 2; ++y) {
      std::swap_ranges(img.pixels.begin() + size_t(y) * w * 4, img.pixels.begin() + size_t(y + 1) * w * 4,
                       img.pixels.begin() + size_t(h - 1 - y) * w * 4);
    }
    return img;
  }

 private:
  using ReadPixels = void (*)(int, int, int, int, unsigned, unsigned, void*);
  SDL_Window* window_ = nullptr;
  ReadPixels read_ = nullptr;
  bool ui_ = false;
  int w_ = 0, h_ = 0;
};

struct Rgb {
  int r, g, b;
};

inline Rgb At(const Image& img, float x, float y) {
  const int xi = static_cast<int>(x), yi = static_cast<int>(y);
  const uint8_t* p = &img.pixels[(size_t(yi) * img.width + xi) * 4];
  return {p[0], p[1], p[2]};
}

inline bool Near(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// Pixels of a region (clipped to the picture) close to a colour.
inline int CountNear(const Image& img, const ImRect& r, Rgb colour, int tolerance) {
  int n = 0;
  const int x0 = std::max(0, static_cast<int>(r.Min.x)), x1 = std::min(img.width, static_cast<int>(r.Max.x));
  const int y0 = std::max(0, static_cast<int>(r.Min.y)), y1 = std::min(img.height, static_cast<int>(r.Max.y));
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += Near(At(img, x, y), colour, tolerance);
  return n;
}

}  // namespace launcher::testing
