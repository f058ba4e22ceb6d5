// The seams of the mods that tests script (clock, sleep, pause, renderer and
// start-up services), each with a real default.
//
// Safe to call from several game threads at once; replacing the services is
// for tests only, while no hook runs.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>

namespace fsvelvetine {

// Steady clock in signed 64-bit nanoseconds.
int64_t NowNs();

// Seams that tests replace. Every member has a real default; Reset restores it.
struct Services {
  std::function<int64_t()> now_ns;
  std::function<void(int64_t microseconds)> precise_sleep_us;
  std::function<void()> cpu_pause;
  std::function<bool()> input_polled_recently;
  std::function<bool()> renderer_on;
  std::function<double()> camera_widening;
  std::function<void(bool)> set_main_activity;
  std::function<void(uint64_t, const std::filesystem::path&, float)> set_texture_replacement;
  std::function<void(const std::filesystem::path&, float)> preload_texture_replacement;
};
// Installs services for tests (members left empty keep their defaults). Not
// for use while hooks run on other threads.
void SetServicesForTesting(const Services& services);
void ResetServicesForTesting();
const Services& CurrentServices();

void PreciseSleepUs(int64_t microseconds);
void CpuPause();

}  // namespace fsvelvetine
