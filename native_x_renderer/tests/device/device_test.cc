// The renderer's device on lavapipe: creation and its log lines, settings,
// frame pacing, present modes, the swap chain on an SDL2 window, and the
// order in which the device is taken apart.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "device/device.h"
#include "device/machine.h"
#include "record_queue.h"
#include "renderer_settings.h"
#include "rex/cvar.h"
#include "rex/logging.h"
#include "vulkan_test/vulkan_test.h"

namespace native_x_renderer {
namespace {

using namespace Diligent;

// A test starts with a new log capture on validated lavapipe and ends with the four listed
// settings at their registered defaults, so a change to them does not reach the next test. A
// setting outside this list has to be put back by the test that changes it.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vulkan_test::UseValidatedLavapipe());
    rex::RegisterLogCategory("core");
    rex::log::BeginCapture();
  }
  void TearDown() override {
    rex::log::EndCapture();
    for (const char* name : {"native_x_renderer_present_mode", "native_x_renderer_window_present_mode",
                             "native_x_renderer_dynamic_rendering", "native_x_renderer_pipeline_library"}) {
      auto entry = rex::cvar::DescribeFlag(name);
      if (entry) rex::cvar::SetFlagByName(name, entry->default_value);
    }
  }
  static bool Logged(const std::string& line) {
    for (const auto& l : rex::log::CapturedLines())
      if (l == line) return true;
    return false;
  }
  static int CountLogged(const std::string& line) {
    int n = 0;
    for (const auto& l : rex::log::CapturedLines())
      if (l == line) ++n;
    return n;
  }
};

TEST_F(DeviceTest, SettingsAreRegisteredWithTheirDefaults) {
  struct Case {
    const char* name;
    const char* value;
  } cases[] = {
      {"native_x_renderer_present_mode", ""},
      {"native_x_renderer_window_present_mode", "vsync"},
      {"native_x_renderer_dynamic_rendering", "true"},
      {"native_x_renderer_pipeline_library", "auto"},
  };
  for (const Case& c : cases) {
    auto entry = rex::cvar::DescribeFlag(c.name);
    ASSERT_TRUE(entry) << c.name;
    EXPECT_EQ(entry->category, "RizoreZAzazided") << c.name;
    EXPECT_EQ(rex::cvar::GetFlagByName(c.name).value_or("?"), c.value) << c.name;
  }
  rex::cvar::SetFlagByName("native_x_renderer_dynamic_rendering", "yes");
  EXPECT_TRUE(DynamicRenderingSetting());
  rex::cvar::SetFlagByName("native_x_renderer_dynamic_rendering", "True");
  EXPECT_FALSE(DynamicRenderingSetting()) << "texts are case-sensitive";
  rex::cvar::SetFlagByName("native_x_renderer_present_mode", "Mailbox");
  EXPECT_EQ(PresentModeSetting(), "Mailbox") << "stored unchanged";
}

