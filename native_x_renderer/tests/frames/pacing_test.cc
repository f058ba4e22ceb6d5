// The last leg of whole frames as the game drives them: with the record
// thread on, a frame's present runs there while the renderer's thread goes on
// with the frame end and the next frame's commands; and the time the present
// and the image acquisition spend blocked counts as waiting in the frame
// statistics, not as the renderer's CPU. Both are observed with latches and
// counters: a present held on the record thread until the test lets it go,
// and swap-chain waits made as long as the test asks.
#include <SDL2/SDL.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Diligent/Vulkan.h"
#include "frame_harness.h"
#include "fsv_test/gate.h"
#include "record_queue.h"
#include "renderer/core.h"
#include "renderer/renderer.h"
#include "renderer_settings.h"

// Last: the window system's headers define names that others use.
#include <SDL2/SDL_syswm.h>

namespace frames {
namespace {

namespace nxr = native_x_renderer;

// A present held on the record thread until the test opens the gate.
struct PresentGate {
  fsvtest::Gate gate;
  std::atomic<bool> finished{false}, timed_out{false};
};
PresentGate* g_gate = nullptr;

void HeldPresent(nxr::Device& device, Diligent::ITexture* back_buffer) {
  // A renderer's thread that waits for this present never opens the gate:
  // the present goes on after a while, so that the test fails rather than
  // hangs.
  g_gate->timed_out = !g_gate->gate.ArriveWithin(std::chrono::seconds(20));
  renderer_test::ReadWindow(device, back_buffer);
  g_gate->finished = true;
}

struct RecordThreadOn {
  RecordThreadOn() { nxr::RecordThreadSetting() = true; }
  ~RecordThreadOn() {
    nxr::RecordThreadSetting() = false;
    nxr::renderer::SetPresentObserverForTesting(&renderer_test::ReadWindow);
  }
};

TEST_F(FrameTest, WithTheRecordThreadTheNextFrameIsMadeWhileThePresentRuns) {
  ASSERT_TRUE(Start());
  RecordThreadOn record_thread;
  BeginFrame();
  Picture expected = DrawRectangles(*this);
  ExpectPicture("the frame whose end starts the record thread", Present(), expected);
  nxr::RecordQueue& queue = *nxr::renderer::G().device->record_queue;
  ASSERT_TRUE(queue.thread_on());
  BeginFrame();
  expected = DrawRectangles(*this);
  ExpectPicture("a frame presented on the record thread", Present(), expected);

  PresentGate gate;
  g_gate = &gate;
  nxr::renderer::SetPresentObserverForTesting(&HeldPresent);
  // The frame's Present and FrameEnd commands run on this thread inside the
  // game's Present call; the composition and the present are the record
  // thread's, held at the gate.
  BeginFrame();
  const Picture held = DrawRectangles(*this);
  Resolve(front_buffer_);
  Call(nxr::kPresent, {device_->address, front_buffer_});
  // The next frame's commands, still while the present is held.
  BeginFrame();
  Clear(kGreen);
  DrawUP(PixelRectangle(8, 8, 40, 40, kRed));
  expected = Filled(kWidth, kHeight, Rgba(0, 255, 0));
  FillRect(expected, 8, 8, 40, 40, Rgba(255, 0, 0));
  EXPECT_FALSE(gate.finished) << "the renderer's thread waited for the record thread's present";
  gate.gate.Open();
  queue.Flush();
  EXPECT_EQ(gate.gate.arrived(), 1);
  EXPECT_FALSE(gate.timed_out) << "the present was let go only when the gate's wait ran out";
  ExpectPicture("the held frame", LastPicture(), held);
  nxr::renderer::SetPresentObserverForTesting(&renderer_test::ReadWindow);
  ExpectPicture("the frame made while it was held", Present(), expected);
  g_gate = nullptr;
}

// Swap-chain waits of 20 ms each, summed as the test measured them.
std::atomic<uint64_t> g_blocked_ns{0};
std::atomic<int> g_present_waits{0}, g_acquire_waits{0};

void BlockTwentyMilliseconds(Diligent::SwapChainWait wait) {
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  g_blocked_ns += uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count());
  ++(wait == Diligent::SwapChainWait::Present ? g_present_waits : g_acquire_waits);
}

TEST_F(FrameTest, TimeBlockedInThePresentAndTheAcquisitionIsWaitingNotTheRenderersCpu) {
  ASSERT_TRUE(Start());
  // The first frame's end closes the first statistics window; the frames
  // after it are counted in the next one.
  BeginFrame();
  Picture expected = DrawRectangles(*this);
  ExpectPicture("the first frame", Present(), expected);
  struct Hook {
    Hook() {
      g_blocked_ns = 0;
      g_present_waits = g_acquire_waits = 0;
      Diligent::SetSwapChainWaitHookForTesting(&BlockTwentyMilliseconds);
    }
    ~Hook() { Diligent::SetSwapChainWaitHookForTesting(nullptr); }
  } hook;
  constexpr int kFrames = 3;
  for (int i = 0; i < kFrames; ++i) {
    BeginFrame();
    expected = DrawRectangles(*this);
    ExpectPicture("a frame whose present blocks", Present(), expected);
  }
  Diligent::SetSwapChainWaitHookForTesting(nullptr);
  EXPECT_EQ(g_present_waits.load(), kFrames);
  // Each later frame's image is acquired for its composition; the first
  // one's was acquired at the end of the first present, which applied the
  // present mode.
  EXPECT_GE(g_acquire_waits.load(), kFrames - 1);
  nxr::renderer::FrameStatistics& st = nxr::renderer::G().statistics;
  double waited = 0;
  {
    std::lock_guard lock(st.mutex);
    waited = st.wait_sum;
  }
  const double blocked = double(g_blocked_ns.load()) / 1e6;
  const double executor = double(nxr::renderer::G().executor.executor_ns.load()) / 1e6;
  EXPECT_GE(waited, blocked) << "the swap chain's blocking counted as waiting";
  EXPECT_GE(executor, waited) << "and as the commands' time, within which it blocked";
}

// A window resized by the window system, as a player's drag resizes it:
// the game's thread learns the new size only when it pumps its events, but
// the window's surface has it at once. With the record thread on, the
// record thread's present finds the surface changed and makes the swap chain
// again at the new size, while the renderer's thread, already on the next
// frames, asks at each present whether the window still has the swap chain's
// size: the two must agree on that size without racing (ThreadSanitizer
// reports it otherwise; the frames go on without waiting for the record
// thread between them, as the game presents them). Once the events were
// pumped a frame fills the window at its new size.
void ResizeAsTheWindowSystemDoes(SDL_Window* window, uint32_t width, uint32_t height) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info)) << SDL_GetError();
  ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
  XResizeWindow(info.info.x11.display, info.info.x11.window, width, height);
  XSync(info.info.x11.display, 0);
}

