// The pipeline preparation run in this process as the main program runs it:
// shaders of the fixture assembler in the player's storage, their
// translations and pipelines made on validated lavapipe, the driver's cache
// and the stamp written; and the work list's own rules (duplicates, keys read
// from disk, a job that never ends).
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "Diligent/Vulkan.h"
#include "pipelines_fixture.h"
#include "prepare_fixture.h"
#include "rex/cvar.h"
#include "rex/filesystem.h"
#include "storage/pipeline_storage.h"
#include "tools/prepare_files.h"
#include "tools/prepare_jobs.h"
#include "tools/tool_modes.h"
#include "shaders/shader_cache.h"
#include "pipelines/pipeline_cache.h"
#include "vulkan_test/vulkan_test.h"

namespace native_x_renderer {
namespace {

using namespace test;
using namespace Diligent;
namespace fs = std::filesystem;

class PrepareTest : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    progress_ = dir_ / "progress.txt";
    ASSERT_TRUE(vulkan_test::UseValidatedLavapipe());
    profile_.title_id = 0x4D5307E6;
    fs::create_directories(dir_ / "exe");
    rex::filesystem::SetExecutableFolderForTesting(dir_ / "exe");
    rex::cvar::SetFlagByName("native_x_renderer", "true");
    rex::cvar::SetFlagByName("native_x_renderer_prepare_pipelines", progress_.string());
  }
  void TearDown() override {
    rex::cvar::SetFlagByName("native_x_renderer_prepare_pipelines", "");
    rex::cvar::SetFlagByName("native_x_renderer", "false");
    rex::filesystem::SetExecutableFolderForTesting({});
    ScratchTest::TearDown();
  }
  fs::path Base(const char* extension) const {
    return dir_ / "cache" / "native_x_renderer" / (std::string("4D5307E6") + extension);
  }
  // The player's storage: the four shaders, their translations, `pipelines`.
  void Store(const std::vector<StoredPipeline>& pipelines) {
    fs::create_directories(dir_ / "cache" / "native_x_renderer");
    PipelineStorage storage;
    ASSERT_TRUE(storage.Open(Base(".pipelines"), nullptr, nullptr, nullptr));
    // A translation of a shader the storage does not hold: no job.
    storage.AppendTranslation(0, 0x1234, VertexModification());
    StoreAll(storage, pipelines);
    storage.Flush();
  }
  static std::string Text(const fs::path& path) {
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
  }
  Profile profile_;
  fs::path progress_;
};

