// The shader cache on lavapipe with shaders of the fixture assembler: one
// job and one stored record per new shader or translation, failed analyses
// kept, replayed records not stored again, the worker count, the translator's
// features, specialization's dependence on the shared signature, motion and
// specialized variants, destruction with jobs queued, and a translated shader
// that reads guest memory getting a pipeline on the shared signature.
#include "shaders/shader_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "fixture_programs.h"
#include "fsv/xxh3.h"
#include "fsv_test/gate.h"
#include "fsv_test/test_work.h"
#include "fsv_test/threads.h"
#include "pipelines/pipeline_cache.h"
#include "rex/cvar.h"
#include "rex/logging.h"
#include "storage/pipeline_storage.h"
#include "ucode_test/ucode_fixture.h"
#include "vulkan_test/vulkan_test.h"

namespace native_x_renderer {
namespace {

using namespace Diligent;
namespace fs = std::filesystem;

using test::Programs;
using fsvtest::Gate;

// Each test builds its own ShaderCache on device_ and, where records matter, a PipelineStorage
// under dir_. The helpers turn the cache's asynchronous calls into something a test can wait for:
// a request returns nullptr with pending set while a job is outstanding, and is asked again until
// pending clears.
class ShaderCacheTest : public vulkan_test::VulkanTest {
 protected:
  void SetUp() override {
    rex::RegisterLogCategory("core");
    // Capture starts before a test creates its cache, so lines written during Initialize can be
    // searched later; TearDown ends it.
    rex::log::BeginCapture();
    ASSERT_TRUE(vulkan_test::UseValidatedLavapipe());
    VulkanTest::SetUp();
    ASSERT_TRUE(device_);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // One directory per test name, emptied first, so the record counts read back belong to this
    // run and not to an earlier one.
    dir_ = fsvtest::TestWork("shader_cache") / info->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Flags outlive a test. SpecializationNeedsTheSharedSignature finishes with the signature flag
    // at false, and restoring here also works when an ASSERT leaves the test body early.
    rex::cvar::SetFlagByName("native_x_renderer_resource_signature", "true");
    rex::cvar::SetFlagByName("native_x_renderer_specialize", "true");
    VulkanTest::TearDown();
    rex::log::EndCapture();
  }
  static const std::vector<uint32_t>& Words(const char* name) { return Programs().at(name).dwords; }
  static uint32_t Count(const char* name) { return static_cast<uint32_t>(Words(name).size()); }
  // Maps the fixture's type to the stage index that Get and Find take: 1 for pixel, 0 for anything
  // else. No hash is passed; the cache works it out from the dwords.
  rex::graphics::SpirvShader* Get(ShaderCache& cache, const char* name, bool* failed = nullptr) {
    const ucode_test::Program& p = Programs().at(name);
    return cache.GetByMicrocode(p.type == rex::graphics::ShaderType::kPixel ? 1 : 0, p.dwords.data(),
                                static_cast<uint32_t>(p.dwords.size()), failed);
  }
  // Asks until the translation is no longer pending (bounded, so a lost job
  // fails the test instead of hanging it).
  static IShader* Finished(ShaderCache& cache, rex::graphics::SpirvShader* shader, uint64_t modification) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Starts true so at least one request is made. The returned pointer is that of the last
    // request: nullptr with pending cleared means the translation ended without a shader, which is
    // why callers assert on the result as well.
    bool pending = true;
    IShader* result = nullptr;
    while (pending && std::chrono::steady_clock::now() < end) {
      result = cache.RequestTranslation(shader, modification, &pending);
      if (pending) std::this_thread::yield();
    }
    EXPECT_FALSE(pending) << "the translation never ended";
    return result;
  }
  // The same loop for motion and specialized variants. The callable must hand its pointer on to
  // the cache; if nothing wrote to it, pending would stay true and the loop would run for the full
  // 60 seconds.
  template <typename Request>
  static IShader* FinishedVariant(Request&& request) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool pending = true;
    IShader* result = nullptr;
    while (pending && std::chrono::steady_clock::now() < end) {
      result = request(&pending);
      if (pending) std::this_thread::yield();
    }
    EXPECT_FALSE(pending) << "the variant never ended";
    return result;
  }
  static uint64_t VertexModification(ShaderCache& cache) {
    return cache.translator()->GetDefaultVertexShaderModification(0);
  }
  static uint64_t PixelModification(ShaderCache& cache) {
    return cache.translator()->GetDefaultPixelShaderModification(0);
  }
  struct Records {
    size_t shaders = 0, translations = 0;
  };
  // Flush comes first because records may still wait in memory. The path must be the one the tests
  // open, t.pipelines in dir_. Pipelines are read because the reader returns them too, but they
  // are not counted.
  Records Stored(PipelineStorage& storage) {
    storage.Flush();
    std::vector<StoredShader> shaders;
    std::vector<StoredTranslation> translations;
    std::vector<StoredPipeline> pipelines;
    EXPECT_TRUE(ReadPipelineStorage(dir_ / "t.pipelines", &shaders, &translations, &pipelines));
    return {shaders.size(), translations.size()};
  }
  fs::path dir_;
};

