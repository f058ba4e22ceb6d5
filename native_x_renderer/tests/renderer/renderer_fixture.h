// The renderer core on validated lavapipe in a real window under Xvfb: guest
// memory and a kernel state for the draw path, a graphics system that lets
// host rendering be switched off, and a stub draw path that fills colour
// target 0 of each draw. Commands are given to renderer::RunCommand directly
// (the renderer has no thread of its own here, as with a plugin without a
// signal gate); the window's image is read back just before each present.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Diligent/Interfaces.h"
#include "device/device.h"
#include "guest_memory/guest_memory.h"
#include "renderer/command.h"
#include "renderer/draw_path_port.h"
#include "targets/resolved_textures.h"
#include "rex/memory.h"
#include "rex/system/graphics_system.h"
#include "rex/ui/presenter.h"
#include "rex/system/kernel_state.h"
#include "rex/ui/window.h"
#include "rex/ui/windowed_app_context.h"

namespace renderer_test {

// A picture read back from the window: RGBA8 texels, top row first.
struct WindowPicture {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> texels;
  uint32_t at(uint32_t x, uint32_t y) const { return texels[size_t(y) * width + x]; }
};

// The fixture's present observer: reads the window's image before it is
// presented into LastPicture() and counts the present.
void ReadWindow(native_x_renderer::Device& device, Diligent::ITexture* back_buffer);

class FakeGraphicsSystem : public rex::system::IGraphicsSystem {
 public:
  rex::ui::Presenter* presenter() override { return &presenter_; }
  bool SetHostRendering(bool enabled) override {
    host_rendering_calls.fetch_add(1);
    if (!refuse_host_rendering) host_rendering = enabled;
    return !refuse_host_rendering;
  }
  bool SetOcclusionAnswers(OcclusionAnswer answer, void* user) override {
    occlusion_answer = answer;
    occlusion_user = user;
    return true;
  }
  struct NullPresenter : rex::ui::Presenter {};
  NullPresenter presenter_;
  bool refuse_host_rendering = false;
  bool host_rendering = true;
  std::atomic<int> host_rendering_calls{0};
  OcclusionAnswer occlusion_answer = nullptr;
  void* occlusion_user = nullptr;
};

// Fills colour target 0 of every draw with `colour` (RGBA8 as floats) and
// records what the executor handed over.
class StubDrawPath : public native_x_renderer::DrawPathPort {
 public:
  ~StubDrawPath() override {
    if (on_destroy) on_destroy();
    if (resolved) resolved->SetGuestMemory(nullptr);
  }
  bool Initialize(native_x_renderer::Device& device, rex::graphics::RegisterFile& registers,
                  rex::memory::Memory& memory, native_x_renderer::ResolvedTextures& resolved,
                  const float (&render_scale)[2], const std::filesystem::path& storage_base) override;
  void Draw(const native_x_renderer::StateTracker::Program&, const native_x_renderer::StateTracker::Program&,
            const native_x_renderer::InlineEntry* entries, uint32_t entry_count,
            native_x_renderer::RenderTarget* const targets[5], bool tiling) override;
  uint32_t TakeResolvedSource() override { return 0; }
  void ForgetTargetBinding() override { ++forgotten; }
  void ResetBindings() override {}
  void SetUploadAheadCallback(void (*callback)()) override { upload_callback = callback; }
  bool CollectUploadRanges(const native_x_renderer::StateTracker::Program&, const rex::graphics::RegisterFile&,
                           std::vector<native_x_renderer::AheadRange>& ranges) override {
    ranges.push_back({0x1000u * uint32_t(ranges.size() + 1), 64});
    return true;
  }
  void UploadAhead(const std::vector<native_x_renderer::AheadRange>& ranges, uint32_t draws) override {
    batch_ranges = ranges;
    batch_draws = draws;
    ++batches;
  }
  void FinishUploadAhead() override { ++batches_finished; }
  // The frame's record: `statistics` as the test set it (then cleared), with
  // the draws made.
  native_x_renderer::DrawPathStatistics TakeStatistics() override {
    if (on_take_statistics) on_take_statistics();
    native_x_renderer::DrawPathStatistics s = std::exchange(statistics, {});
    s.draw_calls += std::exchange(draws_since, 0);
    s.drawn = s.draw_calls;
    return s;
  }
  native_x_renderer::DrawPathTotals Totals() const override { return totals; }
  native_x_renderer::DrawPathGuestMemory TakeGuestMemoryStatistics() override {
    return std::exchange(guest_memory, {});
  }
  void EndFrame(bool) override {
    ++frames_ended;
    if (on_end_frame) on_end_frame();
  }
  bool TakeViewProjection(std::array<double, 16>& camera, float depth_range[2]) override {
    if (!projection_to_report) return false;
    projection_to_report = false;
    camera = projection;
    depth_range[0] = 0.0f;
    depth_range[1] = 1.0f;
    return true;
  }
  void SetProjectionTest(bool (*test)(const std::array<double, 16>&)) override { projection_test = test; }
  bool TakeCameraVote(std::array<double, 16>& winner, uint32_t& offers, uint32_t& votes) override {
    ++votes_taken;
    if (!vote_has_winner) return DrawPathPort::TakeCameraVote(winner, offers, votes);
    winner = vote_winner;
    offers = 5;
    votes = 3;
    return true;
  }

