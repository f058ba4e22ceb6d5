// The ".vkcache" file on lavapipe: the driver's data saved whole, read back
// for the same device, a damaged or foreign file refused without touching
// the cache; and when the draw path saves it.
#include "draw/pipeline_cache_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "Diligent/PipelineState.h"
#include "Diligent/Vulkan.h"
#include "fsv/file_write.h"
#include "fsv_test/temp_folder.h"
#include "glsl/compile_glsl.h"
#include "rex/logging.h"
#include "vulkan_test/vulkan_test.h"

namespace native_x_renderer {
namespace {

using namespace Diligent;

class PipelineCacheFileTest : public vulkan_test::VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    rex::RegisterLogCategory("core");
    ASSERT_TRUE(device_);
    ASSERT_TRUE(DevicePipelineCacheIdentity(device_, identity_));
  }
  RefCntAutoPtr<IPipelineStateCache> MakeCache(const std::vector<uint8_t>& data) {
    PipelineStateCacheCreateInfo info;
    info.Desc.Name = "test pipeline cache";
    info.pCacheData = data.empty() ? nullptr : data.data();
    info.CacheDataSize = uint32_t(data.size());
    RefCntAutoPtr<IPipelineStateCache> cache;
    device_->CreatePipelineStateCache(info, &cache);
    return cache;
  }
  // A compute pipeline compiled through the cache, so that it holds something.
  void CompileThrough(IPipelineStateCache* cache) {
    const auto words = CompileGlsl(kGlslCompute,
                                   "#version 450\nlayout(local_size_x = 1) in;\n"
                                   "layout(set = 0, binding = 0) buffer B { uint v[]; };\n"
                                   "void main() { v[0] = 7u; }\n",
                                   "cache test");
    ASSERT_FALSE(words.empty());
    ShaderCreateInfo ci;
    ci.ByteCode = words.data();
    ci.ByteCodeSize = words.size() * 4;
    ci.Desc.ShaderType = SHADER_TYPE_COMPUTE;
    RefCntAutoPtr<IShader> shader;
    device_->CreateShader(ci, &shader);
    ASSERT_TRUE(shader);
    ComputePipelineStateCreateInfo pci;
    pci.PSODesc.Name = "cache test pipeline";
    pci.pCS = shader;
    pci.pPSOCache = cache;
    RefCntAutoPtr<IPipelineState> pipeline;
    device_->CreateComputePipelineState(pci, &pipeline);
    ASSERT_TRUE(pipeline);
  }
  PipelineCacheIdentity identity_;
};

TEST_F(PipelineCacheFileTest, SavedWholeAndReadBackForTheSameDevice) {
  fsvtest::TempFolder folder("vkcache");
  const auto path = folder / "4D5307E6.vkcache";
  auto cache = MakeCache({});
  ASSERT_TRUE(cache);
  CompileThrough(cache);
  uint64_t bytes = 0;
  std::string error;
  ASSERT_TRUE(SavePipelineCacheData(cache, path, &bytes, &error)) << error;
  std::vector<uint8_t> file;
  ASSERT_TRUE(fsv::ReadFileWhole(path, file));
  EXPECT_EQ(file.size(), bytes);
  EXPECT_GE(bytes, 32u);  // at least the header (lavapipe keeps no more)
  std::vector<uint8_t> read = ReadPipelineCacheFile(path, identity_);
  EXPECT_EQ(read, file);
  // The driver takes the data back.
  EXPECT_TRUE(MakeCache(read));
  // A missing file is no error: nothing to read.
  EXPECT_TRUE(ReadPipelineCacheFile(folder / "missing.vkcache", identity_).empty());
}