TEST_F(ShaderCacheTest, ARepeatedRequestQueuesOneJobAndStoresOneRecord) {
  // Declared before the cache and therefore destroyed after it. The hook below refers to the gate,
  // and a worker may call it until the cache is gone.
  Gate gate;
  ShaderCache cache;
  // Set before the first request, so even the first job stops at the gate.
  cache.before_job_for_testing = [&] { gate.Arrive(); };
  ASSERT_TRUE(cache.Initialize(device_, 1.0f, 1.0f, true, 1));
  PipelineStorage storage;
  ASSERT_TRUE(storage.Open(dir_ / "t.pipelines", nullptr, nullptr, nullptr));
  cache.SetStorage(&storage);

  rex::graphics::SpirvShader* vs = Get(cache, "fetching");
  ASSERT_NE(vs, nullptr);
  // The hash covers bytes, hence the dword count times 4.
  EXPECT_EQ(vs->ucode_data_hash(), fsv::Xxh3(Words("fetching").data(), Words("fetching").size() * 4));
  EXPECT_EQ(Get(cache, "fetching"), vs);
  // The same hash as a pixel shader is another shader.
  rex::graphics::SpirvShader* ps =
      cache.Get(1, Words("plain").data(), Count("plain"), vs->ucode_data_hash());
  ASSERT_NE(ps, nullptr);
  EXPECT_NE(ps, vs);
  EXPECT_EQ(cache.Find(0, vs->ucode_data_hash()), vs);
  EXPECT_EQ(cache.Find(1, vs->ucode_data_hash()), ps);
  // Three requests made two entries: entries are told apart by stage and hash together.
  EXPECT_EQ(cache.ShaderCount(), 2u);

  const uint64_t modification = VertexModification(cache);
  bool pending = false;
  EXPECT_EQ(cache.RequestTranslation(vs, modification, &pending), nullptr);
  EXPECT_TRUE(pending);
  // Once the worker has arrived, the job has left the queue and is running. The next request
  // therefore tests a job in progress, not one still queued.
  gate.WaitForArrivals(1);
  EXPECT_EQ(cache.RequestTranslation(vs, modification, &pending), nullptr);
  EXPECT_TRUE(pending) << "held at the gate, not done";
  gate.Open();
  IShader* shader = Finished(cache, vs, modification);
  ASSERT_NE(shader, nullptr);
  // pending is still true from the check at the gate, so this also shows that a finished request
  // clears it.
  EXPECT_EQ(cache.RequestTranslation(vs, modification, &pending), shader);
  EXPECT_FALSE(pending);
  EXPECT_STREQ(shader->GetDesc().Name,
               ("VS " + std::to_string(vs->ucode_data_hash()) + " mod " + std::to_string(modification)).c_str());
  EXPECT_EQ(gate.arrived(), 1) << "one job for the repeated request";
  // Taking the statistics resets them, as the second call shows with 0 jobs. The two analyses are
  // the vertex and the pixel shader; the repeated Get added none.
  const ShaderCache::Statistics s = cache.TakeStatistics();
  EXPECT_EQ(s.analyses, 2u);
  EXPECT_EQ(s.jobs, 1u);
  EXPECT_EQ(cache.TakeStatistics().jobs, 0u);
  const Records records = Stored(storage);
  EXPECT_EQ(records.shaders, 2u);
  // The pixel shader was analysed but never translated, so it has a shader record and no
  // translation record.
  EXPECT_EQ(records.translations, 1u);
}

