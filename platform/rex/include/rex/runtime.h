// The runtime: guest memory, the kernel state, the GPU plugin's graphics
// system and the title's executable, built from five folders.
//
//   game data root   the game's disc files ("game:")
//   user data root   saves, achievements, content
//   update data root title updates
//   cache root       shader and pipeline storage
//   metadata root    title metadata
//
// Threads: made, set up and destroyed on one thread (the UI thread).
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "rex/ppc_image_info.h"
#include "rex/status.h"

namespace rex::memory {
class Memory;
}
namespace rex::system {
class IGraphicsSystem;
class KernelState;
}  // namespace rex::system
namespace rex::ui {
class ImGuiDrawer;
class Window;
}  // namespace rex::ui

namespace rex {

class Runtime;

struct RuntimeConfig {
  std::string gpu_plugin;   // empty: no GPU emulation
  std::string gpu_backend = "any";
  // Each factory may be empty. The graphics factory makes the graphics system
  // (null and a status on failure); the others are started after it.
  std::function<std::shared_ptr<system::IGraphicsSystem>(Runtime&, X_STATUS*)> graphics;
  std::function<X_STATUS(Runtime&)> audio;
  std::function<X_STATUS(Runtime&)> input;
  // Starts the kernel; required.
  std::function<X_STATUS(Runtime&)> kernel;
};

class Runtime {
 public:
  Runtime(std::filesystem::path game_data_root, std::filesystem::path user_data_root,
          std::filesystem::path update_data_root, std::filesystem::path cache_root,
          std::filesystem::path metadata_root);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Reserves guest memory, makes the kernel state (installed as the process's
  // kernel_state()) and starts the configured parts in order: graphics, audio,
  // input, kernel. A failing part's status is returned.
  X_STATUS Setup(const RuntimeConfig& config);

  // Loads a title executable named by a guest path ("game:\default.xex").
  X_STATUS LoadXexImage(std::string_view guest_path);

  // The host path of a guest path ("game:\a\b" -> <game data root>/a/b);
  // empty for a device the runtime does not know or a path that climbs out.
  std::filesystem::path ResolveGuestPath(std::string_view guest_path) const;

  void set_image_info(const PPCImageInfo* image) { image_ = image; }
  const PPCImageInfo* image_info() const { return image_; }
  void AttachWindow(ui::Window* window, ui::ImGuiDrawer* drawer) {
    window_ = window;
    imgui_drawer_ = drawer;
  }
  ui::Window* window() const { return window_; }
  ui::ImGuiDrawer* imgui_drawer() const { return imgui_drawer_; }

  memory::Memory* memory() const { return memory_.get(); }
  system::KernelState* kernel_state() const { return kernel_state_.get(); }
  system::IGraphicsSystem* graphics_system() const { return graphics_system_.get(); }

  const std::filesystem::path& game_data_root() const { return game_data_root_; }
  const std::filesystem::path& user_data_root() const { return user_data_root_; }
  const std::filesystem::path& update_data_root() const { return update_data_root_; }
  const std::filesystem::path& cache_root() const { return cache_root_; }
  const std::filesystem::path& metadata_root() const { return metadata_root_; }

  // Whether a title image is loaded and its main thread can start.
  bool module_loaded() const { return module_loaded_; }

 private:
  std::filesystem::path game_data_root_;
  std::filesystem::path user_data_root_;
  std::filesystem::path update_data_root_;
  std::filesystem::path cache_root_;
  std::filesystem::path metadata_root_;
  const PPCImageInfo* image_ = nullptr;
  ui::Window* window_ = nullptr;
  ui::ImGuiDrawer* imgui_drawer_ = nullptr;
  std::unique_ptr<memory::Memory> memory_;
  std::unique_ptr<system::KernelState> kernel_state_;
  std::shared_ptr<system::IGraphicsSystem> graphics_system_;
  bool module_loaded_ = false;
};

}  // namespace rex
