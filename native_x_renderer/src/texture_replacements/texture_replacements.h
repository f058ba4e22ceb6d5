// Pictures drawn in place of the game's own textures, keyed by the texture's
// hash (the XXH3 of its base level in guest memory, as
// native_x_renderer_texture_log prints it). They come from a folder of image
// files named by hash, scanned once and decoded on a thread of this object's
// own, and from the choices the game modifications make while the game runs
// (texture_choices.h), which win over folder images of the same hash.
//
// The guest texture cache owns the one object: it calls Initialize once,
// BeginFrame once per frame and Find when it binds a guest texture, all on the
// renderer thread.
//
// Threads: the decode thread hands decoded pictures over through a list under
// a mutex; everything else (the maps, the frame counter, the retired list)
// belongs to the renderer thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Diligent/Interfaces.h"

namespace native_x_renderer {

// native_x_renderer_texture_log and native_x_renderer_texture_dump, read by the
// guest texture cache at its first texture load.
bool TextureLogEnabled();
bool TextureDumpEnabled();

// The hash a replacement image's file name gives: 16 hexadecimal digits (either
// case) at the start of the name without its last extension, not followed by
// a 17th hexadecimal digit, and an extension (any case) of ".png", ".jpg",
// ".jpeg", ".bmp" or ".tga". False for every other name.
bool ReplacementHashFromName(const std::filesystem::path& file_name, uint64_t& hash);

class TextureReplacements {
 public:
  // One decoded picture, shared between threads; not changed once made.
  struct Decoded {
    std::string name;  // the file's last path component
    uint32_t width = 0, height = 0;
    float brightness = 1.0f;  // the factor applied to the colour channels
    // Level 0 first, down to 1 x 1; RGBA8 rows without gaps, top row first.
    std::vector<std::vector<uint8_t>> levels;
  };
  // One replacement in use.
  struct Entry {
    std::string name;
    Diligent::RefCntAutoPtr<Diligent::ITexture> texture;
    Diligent::ITextureView* view = nullptr;  // owned by the texture
    bool drawn_logged = false;
    std::filesystem::path path;  // runtime choices only
    float brightness = 1.0f;
  };

  TextureReplacements() = default;
  // Stops the decode thread after the picture in hand and joins it, then
  // releases every texture.
  ~TextureReplacements();
  TextureReplacements(const TextureReplacements&) = delete;
  TextureReplacements& operator=(const TextureReplacements&) = delete;

  // True when at least one image file was found and the decode thread started.
  bool Initialize(Diligent::IRenderDevice* device);
  // Once per frame before the frame's draws: releases textures retired more
  // than 8 frames ago, makes the textures of the pictures decoded since, and
  // applies the runtime choices.
  void BeginFrame();
  // The replacement's shader-resource view, or null (the game's own texture).
  Diligent::ITextureView* Find(uint64_t hash);
  // The GPU texture of a decoded picture into `entry`; false when the device
  // refuses it.
  bool Make(uint64_t hash, const Decoded& decoded, Entry& entry);

  // Waits until the decode thread has gone through the folder (tests).
  void WaitForFolderDecode();
  uint64_t frame() const { return frame_; }
  size_t retired_count() const { return retired_.size(); }
  size_t folder_count() const { return folder_.size(); }

 private:
  void DecodeFolder(std::vector<std::pair<uint64_t, std::filesystem::path>> files);
  void ApplyChoices();
  void Retire(Diligent::RefCntAutoPtr<Diligent::ITexture> texture);

  Diligent::RefCntAutoPtr<Diligent::IRenderDevice> device_;
  std::thread decode_thread_;
  std::atomic<bool> stop_{false};
  std::mutex pending_mutex_;
  std::vector<std::pair<uint64_t, std::shared_ptr<Decoded>>> pending_;
  std::atomic<bool> pending_flag_{false};
  std::unordered_map<uint64_t, Entry> folder_;
  std::unordered_map<uint64_t, Entry> applied_;
  uint64_t applied_version_ = 0;
  uint64_t frame_ = 0;
  std::vector<std::pair<uint64_t, Diligent::RefCntAutoPtr<Diligent::ITexture>>> retired_;
};

// Reads and decodes one image file at a brightness (negative: darkened
// automatically; 0 to 1: the factor; above 1: unchanged) and builds its mip
// chain. False after a warning that names the file. Any thread.
bool DecodeImage(const std::filesystem::path& path, float brightness, TextureReplacements::Decoded& out);

}  // namespace native_x_renderer