TEST_F(ShaderCacheTest, AFailedAnalysisIsKeptAndReportedOnce) {
  ShaderCache cache;
  ASSERT_TRUE(cache.Initialize(device_, 1.0f, 1.0f, true, 1));
  PipelineStorage storage;
  ASSERT_TRUE(storage.Open(dir_ / "t.pipelines", nullptr, nullptr, nullptr));
  cache.SetStorage(&storage);
  // Too short for one instruction.
  const uint32_t broken[2] = {0x12345678u, 0x9ABCDEF0u};
  bool failed = false;
  // The caller supplies the hash here, and it reappears in the log line as 16 hex digits.
  EXPECT_EQ(cache.Get(0, broken, 2, 0xBAD, &failed), nullptr);
  EXPECT_TRUE(failed);
  EXPECT_TRUE(rex::log::CapturedContains(
      "vertex shader 0000000000000BAD (2 dwords): analysis failed: 2 dwords hold no whole instruction"));
  const size_t lines = rex::log::CapturedLines().size();
  EXPECT_EQ(cache.Get(0, broken, 2, 0xBAD, &failed), nullptr);
  // failed still holds true from the first call, so the cache must write false on a repeat. A
  // caller can thus report a broken shader once without keeping its own list.
  EXPECT_FALSE(failed) << "only the first time";
  EXPECT_EQ(rex::log::CapturedLines().size(), lines);
  // The failure occupies an entry although Get returns nullptr for it. That entry is what spares
  // the second request another analysis.
  EXPECT_EQ(cache.ShaderCount(), 1u);
  EXPECT_EQ(cache.TakeStatistics().analyses, 1u);
  EXPECT_EQ(Stored(storage).shaders, 0u);
}

TEST_F(ShaderCacheTest, RecordsReplayedBeforeTheStorageIsAttachedAreNotStoredAgain) {
  ShaderCache cache;
  ASSERT_TRUE(cache.Initialize(device_, 1.0f, 1.0f, true, 1));
  PipelineStorage storage;
  ASSERT_TRUE(storage.Open(dir_ / "t.pipelines", nullptr, nullptr, nullptr));
  // The replay of what a storage held.
  rex::graphics::SpirvShader* vs = Get(cache, "fetching");
  bool pending = false;
  // No translation in this test is waited for. The counts at the end expect a record to be there
  // after the request and a flush, whether or not the job has finished.
  cache.RequestTranslation(vs, VertexModification(cache), &pending);
  // The order is the point: what was requested before this call counts as already stored, and what
  // is first requested after it is written.
  cache.SetStorage(&storage);
  EXPECT_EQ(Get(cache, "fetching"), vs);
  cache.RequestTranslation(vs, VertexModification(cache), &pending);
  // Checked before Stored flushes, since a flush would empty the buffer and hide a record written
  // by the repeated requests.
  EXPECT_EQ(storage.pending_bytes(), 0u);
  // Something new is stored.
  rex::graphics::SpirvShader* ps = Get(cache, "plain");
  cache.RequestTranslation(ps, PixelModification(cache), &pending);
  const Records records = Stored(storage);
  EXPECT_EQ(records.shaders, 1u);
  EXPECT_EQ(records.translations, 1u);
}