TEST_F(FrameTest, WithTheRecordThreadAWindowResizedByTheWindowSystemIsShownAtItsNewSize) {
  ASSERT_TRUE(Start());
  RecordThreadOn record_thread;
  BeginFrame();
  Picture expected = DrawRectangles(*this);
  ExpectPicture("the frame whose end starts the record thread", Present(), expected);
  nxr::RecordQueue& queue = *nxr::renderer::G().device->record_queue;
  ASSERT_TRUE(queue.thread_on());
  const uint32_t sizes[][2] = {{2 * kWidth, 2 * kHeight}, {kWidth + 32, kHeight}, {kWidth, kHeight}};
  for (const auto& size : sizes) {
    ResizeAsTheWindowSystemDoes(window_->native_handle(), size[0], size[1]);
    for (int f = 0; f < 16; ++f) {
      BeginFrame();
      DrawRectangles(*this);
      Resolve(front_buffer_);
      Call(nxr::kPresent, {device_->address, front_buffer_});
    }
    SDL_PumpEvents();
    queue.Flush();  // the fixture counts the presents on this thread
    BeginFrame();
    DrawRectangles(*this);
    const Picture& shown = Present();
    EXPECT_EQ(shown.width, size[0]);
    EXPECT_EQ(shown.height, size[1]);
  }
  ExpectPicture("back at its own size", LastPicture(), expected);
}
}  // namespace
}  // namespace frames
