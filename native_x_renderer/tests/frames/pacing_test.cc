// The last leg of whole frames as the game drives them: with the record
// thread on, a frame's present runs there while the renderer's thread goes on
// with the frame end and the next frame's commands, observed with a present
// held on the record thread until the test lets it go.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "frame_harness.h"
#include "record_queue.h"
#include "renderer/core.h"
#include "renderer/renderer.h"
#include "renderer_settings.h"

namespace frames {
namespace {

namespace nxr = native_x_renderer;

// A present held on the record thread until the test opens the gate.
struct PresentGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false, open = false, finished = false, timed_out = false;
};
PresentGate* g_gate = nullptr;

void HeldPresent(nxr::Device& device, Diligent::ITexture* back_buffer) {
  PresentGate& gate = *g_gate;
  {
    std::unique_lock lock(gate.mutex);
    gate.entered = true;
    gate.changed.notify_all();
    // A renderer's thread that waits for this present never opens the gate:
    // the present goes on after a while, so that the test fails rather than
    // hangs.
    gate.timed_out = !gate.changed.wait_for(lock, std::chrono::seconds(20), [&] { return gate.open; });
  }
  renderer_test::ReadWindow(device, back_buffer);
  std::lock_guard lock(gate.mutex);
  gate.finished = true;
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
  {
    std::unique_lock lock(gate.mutex);
    EXPECT_FALSE(gate.finished) << "the renderer's thread waited for the record thread's present";
    gate.open = true;
  }
  gate.changed.notify_all();
  queue.Flush();
  EXPECT_TRUE(gate.entered);
  EXPECT_FALSE(gate.timed_out) << "the present was let go only when the gate's wait ran out";
  ExpectPicture("the held frame", LastPicture(), held);
  nxr::renderer::SetPresentObserverForTesting(&renderer_test::ReadWindow);
  ExpectPicture("the frame made while it was held", Present(), expected);
  g_gate = nullptr;
}

}  // namespace
}  // namespace frames