TEST_F(PipelineCacheFileTest, ADamagedOrForeignFileIsRefusedWhole) {
  fsvtest::TempFolder folder("vkcache");
  auto cache = MakeCache({});
  ASSERT_TRUE(cache);
  CompileThrough(cache);
  const auto good_path = folder / "good.vkcache";
  ASSERT_TRUE(SavePipelineCacheData(cache, good_path, nullptr, nullptr));
  std::vector<uint8_t> good;
  ASSERT_TRUE(fsv::ReadFileWhole(good_path, good));
  struct Case {
    const char* name;
    void (*damage)(std::vector<uint8_t>&);
    const char* reason;
  };
  const Case cases[] = {
      {"cut inside the header", [](std::vector<uint8_t>& d) { d.resize(20); }, "shorter than its header"},
      {"header length past the end", [](std::vector<uint8_t>& d) { d[0] = 0xFF, d[1] = 0xFF; },
       "a header length that does not fit"},
      {"header version", [](std::vector<uint8_t>& d) { d[4] = 7; }, "an unknown header version"},
      {"vendor", [](std::vector<uint8_t>& d) { d[8] ^= 1; }, "made on another GPU"},
      {"device", [](std::vector<uint8_t>& d) { d[12] ^= 1; }, "made on another GPU"},
      {"driver", [](std::vector<uint8_t>& d) { d[16 + 5] ^= 0x40; }, "made by another driver version"},
      {"text", [](std::vector<uint8_t>& d) { d.assign({'n', 'o', 't', ' ', 'a', ' ', 'c', 'a', 'c', 'h', 'e'}); },
       "shorter than its header"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> data = good;
    c.damage(data);
    std::string reason;
    EXPECT_FALSE(PipelineCacheDataMatches(data, identity_, &reason)) << c.name;
    EXPECT_EQ(reason, c.reason) << c.name;
    const auto path = folder / "damaged.vkcache";
    ASSERT_TRUE(fsv::WriteFileWhole(path, std::span<const uint8_t>(data)));
    rex::log::BeginCapture();
    EXPECT_TRUE(ReadPipelineCacheFile(path, identity_).empty()) << c.name;
    EXPECT_TRUE(rex::log::CapturedContains("discarded: " + std::string(c.reason))) << c.name;
    rex::log::EndCapture();
    // The file stays as it was; nothing is half-used.
    std::vector<uint8_t> after;
    ASSERT_TRUE(fsv::ReadFileWhole(path, after));
    EXPECT_EQ(after, data) << c.name;
  }
  EXPECT_TRUE(PipelineCacheDataMatches(good, identity_, nullptr));
}

// A named pipe or a link to /dev/zero in the cache's place: the renderer
// starts empty at once instead of waiting or reading without end.
TEST_F(PipelineCacheFileTest, SpecialFilesStartEmpty) {
  fsvtest::TempFolder folder("vkcache");
  ASSERT_EQ(::mkfifo((folder / "pipe.vkcache").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", folder / "zero.vkcache");
  struct Case {
    const char* name;
    const char* reason;
  } cases[] = {{"pipe.vkcache", "is not a regular file (a named pipe)"},
               {"zero.vkcache", "is not a regular file (a device)"}};
  for (const Case& c : cases) {
    rex::log::BeginCapture();
    EXPECT_TRUE(ReadPipelineCacheFile(folder / c.name, identity_).empty()) << c.name;
    EXPECT_TRUE(rex::log::CapturedContains("could not be read (" + std::string(c.reason) + "); starting empty"))
        << c.name;
    rex::log::EndCapture();
  }
}

TEST_F(PipelineCacheFileTest, AFailedSaveSaysWhy) {
  fsvtest::TempFolder folder("vkcache");
  auto cache = MakeCache({});
  ASSERT_TRUE(cache);
  std::string error;
  EXPECT_FALSE(SavePipelineCacheData(cache, folder / "no such folder" / "x.vkcache", nullptr, &error));
  EXPECT_FALSE(error.empty());
}

TEST_F(PipelineCacheFileTest, SavingWhilePipelinesAreCreatedThroughTheCache) {
  fsvtest::TempFolder folder("vkcache");
  auto cache = MakeCache({});
  ASSERT_TRUE(cache);
  std::atomic<bool> done{false};
  std::thread saver([&] {
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(SavePipelineCacheData(cache, folder / "c.vkcache", nullptr, nullptr));
    done = true;
  });
  for (int i = 0; i < 4; ++i) CompileThrough(cache);
  saver.join();
  EXPECT_TRUE(done);
  EXPECT_FALSE(ReadPipelineCacheFile(folder / "c.vkcache", identity_).empty());
}

// The save decision of the frame end, frame by frame.
TEST(SaveScheduleTest, SavesAfterQuietFramesAtMostEveryInterval) {
  struct Step {
    const char* name;
    uint32_t frames;       // frame ends to run
    bool create_first;     // a pipeline created before them
    bool stored_pending;   // stored pipelines still being made
    bool fail_first;       // the last save failed (seen at the first of them)
    int32_t expect_save;   // the frame (1-based within the step) that decides to save, 0 none
  };
  const Step steps[] = {
      {"no pipelines, nothing to save", 1000, false, false, false, 0},
      {"the first save comes 600 frames after the first pipeline", 700, true, false, false, 600},
      {"a second save needs 18000 frames since the first", 17850, true, false, false, 0},
      {"... and 600 quiet frames after the last new pipeline", 700, true, false, false, 600},
      {"stored pipelines hold the save back", 19000, true, true, false, 0},
      {"once they are made it comes", 1, false, false, false, 1},
      {"a failed save is retried after 1200 quiet frames", 1300, false, false, true, 1200},
      {"a second failure in a row waits 2400", 2500, false, false, true, 2400},
  };
  SaveSchedule schedule;
  for (const Step& s : steps) {
    if (s.create_first) schedule.PipelineCreated(true);
    int32_t saved_at = 0;
    for (uint32_t f = 1; f <= s.frames; ++f) {
      bool failed = s.fail_first && f == 1;
      if (schedule.EndFrame(failed, false, s.stored_pending)) {
        if (!saved_at) saved_at = int32_t(f);
        schedule.Started(true);
      }
    }
    EXPECT_EQ(saved_at, s.expect_save) << s.name;
  }
  // A success ends the back-off.
  schedule.EndFrame(false, true, false);
  EXPECT_EQ(schedule.failures(), 0u);
  EXPECT_EQ(schedule.quiet_frames_wanted(), 600u);
}

TEST(SaveScheduleTest, ASaveThatCouldNotStartKeepsItsPipelinesCounted) {
  SaveSchedule schedule;
  schedule.PipelineCreated(true);
  schedule.PipelineCreated(false);  // a specialized variant: counts, quiet frames go on
  uint32_t f = 0;
  while (!schedule.EndFrame(false, false, false)) ++f;
  EXPECT_EQ(f, 599u);
  schedule.Started(false);  // a saver thread still ran
  EXPECT_EQ(schedule.pipelines_since_save(), 2u);
  EXPECT_EQ(schedule.frames_since_save(), 0u);
  // The next decision waits another interval.
  for (uint32_t i = 0; i < SaveSchedule::kSaveInterval - 1; ++i) EXPECT_FALSE(schedule.EndFrame(false, false, false));
  EXPECT_TRUE(schedule.EndFrame(false, false, false));
}

}  // namespace
}  // namespace native_x_renderer
