// The runtime: guest memory, the kernel state, the GPU plugin's graphics
// system and the title's executable, built from five folders.
//
//   game data root   the game's disc files ("game:")
//   user data root   saves, achievements, content
//   update data root title updates
//   cache root       shader and pipeline storage
//   metadata root    title metadata
//
// Threads: made, set up and destroyed on one thread (the UI thread). The
// title's main thread runs its entry function; WaitForMainThread may be called
// from any thread, and the destructor waits for the main thread to end.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

// What the image step of LoadXexImage made of a title executable.
struct LoadedImage {
  uint32_t entry_point = 0;  // guest address of the title's entry function
};

// The image step of LoadXexImage: decrypting, decompressing and mapping the
// console's image into guest memory. This runtime cannot do that, so by default
// there is none and loading ends with a clear failure. A test installs one that
// places a stand-in image and names an entry point that the recompiled-code
// table maps to a host function, so the start-up runs on to the title's main
// thread and its exit. An empty function restores the default. Set it before
// any runtime loads an image (not synchronised with a concurrent load).
using XexImageMapper = std::function<X_STATUS(Runtime& runtime, const std::vector<uint8_t>& xex, LoadedImage* image)>;
void SetXexImageMapperForTesting(XexImageMapper mapper);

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

  // The host function the recompiled-code table gives for a guest address;
  // null when the table has none (or no table is set).
  GuestFunction FindFunction(uint32_t guest) const;

  // Starts the loaded title's main thread at its entry point, on a stack of
  // its own in guest memory. Fails when no module is loaded or it runs already.
  X_STATUS StartMainThread();
  // Blocks until the title's main thread has returned; returns at once when
  // none was started. Any thread may wait.
  void WaitForMainThread();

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
  uint32_t entry_point() const { return entry_point_; }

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
  uint32_t entry_point_ = 0;
  // The title's main thread; `main_done_` turns true (under the lock) when its
  // entry function has returned. Joined by the destructor.
  std::thread main_thread_;
  std::mutex main_mutex_;
  std::condition_variable main_cv_;
  bool main_started_ = false;
  bool main_done_ = false;
};

}  // namespace rex