TEST_F(DeviceTest, CreatesOnLavapipeWithoutAWindow) {
  Device d;
  ASSERT_TRUE(Device::Create(d, nullptr, false, 0));
  EXPECT_TRUE(d.device && d.context && d.record_queue && d.frame_fence);
  EXPECT_FALSE(d.swap_chain);
  EXPECT_TRUE(d.dynamic_rendering);
  EXPECT_FALSE(d.pipeline_library) << "auto wants an NVIDIA GPU";
  EXPECT_EQ(d.frame_fence->GetDesc().Name, std::string("RizoreZAzazided frames"));
  const std::string name = d.device->GetAdapterInfo().Description;
  EXPECT_TRUE(Logged("[native_x_renderer] game pipelines linked from parts (graphics pipeline libraries, D132): "
                     "off: no NVIDIA GPU"));
  EXPECT_TRUE(Logged("[native_x_renderer] drawing with dynamic rendering (D130)"));
  EXPECT_TRUE(Logged(fmt::format("[native_x_renderer] viewports up to {}x{} host pixels (D134)", d.max_viewport_width,
                                 d.max_viewport_height)));
  // The Vulkan specification requires a largest viewport of at least 4096, so this holds on any
  // conforming device.
  EXPECT_GE(d.max_viewport_width, 4096u);
  EXPECT_TRUE(Logged("[native_x_renderer] Vulkan device on " + name + ", without a window"));
  EXPECT_TRUE(rex::log::CapturedContains("[native_x_renderer] machine (D181): "));
  EXPECT_TRUE(rex::log::CapturedContains("[native_x_renderer] GPU (D181): " + name + " (10005:"));
  EXPECT_TRUE(rex::log::CapturedContains("render targets of R16G16_SNORM "));
  // The driver line of the preparation stamp: ids, version, 32 hex digits of the cache UUID.
  const std::string driver = d.DriverText();
  // The sum is 52 characters: "10005:" takes 6, the device id with its separator 5, the version
  // with its separator 9, and the 16 bytes of the UUID 32 as hex digits.
  EXPECT_EQ(driver.size(), 6u + 5 + 9 + 32) << driver;
  EXPECT_EQ(driver.substr(0, 5), "10005");
  EXPECT_TRUE(SampleRateShadingSupported(d.device));
  EXPECT_FALSE(SampleRateShadingSupported(nullptr));
}

// The library setting depends on the other one: in the third row "on" is overruled because dynamic
// rendering is off, and the logged reason names that cause.
TEST_F(DeviceTest, PipelineLibraryOnAndRenderPassesOnLavapipe) {
  struct Case {
    const char* library;
    const char* dynamic;
    bool expect_library, expect_dynamic;
    const char* d132;
    const char* d130;
  } cases[] = {
      {"on", "true", true, true, "on", "dynamic rendering"},
      {"off", "true", false, true, "off: native_x_renderer_pipeline_library off", "dynamic rendering"},
      {"on", "false", false, false, "off: dynamic rendering off (D130)",
       "render passes (native_x_renderer_dynamic_rendering off)"},
  };
  for (const Case& c : cases) {
    // Starting the capture again drops the lines of the previous case; otherwise a line logged
    // earlier could satisfy the checks of this one.
    rex::log::BeginCapture();
    rex::cvar::SetFlagByName("native_x_renderer_pipeline_library", c.library);
    rex::cvar::SetFlagByName("native_x_renderer_dynamic_rendering", c.dynamic);
    Device d;
    ASSERT_TRUE(Device::Create(d, nullptr, false, 6)) << c.library;
    EXPECT_EQ(d.pipeline_library, c.expect_library) << c.library << c.dynamic;
    EXPECT_EQ(d.dynamic_rendering, c.expect_dynamic) << c.library << c.dynamic;
    EXPECT_TRUE(Logged(std::string("[native_x_renderer] game pipelines linked from parts (graphics pipeline "
                                   "libraries, D132): ") + c.d132))
        << c.library << c.dynamic;
    EXPECT_TRUE(Logged(std::string("[native_x_renderer] drawing with ") + c.d130 + " (D130)")) << c.library;
  }
}