TEST_F(PrepareTest, MakesEveryStoredPipelineAndSavesTheDriversCache) {
  std::vector<StoredPipeline> pipelines = StateVariations();
  // Compiled with the depth format the device has; stored as it was.
  PipelineKey d24 = BaseKey();
  d24.depth_format = TEX_FORMAT_D24_UNORM_S8_UINT;
  d24.depth_test = 1;
  d24.depth_function = COMPARISON_FUNC_LESS;
  pipelines.push_back(Pipeline("flat", "plain", d24));
  // Skipped: a pixel shader the storage does not hold, and a damaged key.
  StoredPipeline unknown = Pipeline("flat", "plain", BaseKey());
  unknown.pixel_hash = 0x5678;
  pipelines.push_back(unknown);
  PipelineKey damaged = BaseKey();
  damaged.topology = 200;
  pipelines.push_back(Pipeline("flat", "plain", damaged));
  Store(pipelines);

  // 4 translations (the fifth names no stored shader), 55 pipelines.
  ASSERT_EQ(RunTool(profile_, dir_ / "game", dir_ / "cache"), 0);
  EXPECT_EQ(Text(progress_), "done 59 59\n");
  EXPECT_TRUE(rex::log::CapturedContains("prepare_pipelines: 4 translations and 55 pipelines made in "));
  EXPECT_TRUE(rex::log::CapturedContains(" ms (0 failed) with "));
  EXPECT_TRUE(rex::log::CapturedContains("prepare_pipelines: 1 stored pipelines with damaged keys skipped"));
  EXPECT_FALSE(rex::log::CapturedContains("made again"));
  // The Vulkan cache's header at least (16 bytes and the cache UUID).
  std::error_code ec;
  EXPECT_GE(fs::file_size(Base(".vkcache"), ec), 32u);
  EXPECT_FALSE(fs::exists(fs::path(Base(".vkcache").string() + ".tmp")));
  const std::string stamp = Text(Base(".prepared"));
  EXPECT_EQ(stamp.rfind("native_x_renderer prepared 1\n", 0), 0u) << stamp;
  EXPECT_NE(stamp.find("\ndriver "), std::string::npos) << stamp;
  EXPECT_TRUE(stamp.ends_with("\n"));
  EXPECT_EQ(stamp.find("pipelines.list"), std::string::npos) << "no list, no line";

  // The storage still holds the keys as they were recorded.
  std::vector<StoredShader> shaders;
  std::vector<StoredTranslation> translations;
  std::vector<StoredPipeline> stored;
  ASSERT_TRUE(ReadPipelineStorage(Base(".pipelines"), &shaders, &translations, &stored));
  ASSERT_EQ(stored.size(), pipelines.size());
  EXPECT_EQ(stored[54].key.depth_format, TEX_FORMAT_D24_UNORM_S8_UINT);

  // A second run makes them again into a fresh cache, and says so; this
  // time linked from library parts, which the keys that differ only in
  // dynamic state share.
  const std::string first_stamp = stamp;
  rex::log::EndCapture();
  rex::log::BeginCapture();
  rex::cvar::SetFlagByName("native_x_renderer_pipeline_library", "on");
  const int second = RunTool(profile_, dir_ / "game", dir_ / "cache");
  rex::cvar::SetFlagByName("native_x_renderer_pipeline_library", "auto");
  ASSERT_EQ(second, 0);
  EXPECT_EQ(Text(progress_), "done 59 59\n");
  EXPECT_TRUE(rex::log::CapturedContains("prepare_pipelines: the pipeline cache of "));
  EXPECT_TRUE(rex::log::CapturedContains(" ms (0 failed) with "));
  // Parts of the 55 pipelines' 220: one vertex-input part (one topology),
  // two pre-rasterization parts (two vertex shaders), three fragment parts
  // (two pixel shaders and none) and five output parts (no depth target,
  // D32 with blend off and on, and the D24S8 key's).
  EXPECT_TRUE(rex::log::CapturedContains(
      "linked from parts (D132): 11 parts made, 209 reused, 55 pipelines linked, 0 made whole for want of parts"));
  EXPECT_EQ(Text(Base(".prepared")), first_stamp);
}

TEST_F(PrepareTest, AnEmptyStorageStillSavesAndStamps) {
  Store({});
  ASSERT_EQ(RunTool(profile_, dir_ / "game", dir_ / "cache"), 0);
  // The four stored translations are the only jobs.
  EXPECT_EQ(Text(progress_), "done 4 4\n");
  EXPECT_TRUE(fs::exists(Base(".vkcache")));
  EXPECT_TRUE(fs::exists(Base(".prepared")));
}

TEST_F(PrepareTest, AFailedSaveLeavesTheOldCacheAndNoStamp) {
  Store({Pipeline("flat", "plain", BaseKey())});
  // A folder that is not empty where the cache must go: the save cannot
  // replace it, and the run must not say it prepared anything.
  fs::create_directories(Base(".vkcache"));
  WriteBytes(Base(".vkcache") / "kept", {'o', 'l', 'd'});
  EXPECT_EQ(RunTool(profile_, dir_ / "game", dir_ / "cache"), 1);
  EXPECT_EQ(Text(progress_), "failed 0 0 cannot save the pipeline cache\n");
  EXPECT_EQ(Text(Base(".vkcache") / "kept"), "old");
  EXPECT_FALSE(fs::exists(Base(".prepared")));
}

