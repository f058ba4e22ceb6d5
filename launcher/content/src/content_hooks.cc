/*
 * Forwards log lines and texture calls to functions set at run time, loading each pointer once
 * before testing and calling it, so a concurrent reset cannot cause a call through null.
 */
#include "launcher/content/content_hooks.h"

#include <atomic>

namespace launcher {

namespace {
std::atomic<ContentLogFn> g_log{nullptr};
std::atomic<MakeTextureFn> g_make{nullptr};
std::atomic<ReleaseTextureFn> g_release{nullptr};
}  // namespace

void SetContentLog(ContentLogFn fn) { g_log.store(fn); }

void ContentLog(const std::string& line) {
  if (ContentLogFn fn = g_log.load()) fn(line);
}

void SetTextureFunctions(MakeTextureFn make, ReleaseTextureFn release) {
  g_make.store(make);
  g_release.store(release);
}

// Null means no texture: a size that is not positive or an unset function gives it, and
// ContentReleaseTexture ignores it.
TextureHandle ContentMakeTexture(const uint8_t* rgba, int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  MakeTextureFn fn = g_make.load();
  return fn ? fn(rgba, width, height) : nullptr;
}

void ContentReleaseTexture(TextureHandle texture) {
  if (!texture) return;
  if (ReleaseTextureFn fn = g_release.load()) fn(texture);
}

}  // namespace launcher
