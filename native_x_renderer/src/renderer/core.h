// The renderer core's state, shared by its start (renderer.cc), the command
// executor (executor.cc), the resolves (resolve.cc), the present path
// (present.cc) and the frame end (frame_end.cc).
//
// Threads: `Start()` is written once by renderer::Initialize before the
// command queue starts and only read afterwards. Everything else belongs to
// the thread that executes commands, except the frame statistics (under
// their mutex) and the atomics.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Diligent/Interfaces.h"
#include "Diligent/Object.h"
#include "aa/antialiasing.h"
#include "ao/ambient_occlusion.h"
#include "blit/blitter.h"
#include "device/device.h"
#include "framegen/frame_generation.h"
#include "gamma/display_gamma.h"
#include "overlay/overlay.h"
#include "overlay_motion/overlay_motion.h"
#include "profile.h"
#include "queries/occlusion_queries.h"
#include "renderer/command.h"
#include "renderer/draw_path_port.h"
#include "renderer/pass_timer.h"
#include "renderer/upscale_point.h"
#include "rex/graphics/register_file.h"
#include "scaling/scaling.h"
#include "targets/render_targets.h"
#include "targets/resolved_textures.h"
#include "upscaler/upscaler.h"

namespace rex::system {
class IGraphicsSystem;
}
namespace rex::ui {
class Window;
}

