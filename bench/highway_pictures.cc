// bench-links: launcher_core
// The highway pictures folder with 1,000 and 10,000 small PNG files: what
// the UI thread spends on it (the calls of SetFolder and Poll, one per
// frame), which must stay well under a frame of 16.7 ms, against the wall
// time the service thread takes to list and decode the folder.
//
// BM_FirstScan: a new folder, until every thumbnail has come back. The
// iteration time is the UI thread's total processor time; counters give the
// longest single UI call (one frame's share) in processor and in wall time,
// the call that merges the listing, and the wall time of the whole scan. BM_Rescan: the same folder listed again after 2 s, unchanged.
// The folders are made once in FSV_BENCH_DIR (default: the temporary folder).
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "launcher/content/content_hooks.h"
#include "launcher/highway/picture_folder.h"
#include "launcher/pictures.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

launcher::TextureHandle FakeMake(const uint8_t*, int, int) {
  static uintptr_t next = 0x1000;
  return reinterpret_cast<launcher::TextureHandle>(++next);
}
void FakeRelease(launcher::TextureHandle) {}

const fs::path& FolderOf(int files) {
  static std::map<int, fs::path> folders;
  auto it = folders.find(files);
  if (it != folders.end()) return it->second;
  const char* base = std::getenv("FSV_BENCH_DIR");
  const fs::path dir = (base ? fs::path(base) : fs::temp_directory_path()) / ("fsv_bench_highway_" + std::to_string(files));
  fs::remove_all(dir);
  fs::create_directories(dir);
  launcher::Image img;
  img.width = 16;
  img.height = 32;
  img.pixels.assign(size_t(16) * 32 * 4, 200);
  const fs::path first = dir / "picture00000.png";
  launcher::SavePng(first, img);
  std::ifstream in(first, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (int i = 1; i < files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "picture%05d.png", i);
    std::ofstream(dir / name, std::ios::binary) << bytes;
  }
  return folders.emplace(files, dir).first->second;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The calling thread's processor time: what the UI thread itself spends,
// without the time a busy machine takes it off the processor.
double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct UiTime {
  double total = 0, longest = 0, longest_wall = 0;
  template <typename F>
  void Run(F&& f) {
    const double c0 = ThreadSeconds();
    const auto t0 = Clock::now();
    f();
    const double d = ThreadSeconds() - c0;
    total += d;
    longest = std::max(longest, d);
    longest_wall = std::max(longest_wall, Seconds(Clock::now() - t0));
  }
};

// One frame's calls, as the preview panel makes them, at 60 frames a second.
constexpr auto kFrame = std::chrono::microseconds(16667);

void BM_FirstScan(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  const std::string folder = FolderOf(files).string();
  launcher::SetTextureFunctions(&FakeMake, &FakeRelease);
  double longest = 0, longest_wall = 0, per_frame = 0, wall = 0;
  int frames = 0;
  for (auto _ : state) {
    launcher::PictureFolder pictures([] { return 0.0; });
    UiTime ui;
    frames = 0;
    const auto t0 = Clock::now();
    auto next = t0;
    for (;;) {
      ui.Run([&] {
        pictures.SetFolder(folder);
        pictures.Poll();
      });
      ++frames;
      if (!pictures.entries().empty() && !pictures.Working()) break;
      next += kFrame;
      std::this_thread::sleep_until(next);
    }
    wall = Seconds(Clock::now() - t0);
    if (static_cast<int>(pictures.entries().size()) != files) state.SkipWithError("not every file was listed");
    state.SetIterationTime(ui.total);
    longest = std::max(longest, ui.longest);
    longest_wall = std::max(longest_wall, ui.longest_wall);
    per_frame = ui.total / frames;
  }
  state.counters["ui_per_frame_ms"] = per_frame * 1000;
  state.counters["ui_longest_frame_ms"] = longest * 1000;
  state.counters["ui_longest_frame_wall_ms"] = longest_wall * 1000;
  state.counters["frames"] = frames;
  state.counters["wall_ms"] = wall * 1000;
}
BENCHMARK(BM_FirstScan)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Rescan(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  const std::string folder = FolderOf(files).string();
  launcher::SetTextureFunctions(&FakeMake, &FakeRelease);
  double now = 0;
  launcher::PictureFolder pictures([&] { return now; });
  pictures.SetFolder(folder);
  while (pictures.entries().empty() || pictures.Working()) pictures.Poll();
  double longest = 0, longest_wall = 0;
  for (auto _ : state) {
    now += launcher::kRescanInterval;
    const uint64_t made = pictures.ListingsMade();
    UiTime ui;
    auto next = Clock::now();
    do {
      ui.Run([&] {
        pictures.SetFolder(folder);
        pictures.Poll();
      });
      next += kFrame;
      std::this_thread::sleep_until(next);
    } while (pictures.ListingsMade() == made || pictures.Working());
    ui.Run([&] { pictures.Poll(); });
    state.SetIterationTime(ui.total);
    longest = std::max(longest, ui.longest);
    longest_wall = std::max(longest_wall, ui.longest_wall);
  }
  state.counters["ui_longest_frame_ms"] = longest * 1000;
  state.counters["ui_longest_frame_wall_ms"] = longest_wall * 1000;
}
BENCHMARK(BM_Rescan)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);

}  // namespace