// Ids that parse give an adapter line whether or not the device is found. "10005:0g", which ends
// in a character that is no hex digit, and a vendor id of zero give no line at all. Device
// creation succeeds in each of the four cases.
TEST_F(DeviceTest, GpuAdapterNamesTheDeviceOrIsIgnored) {
  if (!rex::cvar::HasFlag("gpu_adapter")) {
    // Registers the flag if the program does not have it yet. The registrar and the value are
    // static because the parse and format functions go on using the value after this block has
    // ended.
    static rex::cvar::FlagRegistrar reg([] {
      rex::cvar::FlagEntry e;
      e.name = "gpu_adapter";
      e.type = rex::cvar::kString;
      e.category = "GPU";
      static std::string value;
      e.parse = [](std::string_view t) {
        value = std::string(t);
        return true;
      };
      e.format = [] { return value; };
      return e;
    }());
  }
  struct Case {
    const char* text;
    const char* line;  // null: no adapter line at all
  } cases[] = {
      {"10005:0", "[native_x_renderer] gpu_adapter 10005:0000: "},
      {"10de:2684", "[native_x_renderer] gpu_adapter 10DE:2684 not found among the Vulkan devices: the default one"},
      {"10005:0g", nullptr},
      {"0:2684", nullptr},
  };
  for (const Case& c : cases) {
    rex::log::BeginCapture();
    rex::cvar::SetFlagByName("gpu_adapter", c.text);
    Device d;
    ASSERT_TRUE(Device::Create(d, nullptr, false, 0)) << c.text;
    if (c.line)
      EXPECT_TRUE(rex::log::CapturedContains(c.line)) << c.text;
    else
      EXPECT_FALSE(rex::log::CapturedContains("gpu_adapter")) << c.text;
  }
  // The fixture's list of settings does not contain this one, so it is cleared here.
  rex::cvar::SetFlagByName("gpu_adapter", "");
}

// A fence that records what it is asked to wait for.
class RecordingFence final : public ObjectBase<IFence> {
 public:
  void QueryInterface(const INTERFACE_ID&, IObject** pp) override { *pp = nullptr; }
  const FenceDesc& GetDesc() const override { return desc_; }
  Int32 GetUniqueID() const override { return 1; }
  Uint64 GetCompletedValue() override { return 0; }
  void Signal(Uint64) override {}
  // Records the value and returns at once; a real wait would hang, since nothing signals this
  // fence.
  void Wait(Uint64 value) override { waits.push_back(value); }
  std::vector<Uint64> waits;

 private:
  FenceDesc desc_;
};

// With a true first argument, frame n waits for frame n - 2. Frame 3 waits for 1, frame 4 passes
// false and adds no wait, and the skipped frame 5 waits for 3. The device is not created here: a
// fence alone is enough for the pacing.
TEST_F(DeviceTest, PacingWaitsForTheFrameTwoBefore) {
  Device d;
  auto* fence = new RecordingFence;
  d.frame_fence = fence;
  EXPECT_EQ(d.Present(true, false), 0.0);
  EXPECT_EQ(d.Present(true, false), 0.0);
  EXPECT_TRUE(fence->waits.empty()) << "the first two frames never wait";
  d.Present(true, false);
  EXPECT_EQ(fence->waits, std::vector<Uint64>{1}) << "the third waits for frame 1";
  d.Present(false, true);
  EXPECT_EQ(fence->waits.size(), 1u) << "a present without waiting";
  d.SkipPresent();
  EXPECT_EQ(d.frames_presented.load(), 5u);
  EXPECT_EQ(fence->waits.back(), 3u) << "a skipped frame still counts";
  // The renderer thread's wait follows the present commands it issued.
  fence->waits.clear();
  // The value waited for is present_commands - 2: at 2 there is no wait, at 7 it is 5.
  // frames_presented is 5 at this point and would give 3, so the check tells the two counters
  // apart.
  d.present_commands = 2;
  EXPECT_EQ(d.WaitForGpu(), 0.0);
  d.present_commands = 7;
  d.WaitForGpu();
  EXPECT_EQ(fence->waits, std::vector<Uint64>{5});
}

TEST_F(DeviceTest, FramesSignalTheFenceOnTheGpu) {
  Device d;
  ASSERT_TRUE(Device::Create(d, nullptr, false, 0));
  for (int i = 0; i < 4; ++i) d.Present(true, false);
  d.SkipPresent();
  // The GPU signals the frames, so the completed value is certain only once it is idle. Four
  // presents and one skipped frame make 5.
  d.context->WaitForIdle();
  EXPECT_EQ(d.frame_fence->GetCompletedValue(), 5u);
  FenceCounters c = d.FenceStatistics();
  EXPECT_EQ(c.frames_presented, 5u);
  EXPECT_EQ(c.frames_completed, 5u);
  EXPECT_GT(c.queue_next_value, c.queue_completed_value);
  PipelineLibraryCounters p = d.PipelineLibraryStatistics();
  EXPECT_EQ(p.parts_made + p.linked + p.replaced, 0u);
}