namespace native_x_renderer::renderer {

// What renderer::Initialize decides once.
struct StartState {
  const Profile* profile = nullptr;
  std::filesystem::path storage_folder;
  rex::ui::Window* window = nullptr;
  rex::system::IGraphicsSystem* graphics_system = nullptr;
  float render_scale[2] = {1.0f, 1.0f};
  double camera_widening = 1.0;
  bool render_scale_below_1 = false;
  float shadow_scale[2] = {1.0f, 1.0f};
  bool shadow_scale_on = false;
  bool full_alpha_resolves = false;
  bool reduced_copies = false;
  bool occlusion_queries_on = false;
  bool upscaler_on = false;
  bool object_motion_on = false;
  bool camera_vote_on = false;
  bool profile_upscale_point = false;
  bool reduced_targets = false;
  float reduced_scale[2] = {1.0f, 1.0f};
  bool late_jitter = false;
  bool pause_view = false;
  bool scene_scale_on = false;
  bool ao_on = false;
  float mip_bias = 0.0f;
  bool frame_generation_on = false;
  bool swap_counting = false;
  bool scene_antialiasing_on = false;
};
StartState& Start();

// A window-sized texture that holds a composed frame until it is shown.
struct FrameImage {
  Diligent::RefCntAutoPtr<Diligent::ITexture> texture;
  Diligent::ITextureView* target_view = nullptr;
  Diligent::ITextureView* shader_resource_view = nullptr;
};

// A 2D colour texture to draw into and sample (one mip); null when it cannot
// be made.
Diligent::RefCntAutoPtr<Diligent::ITexture> MakeColourTexture(const char* name, uint32_t width, uint32_t height,
                                                              Diligent::TEXTURE_FORMAT format);

struct WaitingFrame {
  uint64_t swap = 0;
  uint32_t image = 0;
  uint64_t queued_ns = 0;
};

// The "all frames" and "the game's main activity" records, kept since the
// start.
struct SummaryRecord {
  uint64_t frames = 0;
  double interval_sum = 0.0;
  double longest = 0.0;
  uint32_t histogram[1001] = {};
  uint64_t windows = 0;
  uint64_t window_frames = 0;
  double renderer_ms = 0.0;
  double record_thread_ms = 0.0;
  double gpu_ms = 0.0;       // GPU frame times summed
  uint64_t gpu_frames = 0;   // frames whose GPU time was read
  double process_ms = 0.0;
  double elapsed_ms = 0.0;
  uint64_t frames_not_shown = 0;
  uint64_t draws_skipped_compiling = 0;  // draws skipped while their pipeline compiled
  uint64_t guest_texture_loads = 0;
  uint64_t device_memory_max_mb = 0;
};

// Filled by the present path (any thread that presents), read by the frame
// end; under `mutex`.
struct FrameStatistics {
  std::mutex mutex;
  double wait_sum = 0.0;
  double wait_max = 0.0;
  double interval_sum = 0.0;
  double interval_max = 0.0;
  uint32_t interval_count = 0;
  std::vector<float> intervals;
  uint64_t last_present_ns = 0;
  // The presents' interval, smoothed (a tenth of each new one below 100 ms);
  // 0 until the first interval of a window. The display queue drain weighs
  // the GPU's time against it.
  double smoothed_present_interval = 0.0;
  uint32_t main_activity_frames = 0;
  uint32_t shown_at_swap = 0;
  uint32_t shown_before_swap = 0;
  uint32_t shown_after_waiting = 0;
  uint32_t frames_passed_over = 0;
  // Frames the display queue drain did not show (ended without being shown,
  // to make a display queue a frame too deep a frame shorter); taken atomically.
  std::atomic<uint64_t> frames_not_shown{0};
  SummaryRecord all_frames;
  SummaryRecord main_activity;
};

// The renderer's state between commands (renderer thread).
struct ExecutorState {
  // Time spent running commands in the statistics window. A window ends
  // inside a FrameEnd command: what that command took up to the end is the
  // ending window's, the rest the next one's.
  std::atomic<uint64_t> executor_ns{0};
  uint64_t command_start_ns = 0;  // when the running command began
  uint64_t target_stamp = 0;
  bool draw_path_failed = false;
  bool tiling_active = false;
  uint32_t tile_size[2] = {0, 0};
  uint32_t tiled_area[2] = {0, 0};
  uint32_t last_logged_area[2] = {0, 0};
  bool in_view = false;
  bool after_upscale_point = false;
  float view_matrix[16] = {};
  RenderTarget* view_colour_target = nullptr;
  RenderTarget* view_depth_target = nullptr;
  GuestSurface view_colour_surface;
  GuestSurface view_depth_surface;
  bool jitter_all_draws = false;
  bool jitter_given = false;
  bool view_continues = false;
  bool view_done = false;
  bool view_seen = false;
  bool pause_continues = false;
  bool paused = false;
  uint32_t pause_count = 0;
  bool continuing_view_reduced = false;
  uint32_t clears = 0;
  uint32_t resolves = 0;
  uint32_t resolves_skipped = 0;
  uint64_t late_jitter_draws = 0;
  // Primitive types (bit = type) whose first late-jittered draw was logged.
  uint64_t late_jitter_logged_primitives = 0;
  // Views of a second frame (a view the game draws over two frames) that
  // began at a draw writing depth or only
  // testing it; 3D draws of a second frame into the scene before its view,
  // and how many of those were logged.
  uint32_t view_starts_writing_depth = 0;
  uint32_t view_starts_testing_depth = 0;
  uint32_t second_frame_draws_before_view = 0;
  uint32_t second_frame_draws_logged = 0;
  bool scene_antialiased = false;
  bool hudless_ready = false;
  uint64_t poll_calls = 0;
  uint64_t present_command_ns = 0;  // when the last Present command ran (pass timing)
  // The game's frames through frame generation, from one to the next, in
  // milliseconds: starts at a 60 Hz frame and moves a tenth of the way to
  // each new interval below 100 ms; kept from one statistics window to the
  // next.
  double smoothed_frame_interval = 16.7;
  // A command runs (RunCommand times it whole, so what it calls adds no
  // time of its own).
  bool in_command = false;
  std::vector<SurfaceKey> shadow_maps;
};

// Everything the renderer core owns, in the order of construction: the
// device first, so that at exit it is destroyed after every object that
// holds GPU objects of it.
struct Globals {
  std::unique_ptr<Device> device;
  FrameTimer frame_timer;
  PassTimer pass_timer;
  RenderTargets render_targets;
  ResolvedTextures resolved_textures;
  Blitter blitter;
  Overlay* overlay = nullptr;  // made at start, never destroyed (the runtime's drawer may outlive us)
  DisplayGamma display_gamma;
  Scaling window_scaling;
  Antialiasing scene_antialiasing;
  Upscaler upscaler;
  Scaling view_scaling;
  Antialiasing reduced_antialiasing;
  AmbientOcclusion ambient_occlusion;
  FrameGeneration frame_generation;
  OverlayMotion overlay_motion;
  OcclusionQueries occlusion_queries;
  std::unique_ptr<DrawPathPort> draw_path;
  FrameImage swap_images[3];
  uint32_t next_swap_image = 0;
  FrameImage generation_image;
  FrameImage hudless_image;
  Diligent::RefCntAutoPtr<Diligent::ITexture> hudless_scene;
  std::unique_ptr<rex::graphics::RegisterFile> register_file;
  WaitingFrame waiting[2];
  uint32_t waiting_count = 0;
  uint32_t frame_rectangle[4] = {0, 0, 0, 0};
  ExecutorState executor;
  UpscalePointState upscale;
  FrameStatistics statistics;
  // Presents in a row that found the frame before still unfinished (the
  // display queue drain's measure);
  // only the thread that presents uses it, and presents never overlap.
  uint32_t late_presents_in_a_row = 0;
};
Globals& G();

// Executor pieces shared between the files of the core.
enum class TargetUse : uint8_t { Cleared = 0, DepthOnly = 1, WithColour = 2 };
GuestSurface AdjustForTiling(const GuestSurface& surface);
RenderTarget* TargetFor(const GuestSurface& surface, TargetUse use);
// A depth target takes the words a k_8_8_8_8 colour target drew at its EDRAM
// base after it was last used (a game restores its depth buffer by drawing
// the resolved copy as colour).
void CarryColorIntoDepth(const GuestSurface& surface, RenderTarget* depth);
void ClearColor(RenderTarget* target, int32_t rect[4], const float colour[4]);
void ClearDepthStencil(RenderTarget* target, int32_t rect[4], bool clear_depth, double depth, bool clear_stencil,
                       uint8_t stencil);
bool FillableTarget(const RenderTarget& target);
void ForgetTargetBinding();
void ResetDrawBindings();
uint64_t NextTargetStamp();

void ExecuteResolve(const Command& command);
void ExecutePresent(const Command& command);
void ExecuteReadBack(const Command& command);
void ExecuteFrameEnd(const Command& command);
void PollFrameImages(bool at_present, bool may_time_out);
void FinishFrame(bool queued, bool show);
bool CopyReadBack(ResolvedTexture& source, Diligent::ITexture* staging, uint32_t rows, uint32_t columns,
                  uint32_t endian, bool tiled, uint32_t pitch, uint32_t row_pitch, uint64_t size, uint8_t* guest);
// FrameEnd commands executed so far.
uint32_t FrameNumber();
bool DisplayQueueDrain();

// Reads the frame fence's completed value in place of the fence (tests
// script a GPU that lags behind); null restores the fence.
using FrameFenceReader = uint64_t (*)(Device& device);
void SetFrameFenceReaderForTesting(FrameFenceReader reader);
// Reads the smoothed GPU frame time (milliseconds) the display queue drain
// weighs, in place of the frame timer's (tests script how busy the GPU is);
// null restores the frame timer.
using GpuFrameTimeReader = double (*)();
void SetGpuFrameTimeReaderForTesting(GpuFrameTimeReader reader);

// Called with the window's image just before it is presented (tests read it).
using PresentObserver = void (*)(Device& device, Diligent::ITexture* back_buffer);
void SetPresentObserverForTesting(PresentObserver observer);

// The steady clock in nanoseconds; tests script it.
uint64_t NowNs();
using ClockFunction = uint64_t (*)();
void SetClockForTesting(ClockFunction clock);

// The renderer's own thread's CPU time and the process's, in nanoseconds.
uint64_t ThreadCpuNs();
uint64_t ProcessCpuNs();

}  // namespace native_x_renderer::renderer
