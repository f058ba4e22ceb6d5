// bench-links: launcher_core GTest::gtest
// The memory a large achievements list takes in the launcher: 3,000
// achievements with a 256 × 256 icon file each, read at start-up (the title
// picture missing, so the game is run once to write its files, here a
// stand-in that ends at once), shown on the Achievements page and scrolled
// from top to bottom with the mouse wheel, in the real application object in
// a real window, as the launcher's tests drive it (loop_fixture.h; Mesa's
// software OpenGL keeps the textures in the process). Counters, in MB:
// peak_mb, the process's high-water mark up to the page's first screen;
// shown_mb, resident then; scrolled_mb, resident after the whole list was
// scrolled through; live_mb, the heap in use then (what the allocator has
// not merely kept); read_ms, the start until the list is taken. One
// iteration: each run of the program measures one launcher. Run it under a
// display (xvfb-run).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../launcher/tests/keyboard/loop_fixture.h"
#include "fsv/file_write.h"
#include "fsv_test/resident_memory.h"
#include "launcher/app.h"
#include "launcher/pictures.h"

namespace fs = std::filesystem;

namespace {

constexpr int kAchievements = 3000;
constexpr int kIconSide = 256;

double Megabytes(uint64_t bytes) { return double(bytes) / (1024.0 * 1024.0); }

// The process's high-water mark of resident memory.
uint64_t PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// The stand-in game and the list in the launcher's folder.
void MakeList(const fs::path& dir) {
  const fs::path game = dir / launcher::kGameProgramName;
  std::ofstream(game) << "#!/bin/sh\nexit 0\n";
  fs::permissions(game, fs::perms::owner_all);
  const fs::path achievements = dir / "userdata" / "achievements";
  fs::create_directories(achievements / "icons");
  std::string list = "default_language = \"en\"\n";
  // One 256 × 256 picture, copied for every achievement: each icon is still
  // read and decoded on its own.
  launcher::Image icon;
  icon.width = icon.height = kIconSide;
  icon.pixels.resize(size_t(kIconSide) * kIconSide * 4);
  for (size_t p = 0; p < icon.pixels.size(); p += 4) {
    const size_t x = (p / 4) % kIconSide, y = (p / 4) / kIconSide;
    icon.pixels[p] = uint8_t(x);
    icon.pixels[p + 1] = uint8_t(y * 3);
    icon.pixels[p + 2] = uint8_t(x ^ y);
    icon.pixels[p + 3] = 255;
  }
  launcher::SavePng(achievements / "icon.png", icon);
  std::string png;
  fsv::ReadFileWhole(achievements / "icon.png", png);
  for (int i = 0; i < kAchievements; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "icons/%04d.png", i);
    std::ofstream(achievements / name, std::ios::binary) << png;
    list += "[[achievements]]\nid = " + std::to_string(i + 1) + "\ngamerscore = 10\nflags = 8\nicon = \"" + name +
            "\"\nlabel = { en = \"Achievement " + std::to_string(i + 1) +
            "\" }\ndescription = { en = \"Do the thing number " + std::to_string(i + 1) +
            "\" }\nunachieved_description = { en = \"Still to do\" }\n";
  }
  char file[32];
  std::snprintf(file, sizeof file, "%08X.info.toml", launcher::kTitleId);
  fsv::WriteFileWhole(achievements / file, list);
}

void BM_ThreeThousandAchievements(benchmark::State& state) {
  for (auto _ : state) {
    launcher::testing::Loop loop;
    MakeList(loop.folder());
    const auto start = std::chrono::steady_clock::now();
    const ::testing::AssertionResult started = loop.Start();
    if (!started) {
      state.SkipWithError(started.message());
      return;
    }
    launcher::App& app = *loop.app;
    app.shell->GoToPage(2, true);
    while (!app.achievement_list || app.achievements_task.valid()) {
      loop.Frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double read_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The first screen, until nothing is left to do for it.
    for (int i = 0; i < 600 && (i < 10 || app.IsBusy()); ++i) loop.Frame();
    const uint64_t peak = PeakResidentBytes();
    const uint64_t shown = fsvtest::ResidentBytes();
    // Scrolled from top to bottom with the mouse wheel, then back up.
    SDL_WarpMouseInWindow(nullptr, 640, 400);
    for (int i = 0; i < 400; ++i) {
      SDL_Event e{};
      e.type = SDL_MOUSEWHEEL;
      e.wheel.y = i < 300 ? -3 : 9;
      SDL_PushEvent(&e);
      loop.Frame();
    }
    for (int i = 0; i < 600 && app.IsBusy(); ++i) loop.Frame();
    const uint64_t scrolled = fsvtest::ResidentBytes();
    const struct mallinfo2 heap = mallinfo2();
    size_t icons = 0;
    for (void* t : app.achievement_icons) icons += t != nullptr;
    state.counters["read_ms"] = read_ms;
    state.counters["peak_mb"] = Megabytes(peak);
    state.counters["shown_mb"] = Megabytes(shown);
    state.counters["scrolled_mb"] = Megabytes(scrolled);
    state.counters["live_mb"] = Megabytes(heap.uordblks + heap.hblkhd);
    state.counters["icon_textures"] = double(icons);
  }
}

BENCHMARK(BM_ThreeThousandAchievements)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
