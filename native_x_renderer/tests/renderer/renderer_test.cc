// The renderer core end to end: start-up decisions, commands through the
// executor into a real window's image and into guest memory, the fall-back to
// the emulation, steady passes, the uploads-ahead batch walk and the
// statistics line.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "device/machine.h"
#include "fsv_test/scoped_env.h"
#include "record_queue.h"
#include "renderer/capture.h"
#include "renderer/graphics_link.h"
#include "renderer/core.h"
#include "renderer/renderer.h"
#include "renderer/upload_ahead.h"
#include "renderer_fixture.h"
#include "renderer_profile.h"
#include "renderer_settings.h"
#include "rex/graphics/registers.h"
#include "rex/logging.h"
#include "upscaler/upscaler.h"

namespace renderer_test {
namespace {

using namespace native_x_renderer;

constexpr uint32_t kFront = 0x00100000;  // physical address of the front buffer

// Colour rows and columns of a picture: whether every texel of a row span
// has the colour.
bool Span(const WindowPicture& p, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t colour) {
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = x0; x < x1; ++x)
      if (p.at(x, y) != colour) return false;
  return true;
}

TEST_F(RendererTest, ARedFrameIsLetterboxedIntoTheWindow) {
  struct Case {
    uint32_t width, height;
    uint32_t x, y, w, h;  // where the 1280x720 frame lands
    const char* name;
  };
  const Case cases[] = {
      {1920, 1200, 0, 60, 1920, 1080, "red-1920x1200"},
      {1000, 1000, 0, 219, 1000, 562, "red-1000x1000"},
  };
  // The game's image at its own 1280x720, not widened to the window.
  ResolutionScaleSetting() = 1.0;
  FillScreenSetting() = false;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ResetPresents();
    ASSERT_TRUE(StartRenderer(k.width, k.height));
    EXPECT_EQ(window_->presenter(), nullptr) << "the renderer draws, not the emulation";
    EXPECT_FALSE(graphics_.host_rendering);
    const GuestSurface s = Surface(1280, 720);
    Command clear = ClearCommand(s, 1, 0, 0);
    Command resolve = ResolveCommand(s, kFront);
    Command present = PresentCommand(kFront, 1280, 720);
    renderer::RunCommand(clear);
    renderer::RunCommand(resolve);
    renderer::RunCommand(present);
    ASSERT_EQ(Presents(), 1);
    const WindowPicture& p = LastPicture();
    ASSERT_EQ(p.width, k.width);
    ASSERT_EQ(p.height, k.height);
    SavePicture(k.name, p);
    const uint32_t red = Rgba(255, 0, 0), black = Rgba(0, 0, 0);
    EXPECT_TRUE(Span(p, k.x, k.y, k.x + k.w, k.y + k.h, red));
    EXPECT_TRUE(Span(p, 0, 0, k.width, k.y, black)) << "the bar above";
    EXPECT_TRUE(Span(p, 0, k.y + k.h, k.width, k.height, black)) << "the bar below";
    renderer::ResetForTesting();
    window_.reset();
    graphics_.host_rendering = true;
  }
  ResolutionScaleSetting() = 0.0;
  FillScreenSetting() = true;
}

TEST_F(RendererTest, AFrameWithoutItsFrontBufferIsBlackAndStillShown) {
  ASSERT_TRUE(StartRenderer(320, 200));
  Command present = PresentCommand(0x00200000, 1280, 720);  // never resolved
  renderer::RunCommand(present);
  ASSERT_EQ(Presents(), 1);
  EXPECT_TRUE(Span(LastPicture(), 0, 0, 320, 200, Rgba(0, 0, 0)));
}

TEST_F(RendererTest, ADrawReachesTheWindowAndAReadBackReachesGuestMemory) {
  ASSERT_TRUE(StartRenderer(1280, 720));
  ASSERT_NE(Stub(), nullptr);
  uint8_t* guest = memory_.TranslatePhysical(kFront);
  std::memset(guest, 0xAB, 1280 * 720 * 4);
  const GuestSurface s = Surface(1280, 720);
  Command clear = ClearCommand(s, 0, 0, 1);
  Command draw = DrawCommand(s);
  // An inline copy whose offset runs past the command's data is dropped.
  draw.copy_count = 2;
  draw.copy_data.resize(64);
  draw.copies[0] = {0x1000, 0, 64};
  draw.copies[1] = {0x2000, 32, 64};
  Command resolve = ResolveCommand(s, kFront);
  renderer::RunCommand(clear);
  renderer::RunCommand(draw);
  renderer::RunCommand(resolve);
  EXPECT_EQ(Stub()->draws, 1u);
  EXPECT_EQ(Stub()->entry_sizes, std::vector<uint32_t>{64});
  Command present = PresentCommand(kFront, 1280, 720);
  renderer::RunCommand(present);
  ASSERT_EQ(Presents(), 1);
  SavePicture("draw-window", LastPicture());
  EXPECT_TRUE(Span(LastPicture(), 0, 0, 1280, 720, Rgba(0, 255, 0))) << "the draw's green fills the frame";

  // The game locks the resolved texture: its texels come back in the
  // guest's byte order (8-in-32 swap) into guest memory.
  Command read_back;
  read_back.type = kCommandReadBack;
  TextureFetch(read_back.texture_fetch, kFront, 1280, 720);
  read_back.texture_fetch[1] |= 2u << 6;  // endian 8-in-32
  read_back.sample_count_address = kFront;
  renderer::RunCommand(read_back);
  uint32_t first, last;
  std::memcpy(&first, guest, 4);
  std::memcpy(&last, guest + (1280 * 720 - 1) * 4, 4);
  EXPECT_EQ(first, __builtin_bswap32(Rgba(0, 255, 0)));
  EXPECT_EQ(last, __builtin_bswap32(Rgba(0, 255, 0)));
  EXPECT_TRUE(Logged("read back for the game's lock (D171): 0x100000 1280x720 guest format 6 (linear)"));
  WindowPicture guest_picture;
  guest_picture.width = 1280;
  guest_picture.height = 720;
  guest_picture.texels.resize(1280 * 720);
  for (size_t i = 0; i < guest_picture.texels.size(); ++i) {
    uint32_t t;
    std::memcpy(&t, guest + i * 4, 4);
    guest_picture.texels[i] = __builtin_bswap32(t);
  }
  SavePicture("draw-read-back", guest_picture);
}

