/*
 * Runs the window's OpenGL context through SDL behind Direct3D-style names and result codes.
 * CreateD3D11 makes the context and readies the window; after that a frame is cleared with
 * ClearFrame and shown with PresentFrame, which also times the swap, logs slow ones and sets the
 * window up again after a very slow one. These functions share one global Renderer, whose
 * swap_chain flag decides whether frames are drawn. The GL calls need the thread on which the
 * context is current.
 */
#include "launcher/window_renderer.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>

#include <atomic>
#include <chrono>

#include "launcher/log.h"

namespace launcher {
namespace {

#ifndef GL_GUILTY_CONTEXT_RESET
#define GL_GUILTY_CONTEXT_RESET 0x8253
#define GL_INNOCENT_CONTEXT_RESET 0x8254
#define GL_UNKNOWN_CONTEXT_RESET 0x8255
#endif

using GetResetStatusFn = GLenum(APIENTRY*)();

// The window is borrowed: DestroyD3D11 deletes the context but leaves the window to its owner. The
// times start far in the past so that the first recovery and the first report are not held back.
struct Renderer {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  bool swap_chain = false;
  GetResetStatusFn get_reset_status = nullptr;
  double last_recovery_ms = -1e18;
  unsigned slow_count = 0;
  double slow_longest = 0;
  double last_report_ms = -1e18;
  uint32_t last_result = kS_OK;
  std::function<double()> clock_ms;
  std::function<uint32_t()> present;
};

Renderer g;
std::atomic<uint64_t> g_presented{0};
std::atomic<uint64_t> g_textures_made{0};

double NowMs() {
  if (g.clock_ms) return g.clock_ms();
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Call it once per present: glGetError clears what it returns. That error may also come from an
// earlier GL call of the frame, not just from the swap. Without the reset function the status
// counts as "no reset".
uint32_t CurrentResult() {
  const GLenum reset = g.get_reset_status ? g.get_reset_status() : 0;
  return ResultFromGl(reset, glGetError());
}

// Clears the flag first, so a failure leaves ClearFrame and ResizeSwapChain doing nothing. No
// object is created; it makes the context current and sets the swap interval and viewport.
bool CreateSwapChain() {
  g.swap_chain = false;
  if (!g.window || !g.context) return false;
  if (SDL_GL_MakeCurrent(g.window, g.context) != 0) {
    Log("OpenGL 3: no swap chain (0x%08X): %s", kE_FAIL, SDL_GetError());
    return false;
  }
  // One vertical blank per present; adaptive sync is not asked for.
  if (SDL_GL_SetSwapInterval(1) != 0) SDL_GL_SetSwapInterval(0);
  // The drawable size is in pixels and can be larger than the window size on a high-density
  // display.
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(g.window, &w, &h);
  glViewport(0, 0, w, h);
  g.swap_chain = true;
  return true;
}

}  // namespace

// A context reset outranks the GL error. With no reset, an error not listed, such as
// GL_INVALID_OPERATION, becomes kE_FAIL.
uint32_t ResultFromGl(uint32_t reset_status, uint32_t gl_error) {
  switch (reset_status) {
    case GL_GUILTY_CONTEXT_RESET: return kDXGI_ERROR_DEVICE_REMOVED;
    case GL_INNOCENT_CONTEXT_RESET:
    case GL_UNKNOWN_CONTEXT_RESET: return kDXGI_ERROR_DEVICE_RESET;
    default: break;
  }
  switch (gl_error) {
    case GL_NO_ERROR: return kS_OK;
    case GL_OUT_OF_MEMORY: return kE_OUTOFMEMORY;
    case GL_INVALID_VALUE:
    case GL_INVALID_ENUM: return kE_INVALIDARG;
    default: return kE_FAIL;
  }
}

// The window must outlive the context. SDL makes a new context current, which is why the GL
// strings can be read before CreateSwapChain. A failure at either step leaves both pointers null.
bool CreateD3D11(SDL_Window* window) {
  g.window = window;
  g.context = SDL_GL_CreateContext(window);
  if (!g.context) {
    Log("OpenGL 3: no device (0x%08X): %s", kE_FAIL, SDL_GetError());
    g.window = nullptr;
    return false;
  }
  g.get_reset_status =
      reinterpret_cast<GetResetStatusFn>(SDL_GL_GetProcAddress("glGetGraphicsResetStatus"));
  const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  Log("OpenGL 3: %s, version %s", renderer ? renderer : "?", version ? version : "?");
  if (!CreateSwapChain()) {
    DestroyD3D11();
    return false;
  }
  return true;
}

void* D3D11Device() { return g.context; }

void DestroyD3D11() {
  g.swap_chain = false;
  if (g.context) SDL_GL_DeleteContext(g.context);
  g.context = nullptr;
  g.window = nullptr;
}

void ResizeSwapChain(int width, int height) {
  if (width < 1 || height < 1 || !g.swap_chain) return;
  // The default framebuffer follows the window; only the viewport changes.
  glViewport(0, 0, width, height);
  const uint32_t r = ResultFromGl(0, glGetError());
  if (r != kS_OK) Log("OpenGL 3: resizing to %dx%d failed (0x%08X)", width, height, r);
}

// If this fails, PresentFrame returns early from then on (unless a test hook is set) and cannot
// start another attempt, so the next one has to come from a caller.
void RecreateSwapChain(const std::string& reason) {
  if (!g.context || !g.window) return;
  glFinish();  // the old frames are done before the window's buffers are taken again
  if (CreateSwapChain())
    Log("OpenGL 3: the swap chain made again (%s)", reason.c_str());
  else
    Log("OpenGL 3: the swap chain could not be made again (%s)", reason.c_str());
}

// Red is in the lowest byte and alpha in the highest: 0xFF0000FF is opaque red.
void ClearFrame(uint32_t colour) {
  if (!g.swap_chain) return;
  glClearColor((colour & 0xFF) / 255.0f, ((colour >> 8) & 0xFF) / 255.0f,
               ((colour >> 16) & 0xFF) / 255.0f, ((colour >> 24) & 0xFF) / 255.0f);
  glClear(GL_COLOR_BUFFER_BIT);
}

// A test hook replaces the swap and works even without a window. The end time is taken before any
// recovery, so the recovery does not count as part of the present.
void PresentFrame() {
  if (!g.swap_chain && !g.present) return;
  const double start = NowMs();
  uint32_t result;
  if (g.present) {
    result = g.present();
  } else {
    SDL_GL_SwapWindow(g.window);
    result = CurrentResult();
  }
  const double end = NowMs();
  const double d = end - start;
  g_presented.fetch_add(1);
  // At most one recovery in 5 s, so a window that stays slow is not set up again on each frame.
  if (d >= 500 && end - g.last_recovery_ms > 5000) {
    g.last_recovery_ms = end;
    char reason[64];
    std::snprintf(reason, sizeof(reason), "a Present took %.0f ms", d);
    RecreateSwapChain(reason);
  }
  if (d > 100) {
    ++g.slow_count;
    if (d > g.slow_longest) g.slow_longest = d;
    // Slow presents between two lines are only counted. After a line at 0 ms, slow ones ending at
    // 300, 700 and 1200 ms give one line at 1200 that reports 3.
    if (end - g.last_report_ms > 1000) {
      Log("OpenGL 3: Present took %.0f ms (%u over 100 ms since the last line, the longest %.0f ms)",
          d, g.slow_count, g.slow_longest);
      g.slow_count = 0;
      g.slow_longest = 0;
      g.last_report_ms = end;
    }
  }
  // Logs changes only, so a lasting error gives one line instead of one per frame.
  if (result != g.last_result) {
    g.last_result = result;
    // Clearing bit 1 lets one test match both codes: DEVICE_RESET (0x887A0007) becomes
    // DEVICE_REMOVED (0x887A0005).
    if ((result & ~2u) == kDXGI_ERROR_DEVICE_REMOVED)
      Log("OpenGL 3: Present 0x%08X, the device is lost (reason 0x%08X)", result, result);
    else
      Log("OpenGL 3: Present 0x%08X", result);
  }
}

// Expects width * height * 4 bytes; GL copies them, so the caller may free them afterwards. The
// new texture stays bound.
void* MakeTexture(const uint8_t* rgba, int width, int height) {
  if (width <= 0 || height <= 0 || !g.context || !rgba) return nullptr;
  GLuint tex = 0;
  glGenTextures(1, &tex);
  if (!tex) return nullptr;
  glBindTexture(GL_TEXTURE_2D, tex);
  // There are no mipmaps, and GL's default minifying filter would need them.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(1, &tex);
    return nullptr;
  }
  g_textures_made.fetch_add(1);
  // The handle is the GL name stored in a pointer, not an address, and must not be dereferenced.
  // ReleaseTexture turns it back.
  return reinterpret_cast<void*>(static_cast<uintptr_t>(tex));
}

uint64_t TexturesMade() { return g_textures_made.load(); }

void ReleaseTexture(void* texture) {
  if (!texture || !g.context) return;
  GLuint tex = static_cast<GLuint>(reinterpret_cast<uintptr_t>(texture));
  glDeleteTextures(1, &tex);
}

uint64_t PresentedFrames() { return g_presented.load(); }

// Passing an empty present also resets the timing and result state, so one test's slow frames do
// not affect what follows.
void SetPresentHooksForTests(std::function<double()> clock_ms, std::function<uint32_t()> present) {
  g.clock_ms = std::move(clock_ms);
  g.present = std::move(present);
  if (!g.present) {
    g.last_recovery_ms = -1e18;
    g.last_report_ms = -1e18;
    g.slow_count = 0;
    g.slow_longest = 0;
    g.last_result = kS_OK;
  }
}

}  // namespace launcher
