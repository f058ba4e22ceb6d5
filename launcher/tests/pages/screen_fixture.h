// A real window on the test's display with the launcher's OpenGL renderer,
// for tests that look at what a page drew: its back buffer read back as
// RGBA rows, top to bottom.
#pragma once
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "launcher/pictures.h"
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
};

}  // namespace launcher::testing
