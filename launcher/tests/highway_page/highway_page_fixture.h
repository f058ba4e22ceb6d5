// Mods: Highway drawn headless on the page shell: a pictures folder and, when
// asked, a game data folder made of the fixture game archives.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../highway/highway_test_support.h"
#include "../pages/shell_fixture.h"
#include "launcher/pages/highway_page.h"
#include "launcher/pages/settings_page.h"

namespace launcher::highway_test {

struct HighwayFixture {
  explicit HighwayFixture(const std::string& name, float w = 1280, float h = 760) : f(name, w, h) {
    FakeTextures::Install();
    RegisterSettingsPages(f.shell, *f.app, f.app->settings_page);
    pictures = f.app->folder / "Highways";
    std::error_code ec;
    fs::remove_all(pictures, ec);
    fs::remove_all(f.app->folder / "assets", ec);
    fs::remove(f.app->options.path, ec);
    fs::create_directories(pictures);
    f.app->options.fsvelvetine_highway_folder = pictures.string();
    f.app->options.default_highway_folder = pictures.string();
  }
  App& app() { return *f.app; }
  HighwayState& highway() { return f.app->highway; }
  // One frame as the App draws it (the App counts its frames).
  void Frame() {
    ++f.app->frames;
    f.Frame();
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) Frame();
  }
  // Frames until the services have nothing left to do.
  void Settle() {
    for (int i = 0; i < 3000; ++i) {
      Frame();
      const HighwayState& h = highway();
      const bool reading = h.reader && h.reader->started() && !h.reader->textures_ready() && !h.reader->failed();
      if (h.pictures && !h.pictures->Working() && !reading) {
        Frame();
        return;
      }
      std::this_thread::yield();
    }
    ADD_FAILURE() << "the highway services did not settle";
  }
  void Show() {
    f.shell.GoToPage(3, false);
    Settle();
  }
  // The game data folder beside the launcher, from the fixture archives.
  void AddGame() {
    const fs::path assets = f.app->folder / "assets";
    content_test::RunPython("game_archive.py", {"case", "preview", assets.string()});
    WriteBytes(assets / "default.xex", "XEX2");
  }
  void Picture(const std::string& name, uint8_t r, uint8_t g, uint8_t b) { WritePng(pictures / name, 24, 48, r, g, b); }
  std::string SavedOptions() { return ReadBytes(f.app->options.path); }

  testing::ShellFixture f;
  fs::path pictures;
};

}  // namespace launcher::highway_test