// A swap chain that records the present-mode lists it is given.
class RecordingSwapChain final : public ObjectBase<ISwapChainVk> {
 public:
  void QueryInterface(const INTERFACE_ID& iid, IObject** pp) override {
    *pp = nullptr;
    if (iid == IID_SwapChainVk) {
      *pp = this;
      // The caller receives a counted reference, as is the rule for QueryInterface, and gives it
      // up later. Without this AddRef the count would drop too far and the fake could be destroyed
      // while still in use.
      AddRef();
    }
  }
  void Present(Uint32) override { ++presents; }
  const SwapChainDesc& GetDesc() const override { return desc; }
  void Resize(Uint32 w, Uint32 h, SURFACE_TRANSFORM) override {
    desc.Width = w;
    desc.Height = h;
    ++resizes;
  }
  ITextureView* GetCurrentBackBufferRTV() override { return nullptr; }
  ITextureView* GetDepthBufferDSV() override { return nullptr; }
  void SetMaximumFrameLatency(Uint32) override {}
  VkSwapchainKHR GetVkSwapChain() override { return VK_NULL_HANDLE; }
  void SetPreferredPresentModes(const VkPresentModeKHR* modes, Uint32 count) override {
    lists.emplace_back(modes, modes + count);
  }
  // Hands the time over once and leaves zero behind, so the next present does not count it again.
  Uint64 TakeBlockedTime() override { return std::exchange(blocked_ns, 0); }
  SwapChainDesc desc;
  std::vector<std::vector<VkPresentModeKHR>> lists;
  int presents = 0, resizes = 0;
  Uint64 blocked_ns = 0;  // what the next present reports blocked
};

// What the swap chain spent blocked (in its present, or for its next image)
// is time waited, with or without the wait for the frame two before.
TEST_F(DeviceTest, PresentCountsTheSwapChainsBlockingAsWaited) {
  Device d;
  auto* sc = new RecordingSwapChain;
  d.swap_chain = sc;
  // Nanoseconds go in and milliseconds come out: 7,500,000 ns are 7.5 ms. The test gives the
  // device no frame fence, so the swap chain's share is the entire result.
  sc->blocked_ns = 7'500'000;
  EXPECT_DOUBLE_EQ(d.Present(false, true), 7.5);
  EXPECT_DOUBLE_EQ(d.Present(false, true), 0.0) << "taken once";
  sc->blocked_ns = 2'000'000;
  EXPECT_DOUBLE_EQ(d.Present(true, true), 2.0) << "the first frames wait for no earlier frame";
}

