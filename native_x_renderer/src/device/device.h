// The renderer's one GPU device: the layer's Vulkan render device and
// immediate context, the record queue over that context, the swap chain on
// the game window and the frame fence "RizoreZAzazided frames", with the
// presentation and frame pacing the renderer core calls once a frame.
//
// Threads: Create and the destructor run on the thread that starts or stops
// the renderer. Present runs on the renderer thread or on the record thread
// (never both at once); the other frame operations on the renderer thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "Diligent/Vulkan.h"
#include "device/vulkan_loader.h"

struct SDL_Window;

namespace native_x_renderer {

class RecordQueue;

// Counters for the renderer's 600-frame statistics.
struct FenceCounters {
  uint64_t frames_presented = 0;
  uint64_t frames_completed = 0;
  uint64_t queue_next_value = 0;
  uint64_t queue_completed_value = 0;
};

class Device {
 public:
  Device();
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Builds everything in one call; false (with the error logged) when a
  // required piece could not be made. `window` may be null (no swap chain).
  static bool Create(Device& device, SDL_Window* window, bool wants_float16, uint32_t compile_threads);

  // Ends a frame: shown (or not), fence signalled with the frame's number,
  // then optionally waits for the frame two before. Milliseconds waited:
  // for that frame, and blocked in the swap chain (its present, and waits
  // for its next image since the last present).
  double Present(bool wait, bool show);
  double SkipPresent();
  double WaitForFrame();
  double WaitForGpu();
  void ApplyPresentMode();
  bool CoversMonitor();
  // Whether the window's client area has the swap chain's size, as noted
  // by the thread that last presented or resized: the record thread's
  // present may make the swap chain again (its window's surface changed)
  // while the renderer's thread asks.
  bool WindowSizeMatches();
  bool ResizeToWindow();
  FenceCounters FenceStatistics();
  PipelineLibraryCounters PipelineLibraryStatistics();
  // GPU and driver for the preparation stamp; empty when unknown.
  std::string DriverText() const;

  SDL_Window* window = nullptr;
  bool dynamic_rendering = false;
  bool pipeline_library = false;
  uint32_t max_viewport_width = 16384;
  uint32_t max_viewport_height = 16384;
  Diligent::RefCntAutoPtr<Diligent::IRenderDevice> device;
  Diligent::RefCntAutoPtr<Diligent::IDeviceContext> context;
  std::unique_ptr<RecordQueue> record_queue;
  Diligent::RefCntAutoPtr<Diligent::ISwapChain> swap_chain;
  Diligent::RefCntAutoPtr<Diligent::IFence> frame_fence;
  std::atomic<uint64_t> frames_presented{0};
  std::atomic<uint64_t> present_commands{0};
  // The swap chain's width and height (high and low 32 bits) after the last
  // present or resize; written by the thread that made them.
  std::atomic<uint64_t> swap_chain_size{0};
  void NoteSwapChainSize();
  int32_t monitor_check_countdown = 0;
  bool covers_monitor = true;
  std::string applied_present_mode;
  bool present_mode_applied = false;
  bool vsync_forced = false;
};

// The device's sampleRateShading feature through the Vulkan loader.
bool SampleRateShadingSupported(Diligent::IRenderDevice* device);

// The layer's debug-message callback: logs the engine's messages.
void OnDiligentMessage(Diligent::DEBUG_MESSAGE_SEVERITY severity, const char* message, const char* function,
                       const char* file, int line);

// The adapter named by `gpu_adapter` when it matched one.
struct ChosenAdapter {
  bool chosen = false;
  uint32_t vendor = 0, device = 0;
};

// Whether game pipelines are to be linked from graphics-pipeline-library
// parts (so that a new pipeline draws at once, its whole pipeline replacing
// it once compiled), decided before the device exists: the setting, then the
// dynamic-rendering setting, then the probe through the loader. `reason`
// says why not.
bool RequestPipelineLibrary(const std::string& setting, bool dynamic_rendering_setting, VulkanLoader& loader,
                            const ChosenAdapter& adapter, std::string& reason);
// The probe alone: the first candidate physical device with Vulkan 1.3, both
// library extensions and fast linking passes.
bool ProbePipelineLibrary(VulkanLoader& loader, bool auto_mode, const ChosenAdapter& adapter, std::string& reason);
// After creation: on only with dynamic rendering on the created device.
bool ConfirmPipelineLibrary(bool requested, bool device_dynamic_rendering, std::string& reason);

// The settings of this module.
std::string PresentModeSetting();
std::string WindowPresentModeSetting();
bool DynamicRenderingSetting();
std::string PipelineLibrarySetting();

}  // namespace native_x_renderer
