#include "mods/mod_services.h"

#include <chrono>
#include <thread>

#include "mods/mods_api.h"
#include "mods/renderer_services.h"
#include "native_x_renderer.h"
#include "players.h"
#include "rex/thread.h"

namespace fsvelvetine {

namespace {

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The runtime's precise sleep. The waits that need to end close to a moment
// (the vertical blank) stop sleeping short of it and spin the rest
// themselves, so the sleep's timer slack never delays them.
void RealPreciseSleepUs(int64_t microseconds) { rex::thread::PreciseSleep(std::chrono::microseconds(microseconds)); }

void RealPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

Services DefaultServices() {
  Services s;
  s.now_ns = SteadyNs;
  s.precise_sleep_us = RealPreciseSleepUs;
  s.cpu_pause = RealPause;
  s.input_polled_recently = [] { return InputPolledRecently(); };
  s.renderer_on = [] { return native_x_renderer::RendererOn(); };
  s.camera_widening = [] { return native_x_renderer::CameraWidening(); };
  s.set_main_activity = [](bool on) { native_x_renderer::SetMainActivity(on ? 1 : 0); };
  s.set_texture_replacement = [](uint64_t hash, const std::filesystem::path& path, float brightness) {
    native_x_renderer::SetTextureReplacement(hash, path, brightness);
  };
  s.preload_texture_replacement = [](const std::filesystem::path& path, float brightness) {
    native_x_renderer::PreloadTextureReplacement(path, brightness);
  };
  return s;
}

Services& ServicesStorage() {
  static Services services = DefaultServices();
  return services;
}

}  // namespace

void SetServicesForTesting(const Services& replacement) {
  Services s = DefaultServices();
  if (replacement.now_ns) s.now_ns = replacement.now_ns;
  if (replacement.precise_sleep_us) s.precise_sleep_us = replacement.precise_sleep_us;
  if (replacement.cpu_pause) s.cpu_pause = replacement.cpu_pause;
  if (replacement.input_polled_recently) s.input_polled_recently = replacement.input_polled_recently;
  if (replacement.renderer_on) s.renderer_on = replacement.renderer_on;
  if (replacement.camera_widening) s.camera_widening = replacement.camera_widening;
  if (replacement.set_main_activity) s.set_main_activity = replacement.set_main_activity;
  if (replacement.set_texture_replacement) s.set_texture_replacement = replacement.set_texture_replacement;
  if (replacement.preload_texture_replacement) s.preload_texture_replacement = replacement.preload_texture_replacement;
  ServicesStorage() = std::move(s);
}

void ResetServicesForTesting() { ServicesStorage() = DefaultServices(); }
const Services& CurrentServices() { return ServicesStorage(); }

int64_t NowNs() { return ServicesStorage().now_ns(); }
void PreciseSleepUs(int64_t microseconds) { ServicesStorage().precise_sleep_us(microseconds); }
void CpuPause() { ServicesStorage().cpu_pause(); }

}  // namespace fsvelvetine