// An empty list stands for the default order of modes. The unknown text "Mailbox" ends with the
// same empty list as the empty setting, because mode names are compared with their case.
TEST_F(DeviceTest, PresentModeIsAppliedOncePerChange) {
  Device d;
  auto* sc = new RecordingSwapChain;
  d.swap_chain = sc;
  using L = std::vector<VkPresentModeKHR>;
  struct Case {
    const char* setting;
    L list;
    const char* logged;
  } cases[] = {
      {"", L{}, "default (MAILBOX, else IMMEDIATE)"},
      {"vsync", L{VK_PRESENT_MODE_FIFO_KHR}, "vsync (FIFO)"},
      {"mailbox", L{VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR}, "mailbox (MAILBOX, else FIFO)"},
      {"immediate", L{VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR},
       "immediate (IMMEDIATE, else MAILBOX)"},
      {"Mailbox", L{}, "default (MAILBOX, else IMMEDIATE)"},
  };
  for (const Case& c : cases) {
    rex::log::BeginCapture();
    rex::cvar::SetFlagByName("native_x_renderer_present_mode", c.setting);
    sc->lists.clear();
    for (int i = 0; i < 3; ++i) d.Present(false, true);
    ASSERT_EQ(sc->lists.size(), 1u) << "once per change: " << c.setting;
    EXPECT_EQ(sc->lists[0], c.list) << c.setting;
    EXPECT_EQ(CountLogged(std::string("[native_x_renderer] present mode: ") + c.logged), 1) << c.setting;
    // The text is kept as it was set, even when it is no known mode, so "Mailbox" is dealt with
    // once and not again on the next present.
    EXPECT_EQ(d.applied_present_mode, c.setting);
  }
  EXPECT_TRUE(Logged("[native_x_renderer] native_x_renderer_present_mode \"Mailbox\" is not one: the default"));
  // Frame generation forces V-Sync whatever the settings say.
  sc->lists.clear();
  d.vsync_forced = true;
  // Clearing this flag makes the next present choose its mode again. The setting then says
  // "immediate", yet the list holds FIFO alone, which shows that vsync_forced wins.
  d.present_mode_applied = false;
  rex::cvar::SetFlagByName("native_x_renderer_present_mode", "immediate");
  d.Present(false, true);
  ASSERT_EQ(sc->lists.size(), 1u);
  EXPECT_EQ(sc->lists[0], L{VK_PRESENT_MODE_FIFO_KHR});
  // Five cases of three presents and the one forced present make 16.
  EXPECT_EQ(sc->presents, 16);
}

// The device must finish its recorded work before it releases the objects that work uses. The
// recorded present reaches into the device through a raw pointer, so if the frame fence were
// released first, the lambda would find it null.
TEST_F(DeviceTest, DestructionRunsRecordedWorkBeforeReleasingThePresentObjects) {
  auto* d = new Device;
  ASSERT_TRUE(Device::Create(*d, nullptr, false, 0));
  // The delay is there so that the recorded work is still waiting when the delete below begins.
  // Work that had already run would say nothing about the order of destruction.
  d->record_queue->SetDelay(1000);
  ASSERT_TRUE(d->record_queue->recording());
  // These are static so that the lambda can set them without a capture and they can be read after
  // the device is gone.
  static bool fence_alive = false;
  static uint64_t presented = 0;
  // The initializer of a static runs once per process, so a repeated run of the test needs this
  // reset.
  fence_alive = false;
  Device* device = d;
  d->record_queue->Record([device](IDeviceContext*) {
    fence_alive = device->frame_fence != nullptr;
    device->Present(false, false);
    presented = device->frames_presented.load();
  });
  delete d;
  EXPECT_TRUE(fence_alive) << "the recorded present ran while the frame fence still existed";
  EXPECT_EQ(presented, 1u);
}

// Adds a real window, which needs a display to open on. TearDown also runs after a failed SetUp,
// hence its null check. The window goes before SDL, and a device that is local to the test body is
// gone before both.
class WindowDeviceTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError() << " (run under xvfb-run)";
    window_ = SDL_CreateWindow("device test", 0, 0, 96, 64, SDL_WINDOW_SHOWN);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
    DeviceTest::TearDown();
  }
  SDL_Window* window_ = nullptr;
};

