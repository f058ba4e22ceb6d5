// The renderer's callbacks in the graphics system and their installation.
#include <atomic>
#include <string>
#include <thread>

#include "capture_fixture.h"
#include "renderer/graphics_link.h"
#include "renderer_settings.h"
#include "rex/system/graphics_system.h"

namespace {

using namespace native_x_renderer;

// Answers the installation as its two constructor flags say and keeps the callbacks it is given,
// so that a test can call them itself in place of a command processor.
class RecordingGraphicsSystem : public rex::system::IGraphicsSystem {
 public:
  explicit RecordingGraphicsSystem(bool gates, bool counts) : gates_(gates), counts_(counts) {}
  rex::ui::Presenter* presenter() override { return nullptr; }
  bool SetSignalGate(SignalGate gate, void*) override {
    // A null gate leaves the stored one alone, so the field holds the last real gate.
    if (gate) plain = gate;
    return gates_;
  }
  bool SetPreciseGate(GateIndex index, PreciseGate gate, void*) override {
    // Set before the refusal, so a test can tell a gate that was refused from one that was not
    // requested.
    asked_precise = true;
    if (!gates_) return false;
    precise_index = index;
    precise = gate;
    return true;
  }
  bool GetSwapCounts(uint64_t* issued, uint64_t* executed) override {
    // With counts on, 30 swaps are issued and 29 executed, so one is still outstanding.
    if (!counts_) return false;
    *issued = 30;
    *executed = 29;
    return true;
  }
  bool SetSwapCallback(SwapCallback callback, void*) override {
    swap_callback = callback;
    return true;
  }
  bool gates_, counts_;
  bool asked_precise = false;
  SignalGate plain = nullptr;
  GateIndex precise_index = nullptr;
  PreciseGate precise = nullptr;
  SwapCallback swap_callback = nullptr;
};

// Atomic because the test changes it while RunOne may be polling it on the renderer's thread.
std::atomic<bool> g_hold{false};
std::atomic<uint64_t> g_ran{0};
// Holds the Resolve commands while g_hold is set.
void RunOne(Command& c) {
  while (c.type == kCommandResolve && g_hold.load()) std::this_thread::yield();
  // Counted after the wait, so a held Resolve is not in the total yet.
  g_ran.fetch_add(1);
}

class GraphicsLinkTest : public fake::CaptureFixture {
 protected:
  void TearDown() override {
    // The queue stops before the settings go back; they outlive a test, and the next one would
    // otherwise inherit its changes.
    renderer::Queue().Stop();
    ThreadSetting() = true;
    PreciseGateSetting() = true;
    PresentWithSwapsSetting() = false;
    rex::log::EndCapture();
  }
  bool Logged(const std::string& text) { return rex::log::CapturedContains(text); }
};

TEST_F(GraphicsLinkTest, WithoutAGateTheRendererRunsOnTheGamesThread) {
  rex::log::BeginCapture();
  PresentWithSwapsSetting() = true;
  // Swap counts are on offer here, yet swap counting must stay off because there is no gate and so
  // no renderer thread.
  RecordingGraphicsSystem gs(false, true);
  auto mode = renderer::InstallGraphicsLink(&gs, &RunOne);
  EXPECT_FALSE(mode.threaded);
  EXPECT_FALSE(mode.swap_counting);
  EXPECT_TRUE(Logged("the command processor has no signal gate (SDK patch 0006 missing)"));
  EXPECT_TRUE(Logged("native_x_renderer_present_with_swaps needs the renderer's own thread"));
  EXPECT_TRUE(Logged("the renderer runs on the game's render thread; frames are shown when the game calls Present"));
  EXPECT_FALSE(renderer::Queue().threaded());
}

TEST_F(GraphicsLinkTest, ThreadOffWarnsOnlyAboutSwaps) {
  rex::log::BeginCapture();
  ThreadSetting() = false;
  PresentWithSwapsSetting() = true;
  RecordingGraphicsSystem gs(true, true);
  auto mode = renderer::InstallGraphicsLink(&gs, &RunOne);
  EXPECT_FALSE(mode.threaded);
  EXPECT_FALSE(Logged("has no signal gate"));
  EXPECT_TRUE(Logged("needs the renderer's own thread"));
  // This system would have accepted a gate, so null shows that none was installed.
  EXPECT_EQ(gs.plain, nullptr);
}

TEST_F(GraphicsLinkTest, PlainGateWhenThePreciseOneIsOff) {
  rex::log::BeginCapture();
  PreciseGateSetting() = false;
  RecordingGraphicsSystem gs(true, false);
  auto mode = renderer::InstallGraphicsLink(&gs, &RunOne);
  EXPECT_TRUE(mode.threaded);
  EXPECT_FALSE(mode.precise);
  EXPECT_FALSE(gs.asked_precise);
  EXPECT_NE(gs.plain, nullptr);
  EXPECT_TRUE(Logged("the renderer runs on a thread of its own (D71); frames are shown when the game calls Present"));
}

TEST_F(GraphicsLinkTest, PreciseGateWaitsOnlyForWhatCameBeforeTheSignal) {
  rex::log::BeginCapture();
  PresentWithSwapsSetting() = true;
  RecordingGraphicsSystem gs(true, true);
  auto mode = renderer::InstallGraphicsLink(&gs, &RunOne);
  ASSERT_TRUE(mode.precise);
  ASSERT_TRUE(mode.swap_counting);
  // The starting value is the executed count of 29, not the issued count of 30.
  EXPECT_EQ(renderer::Link().executed_swaps.load(), 29u);
  EXPECT_TRUE(Logged("frames are shown when the command processor executes their swaps (D86)"));
  ASSERT_NE(gs.swap_callback, nullptr);

  g_ran = 0;
  g_hold = true;
  // Progress is measured from this index, so the test does not rely on the queue starting at zero.
  const uint64_t start = renderer::Queue().write_index();
  // The game's thread pushes two commands; the signal written after the first.
  auto [first, kick1] = renderer::AcquireCommand(kCommandClear, true);
  renderer::Queue().Push(kick1);
  uint64_t index = gs.precise_index(nullptr);
  auto [second, kick2] = renderer::AcquireCommand(kCommandResolve, true);
  renderer::Queue().Push(kick2);
  // With a start of 10, the index taken between the pushes is 11 and the write index is now 12.
  EXPECT_EQ(index, renderer::Queue().write_index() - 1);
  // Another thread asking gets "everything".
  uint64_t other = 0;
  // The join comes before the read of the result, so a plain variable is enough.
  std::thread([&] { other = gs.precise_index(nullptr); }).join();
  EXPECT_EQ(other, ~0ull);
  // The Resolve is held until the release thread below starts, so a gate that waited for the whole
  // queue would hang here.
  gs.precise(nullptr, index, 1);  // returns while the later command is still held
  EXPECT_EQ(g_ran.load(), index - start);
  EXPECT_EQ(renderer::Queue().read_index(), index);
  // The hold has to be lifted from another thread, since the next gate call blocks this one until
  // the Resolve has run.
  std::thread release([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    g_hold = false;
  });
  // Index 0 on its own would ask for no waiting, so reaching the write index shows that the kind
  // decides.
  gs.precise(nullptr, 0, 5);  // kind 5 waits for everything
  EXPECT_EQ(renderer::Queue().read_index(), renderer::Queue().write_index());
  release.join();

  renderer::Link().awaited_swap = 0;
  // The callback's count of 31 takes the place of the 29 read at installation.
  gs.swap_callback(nullptr, 31);
  EXPECT_EQ(renderer::Link().executed_swaps.load(), 31u);
}

}  // namespace