TEST_F(RendererTest, TheRenderersOwnDrawPathIsMadeAtStartAndTakesTheFramesDraws) {
  SetDrawPathFactory(nullptr);  // the renderer's own
  ASSERT_TRUE(StartRenderer(1280, 720));
  EXPECT_EQ(Stub(), nullptr);
  ASSERT_NE(renderer::G().draw_path, nullptr);
  const GuestSurface s = Surface(1280, 720);
  Command clear = ClearCommand(s, 0, 0, 1);
  Command draw = DrawCommand(s);  // no shaders: counted, not drawn
  Command resolve = ResolveCommand(s, kFront);
  Command present = PresentCommand(kFront, 1280, 720);
  Command end = FrameEndCommand(1);
  for (Command* c : {&clear, &draw, &resolve, &present, &end}) renderer::RunCommand(*c);
  ASSERT_EQ(Presents(), 1);
  EXPECT_TRUE(Span(LastPicture(), 0, 0, 1280, 720, Rgba(0, 0, 255)));
  EXPECT_TRUE(Logged("[native_x_renderer] renderer: frame 1: 1 draw calls, 0 drawn"));
}

TEST_F(RendererTest, WithTheRecordThreadTheFrameIsComposedAndShownThere) {
  ASSERT_TRUE(StartRenderer(640, 360));
  RecordThreadSetting() = true;
  Command first_end = FrameEndCommand(1);
  renderer::RunCommand(first_end);  // the frame end turns the record thread on
  ASSERT_TRUE(renderer::G().device->record_queue->thread_on());
  EXPECT_TRUE(Logged("[native_x_renderer] record thread (D154): on"));
  const GuestSurface s = Surface(1280, 720);
  Command clear = ClearCommand(s, 1, 1, 0);
  Command resolve = ResolveCommand(s, kFront);
  Command present = PresentCommand(kFront, 1280, 720);
  for (Command* c : {&clear, &resolve, &present}) renderer::RunCommand(*c);
  renderer::G().device->record_queue->Flush();
  ASSERT_EQ(Presents(), 1);
  SavePicture("record-thread-640x360", LastPicture());
  EXPECT_TRUE(Span(LastPicture(), 0, 0, 640, 360, Rgba(255, 255, 0)));
  EXPECT_EQ(renderer::G().device->present_commands.load(), 1u) << "counted once, by the renderer's thread";
}

// The display queue drain: with the record thread and V-Sync, a GPU that is
// still on the frame before at 16 presents in a row, while it works well under
// the interval, has one frame ended without being shown.
std::atomic<uint64_t> g_now{0};
uint64_t ScriptedClock() { return g_now.load(); }
std::atomic<bool> g_gpu_behind{false};
uint64_t LaggingFence(Device& d) {
  const uint64_t signalled = d.frames_presented.load();
  return g_gpu_behind.load() && signalled > 0 ? signalled - 1 : signalled;
}
// The GPU's smoothed frame time, scripted: lavapipe's own under a loaded
// machine can take any time.
std::atomic<double> g_gpu_ms{0.0};
double ScriptedGpuTime() { return g_gpu_ms.load(); }

TEST_F(RendererTest, TheDisplayQueueDrainPassesOverAFrameWhenTheGpuStaysAFrameBehind) {
  struct Case {
    const char* name;
    bool drain_setting;
    bool vsync;
    bool gpu_behind;
    double gpu_ms;  // of 50 ms between presents
    int shown;      // of 32 presents
    uint64_t not_shown;
  };
  const Case cases[] = {
      {"behind with V-Sync: one frame in 16", true, true, true, 12, 30, 2},
      {"behind, the GPU without room (above 80 % of the interval)", true, true, true, 41, 32, 0},
      {"caught up", true, true, false, 12, 32, 0},
      {"without V-Sync", true, false, true, 12, 32, 0},
      {"drain off", false, true, true, 12, 32, 0},
  };
  const bool old_setting = DisplayQueueDrainSetting().load();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(StartRenderer(640, 360));
    renderer::SetClockForTesting(&ScriptedClock);
    renderer::SetFrameFenceReaderForTesting(&LaggingFence);
    renderer::SetGpuFrameTimeReaderForTesting(&ScriptedGpuTime);
    g_gpu_ms = c.gpu_ms;
    g_gpu_behind = false;
    RecordThreadSetting() = true;
    DisplayQueueDrainSetting() = c.drain_setting;
    Command first_end = FrameEndCommand(1);
    renderer::RunCommand(first_end);  // turns the record thread and the drain on
    ASSERT_TRUE(renderer::G().device->record_queue->thread_on());
    renderer::G().device->vsync_forced = c.vsync;
    const GuestSurface s = Surface(1280, 720);
    uint64_t ms = 1000;
    auto present = [&] {
      g_now = (ms += 50) * 1000000ull;  // 50 ms apart: the GPU has room
      Command clear = ClearCommand(s, 0, 1, 0);
      Command resolve = ResolveCommand(s, kFront);
      Command p = PresentCommand(kFront, 1280, 720);
      for (Command* command : {&clear, &resolve, &p}) renderer::RunCommand(*command);
      renderer::G().device->record_queue->Flush();
    };
    // Frames on time first, so that the smoothed present interval exists.
    for (int i = 0; i < 34; ++i) present();
    ResetPresents();
    const uint64_t ended_before = renderer::G().device->frames_presented.load();
    g_gpu_behind = c.gpu_behind;
    for (int i = 0; i < 32; ++i) present();
    EXPECT_EQ(Presents(), c.shown);
    EXPECT_EQ(renderer::G().statistics.frames_not_shown.load(), c.not_shown);
    EXPECT_EQ(renderer::G().device->frames_presented.load() - ended_before, 32u)
        << "a frame not shown still ends on the GPU";
    renderer::ResetForTesting();
    renderer::SetFrameFenceReaderForTesting(nullptr);
    renderer::SetGpuFrameTimeReaderForTesting(nullptr);
    window_.reset();
    graphics_.host_rendering = true;
  }
  DisplayQueueDrainSetting() = old_setting;
}

