// The icons of the launcher's own achievements list, decoded only when a page
// draws them. A list of thousands of achievements would otherwise hold every
// icon's pixels from the read on: here the page asks for the icons it draws,
// a background task reads and decodes a few at a time (scaled down to the
// size a page draws them at), and the App keeps the textures of at most
// kAchievementIconsKept of them, releasing the least recently drawn.
//
// UI thread only. The task works on its own copy of the files' names and
// hands its pictures back through its future; the loader waits for a running
// task when it is destroyed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <vector>

#include "launcher/pictures.h"

namespace launcher {

// Icons come back at most this many pixels a side (a page draws them at 56 ×
// the UI scale).
inline constexpr int kAchievementIconSide = 128;
// Textures of icons kept at a time; those drawn in the last frame always stay.
inline constexpr size_t kAchievementIconsKept = 128;
// Icons one task decodes.
inline constexpr size_t kAchievementIconsPerTask = 16;

class AchievementIconLoader {
 public:
  struct Decoded {
    size_t index = 0;
    std::optional<Image> picture;  // absent: the file could not be read or decoded
  };

  AchievementIconLoader() = default;
  ~AchievementIconLoader();
  AchievementIconLoader(const AchievementIconLoader&) = delete;
  AchievementIconLoader& operator=(const AchievementIconLoader&) = delete;

  // A new list of `count` icons: what was asked for or decoded for the last
  // one is dropped (a task still running finishes for nothing).
  void Reset(size_t count);
  // Icon `index` was drawn in `frame` without a texture: its file is to be
  // decoded. An icon being decoded, or that could not be, is not asked again.
  void Want(size_t index, const std::filesystem::path& file, uint64_t frame);
  // Icon `index` could not be made (no texture): not asked again.
  void Failed(size_t index);
  // The frame in which icon `index` was last drawn (0: not yet).
  void Drawn(size_t index, uint64_t frame);
  uint64_t LastDrawn(size_t index) const;
  // Once a frame: the pictures of a finished task, and a task started for
  // the icons asked for in the last frames (the newest first; older wishes,
  // of icons no longer drawn, are dropped).
  std::vector<Decoded> Take(uint64_t frame);
  // Something is asked for or being decoded.
  bool Busy() const;

 private:
  enum State : uint8_t { kIdle, kWanted, kDecoding, kUnusable };
  struct Wish {
    std::filesystem::path file;
    uint64_t frame = 0;
  };
  std::vector<State> states_;
  std::vector<uint64_t> drawn_;
  std::map<size_t, Wish> wishes_;
  std::future<std::vector<Decoded>> task_;
  bool task_is_this_lists_ = false;  // false once Reset came after the task started
};

}  // namespace launcher