TEST_F(ShaderCacheTest, WorkersAndTheTranslatorsFeatures) {
  // hardware_concurrency may return 0 when the count is unknown, and that must still give one
  // worker. The step to two workers lies between 3 and 4 threads, and 16 threads stay at two.
  struct Case {
    uint32_t hardware_threads, workers;
  } cases[] = {{0, 1}, {1, 1}, {3, 1}, {4, 2}, {16, 2}};
  for (const Case& c : cases)
    EXPECT_EQ(ShaderCache::AutomaticWorkerCount(c.hardware_threads), c.workers) << c.hardware_threads;

  ShaderCache automatic;
  // A requested count of 0 selects the automatic one; 3 below is taken as given.
  ASSERT_TRUE(automatic.Initialize(device_, 1.0f, 1.0f, true, 0));
  EXPECT_EQ(automatic.worker_count(), ShaderCache::AutomaticWorkerCount(std::thread::hardware_concurrency()));
  ShaderCache three;
  ASSERT_TRUE(three.Initialize(device_, 1.0f, 1.0f, true, 3));
  EXPECT_EQ(three.worker_count(), 3u);

  // Vulkan 1.3 on lavapipe: SPIR-V 1.5; the device's own storage-buffer limit.
  const rex::graphics::SpirvShaderTranslator::Features& f = automatic.features();
  // The version word holds the major number in bits 16 to 23 and the minor in bits 8 to 15, so
  // 0x10500 is 1.5.
  EXPECT_EQ(f.spirv_version, 0x10500u);
  RefCntAutoPtr<IRenderDeviceVk> vk(device_, IID_RenderDeviceVk);
  ASSERT_TRUE(vk);
  VkPhysicalDeviceProperties properties{};
  vkGetPhysicalDeviceProperties(vk->GetVkPhysicalDevice(), &properties);
  // Compared with the limit queried from the same physical device, so the test does not depend on
  // a fixed number.
  EXPECT_EQ(f.max_storage_buffer_range, properties.limits.maxStorageBufferRange);
  EXPECT_TRUE(f.multiply_zero_gives_zero);
  EXPECT_FALSE(f.demote_to_helper_invocation);
  EXPECT_TRUE(automatic.translator()->render_scale_from_constants());
  EXPECT_TRUE(rex::log::CapturedContains("[native_x_renderer] sample rate shading "));
  EXPECT_TRUE(rex::log::CapturedContains(
      "pixel shaders specialized to each draw's texture signs, swizzles and flags (D146): on"));

  // A scale held by the translator itself is never below 1.
  ShaderCache scaled;
  // With the third argument false the translator holds the scale itself: 0.5 is raised to 1 and 2
  // is kept.
  ASSERT_TRUE(scaled.Initialize(device_, 0.5f, 2.0f, false, 1));
  EXPECT_FALSE(scaled.translator()->render_scale_from_constants());
  EXPECT_EQ(scaled.translator()->render_scale_x(), 1.0f);
  EXPECT_EQ(scaled.translator()->render_scale_y(), 2.0f);
}

TEST_F(ShaderCacheTest, SpecializationNeedsTheSharedSignature) {
  struct Case {
    const char* signature;
    const char* line;
    bool dwords;
  } cases[] = {
      {"true", "(D146): on", true},
      {"false", "(D146): off", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signature);
    // Set before the cache is created, because Initialize already logs whether specialization is
    // on.
    rex::cvar::SetFlagByName("native_x_renderer_resource_signature", c.signature);
    ShaderCache cache;
    ASSERT_TRUE(cache.Initialize(device_, 1.0f, 1.0f, true, 1));
    // The capture is not cleared between cases. The two cases look for different words, so the
    // line left by the first cannot satisfy the second.
    EXPECT_TRUE(rex::log::CapturedContains(c.line));
    EXPECT_EQ(cache.specialize(), c.dwords);
    rex::graphics::SpirvShader* ps = Get(cache, "textured");
    const uint64_t modification = PixelModification(cache);
    EXPECT_EQ(cache.FindReadyTranslation(ps, modification), nullptr) << "no translation yet, none queued";
    ASSERT_NE(Finished(cache, ps, modification), nullptr);
    // There are three outcomes to tell apart: nullptr for no finished translation, an empty list
    // for a finished one with nothing to specialize, and a filled list of dwords that may be
    // replaced by constants.
    const std::vector<uint32_t>* dwords = cache.FindReadyTranslation(ps, modification);
    ASSERT_NE(dwords, nullptr);
    EXPECT_EQ(!dwords->empty(), c.dwords);
  }
}

