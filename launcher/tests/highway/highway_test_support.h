// Helpers of the highway tests: textures of the game-content hooks that keep
// their size in memory and are counted, a scratch folder, picture files and
// waiting for the picture-folder service to settle.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../content/tests/content_test_support.h"
#include "launcher/content/content_hooks.h"
#include "launcher/highway/picture_folder.h"
#include "launcher/pictures.h"

namespace launcher::highway_test {

namespace fs = std::filesystem;

// Textures made through the game-content hooks, by handle.
struct FakeTextures {
  struct Texture {
    int width, height;
    std::vector<uint8_t> rgba;
  };
  static FakeTextures& Get() {
    static FakeTextures t;
    return t;
  }
  static TextureHandle Make(const uint8_t* rgba, int w, int h) {
    FakeTextures& t = Get();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto* key = reinterpret_cast<TextureHandle>(++t.next);
    t.live[key] = Texture{w, h, std::vector<uint8_t>(rgba, rgba + size_t(w) * h * 4)};
    ++t.made;
    return key;
  }
  static void Release(TextureHandle h) {
    FakeTextures& t = Get();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.live.erase(h);
  }
  // Installs the fakes and forgets earlier ones.
  static void Install() {
    FakeTextures& t = Get();
    {
      std::lock_guard<std::mutex> lock(t.mutex);
      t.live.clear();
      t.made = 0;
    }
    SetTextureFunctions(&Make, &Release);
  }
  static size_t Live() {
    std::lock_guard<std::mutex> lock(Get().mutex);
    return Get().live.size();
  }
  static uint64_t Made() {
    std::lock_guard<std::mutex> lock(Get().mutex);
    return Get().made;
  }
  static const Texture* Find(TextureHandle h) {
    std::lock_guard<std::mutex> lock(Get().mutex);
    auto it = Get().live.find(h);
    return it == Get().live.end() ? nullptr : &it->second;
  }
  std::mutex mutex;
  std::map<TextureHandle, Texture> live;
  uintptr_t next = 0x1000;
  uint64_t made = 0;
};

using content_test::TempDir;

inline void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

inline std::string ReadBytes(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A PNG of one colour, half transparent (the service makes pictures opaque).
// Encoded once per look; written plainly, since the launcher's careful whole
// file writes would sync every one of a thousand fixtures.
inline void WritePng(const fs::path& path, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  static std::map<std::vector<int>, std::string> encoded;
  std::string& bytes = encoded[{w, h, r, g, b}];
  if (bytes.empty()) {
    Image img;
    img.width = w;
    img.height = h;
    img.pixels.resize(size_t(w) * h * 4);
    for (size_t i = 0; i < img.pixels.size(); i += 4) {
      img.pixels[i] = r;
      img.pixels[i + 1] = g;
      img.pixels[i + 2] = b;
      img.pixels[i + 3] = 128;
    }
    const fsvtest::TempFolder folder("fsv-highway-png");
    const fs::path scratch = folder / "picture.png";
    ASSERT_TRUE(SavePng(scratch, img)) << scratch;
    bytes = ReadBytes(scratch);
  }
  WriteBytes(path, bytes);
}

// Polls until the service has nothing left to do (fails after a minute).
inline void Settle(PictureFolder& folder) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    folder.Poll();
    if (!folder.Working()) {
      folder.Poll();
      if (!folder.Working()) return;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the picture folder did not settle";
      return;
    }
    std::this_thread::yield();
  }
}

inline std::vector<std::string> Names(const PictureFolder& folder) {
  std::vector<std::string> out;
  for (const auto& e : folder.entries()) out.push_back(e.name);
  return out;
}

}  // namespace launcher::highway_test
