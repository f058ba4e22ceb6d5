// The renderer's GPU timers on validated lavapipe: real timestamps and frame
// durations read frames later, and, with the GPU's answers scripted, how a
// frame's time is attributed to its passes, how late or backward results are
// dropped, and the report's texts.
#include "renderer/pass_timer.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rex/logging.h"
#include "vulkan_test/textures.h"
#include "vulkan_test/vulkan_test.h"

namespace {

using namespace Diligent;
using native_x_renderer::renderer::FrameTimer;
using native_x_renderer::renderer::PassScope;
using native_x_renderer::renderer::PassTimer;
namespace r = native_x_renderer::renderer;

// The GPU's scripted answers, in the order the timer reads them; nullopt: not
// arrived yet.
std::deque<std::optional<uint64_t>> g_counters;
uint64_t g_frequency = 1000;  // ticks are milliseconds
// Counts each call of the reader, those without an answer included, so a test can check how many
// timestamps a frame took.
uint32_t g_reads = 0;

// Stands in for the query read. An empty script gives the same "not arrived" result as a nullopt
// entry, so a test that scripts too few counters sees late frames rather than a crash.
bool ScriptedRead(IQuery*, QueryDataTimestamp& data) {
  ++g_reads;
  if (g_counters.empty() || !g_counters.front()) {
    // The missing answer is used up as well, so the next frame starts at its own entry: after 120
    // and nullopt the following read gets 140.
    if (!g_counters.empty()) g_counters.pop_front();
    return false;
  }
  data.Counter = *g_counters.front();
  // The frequency turns ticks into time: at 1000 a difference of 8 is 8 ms, at 1000000 a
  // difference of 10000 is 10 ms.
  data.Frequency = g_frequency;
  g_counters.pop_front();
  return true;
}

class PassTimerTest : public vulkan_test::VulkanTest {
 protected:
  void Configure(EngineVkCreateInfo& ci) override {
    // Optional rather than enabled: a device that lacks the queries can still be created, and the
    // missing feature then shows in Start, where on() is checked.
    ci.Features.TimestampQueries = DEVICE_FEATURE_STATE_OPTIONAL;
    ci.Features.DurationQueries = DEVICE_FEATURE_STATE_OPTIONAL;
  }
  void SetUp() override {
    VulkanTest::SetUp();
    ASSERT_TRUE(device_);
    rex::RegisterLogCategory("core");
    g_counters.clear();
    g_frequency = 1000;
    g_reads = 0;
    timer_ = std::make_unique<PassTimer>();
  }
  void TearDown() override {
    // The timer was initialised with the fixture's device, so it goes before the base class tears
    // its own state down.
    timer_.reset();
    VulkanTest::TearDown();
  }
  // Starts the timer and opens the first frame, as the renderer's start does.
  void Start(bool scripted = true) {
    timer_->Initialize(device_, true, nullptr);
    // A failed assertion here leaves only this helper, not the test that called it.
    ASSERT_TRUE(timer_->on());
    // Set before the first Collect, so that no read of a scripted test reaches the real queries.
    if (scripted) timer_->SetReaderForTesting(&ScriptedRead);
    timer_->Collect(context_);
  }
  // Ends the frame being written and opens the next one.
  void EndFrame(double cpu_total = 0.0, double interval = 0.0) {
    // The order matters: EndFrame closes the frame being written, then Collect moves on to the
    // next slot, reading the old frame in it before it is used again.
    timer_->EndFrame(context_, cpu_total, interval);
    timer_->Collect(context_);
  }
  // Ends the frame being written and the empty frames needed until its slot
  // has been read.
  void EndFrameAndReadIt() {
    // The first pass ends the frame under test and the others end empty ones; the last Collect
    // comes back round to the first frame's slot. The empty frames are not read yet, so they take
    // nothing from the script.
    for (uint32_t i = 0; i < PassTimer::kSlots; ++i) EndFrame();
  }
  uint32_t Label(uint8_t kind, uint32_t w = 0, uint32_t h = 0, uint8_t flags = 0) {
    return timer_->Label(kind, w, h, flags, 0, 0);
  }