TEST_F(WindowDeviceTest, PresentsOnTheWindowAndFollowsItsSize) {
  Device d;
  ASSERT_TRUE(Device::Create(d, window_, false, 0));
  ASSERT_TRUE(d.swap_chain);
  EXPECT_TRUE(Logged("[native_x_renderer] Vulkan device on " + std::string(d.device->GetAdapterInfo().Description) +
                     "; swap chain 96x64"));
  EXPECT_TRUE(d.WindowSizeMatches());
  EXPECT_TRUE(d.ResizeToWindow()) << "already the window's size";
  for (int i = 0; i < 5; ++i) {
    // The current back buffer can change with a present, so its view is fetched anew for each
    // frame.
    ITextureView* rtv = d.swap_chain->GetCurrentBackBufferRTV();
    ASSERT_NE(rtv, nullptr);
    const float c[4] = {0.2f * i, 0, 0, 1};
    d.context->ClearRenderTarget(rtv, c, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    d.Present(true, true);
  }
  SDL_SetWindowSize(window_, 120, 50);
  // Pumping the events lets SDL take in the new size. The swap chain still has 96x64 at this
  // point, so the sizes differ until ResizeToWindow has run.
  SDL_PumpEvents();
  EXPECT_FALSE(d.WindowSizeMatches());
  EXPECT_TRUE(d.ResizeToWindow());
  EXPECT_EQ(d.swap_chain->GetDesc().Width, 120u);
  EXPECT_EQ(d.swap_chain->GetDesc().Height, 50u);
  EXPECT_TRUE(d.WindowSizeMatches());
  d.Present(true, true);
  d.context->WaitForIdle();
  // Five presents in the loop and one after the resize make 6: the fence goes on counting across
  // the change of size.
  EXPECT_EQ(d.frame_fence->GetCompletedValue(), 6u);
}

// V-Sync has two outcomes: the window mode while the window does not cover its display, and FIFO
// once it does. The window mode here is mailbox, so the first list is MAILBOX with FIFO behind it;
// after the window has grown to the display's bounds, the second list is FIFO alone.
TEST_F(WindowDeviceTest, VsyncInAWindowUsesTheWindowModeUntilItCoversTheDisplay) {
  Device d;
  auto* sc = new RecordingSwapChain;
  d.swap_chain = sc;
  d.window = window_;
  rex::cvar::SetFlagByName("native_x_renderer_present_mode", "vsync");
  rex::cvar::SetFlagByName("native_x_renderer_window_present_mode", "mailbox");
  ASSERT_FALSE(d.CoversMonitor()) << "a 96x64 window on the Xvfb screen";
  for (int i = 0; i < 5; ++i) d.Present(false, true);
  ASSERT_EQ(sc->lists.size(), 1u);
  EXPECT_EQ(sc->lists[0], (std::vector<VkPresentModeKHR>{VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR}));
  EXPECT_EQ(CountLogged("[native_x_renderer] V-Sync in a window that does not cover its display (D182): presented "
                        "with mailbox (native_x_renderer_window_present_mode); the display queue drain (D172) does "
                        "not act there"),
            1);
  SDL_Rect bounds;
  ASSERT_EQ(SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window_), &bounds), 0);
  SDL_SetWindowPosition(window_, bounds.x, bounds.y);
  SDL_SetWindowSize(window_, bounds.w, bounds.h);
  SDL_PumpEvents();
  ASSERT_TRUE(d.CoversMonitor());
  for (int i = 0; i < 30; ++i) d.Present(false, true);
  ASSERT_EQ(sc->lists.size(), 2u) << "measured again within 30 presents";
  EXPECT_EQ(sc->lists[1], std::vector<VkPresentModeKHR>{VK_PRESENT_MODE_FIFO_KHR});
  EXPECT_TRUE(Logged("[native_x_renderer] present mode: vsync (FIFO)"));
}

TEST(Machine, DescriptionOfThisMachine) {
  const std::string text = DescribeMachine();
  EXPECT_NE(text.find(" cores"), std::string::npos) << text;
  EXPECT_NE(text.find("unknown how many parked now"), std::string::npos) << text;
  EXPECT_NE(text.find(" GB of memory"), std::string::npos) << text;
  uint64_t mask = 0;
  EXPECT_GT(ProcessAffinity(mask), 0);
  EXPECT_NE(mask, 0u);
  const uint64_t t0 = ThreadCycleTime();
  // Volatile keeps the compiler from removing the loop, whose work has to show up as cycles used
  // by this thread.
  volatile double x = 0;
  for (int i = 0; i < 200000; ++i) x = x + i * 0.5;
  EXPECT_GT(ThreadCycleTime(), t0);
  EXPECT_GT(ProcessCycleTime(), 0u);
}