TEST_F(RendererTest, AReadBackNeverWritesPastPhysicalMemory) {
  ASSERT_TRUE(StartRenderer(320, 200));
  // A 64x64 texture resolved 4 KiB below the end of physical memory: only
  // its first 4096 bytes (16 rows) fit.
  constexpr uint32_t kNearEnd = 0x1FFFF000;
  uint8_t* guest = memory_.TranslatePhysical(kNearEnd);
  std::memset(guest, 0, 4096);
  const GuestSurface s = Surface(64, 64);
  Command clear = ClearCommand(s, 1, 1, 1);
  Command resolve = ResolveCommand(s, kNearEnd);
  renderer::RunCommand(clear);
  renderer::RunCommand(resolve);
  Command read_back;
  read_back.type = kCommandReadBack;
  TextureFetch(read_back.texture_fetch, kNearEnd, 64, 64);
  read_back.sample_count_address = kNearEnd;
  renderer::RunCommand(read_back);
  uint32_t last;
  std::memcpy(&last, guest + 4092, 4);
  EXPECT_EQ(last, Rgba(255, 255, 255)) << "the texels that fit are written";
}

// A draw path whose set-up fails.
class RefusingDrawPath : public StubDrawPath {
 public:
  bool Initialize(Device&, rex::graphics::RegisterFile&, rex::memory::Memory&, ResolvedTextures&, const float (&)[2],
                  const std::filesystem::path&) override {
    return false;
  }
};

TEST_F(RendererTest, TheEmulationKeepsDrawingWhenTheRendererCannotStart) {
  using Factory = std::unique_ptr<DrawPathPort> (*)();
  struct Case {
    const char* name;
    bool refuse_host_rendering;
    Factory draw_path;  // null: the fixture's (the cases that change it come last)
    bool guest_memory;
    const char* line;
    int host_rendering_calls;
  };
  const Case cases[] = {
      {"host rendering refused", true, nullptr, true,
       "[native_x_renderer] renderer: the graphics system cannot turn host rendering off (SDK patch missing?); the "
       "Xenos path draws",
       1},
      // The draw path is tried before the emulation stops drawing.
      {"no guest memory", false, nullptr, false,
       "[native_x_renderer] renderer: no guest memory for the draw path; the Xenos path draws", 0},
      {"no draw path", false, []() -> std::unique_ptr<DrawPathPort> { return nullptr; }, true,
       "[native_x_renderer] renderer: no draw path; the Xenos path draws", 0},
      {"the draw path's set-up fails", false,
       []() -> std::unique_ptr<DrawPathPort> { return std::make_unique<RefusingDrawPath>(); }, true,
       "[native_x_renderer] renderer: the draw path could not be set up; the Xenos path draws", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    graphics_.refuse_host_rendering = k.refuse_host_rendering;
    graphics_.host_rendering_calls = 0;
    if (k.draw_path) SetDrawPathFactory(k.draw_path);
    rex::system::SetKernelState(k.guest_memory ? kernel_.get() : nullptr);
    EXPECT_FALSE(StartRenderer(320, 200));
    rex::system::SetKernelState(kernel_.get());
    EXPECT_FALSE(Logged("draws are skipped")) << "no draw is skipped: the emulation draws them";
    EXPECT_EQ(window_->presenter(), graphics_.presenter()) << "the window has the emulation's presenter back";
    EXPECT_TRUE(graphics_.host_rendering);
    EXPECT_EQ(graphics_.host_rendering_calls.load(), k.host_rendering_calls);
    EXPECT_EQ(renderer::G().device, nullptr) << "the device is destroyed";
    EXPECT_EQ(renderer::G().resolved_textures.device, nullptr) << "and nothing points at it";
    EXPECT_TRUE(renderer::G().executor.draw_path_failed) << "no draw path is made for it later";
    EXPECT_TRUE(Logged(k.line));
    EXPECT_TRUE(Logged("[native_x_renderer] Vulkan device on"));
    EXPECT_FALSE(Logged("renderer on:"));
    renderer::ResetForTesting();
    window_.reset();
  }
}

// A renderer thread still inside a command a second after it was asked to
// stop is left running; what it uses is then kept whole until the process
// ends. A child process stops the renderer while its thread is held in a
// draw, and exits: the draw path that thread is drawing with must not be
// destroyed under it by the exit.
std::atomic<bool> g_draw_held{false};
void HoldTheDraw() {
  g_draw_held = true;
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));  // the process ends around it
}
void DestroyedUnderTheThread() { _exit(3); }