  std::unique_ptr<PassTimer> timer_;
};

TEST_F(PassTimerTest, AFramesTimeGoesToThePassesBetweenItsTimestamps) {
  struct Case {
    const char* name;
    std::vector<int> switches;  // 1: the draws label, 2: the clears label
    std::vector<std::optional<uint64_t>> counters;
    uint64_t frequency;
    const char* report;
  };
  const Case cases[] = {
      {"only its start and end", {}, {100, 108}, 1000,
       "1 frames read (0 late, 0 with too many passes), 8.00 ms a frame measured: frame start 8.00 (1.0x, 0.0 draws);"},
      // Two switches to one label write one timestamp: four are read.
      {"two passes", {1, 1, 2}, {100, 101, 104, 110}, 1000,
       "1 frames read (0 late, 0 with too many passes), 10.00 ms a frame measured: clears 6.00 (1.0x, 0.0 draws); "
       "draws 1280x720 depth 3.00 (1.0x, 0.0 draws); frame start 1.00 (1.0x, 0.0 draws);"},
      // Ticks of microseconds: the 0.04 ms of the frame's start is not listed but counted.
      {"a pass below 0.05 ms", {2}, {0, 40, 10040}, 1000000,
       "1 frames read (0 late, 0 with too many passes), 10.04 ms a frame measured: clears 10.00 (1.0x, 0.0 draws);"},
      {"a counter that goes back", {1}, {100, 90, 110}, 1000,
       "0 frames read (1 late, 0 with too many passes), 0.00 ms a frame measured:"},
      {"a result not arrived", {1}, {100, std::nullopt}, 1000,
       "0 frames read (1 late, 0 with too many passes), 0.00 ms a frame measured:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ReportTexts does not clear the tallies, so each case needs a new timer to start from zero.
    // The labels are asked for again below because they belong to the timer that gave them.
    timer_ = std::make_unique<PassTimer>();
    Start();
    const uint32_t draws = Label(r::kPassDraws, 1280, 720, r::kPassDepth);
    const uint32_t clears = Label(r::kPassClears);
    for (int s : c.switches) timer_->Switch(context_, s == 1 ? draws : clears);
    // One entry for the frame's start, one for each switch that changes the label, one for its
    // end. For "two passes", 100, 101, 104 and 110 give 1 ms to the frame start, 3 ms to the draws
    // and 6 ms to the clears, and the report lists the longest first.
    g_counters.assign(c.counters.begin(), c.counters.end());
    g_frequency = c.frequency;
    EndFrameAndReadIt();
    EXPECT_EQ(timer_->ReportTexts().first, c.report);
  }
}

TEST_F(PassTimerTest, LabelsNameTheirKindSizeFlagsFormatAndShader) {
  Start();
  struct Case {
    uint8_t kind;
    uint32_t width, height;
    uint8_t flags;
    uint64_t hash;
    uint32_t format;
    const char* name;
  };
  // A zero width leaves the size out of the name, as a zero format and a zero hash leave out
  // theirs. Flags combine, one word for each set bit here: 0x21 gives two words and 0x1E four.
  const Case cases[] = {
      {r::kPassDraws, 0, 720, 0, 0, 0, "draws"},
      {r::kPassDraws, 1280, 720, 0x40, 0, 0, "draws 1280x720 after-view"},
      {r::kPassDraws, 1280, 720, 0x80, 0, 0, "draws 1280x720 after-view"},
      {r::kPassDraws, 640, 360, 0x21, 0, 0, "draws 640x360 depth in-view"},
      {r::kPassDraws, 640, 360, 0x1E, 0, 0, "draws 640x360 reduced shadow native rects"},
      {r::kPassResolve, 64, 64, 0, 0xABCDEF, TEX_FORMAT_RGBA8_UNORM,
       "resolve 64x64 TEX_FORMAT_RGBA8_UNORM ps 0000000000abcdef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t label = timer_->Label(c.kind, c.width, c.height, c.flags, c.hash, c.format);
    EXPECT_EQ(timer_->Label(c.kind, c.width, c.height, c.flags, c.hash, c.format), label) << "one label a key";
    // The name shows in the report once the label has time.
    timer_ = std::make_unique<PassTimer>();
    Start();
    timer_->Switch(context_, timer_->Label(c.kind, c.width, c.height, c.flags, c.hash, c.format));
    // The frame start lasts 0 to 0 and the label 0 to 5, so the label alone is long enough to be
    // listed, with 5.00 ms.
    g_counters = {0, 0, 5};
    EndFrameAndReadIt();
    // The time is searched for directly after the name, so a size, flag or shader wrongly added to
    // the name makes the search fail.
    EXPECT_NE(timer_->ReportTexts().first.find(std::string(" ") + c.name + " 5.00 (1.0x"), std::string::npos)
        << timer_->ReportTexts().first;
  }
  // The flags are part of the key: two labels that differ in nothing else must stay apart.
  EXPECT_NE(timer_->Label(r::kPassDraws, 1280, 720, 0, 0, 0), timer_->Label(r::kPassDraws, 1280, 720, 1, 0, 0));
}

TEST_F(PassTimerTest, FrameKindsSumTheirFramesAndTheIntervalsToTheNextFrame) {
  struct Case {
    const char* name;
    std::vector<std::optional<uint64_t>> counters;  // two a frame
    const char* light;
  };
  // Intervals run from one frame's end to the next one's end. In "uneven intervals" the ends 110,
  // 125 and 160 are 15 and 35 ms apart: 25 on average, with a deviation of 10. Measured between
  // the starts 100, 120 and 150 the deviation would be 5. A dropped frame takes its CPU time and
  // present interval with it: (5 + 8) / 2 is 6.50, and only the 17 ms remains.
  const Case cases[] = {
      {"three frames read",
       {100, 110, 120, 130, 140, 150},
       " light 3 frames: GPU 10.00 ms average, 10.00 max; renderer CPU 6.67; present commands 16.50 ms apart; the "
       "next frame done on the GPU 20.00 ms after it (sd 0.00, 2 intervals);"},
      {"uneven intervals",
       {100, 110, 120, 125, 150, 160},
       " light 3 frames: GPU 8.33 ms average, 10.00 max; renderer CPU 6.67; present commands 16.50 ms apart; the "
       "next frame done on the GPU 25.00 ms after it (sd 10.00, 2 intervals);"},
      // The late middle frame spans no interval: the third adds none either.
      {"the middle frame late",
       {100, 110, 120, std::nullopt, 140, 150},
       " light 2 frames: GPU 10.00 ms average, 10.00 max; renderer CPU 6.50; present commands 17.00 ms apart; the "
       "next frame done on the GPU 0.00 ms after it (sd 0.00, 0 intervals);"},
      {"the middle frame going back",
       {100, 110, 120, 115, 140, 150},
       " light 2 frames: GPU 10.00 ms average, 10.00 max; renderer CPU 6.50; present commands 17.00 ms apart; the "
       "next frame done on the GPU 0.00 ms after it (sd 0.00, 0 intervals);"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    timer_ = std::make_unique<PassTimer>();
    Start();
    g_counters.assign(c.counters.begin(), c.counters.end());
    // Renderer CPU totals 5, 12 and 20 ms (5, 7 and 8 a frame); presents 0, 16 and 17 ms apart.
    EndFrame(5, 0);
    // The CPU argument is a running total, so this frame is charged 12 - 5 = 7 ms. The first
    // frame's present interval of 0 is not averaged in: (16 + 17) / 2 is 16.50.
    EndFrame(12, 16);
    EndFrame(20, 17);
    // One fewer than the slots: together with the three frames above, this reads exactly those
    // three and none of the empty ones. The unchanged total of 20 adds no CPU time.
    for (uint32_t i = 0; i < PassTimer::kSlots - 1; ++i) EndFrame(20, 0);
    const std::string kinds = timer_->ReportTexts().second;
    EXPECT_NE(kinds.find(c.light), std::string::npos) << kinds;
    // The heavy kind comes first in the text even with no frames, and its averages then show 0
    // instead of dividing by zero.
    EXPECT_EQ(kinds.find(" heavy (upscaler applied) 0 frames: GPU 0.00 ms average, 0.00 max; renderer CPU 0.00; "
                         "present commands 0.00 ms apart; the next frame done on the GPU 0.00 ms after it (sd 0.00, "
                         "0 intervals);"),
              0u)
        << kinds;
  }
}

TEST_F(PassTimerTest, AHeavyFrameIsCountedUnderItsKindAndTheReportStartsAgain) {
  Start();
  // Marks the frame being written, so it has to come before that frame's EndFrame.
  timer_->MarkHeavy();
  timer_->Switch(context_, Label(r::kPassUpscaler));
  // Draws count towards the label current at the time, here the upscaler, which runs from 1 to 4:
  // 3 ms and 2 draws.
  timer_->CountDraw();
  timer_->CountDraw();
  g_counters = {0, 1, 4};
  EndFrameAndReadIt();
  const auto [passes, kinds] = timer_->ReportTexts();
  EXPECT_NE(passes.find("upscaler 3.00 (1.0x, 2.0 draws);"), std::string::npos) << passes;
  EXPECT_EQ(kinds.find(" heavy (upscaler applied) 1 frames: GPU 4.00 ms average, 4.00 max;"), 0u) << kinds;
  rex::log::BeginCapture();
  // Still finds the frame that ReportTexts showed above; it is Report that logs the tallies and
  // then clears them.
  timer_->Report(600);
  EXPECT_TRUE(rex::log::CapturedContains("[native_x_renderer] renderer: frame 600: [gpu passes] 1 frames read"));
  EXPECT_TRUE(rex::log::CapturedContains("[native_x_renderer] renderer: frame 600: [frame kinds] heavy"));
  rex::log::EndCapture();
  // Nothing read since: every figure divides by 1 and shows 0.
  EXPECT_EQ(timer_->ReportTexts().first, "0 frames read (0 late, 0 with too many passes), 0.00 ms a frame measured:");
}

TEST_F(PassTimerTest, AFrameWithTooManyPassesStopsTimingThemAndIsCounted) {
  Start();
  const uint32_t a = Label(r::kPassDraws), b = Label(r::kPassClears);
  // The labels alternate because a switch to the current label writes no timestamp; this way all
  // 400 switches ask for one, more than a frame has room for.
  for (int i = 0; i < 400; ++i) timer_->Switch(context_, i % 2 ? a : b);
  for (uint64_t i = 0; i < PassTimer::kTimestamps; ++i) g_counters.push_back(i);
  EndFrameAndReadIt();
  EXPECT_EQ(g_reads, PassTimer::kTimestamps) << "the frame's last timestamp takes the last entry";
  // The entries count up from 0 by 1 ms, so 383.00 ms means that the frame's end got the last of
  // 384 entries. The frame is still counted as read, as well as among those with too many passes.
  EXPECT_EQ(timer_->ReportTexts().first.rfind("1 frames read (0 late, 1 with too many passes), 383.00 ms", 0), 0u)
      << timer_->ReportTexts().first;
}

TEST_F(PassTimerTest, RealTimestampsAreReadFramesLaterWithoutWaiting) {
  Start(/*scripted=*/false);
  RefCntAutoPtr<ITexture> target = vulkan_test::MakeTexture(device_, 512, 512, nullptr, BIND_RENDER_TARGET);
  ASSERT_TRUE(target);
  ITextureView* rtv = target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
  {
    // The inner block closes the pass before the frame ends, so the clears lie between its two
    // timestamps.
    PassScope pass(*timer_, context_, r::kPassClears);
    const float colour[4] = {1, 0, 0, 1};
    for (int i = 0; i < 8; ++i) context_->ClearRenderTarget(rtv, colour, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  }
  // Stops one frame short of coming back to the first slot, so that the wait for the GPU can go
  // before the Collect that reads it.
  for (uint32_t i = 0; i + 1 < PassTimer::kSlots; ++i) {
    timer_->EndFrame(context_, 0, 0);
    context_->Flush();
    timer_->Collect(context_);
  }
  // The frame's results arrived: the GPU has finished it.
  timer_->EndFrame(context_, 0, 0);
  context_->Flush();
  context_->WaitForIdle();
  timer_->Collect(context_);
  const std::string passes = timer_->ReportTexts().first;
  // Only the start of the text is compared, since the real duration differs from run to run.
  EXPECT_EQ(passes.rfind("1 frames read (0 late, 0 with too many passes), ", 0), 0u) << passes;
  // A frame whose results have not arrived is dropped, never waited for.
  for (uint32_t i = 0; i < PassTimer::kSlots; ++i) timer_->EndFrame(context_, 0, 0), timer_->Collect(context_);
  // The frames flushed before the wait arrived; the last one was never submitted.
  EXPECT_EQ(timer_->ReportTexts().first.rfind("4 frames read (1 late", 0), 0u) << timer_->ReportTexts().first;
  // Submits and finishes what the loop above recorded before the target and the timer are
  // released.
  context_->Flush();
  context_->WaitForIdle();
}

TEST_F(PassTimerTest, TheFrameTimerReadsEachFrameThirtyTwoFramesLater) {
  FrameTimer frames;
  frames.Initialize(device_);
  ASSERT_TRUE(frames.on());
  RefCntAutoPtr<ITexture> target = vulkan_test::MakeTexture(device_, 256, 256, nullptr, BIND_RENDER_TARGET);
  ASSERT_TRUE(target);
  const float colour[4] = {0, 1, 0, 1};
  // Runs once more than the ring has entries: the extra Begin returns to the first entry and reads
  // it. Waiting for the GPU in each round makes sure that the result has arrived by then.
  for (uint32_t i = 0; i <= FrameTimer::kRing; ++i) {
    frames.Begin(context_);
    context_->ClearRenderTarget(target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), colour,
                                RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    frames.End(context_);
    context_->Flush();
    context_->WaitForIdle();
    if (i + 1 < FrameTimer::kRing) {
      EXPECT_EQ(frames.TakeWindow().frames_read, 0u) << "frame " << i;
    }
  }
  // The 33rd Begin read the first frame.
  FrameTimer::Window w = frames.TakeWindow();
  EXPECT_EQ(w.frames_read, 1u);
  EXPECT_EQ(w.frames_late, 0u);
  EXPECT_GE(w.average_ms, 0.0);
  // With a single frame in the window, its maximum is its average.
  EXPECT_EQ(w.max_ms, w.average_ms);
  // TakeWindow empties the window, which is also why the checks inside the loop do not disturb the
  // final count.
  EXPECT_EQ(frames.TakeWindow().frames_read, 0u) << "taken once";
}

// A device without timestamp queries: the pass timer warns and stays off;
// its calls do nothing.
class PassTimerWithoutTimestampsTest : public vulkan_test::VulkanTest {};

TEST_F(PassTimerWithoutTimestampsTest, StaysOffAndItsCallsDoNothing) {
  ASSERT_TRUE(device_);
  rex::RegisterLogCategory("core");
  // The warning comes from Initialize, so the capture has to be on before it.
  rex::log::BeginCapture();
  PassTimer timer;
  timer.Initialize(device_, true, nullptr);
  EXPECT_FALSE(timer.on());
  EXPECT_TRUE(rex::log::CapturedContains(
      "[native_x_renderer] native_x_renderer_gpu_passes: the device has no timestamp queries"));
  rex::log::EndCapture();
  // Enter and Leave still pair up while the timer is off: the scope comes back inactive, and Leave
  // must accept it.
  const PassTimer::Scope scope = timer.Enter(context_, r::kPassClears);
  EXPECT_FALSE(scope.active);
  timer.Leave(context_, scope);
  // Label 0 is the answer for any key while the timer is off.
  EXPECT_EQ(timer.Label(r::kPassDraws, 1, 1, 0, 0, 0), 0u);
  timer.Collect(context_);
  FrameTimer frames;
  frames.Initialize(device_);
  EXPECT_FALSE(frames.on()) << "no duration queries on this device";
  // Begin and End are called without a check of on(), so both must cope with having no queries.
  frames.Begin(context_);
  frames.End(context_);
  EXPECT_EQ(frames.TakeWindow().frames_read, 0u);
}

}  // namespace
