// The decision whether game pipelines are linked from graphics-pipeline-library parts: the
// settings, the loader probe over scripted GPUs, and the created device.
#include <gtest/gtest.h>

#include "device/device.h"
#include "fixtures/scripted_loader.h"

namespace native_x_renderer {
namespace {

using scripted::FakeGpu;
using scripted::Script;

constexpr FakeGpu kAmd{0x1002, 0x73BF, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU};
constexpr FakeGpu kNvidia{0x10DE, 0x2684, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU};
constexpr FakeGpu kIntegrated{0x8086, 0x4680, VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU};

// The instances column tells how far a case gets: 0 where the settings or the loader refuse before
// an instance exists, 1 where the GPUs are looked at. In the last two rows the chosen adapter
// alone counts, so "auto" answers "no NVIDIA GPU" although the script contains one.
TEST(PipelineLibrary, DecisionTable) {
  // Takes the GPU by value, so the shared constants stay unchanged and a case differs from them in
  // the one property it sets.
  auto with = [](FakeGpu g, auto change) {
    change(g);
    return g;
  };
  struct Case {
    const char* name;
    std::string setting;
    bool dynamic_rendering;
    Script script;
    ChosenAdapter adapter;
    bool expected;
    std::string reason;
    int instances;
  } cases[] = {
      {"off", "off", true, {.gpus = {kNvidia}}, {}, false, "native_x_renderer_pipeline_library off", 0},
      {"dynamic rendering off", "auto", false, {.gpus = {kNvidia}}, {}, false, "dynamic rendering off (D130)", 0},
      {"auto on NVIDIA", "auto", true, {.gpus = {kNvidia}}, {}, true, "", 1},
      {"auto on AMD only", "auto", true, {.gpus = {kAmd}}, {}, false, "no NVIDIA GPU", 1},
      {"on probes AMD", "on", true, {.gpus = {kAmd}}, {}, true, "", 1},
      {"any other text means on", "yes", true, {.gpus = {kAmd}}, {}, true, "", 1},
      {"no loader", "on", true, {.loadable = false, .gpus = {kAmd}}, {}, false, "no Vulkan loader", 0},
      {"old loader", "on", true, {.old_loader = true, .gpus = {kAmd}}, {}, false, "an old Vulkan loader", 0},
      {"no instance", "on", true, {.instance_fails = true, .gpus = {kAmd}}, {}, false, "no Vulkan 1.3 instance", 0},
      {"no GPU", "on", true, {.gpus = {}}, {}, false, "no GPU", 1},
      {"Vulkan 1.2", "on", true, {.gpus = {with(kAmd, [](FakeGpu& g) { g.api = VK_API_VERSION_1_2; })}}, {}, false,
       "Vulkan 1.3 missing", 1},
      {"no libraries", "on", true, {.gpus = {with(kAmd, [](FakeGpu& g) { g.library_extensions = false; })}}, {},
       false, "the driver has no graphics pipeline libraries", 1},
      {"no fast linking", "on", true, {.gpus = {with(kAmd, [](FakeGpu& g) { g.fast_linking = false; })}}, {}, false,
       "the driver's graphics pipeline libraries have no fast linking", 1},
      {"no library feature", "on", true, {.gpus = {with(kAmd, [](FakeGpu& g) { g.library_feature = false; })}}, {},
       false, "the driver's graphics pipeline libraries have no fast linking", 1},
      {"single integrated is probed", "on", true, {.gpus = {kIntegrated}}, {}, true, "", 1},
      {"chosen adapter only", "on", true, {.gpus = {kNvidia, kAmd}}, {true, 0x1002, 0x73BF}, true, "", 1},
      {"chosen adapter with auto", "auto", true, {.gpus = {kNvidia, kAmd}}, {true, 0x1002, 0x73BF}, false,
       "no NVIDIA GPU", 1},
  };
  for (Case& c : cases) {
    // The loader keeps its counters in the case's own script, which is why the loop takes the
    // cases by non-const reference and can read the instance counts afterwards.
    scripted::ScriptedLoader loader(c.script);
    std::string reason;
    const bool requested = RequestPipelineLibrary(c.setting, c.dynamic_rendering, loader, c.adapter, reason);
    EXPECT_EQ(requested, c.expected) << c.name;
    // The reason explains a refusal, so its text is left unchecked when the libraries are
    // requested.
    if (!c.expected) {
      EXPECT_EQ(reason, c.reason) << c.name;
    }
    EXPECT_EQ(c.script.instances_created, c.instances) << c.name;
    EXPECT_EQ(c.script.instances_destroyed, c.script.instances_created) << c.name << ": the probe's instance is destroyed";
  }
}

// Next to a discrete GPU the integrated one is left out, so the single extension query goes to
// index 1. In the table above, an integrated GPU that is alone does get probed.
TEST(PipelineLibrary, TwoGpusSkipTheIntegratedOne) {
  Script script{.gpus = {kIntegrated, kAmd}};
  scripted::ScriptedLoader loader(script);
  std::string reason;
  EXPECT_TRUE(RequestPipelineLibrary("on", true, loader, {}, reason));
  EXPECT_EQ(script.extension_queries, std::vector<int>{1}) << "only the discrete GPU is probed";
}

// The created device can take back a request but cannot add one. Of the four combinations, a
// request on a device without dynamic rendering is the one that writes a reason; in the others the
// text "before" must survive untouched.
TEST(PipelineLibrary, CreatedDeviceMustHaveDynamicRendering) {
  struct Case {
    bool requested, device_dynamic, expected;
    const char* reason;
  } cases[] = {
      {true, true, true, "before"},
      {true, false, false, "the device has no dynamic rendering (D130)"},
      {false, true, false, "before"},
      {false, false, false, "before"},
  };
  for (const Case& c : cases) {
    std::string reason = "before";
    EXPECT_EQ(ConfirmPipelineLibrary(c.requested, c.device_dynamic, reason), c.expected);
    EXPECT_EQ(reason, c.reason);
  }
}

}  // namespace
}  // namespace native_x_renderer