  std::unique_ptr<native_x_renderer::GuestMemory> mirror;
  native_x_renderer::ResolvedTextures* resolved = nullptr;
  native_x_renderer::Device* device = nullptr;
  float colour[4] = {0.0f, 1.0f, 0.0f, 1.0f};
  // The next draw reports that it starts the main view (views found from the draws).
  bool report_view_start = false;
  uint32_t votes_taken = 0;
  // The camera vote's winner at every upscale point, when set (the
  // upscaler's layout: row-major for row vectors).
  bool vote_has_winner = false;
  std::array<double, 16> vote_winner{};
  // The projection the view's draws report once (ambient occlusion), and the
  // test the renderer installed for it.
  bool projection_to_report = false;
  std::array<double, 16> projection{};
  bool (*projection_test)(const std::array<double, 16>&) = nullptr;
  uint32_t draws = 0, draws_since = 0, forgotten = 0, frames_ended = 0;
  uint32_t batches = 0, batches_finished = 0, batch_draws = 0;
  std::vector<native_x_renderer::AheadRange> batch_ranges;
  native_x_renderer::DrawPathStatistics statistics;
  native_x_renderer::DrawPathTotals totals;
  native_x_renderer::DrawPathGuestMemory guest_memory;
  std::vector<native_x_renderer::DrawSettings> seen;
  std::vector<uint32_t> entry_sizes;
  std::filesystem::path storage;
  void (*upload_callback)() = nullptr;
  // Called inside the frame end's TakeStatistics and EndFrame (a scripted
  // clock moved there makes the frame end take time).
  void (*on_take_statistics)() = nullptr;
  void (*on_end_frame)() = nullptr;
  // Called first thing in each Draw, and when the draw path is destroyed.
  void (*on_draw)() = nullptr;
  void (*on_destroy)() = nullptr;
};
StubDrawPath* Stub();

class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Opens the window and starts the renderer with the game's profile.
  bool StartRenderer(uint32_t width, uint32_t height);
  // With a profile of the test's own, which must outlive the renderer.
  bool StartRenderer(uint32_t width, uint32_t height, const native_x_renderer::Profile& profile);
  bool OpenWindow(uint32_t width, uint32_t height);

  // Commands for a 1280x720 k_8_8_8_8 surface at EDRAM 0 and a texture at
  // `address`.
  static native_x_renderer::GuestSurface Surface(uint32_t width, uint32_t height, uint32_t edram_base = 0,
                                                 bool depth = false);
  static void TextureFetch(uint32_t words[6], uint32_t address, uint32_t width, uint32_t height, bool tiled = false);
  static native_x_renderer::Command ClearCommand(const native_x_renderer::GuestSurface& s, float r, float g, float b);
  static native_x_renderer::Command ResolveCommand(const native_x_renderer::GuestSurface& s, uint32_t address);
  static native_x_renderer::Command PresentCommand(uint32_t address, uint32_t width, uint32_t height);
  static native_x_renderer::Command FrameEndCommand(uint32_t frame);
  static native_x_renderer::Command DrawCommand(const native_x_renderer::GuestSurface& s);
  // A draw into colour target 0 with a depth target: the main view's kind.
  static native_x_renderer::Command DrawWithDepth(const native_x_renderer::GuestSurface& colour,
                                                  const native_x_renderer::GuestSurface& depth);
  // View marks of the game's view hooks: begin (with a camera matrix) and end.
  static native_x_renderer::Command ViewCommand(uint8_t type, const float* matrix = nullptr);

  // The window's image at the last present, and how many presents were seen.
  static WindowPicture& LastPicture();
  static int Presents();
  static void ResetPresents();
  bool Logged(const std::string& needle);
  void SavePicture(const std::string& name, const WindowPicture& picture);

  rex::memory::Memory memory_;
  std::unique_ptr<rex::system::KernelState> kernel_;
  rex::ui::WindowedAppContext app_;
  std::unique_ptr<rex::ui::Window> window_;
  FakeGraphicsSystem graphics_;
};

// A camera of the game's kind, row-major for column vectors: near 0.5, far
// 800, view depth to 0 to 1.
inline constexpr float kTestCamera[16] = {1.2f, 0, 0, 0, 0, 1.6f, 0, 0, 0, 0, 800.0f / 799.5f, -400.0f / 799.5f,
                                          0, 0, 1, 0};

// Red, green, blue, alpha as the window's RGBA8 texels hold them.
constexpr uint32_t Rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

}  // namespace renderer_test