TEST_F(ShaderCacheTest, MotionAndSpecializedVariantsOfFinishedTranslations) {
  Gate gate;
  ShaderCache cache;
  cache.before_job_for_testing = [&] { gate.Arrive(); };
  ASSERT_TRUE(cache.Initialize(device_, 1.0f, 1.0f, true, 1));
  rex::graphics::SpirvShader* vs = Get(cache, "flat");
  rex::graphics::SpirvShader* ps = Get(cache, "textured");
  const uint64_t vm = VertexModification(cache), pm = PixelModification(cache);
  bool pending = true;
  cache.RequestTranslation(vs, vm, &pending);
  // The vertex job is now held at the gate, so its translation cannot finish before the variant
  // requests below.
  gate.WaitForArrivals(1);
  // Variants of a translation still being made: nothing, and nothing queued.
  EXPECT_EQ(cache.RequestMotion(vs, vm, &pending), nullptr);
  EXPECT_FALSE(pending);
  const uint32_t values[1] = {0};
  EXPECT_EQ(cache.RequestSpecialized(vs, vm, 1, values, &pending), nullptr);
  EXPECT_FALSE(pending);
  gate.Open();
  ASSERT_NE(Finished(cache, vs, vm), nullptr);
  ASSERT_NE(Finished(cache, ps, pm), nullptr);
  // Had either early variant request queued a job, the count would be above two.
  EXPECT_EQ(gate.arrived(), 2) << "the two translations only";

  IShader* motion = FinishedVariant([&](bool* p) { return cache.RequestMotion(vs, vm, p); });
  ASSERT_NE(motion, nullptr);
  EXPECT_STREQ(motion->GetDesc().Name,
               ("Motion VS " + std::to_string(vs->ucode_data_hash()) + " mod " + std::to_string(vm)).c_str());
  // A vertex translation has nothing to specialize.
  EXPECT_EQ(cache.RequestSpecialized(vs, vm, 1, values, &pending), nullptr);
  EXPECT_FALSE(pending);

  const std::vector<uint32_t>* dwords = cache.FindReadyTranslation(ps, pm);
  ASSERT_TRUE(dwords && !dwords->empty());
  // One value per listed dword, in the list's order. The two sets differ in each bit, so returning
  // the same shader below cannot come from equal values.
  const std::vector<uint32_t> first(dwords->size(), 0), second(dwords->size(), 0xFFFFFFFFu);
  IShader* specialized = FinishedVariant([&](bool* p) { return cache.RequestSpecialized(ps, pm, 7, first, p); });
  ASSERT_NE(specialized, nullptr);
  EXPECT_STREQ(specialized->GetDesc().Name, ("PS " + std::to_string(ps->ucode_data_hash()) + " mod " +
                                             std::to_string(pm) + " specialized 7")
                                                .c_str());
  // The key names the values: a later request with other values is the same variant.
  EXPECT_EQ(cache.RequestSpecialized(ps, pm, 7, second, &pending), specialized);
  EXPECT_EQ(cache.SpecializedRequestCount(), 1u);
  // Two translations, one motion variant and one specialized variant. The refused vertex request
  // and the repeated key added no job.
  EXPECT_EQ(gate.arrived(), 4);
}