TEST(Machine, FormatsNamesClassesAndCounts) {
  using machine::AppendCoreRecord;
  // 16 cores of class 0 with one logical processor each, 8 of class 1 with two.
  std::vector<uint8_t> hybrid;
  // Core i takes logical processors 2i and 2i + 1, so these eight cores fill bits 0 to 15; the
  // sixteen single ones follow in bits 16 to 31. Together that is 24 cores and 32 logical
  // processors. Class 1 is added first, yet the text must list class 0 first.
  for (int i = 0; i < 8; ++i) AppendCoreRecord(hybrid, 1, {uint64_t(3) << (2 * i)});
  for (int i = 0; i < 16; ++i) AppendCoreRecord(hybrid, 0, {uint64_t(1) << (16 + i)});
  std::vector<uint8_t> uniform;
  for (int i = 0; i < 4; ++i) AppendCoreRecord(uniform, 0, {uint64_t(1) << i});
  struct Case {
    const char* name;
    std::vector<uint8_t> records;
    uint64_t mask;
    int parked;
    const char* expected;
  } cases[] = {
      {"   Example CPU 9000  ", hybrid, 0xFF, -1,
       "Example CPU 9000, 24 cores (16 of efficiency class 0 with 16 logical processors, 8 of efficiency class 1 "
       "with 16 logical processors) and 32 logical processors; the process on 8 of them (mask 0xff, unknown how "
       "many parked now); 16.0 GB of memory"},
      {"", uniform, 0xF, 2,
       "an unknown processor, 4 cores and 4 logical processors; the process on 4 of them (mask 0xf, 2 parked now); "
       "16.0 GB of memory"},
  };
  for (const Case& c : cases) {
    // The first case trims the spaces around the name, counts the eight bits of 0xFF and prints a
    // parked count of -1 as unknown. The second has a single efficiency class, so the breakdown by
    // class is left out, and its empty name becomes "an unknown processor".
    machine::Facts f;
    f.processor_name = c.name;
    f.cores = machine::CountCores(c.records.data(), c.records.size());
    f.process_mask = c.mask;
    f.parked = c.parked;
    f.total_memory = 16ull << 30;
    EXPECT_EQ(machine::FormatDescription(f), c.expected);
  }
}

TEST(Machine, RecordsAreWalkedOnlyWhileAWholeOneRemains) {
  std::vector<uint8_t> buffer;
  machine::AppendCoreRecord(buffer, 0, {0x3});
  // A record with two masks is one core whose logical processors are added up: two bits in 0xC and
  // one in 0x1. With the two bits of the first record that makes 2 cores and 5 logical processors.
  machine::AppendCoreRecord(buffer, 0, {0xC, 0x1});
  const size_t whole = buffer.size();
  struct Case {
    const char* name;
    size_t size;
    uint32_t cores, logical;
  } cases[] = {
      {"both records", whole, 2, 5},
      {"second cut in its masks", whole - 4, 1, 2},
      {"second cut in its header", 16 + 4, 1, 2},
      {"first cut", 10, 0, 0},
      {"nothing", 0, 0, 0},
  };
  for (const Case& c : cases) {
    // The bytes stay the same and just the size shrinks. At 16 + 4 the first record is whole and
    // four bytes of the second remain, too few for its header, so one core with two logical
    // processors is counted.
    auto counts = machine::CountCores(buffer.data(), c.size);
    EXPECT_EQ(counts.cores, c.cores) << c.name;
    EXPECT_EQ(counts.logical, c.logical) << c.name;
  }
  // A record claiming more masks than its size holds ends the walk.
  std::vector<uint8_t> lying = buffer;
  uint16_t groups = 9;
  // The 16-bit number of masks sits at byte 6 of the first record. Nine masks do not fit into that
  // record's size, so the walk stops there and the intact second record is not counted either.
  std::memcpy(lying.data() + 6, &groups, 2);
  EXPECT_EQ(machine::CountCores(lying.data(), lying.size()).cores, 0u);
}

}  // namespace
}  // namespace native_x_renderer