// A translation that never ends (its worker held) must not hold the run for
// ever: after the stall limit the jobs left are given up as failed.
TEST(PrepareJobs, DuplicatesAreListedOnceAndAStalledRunEnds) {
  ASSERT_TRUE(vulkan_test::UseValidatedLavapipe());
  RefCntAutoPtr<IRenderDevice> device;
  RefCntAutoPtr<IDeviceContext> context;
  ASSERT_TRUE(vulkan_test::CreateDevice({}, device, context));
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  {
    ShaderCache shaders;
    shaders.before_job_for_testing = [&] {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return open; });
    };
    shaders.Initialize(device, 1.0f, 1.0f, true, 1);
    PipelineCache pipelines;
    pipelines.Initialize(device, {}, false);
    rex::graphics::SpirvShader* vs = shaders.GetByMicrocode(0, Words("flat").data(), Words("flat").size());
    ASSERT_NE(vs, nullptr);
    PrepareJobs jobs;
    jobs.AddTranslation(vs, VertexModification());
    jobs.AddTranslation(vs, VertexModification());
    jobs.AddTranslation(nullptr, 0);  // a stored translation whose shader is unknown
    jobs.AddPipeline(vs, VertexModification(), nullptr, 0, BaseKey());
    EXPECT_EQ(jobs.translation_count(), 1u);
    EXPECT_EQ(jobs.pipeline_count(), 1u);

    const PrepareJobs::Outcome out = jobs.Run(shaders, pipelines, std::chrono::milliseconds(50), nullptr);
    EXPECT_EQ(out.done, 2u);
    EXPECT_EQ(out.stalled, 2u);
    EXPECT_EQ(out.failed, 2u);
    {
      std::lock_guard lock(m);
      open = true;
    }
    cv.notify_all();
  }
}

TEST(StoredKeys, DamagedValuesAreRefusedAndTheTargetCountClamped) {
  struct Case {
    const char* name;
    void (*damage)(PipelineKey&);
    bool usable;
  } cases[] = {
      {"as recorded", [](PipelineKey&) {}, true},
      {"topology", [](PipelineKey& k) { k.topology = 200; }, false},
      {"no topology", [](PipelineKey& k) { k.topology = 0; }, false},
      {"cull mode", [](PipelineKey& k) { k.cull_mode = 9; }, false},
      {"colour format", [](PipelineKey& k) { k.color_formats[2] = 0xFFFF; }, false},
      {"depth format", [](PipelineKey& k) { k.depth_format = 0x7FFF; }, false},
      {"three samples", [](PipelineKey& k) { k.sample_count = 3; }, false},
      {"no samples", [](PipelineKey& k) { k.sample_count = 0; }, false},
      {"depth test without a function", [](PipelineKey& k) { k.depth_test = 1, k.depth_function = 0; }, false},
      {"stencil op", [](PipelineKey& k) { k.stencil_test = 1, k.front_stencil[1] = 42; }, false},
      {"blend factor", [](PipelineKey& k) { k.blend[0][0] = 1, k.blend[0][2] = 99; }, false},
      {"blend op", [](PipelineKey& k) { k.blend[1][0] = 1, k.blend[1][1] = 1, k.blend[1][2] = 1,
                                        k.blend[1][4] = 1, k.blend[1][5] = 1, k.blend[1][6] = 1,
                                        k.blend[1][3] = 77; }, false},
      {"write mask", [](PipelineKey& k) { k.blend[3][7] = 0x30; }, false},
      {"blend off with junk", [](PipelineKey& k) { k.blend[2][1] = 200; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipelineKey key = BaseKey();
    c.damage(key);
    EXPECT_EQ(SanitizeStoredKey(key), c.usable);
  }
  PipelineKey many = BaseKey();
  many.color_target_count = 200;
  ASSERT_TRUE(SanitizeStoredKey(many));
  EXPECT_EQ(many.color_target_count, 4);
}

}  // namespace
}  // namespace native_x_renderer