TEST_F(ShaderCacheTest, DestroyingTheCacheWaitsForTheRunningJobAndDropsTheQueued) {
  Gate gate;
  std::atomic<bool> destroyed{false};
  // Held by pointer so that another thread can run the destructor while this one watches it.
  auto cache = std::make_unique<ShaderCache>();
  cache->before_job_for_testing = [&] { gate.Arrive(); };
  ASSERT_TRUE(cache->Initialize(device_, 1.0f, 1.0f, true, 1));
  rex::graphics::SpirvShader* vs = Get(*cache, "fetching");
  bool pending = false;
  // Putting 1 to 4 into the low bits gives different modifications and so separate jobs. The
  // single worker takes one and stops at the gate, leaving three in the queue.
  for (uint64_t interpolators = 1; interpolators <= 4; ++interpolators)
    cache->RequestTranslation(vs, VertexModification(*cache) | interpolators, &pending);
  // Without this wait the destructor could start before the worker had taken a job, and the test
  // would no longer cover a running one.
  gate.WaitForArrivals(1);
  std::atomic<pid_t> destroyer_id{0};
  std::thread destroyer([&] {
    destroyer_id = ::gettid();
    cache.reset();
    destroyed = true;
  });
  // Asleep in the join: stop is set, the running job holds the destruction.
  ASSERT_TRUE(fsvtest::WaitFor([&] { return destroyer_id && fsvtest::ThreadState(destroyer_id) == 'S'; }));
  EXPECT_FALSE(destroyed.load());
  gate.Open();
  destroyer.join();
  EXPECT_TRUE(destroyed.load());
  // Counted after the join, when the cache and its worker are gone, so no late arrival can change
  // the number.
  EXPECT_EQ(gate.arrived(), 1) << "the three queued jobs never ran";
}

// The signature reads guest memory as a texel buffer, as the translated
// shaders declare it: a vertex shader that fetches its vertices gets a
// pipeline on the shared signature.
TEST_F(ShaderCacheTest, ATranslatedShaderReadingGuestMemoryGetsAPipeline) {
  ShaderCache cache;
  ASSERT_TRUE(cache.Initialize(device_, 1.0f, 1.0f, true, 1));
  rex::graphics::SpirvShader* vs = Get(cache, "fetching");
  rex::graphics::SpirvShader* ps = Get(cache, "plain");
  IShader* vs_host = Finished(cache, vs, VertexModification(cache));
  IShader* ps_host = Finished(cache, ps, PixelModification(cache));
  ASSERT_TRUE(vs_host && ps_host);
  bool reads_memory = false;
  // Looks through the resources reflected from the finished SPIR-V. Without this check a vertex
  // shader that reads no memory could get its pipeline and prove nothing about the signature.
  for (uint32_t i = 0; i < vs_host->GetResourceCount(); ++i) {
    ShaderResourceDesc d;
    vs_host->GetResourceDesc(i, d);
    reads_memory |= std::string(d.Name) == "XeSharedMemory";
  }
  EXPECT_TRUE(reads_memory);

  PipelineCache pipelines;
  pipelines.Initialize(device_, {}, false);
  PipelineKey key;
  // The key holds plain addresses and keeps no reference. The shader cache is declared before the
  // pipeline cache, so it is destroyed after it.
  key.vertex_shader = reinterpret_cast<uintptr_t>(vs_host);
  key.pixel_shader = reinterpret_cast<uintptr_t>(ps_host);
  key.color_formats[0] = TEX_FORMAT_RGBA8_UNORM;
  key.color_target_count = 1;
  key.sample_count = 1;
  key.topology = PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  key.cull_mode = CULL_MODE_NONE;
  // Slot 7 of a target's blend entry takes the colour write mask.
  key.blend[0][7] = COLOR_MASK_ALL;
  PipelineCache::Pipeline* p = pipelines.Get(key, vs, ps, nullptr, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->on_signature);
  // Passing true makes GetStatus wait for the compilation to end, so the Ready check after it does
  // not race with an asynchronous build.
  EXPECT_EQ(p->state->GetStatus(true), PIPELINE_STATE_STATUS_READY);
  EXPECT_TRUE(pipelines.Ready(p));
}

}  // namespace
}  // namespace native_x_renderer