TEST_F(RendererTest, ARendererThreadLeftRunningAtExitFindsWhatItUsesWhole) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child keeps the renderer's objects until it ends, on purpose: a
  // sanitizer build's leak check at its exit would report what the Vulkan
  // loader holds for the device never destroyed.
  const char* asan = ::getenv("ASAN_OPTIONS");
  const std::string no_leak_check = std::string(asan ? asan : "") + (asan ? ":" : "") + "detect_leaks=0";
  fsvtest::ScopedEnv child_options("ASAN_OPTIONS", no_leak_check.c_str());
  EXPECT_EXIT(
      {
        if (!StartRenderer(64, 64)) _exit(4);
        Stub()->on_draw = &HoldTheDraw;
        Stub()->on_destroy = &DestroyedUnderTheThread;
        CommandQueue& queue = renderer::Queue();
        queue.Start(true, &renderer::RunCommand, nullptr);
        queue.Acquire() = DrawCommand(Surface(64, 64));
        queue.Push(true);
        while (!g_draw_held.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        renderer::Shutdown();  // the application's last call: the thread is left running after a second
        if (!queue.detached()) _exit(5);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(RendererTest, RendererOffTouchesNothing) {
  RendererEnabled() = false;
  ASSERT_TRUE(OpenWindow(320, 200));
  EXPECT_FALSE(renderer::Initialize(fsvelvetine::RendererProfile(), &graphics_, window_.get(), {}));
  EXPECT_EQ(window_->presenter(), graphics_.presenter());
  EXPECT_EQ(renderer::G().device, nullptr);
  EXPECT_EQ(graphics_.host_rendering_calls.load(), 0);
  EXPECT_TRUE(rex::log::CapturedLines().empty());
}

TEST_F(RendererTest, StartUpLogsTheScaleTheStagesAndWhereTheRendererRuns) {
  ASSERT_TRUE(StartRenderer(2560, 1440));
  EXPECT_TRUE(Logged(
      "[native_x_renderer] render scale 2.0000 x 2.0000 (from the output): the game's 1280x720 rendered at 2560x1440, "
      "for a 2560x1440 output"));
  EXPECT_TRUE(Logged("[native_x_renderer] renderer on: the SDK runs the command buffer for synchronization only; the "
                     "renderer runs on the game's render thread; frames are shown when the game calls Present"));
  EXPECT_EQ(renderer::Start().render_scale[0], 2.0f);
  EXPECT_EQ(renderer::CameraWidening(), 1.0);
}

TEST_F(RendererTest, ATargetDrawnEveryFrameBecomesSteadyOnItsSeventeenthFrame) {
  SkipSteadyPassesSetting() = true;
  ASSERT_TRUE(StartRenderer(320, 200));
  const GuestSurface offscreen = Surface(256, 256, 0x200);
  for (uint32_t frame = 1; frame <= 17; ++frame) {
    Command draw = DrawCommand(offscreen);
    renderer::RunCommand(draw);
    Command end = FrameEndCommand(frame);
    renderer::RunCommand(end);
  }
  ASSERT_EQ(Stub()->seen.size(), 17u);
  for (size_t i = 0; i < 16; ++i) EXPECT_FALSE(Stub()->seen[i].steady_pass) << "frame " << i + 1;
  EXPECT_TRUE(Stub()->seen[16].steady_pass);
  // A gap of five frames starts the count again.
  for (uint32_t frame = 18; frame <= 22; ++frame) {
    Command end = FrameEndCommand(frame);
    renderer::RunCommand(end);
  }
  Command draw = DrawCommand(offscreen);
  renderer::RunCommand(draw);
  EXPECT_FALSE(Stub()->seen.back().steady_pass);
  EXPECT_EQ(Stub()->frames_ended, 22u);
}

std::atomic<bool> g_hold{true};
std::vector<bool> g_ahead;  // whether each command ran as part of the batch
void RunHeld(Command& c) {
  if (renderer::Queue().running_index() == 0) {
    while (g_hold.load()) std::this_thread::yield();
    renderer::UploadAhead();  // the draw path asks for the batch
  }
  g_ahead.push_back(renderer::UploadedAhead(renderer::Queue().running_index()));
  (void)c;
}

TEST_F(RendererTest, TheUploadsAheadWalkStopsAtAPresent) {
  ASSERT_TRUE(StartRenderer(320, 200));
  renderer::Queue().Stop();
  renderer::Queue().Start(true, &RunHeld, nullptr);
  renderer::SetUploadLimit(8);
  g_hold = true;
  g_ahead.clear();
  static const StateTracker::Program vertex{};
  const uint8_t types[] = {kCommandDraw, kCommandDraw, kCommandClear, kCommandDraw, kCommandPresent, kCommandDraw};
  for (uint8_t type : types) {
    Command& c = renderer::Queue().Acquire();
    c.type = type;
    c.vertex_program = type == kCommandDraw ? &vertex : nullptr;
    renderer::Queue().Push(false);
  }
  g_hold = false;
  renderer::Queue().Drain();
  renderer::Queue().Stop();
  EXPECT_EQ(Stub()->batches, 1u);
  EXPECT_EQ(Stub()->batch_draws, 2u) << "the two draws before the Present";
  EXPECT_EQ(Stub()->batch_ranges.size(), 2u);
  EXPECT_EQ(g_ahead, (std::vector<bool>{false, true, false, true, false, false}));
}

TEST_F(RendererTest, FramesWithSwapsWaitForTheirSwapAndNeverFallBehind) {
  ASSERT_TRUE(StartRenderer(320, 200));
  renderer::Start().swap_counting = true;
  renderer::Link().executed_swaps = 4;
  // The clock moves only when the test says: a loaded machine never makes a
  // frame wait past its 100 ms.
  renderer::SetClockForTesting(&ScriptedClock);
  g_now = 1'000'000'000;
  const GuestSurface s = Surface(1280, 720);
  Command clear = ClearCommand(s, 1, 0, 0);
  Command resolve = ResolveCommand(s, kFront);
  renderer::RunCommand(clear);
  renderer::RunCommand(resolve);
  auto present_with_swap = [&](uint64_t swap) {
    Command p = PresentCommand(kFront, 1280, 720);
    p.swap = swap;
    renderer::RunCommand(p);
  };
  present_with_swap(5);
  present_with_swap(6);
  EXPECT_EQ(Presents(), 0) << "both wait for their swaps";
  EXPECT_EQ(renderer::G().waiting_count, 2u);
  EXPECT_EQ(renderer::Link().awaited_swap.load(), 5u);
  // Both swaps executed: the newest frame is shown, the older one passed over.
  renderer::Link().executed_swaps = 6;
  Command next = ClearCommand(s, 0, 0, 1);
  renderer::RunCommand(next);
  EXPECT_EQ(Presents(), 1);
  EXPECT_EQ(renderer::G().waiting_count, 0u);
  EXPECT_EQ(renderer::Link().awaited_swap.load(), 0u);
  EXPECT_EQ(renderer::G().statistics.frames_passed_over, 1u);
  // A third frame waits; two more without their swaps: the oldest is shown
  // before its swap so that the newest finds room.
  present_with_swap(7);
  present_with_swap(8);
  present_with_swap(9);
  EXPECT_EQ(Presents(), 2);
  EXPECT_EQ(renderer::G().statistics.shown_before_swap, 1u);
  // A frame shown at once (no swap) first shows the frames still waiting,
  // oldest first, so the picture never steps back in time.
  present_with_swap(0);
  EXPECT_EQ(Presents(), 5);
  EXPECT_EQ(renderer::G().waiting_count, 0u);
  // A frame whose swap never comes is shown once it waited over 100 ms, at
  // the next poll that may time out (the queue's idle callback).
  present_with_swap(10);
  g_now += 100'000'000;
  renderer::OnIdle();
  EXPECT_EQ(Presents(), 5) << "100 ms is not over 100 ms";
  g_now += 1;
  renderer::OnIdle();
  EXPECT_EQ(Presents(), 6);
  EXPECT_EQ(renderer::G().statistics.shown_after_waiting, 1u);
}

// The renderer's time is counted once: a frame shown while a command runs is
// that command's time, one shown while the renderer idles counts by itself.
// The scripted clock moves only while a frame is presented, 10 ms each.
void PresentTakesTenMilliseconds(Device&, Diligent::ITexture*) { g_now += 10'000'000; }

TEST_F(RendererTest, EachFrameShownCountsOnceInTheRenderersTimeInACommandOrWhenIdle) {
  ASSERT_TRUE(StartRenderer(320, 200));
  renderer::Start().swap_counting = true;
  renderer::Link().executed_swaps = 4;
  renderer::SetClockForTesting(&ScriptedClock);
  renderer::SetPresentObserverForTesting(&PresentTakesTenMilliseconds);
  g_now = 1'000'000'000;
  std::atomic<uint64_t>& executor_ns = renderer::G().executor.executor_ns;
  executor_ns = 0;
  const GuestSurface s = Surface(1280, 720);
  Command clear = ClearCommand(s, 1, 0, 0);
  Command resolve = ResolveCommand(s, kFront);
  Command present = PresentCommand(kFront, 1280, 720);
  present.swap = 5;
  for (Command* c : {&clear, &resolve, &present}) renderer::RunCommand(*c);
  ASSERT_EQ(renderer::G().waiting_count, 1u) << "the frame waits for its swap";
  EXPECT_EQ(executor_ns.load(), 0u) << "nothing was presented yet";
  // Its swap executed: the next command shows it first.
  renderer::Link().executed_swaps = 5;
  renderer::RunCommand(clear);
  ASSERT_EQ(renderer::G().waiting_count, 0u);
  EXPECT_EQ(executor_ns.load(), 10'000'000u) << "shown within a command: counted with the command";
  // The next frame is shown from the queue's idle callback, outside any command.
  present.swap = 6;
  renderer::RunCommand(present);
  renderer::Link().executed_swaps = 6;
  renderer::OnIdle();
  ASSERT_EQ(renderer::G().waiting_count, 0u);
  EXPECT_EQ(executor_ns.load(), 20'000'000u) << "shown when idle: counted by itself";
}

// The FrameEnd command is the renderer's time too: what it takes up to the
// end of the statistics window it closes (here 3 ms, its draw path's
// statistics) is that window's, the rest (5 ms, the draw path's frame end)
// the next one's. The scripted clock moves only there.
void TakeThreeMilliseconds() { g_now += 3'000'000; }
void TakeFiveMilliseconds() { g_now += 5'000'000; }

TEST_F(RendererTest, AFrameEndsOwnTimeCountsInTheRenderersTime) {
  ASSERT_TRUE(StartRenderer(320, 200));
  renderer::SetClockForTesting(&ScriptedClock);
  g_now = 1'000'000'000;
  Command draw = DrawCommand(Surface(1280, 720));
  renderer::RunCommand(draw);  // makes the draw path
  StubDrawPath& stub = *Stub();
  stub.on_take_statistics = &TakeThreeMilliseconds;
  stub.on_end_frame = &TakeFiveMilliseconds;
  std::atomic<uint64_t>& executor_ns = renderer::G().executor.executor_ns;
  executor_ns = 0;
  Command first = FrameEndCommand(1);
  renderer::RunCommand(first);
  ASSERT_TRUE(Logged("[native_x_renderer] renderer: frame 1: 1 draw calls")) << "the first window ended there";
  EXPECT_EQ(executor_ns.load(), 5'000'000u) << "only what came after the window's end";
  Command second = FrameEndCommand(2);
  renderer::RunCommand(second);
  EXPECT_EQ(executor_ns.load(), 13'000'000u) << "a frame end within the window, whole";
  stub.on_take_statistics = nullptr;
  stub.on_end_frame = nullptr;
}

TEST_F(RendererTest, TheFirstDrawOfEachPrimitiveTypeGivenTheJitterAfterTheUpscalePointIsLogged) {
  ASSERT_TRUE(StartRenderer(320, 200));
  StubDrawPath& stub = *Stub();
  stub.report.late_jittered = true;  // every draw below is reported late-jittered
  stub.report.depth_write = true;
  struct Draw {
    uint32_t primitive, vertices;
  };
  for (const Draw& d : {Draw{4, 6}, Draw{4, 12}, Draw{8, 3}}) {
    renderer::G().register_file->values[rex::graphics::reg::VGT_DRAW_INITIATOR] = d.primitive | (d.vertices << 16);
    Command draw = DrawCommand(Surface(1280, 720));
    renderer::RunCommand(draw);
  }
  EXPECT_EQ(renderer::G().executor.late_jitter_draws, 3u);
  const std::string line = "[native_x_renderer] the first draw of primitive ";
  const std::string rest = " given the view's jitter after the upscale point (D161): ";
  EXPECT_TRUE(Logged(line + "0x4" + rest + "6 vertices, depth write true"));
  EXPECT_TRUE(Logged(line + "0x8" + rest + "3 vertices, depth write true"));
  EXPECT_FALSE(Logged("12 vertices")) << "once for each primitive type";
}

TEST_F(RendererTest, TheStatisticsLinesTakeTheirFiguresFromThePresentsAndTheDrawPath) {
  ASSERT_TRUE(StartRenderer(320, 200));
  ASSERT_NE(Stub(), nullptr);
  renderer::SetClockForTesting(&ScriptedClock);
  auto present_at = [&](uint64_t ms) {
    g_now = ms * 1000000ull;
    Command present = PresentCommand(kFront, 1280, 720);
    renderer::RunCommand(present);
  };
  // Presents at 1000, 1016 and 1033 ms: two intervals, 16 and 17 ms.
  for (uint64_t ms : {1000ull, 1016ull, 1033ull}) present_at(ms);
  Command end = FrameEndCommand(1);
  renderer::RunCommand(end);
  EXPECT_TRUE(Logged("[native_x_renderer] renderer: frame 1: frame interval 16.50 ms average, 17.00 ms max"));
  EXPECT_TRUE(Logged("[native_x_renderer] renderer: frame 1: 0 clears, 0 resolves (0 skipped)"));
  EXPECT_FALSE(Logged("measured (D181)")) << "the first window has no sample before it";
  // The window's sums start again; frame 2 is not a logging frame.
  rex::log::EndCapture();
  rex::log::BeginCapture();
  Command next = FrameEndCommand(2);
  renderer::RunCommand(next);
  EXPECT_TRUE(rex::log::CapturedLines().empty());
  for (uint32_t frame = 3; frame < 600; ++frame) {
    Command e = FrameEndCommand(frame);
    renderer::RunCommand(e);
  }
  // Frame 600 closes a window of 599 frames with two presents (17 and 16 ms
  // after the last one); its draw-path figures come in its last frame.
  present_at(1050);
  present_at(1066);
  StubDrawPath& stub = *Stub();
  DrawPathStatistics& d = stub.statistics;
  d.draw_calls = 4;
  d.specialized_draws = 3;
  d.waiting_for_pipeline = 6;
  d.waiting_for_translation = 5;
  d.textures_by_kind[0] = 5, d.textures_by_kind[1] = 6, d.textures_by_kind[2] = 7, d.textures_by_kind[3] = 8;
  d.bindings_set = 9, d.committed_draws = 10, d.binding_sets_created = 11, d.binding_sets_kept = 12;
  d.buffer_copies = 1198, d.copies_without_barrier = 599;
  d.bytes_copied = 599 * 1024 * 3, d.bytes_requested_unchanged = 599 * 1024, d.unwatched_bytes_compared = 599 * 2048;
  d.unwatched_pages = 7, d.cpu_copy_bytes = 5u << 20;
  d.upload_ahead_batches = 1198, d.upload_ahead_draws = 1198 * 3;
  d.shader_analyses = 4, d.analysis_ms = 2.5, d.analysis_max_ms = 1.5;
  d.pipelines_created = 3, d.pipeline_ms = 6.0, d.pipeline_max_ms = 4.0;
  d.translations = 2, d.translation_ms = 1.0, d.translation_max_ms = 0.5;
  d.waited_draws = 7, d.wait_ms = 8.0, d.wait_max_ms = 2.0, d.steady_passes_not_waiting = 9;
  DrawPathTotals& t = stub.totals;
  t.shaders = 13, t.pipelines = 14, t.specialized_pipelines = 15, t.specialized_shaders = 16;
  t.guest_texture_loads = 40, t.guest_texture_load_bytes = 3u << 20, t.guest_texture_loads_skipped = 41;
  t.guest_textures_not_created = 42, t.guest_textures_on_host = 43, t.guest_texture_bytes_on_host = 2u << 20;
  stub.guest_memory = {3, 5, 7, 9, 3u << 20};
  Command last = FrameEndCommand(600);
  renderer::RunCommand(last);
  uint64_t mask = 0;
  const int processors = ProcessAffinity(mask);
  struct Case {
    const char* line;
    std::string expected;
  };
  const Case cases[] = {
      {"draws, this frame's", "frame 600: 4 draw calls, 4 drawn, 0 without targets, 0 failed, 6 waiting for their "
                              "pipeline; 1797 KB uploaded in 1198 copies; textures: 5 resolved, 6 guest, 7 "
                              "placeholders (and 8 for the other dimension); 9 texture and sampler bindings set, "
                              "shader resources committed in 10 draws (binding sets: 11 created, 12 kept, D111); 13 "
                              "shaders, 14 pipelines; specialized (D146): 3 of 4 draws, 15 pipelines from 16 shaders; "
                              "GPU "},
      {"copies, per frame of the window",
       "frame 600: per frame, 2.0 buffer copies average, 1198 max (1.0 with no barrier before them, D149); guest "
       "memory 3 KB copied, 1 KB requested again but unchanged (not copied); 7 pages rewritten every frame left "
       "unwatched (D97), 2 KB of them compared per frame (their copy on the CPU 5 MB, D110); uploads ahead (D98): 2.0 "
       "batches per frame, 3.0 draws each"},
      {"guest textures", "frame 600: since the start, 40 guest texture loads (3 MB), 41 skipped (data unchanged), 42 "
                         "textures not created (unsupported format); 43 guest textures on the host (2 MB)"},
      {"device memory", "; of it: guest textures 2 MB, render targets "},
      {"work on the threads", "frame 600: created on the render thread: 4 shader analyses (2.5 ms, max 1.5), 3 "
                              "pipelines (6.0 ms, max 4.0); on worker threads: 2 translations (1.0 ms, max 0.5); "
                              "draws skipped: 5 while a shader was translated, 6 while their pipeline compiled; "
                              "offscreen draws that waited for theirs (D101): 7 (8.0 ms, max 2.0), of steady passes "
                              "that did not (D126): 9"},
      {"occlusion queries", "frame 600: occlusion queries: 0 begun (0 most in a frame, 0 over the frame's budget), 0 "
                            "ended, 0 results arrived for 0 addresses (most samples per query: none); 0 answered to "
                            "the command processor, 0 before any result"},
      {"measured, the machine", fmt::format("frame 600: measured (D181): frame interval 17.00 ms at the 99th "
                                            "percentile (1 % low 58.8 FPS), 0 of 2 frames in the game's main "
                                            "activity; the process ")},
      {"measured, the processors",
       fmt::format(" cores, on {} logical processors (mask {:#x}, unknown how many parked now); ", processors, mask)},
      {"measured, guest memory", "per frame, 1.5 invalidations of mirrored pages by the CPU (2.5 pages), 3.5 "
                                 "protections again (4.5 pages); the mirror used up to 3 MB"},
  };
  for (const Case& c : cases) EXPECT_TRUE(Logged(c.expected)) << c.line << ": " << c.expected;
  if (renderer::G().device->pipeline_library) {
    EXPECT_TRUE(Logged("frame 600: pipelines linked from parts (D132), since the start: "));
  }
  // The run's summary at frame 3000 adds what the windows with presents had.
  for (uint32_t frame = 601; frame <= 3000; ++frame) {
    Command e = FrameEndCommand(frame);
    renderer::RunCommand(e);
  }
  EXPECT_TRUE(Logged("frame 3000: summary so far (D181), all frames: "));
  EXPECT_TRUE(Logged("; 0 frames not shown (D172), 6 draws skipped while their pipeline compiled, 40 guest texture "
                     "loads; device memory up to "));
}

TEST_F(RendererTest, TheMainViewsProcessingIsReportedForEachStageThatIsOn) {
  ASSERT_TRUE(StartRenderer(320, 200));
  ASSERT_NE(Stub(), nullptr);
  renderer::StartState& s = renderer::Start();
  s.upscaler_on = s.late_jitter = s.frame_generation_on = s.camera_vote_on = true;
  s.ao_on = s.scene_scale_on = s.pause_view = true;
  renderer::Globals& g = renderer::G();
  renderer::UpscalePointCounters& u = g.upscale.counters;
  u.pauses = 2, u.first_frame_views = 3, u.second_frame_views = 4;
  u.ao_applied = 5, u.ao_saved_projection = 1, u.ao_without_camera = 2, u.scene_scalings = 6;
  u.vote_frames = 8, u.vote_winners = 4, u.vote_offers = 40, u.vote_votes = 12;
  u.vote_difference_sum = 6.0, u.vote_difference_max = 4.5, u.vote_views_compared = 2;
  g.upscale.resumed_views = 1;
  g.executor.late_jitter_draws = 7;
  g.executor.view_starts_writing_depth = 2, g.executor.view_starts_testing_depth = 1;
  g.executor.second_frame_draws_before_view = 9;
  DrawPathStatistics& d = Stub()->statistics;
  d.matched_with_last_frame = 30, d.moved = 20, d.motion_draws = 10, d.moved_with_camera = 5;
  Command end = FrameEndCommand(1);
  renderer::RunCommand(end);
  const std::string name = Upscaler::ModeName(Upscaler::kFsr31, 0);
  struct Case {
    const char* stage;
    std::string expected;
  };
  const Case cases[] = {
      {"upscaler, with no application: per one",
       "frame 1: " + name + " applied 0 times in 1 frames, its history started again 0 times (0 asked for by the "
           "game, D158); object motion (D48), per application: 30 draws matched with the last frame's, 20 moved, 10 "
           "motion draws (10 max), 5 with the camera's motion (D120)"},
      {"late jitter", "frame 1: 7 draws after the upscale point given the view's jitter for their depth test (D161)"},
      {"frame generation", "frame 1: frame generation (D123): 0 frames generated, 0 game frames without one; the "
                           "game's frames 16.70 ms apart; the 2D layer's motion (D124): 0 draws, 0 matched"},
      {"camera vote", "frame 1: camera vote (D118): 4 of 8 views voted, 10 offers and 3 votes for the winner per "
                      "view; its difference from the view hook's: 3.000 px average, 4.500 px max (2 views compared)"},
      {"ambient occlusion", "frame 1: ambient occlusion (D178) applied 5 times in 1 frames (1 with the last view's "
                            "camera, 2 views without one)"},
      {"scene scale", "frame 1: the 3D view scaled up on its own (D174) 6 times in 1 frames"},
      {"pause, the upscaler's name",
       "frame 1: the view over two frames (D159): paused 2 times at the first frame's copy, " + name +
           " applied 4 times in the second frame of a pair (1 of them taken up at its copy, the second frame having "
           "drawn nothing of the view) and 3 times within one frame (a frame the game drew whole)"},
      {"pause, the second frames' views",
       "frame 1: the second frames' views (D159) started at a draw that wrote depth 2 times and at one that only "
       "tested it 1 times; 9 3D draws into the scene before them, without jitter"},
  };
  for (const Case& c : cases) EXPECT_TRUE(Logged(c.expected)) << c.stage << ": " << c.expected;
  EXPECT_FALSE(Logged("first thing in the next frame")) << "no deferred evaluation counted";
  // Taken with the window: the next window starts from zero.
  EXPECT_EQ(g.upscale.counters.pauses, 0u);
  EXPECT_EQ(g.upscale.resumed_views, 0u);
  EXPECT_EQ(g.executor.late_jitter_draws, 0u);
  EXPECT_EQ(g.executor.second_frame_draws_before_view, 0u);
}

TEST_F(RendererTest, WithGpuPassTimingEachFramesPassesAreTimedAndReported) {
  GpuPassesEnabled() = true;
  ASSERT_TRUE(StartRenderer(320, 200));
  EXPECT_TRUE(Logged("[native_x_renderer] GPU time per pass on (native_x_renderer_gpu_passes): up to 384 "
                     "timestamps a frame, read 4 frames later"));
  ASSERT_TRUE(renderer::G().pass_timer.on());
  ASSERT_TRUE(renderer::G().frame_timer.on());
  const GuestSurface s = Surface(1280, 720);
  // Six frames: each present waits for the frame two before, so the first two
  // have arrived when their slots are read, four frame ends later.
  for (uint32_t frame = 1; frame <= 6; ++frame) {
    Command clear = ClearCommand(s, 1, 0, 0);
    Command draw = DrawCommand(s);
    Command resolve = ResolveCommand(s, kFront);
    Command present = PresentCommand(kFront, 1280, 720);
    Command end = FrameEndCommand(frame);
    for (Command* c : {&clear, &draw, &resolve, &present, &end}) renderer::RunCommand(*c);
  }
  EXPECT_TRUE(Logged("[native_x_renderer] renderer: frame 1: [gpu passes] 0 frames read (0 late, 0 with too many "
                     "passes), 0.00 ms a frame measured:"));
  EXPECT_TRUE(Logged("[native_x_renderer] renderer: frame 1: [frame kinds] heavy (upscaler applied) 0 frames"));
  EXPECT_TRUE(Logged(" over 0 frames (0 more than 32 frames late)")) << "the frame timer reads 32 frames later";
  for (uint32_t frame = 7; frame <= 600; ++frame) {
    Command end = FrameEndCommand(frame);
    renderer::RunCommand(end);
  }
  // Frames 1 to 3 are read at presents 4 to 6; each of those waited for the
  // frame two before, so all three had arrived.
  std::string line;
  for (const std::string& l : rex::log::CapturedLines())
    if (l.find("renderer: frame 600: [gpu passes]") != std::string::npos) line = l;
  EXPECT_NE(line.find("[gpu passes] 3 frames read (0 late, 0 with too many passes)"), std::string::npos) << line;
  // The resolve's blit of the whole surface (host size) is long enough to be listed.
  EXPECT_NE(line.find(" resolve 1280x800 "), std::string::npos) << line;
  EXPECT_TRUE(Logged("[native_x_renderer] renderer: frame 600: [frame kinds] heavy (upscaler applied) 0 frames"));
  EXPECT_TRUE(Logged("light 3 frames: GPU "));
  EXPECT_EQ(Presents(), 6);
}

TEST_F(RendererTest, AGuestQueryOpenAcrossPresentsAndReadBacksIsAnsweredWithoutAQueryLeftActive) {
  // The validation layer fails the test if a host query stays active at the
  // end of a command buffer; the guest's query is open over two presents and
  // a read-back, with the record stage recording every 3 commands.
  RecordDelaySetting() = 3;
  ASSERT_TRUE(StartRenderer(320, 200));
  ASSERT_TRUE(renderer::Start().occlusion_queries_on);
  ASSERT_NE(graphics_.occlusion_answer, nullptr);
  const GuestSurface s = Surface(1280, 720);
  Command end_frame = FrameEndCommand(1);
  renderer::RunCommand(end_frame);  // the record delay takes effect
  Command begin;
  begin.type = kCommandOcclusionQuery;
  begin.args[1] = 2;
  Command end = begin;
  end.args[1] = 1;
  end.sample_count_address = 0x1230;
  Command draw = DrawCommand(s);
  Command resolve = ResolveCommand(s, kFront);
  Command present = PresentCommand(kFront, 1280, 720);
  Command read_back;
  read_back.type = kCommandReadBack;
  TextureFetch(read_back.texture_fetch, kFront, 1280, 720);
  read_back.sample_count_address = kFront;
  for (Command* c : {&begin, &draw, &resolve, &present, &draw, &read_back, &draw, &present, &end})
    renderer::RunCommand(*c);
  EXPECT_FALSE(renderer::G().occlusion_queries.query_open());
  EXPECT_EQ(renderer::G().occlusion_queries.pending_count(), 1u) << "one guest query, however many pieces";
  renderer::G().device->context->WaitForIdle();
  renderer::G().occlusion_queries.Collect();
  uint64_t samples = 99;
  EXPECT_TRUE(graphics_.occlusion_answer(graphics_.occlusion_user, 0x1230, &samples));
  // The stub's draws are clears (no samples); the resolve's blit counts, in
  // guest pixels, and the presents' drawing into the window does not.
  EXPECT_EQ(samples, 1280u * 720u);
  EXPECT_EQ(Presents(), 2);
  RecordDelaySetting() = 0;
}

TEST_F(RendererTest, AnEmptyClientAreaStillCountsTheFrame) {
  ASSERT_TRUE(StartRenderer(320, 200));
  const uint64_t shown = renderer::G().device->present_commands.load();
  const uint64_t fenced = renderer::G().device->frames_presented.load();
  // The device cannot read the window's client area (as for a minimised
  // window).
  SDL_Window* window = renderer::G().device->window;
  renderer::G().device->window = nullptr;
  Command present = PresentCommand(kFront, 1280, 720);
  renderer::RunCommand(present);
  renderer::G().device->window = window;
  EXPECT_EQ(Presents(), 0) << "nothing is shown";
  EXPECT_EQ(renderer::G().device->present_commands.load(), shown + 1);
  EXPECT_EQ(renderer::G().device->frames_presented.load(), fenced + 1);
}

}  // namespace
}  // namespace renderer_test
