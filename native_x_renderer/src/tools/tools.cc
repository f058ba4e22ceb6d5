#include <fmt/format.h>

#include <chrono>
#include <thread>
#include <system_error>

#include "Diligent/Vulkan.h"
#include "device/device.h"
#include "draw/draw_settings.h"
#include "fsv/file_write.h"
#include "pipeline_list/game_shaders.h"
#include "pipeline_list/make_list.h"
#include "pipeline_list/pipeline_list.h"
#include "renderer_settings.h"
#include "rex/cvar.h"
#include "rex/filesystem.h"
#include "record_queue.h"
#include "rex/logging.h"
#include "shaders/shader_cache.h"
#include "storage/pipeline_storage.h"
#include "targets/render_targets.h"
#include "tools/prepare_files.h"
#include "tools/prepare_jobs.h"
#include "tools/tool_modes.h"

namespace native_x_renderer {

std::vector<std::filesystem::path> SplitListInputs(const std::string& value) {
  std::vector<std::filesystem::path> out;
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find('|', start);
    if (end == std::string::npos) end = value.size();
    if (end > start) out.push_back(rex::to_path(std::string_view(value).substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

namespace {

// No job finished for this long: the ones left are given up (a compile the
// driver never ends must not hold the tool and the launcher for ever).
constexpr std::chrono::milliseconds kPrepareStallLimit = std::chrono::minutes(2);

// The running program as the stamp names it: its file in the executable's
// folder.
std::filesystem::path RunningExecutable() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return rex::filesystem::GetExecutableFolder() / (ec ? std::filesystem::path("FSVelvetineRecomp") : self.filename());
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

int MakeList(const Profile& profile, const std::filesystem::path& game_data_root) {
  const std::vector<std::filesystem::path> inputs = SplitListInputs(PipelineListInputsValue());
  const std::filesystem::path output = rex::to_path(MakePipelineListValue());
  if (inputs.empty() || profile.title_id == 0 || (profile.shader_file_count == 0 && !profile.archive_reader)) {
    CORE_LOG_ERROR(
        "[native_x_renderer] make_pipeline_list: no inputs, or the profile names no title, no shader files and no "
        "archive reader");
    return 1;
  }
  GameShaders game;
  if (!game.Load(game_data_root, profile)) {
    CORE_LOG_ERROR("[native_x_renderer] make_pipeline_list: no shader found in the game's files");
    return 1;
  }
  PipelineList list;
  MakeListStatistics s;
  if (!MakePipelineList(game, profile.title_id, inputs, &list, &s)) return 1;
  if (!WritePipelineList(list, output)) {
    CORE_LOG_ERROR("[native_x_renderer] make_pipeline_list: cannot write {}", output.string());
    return 1;
  }
  CORE_LOG_INFO(
      "[native_x_renderer] make_pipeline_list: {} from {} storages: {} of {} shaders ({} pixel, {} vertex of which {} "
      "with their exports linked to a pixel shader; {} not in the game's files, {} of them vertex shaders patched "
      "beyond their vertex layout and exports), {} translations and {} pipelines ({} and {} left out with their "
      "shaders)",
      output.string(), s.inputs_read, list.shaders.size(), s.distinct_shaders, s.pixel_found, s.vertex_found,
      s.vertex_with_export_patch, s.not_found, s.vertex_beyond_layout, s.translations_kept, s.pipelines_kept,
      s.translations_left_out, s.pipelines_left_out);
  return 0;
}

// The preparation: what is to be compiled is gathered first (the pipeline
// list rebuilt from the player's game files, merged into the player's
// pipeline storage), then the stored shaders, translations and pipelines are
// made on this GPU, the driver's pipeline cache saved and the stamp written.
int Prepare(const Profile& profile, const std::filesystem::path& game_data_root,
            const std::filesystem::path& cache_root) {
  const std::filesystem::path progress = rex::to_path(PreparePipelinesValue());
  WriteProgress(progress, "starting", 0, 0);
  auto fail = [&](const char* reason) {
    CORE_LOG_ERROR("[native_x_renderer] prepare_pipelines: {}", reason);
    WriteProgress(progress, "failed", 0, 0, reason);
    return 1;
  };
  if (profile.title_id == 0) return fail("the profile names no title");
  if (!RendererEnabled().load()) return fail("RizoreZAzazided is off: the Xenos path draws");
  if (cache_root.empty() || !PipelineStorageEnabled().load()) return fail("no pipeline storage");
  // With the scale in constants (the shaders read the render scale from each
  // draw's constants) one translation and one driver cache
  // serve every window size and internal resolution; the preparation
  // translates only that way.
  if (!ScaleInConstantsEnabled()) return fail("native_x_renderer_scale_in_constants is off");
  const auto start = std::chrono::steady_clock::now();

  const std::string title = fmt::format("{:08X}", profile.title_id);
  const std::filesystem::path base = cache_root / "native_x_renderer" / title;
  const std::filesystem::path list_path = rex::filesystem::GetExecutableFolder() / (title + ".pipelines.list");
  auto with = [&base](const char* extension) { return std::filesystem::path(base.string() + extension); };

  std::vector<StoredShader> rebuilt_shaders;
  std::vector<StoredTranslation> rebuilt_translations;
  std::vector<StoredPipeline> rebuilt_pipelines;
  PipelineList list;
  std::string error;
  if (!ReadPipelineList(&list, list_path, &error)) {
    CORE_LOG_INFO("[native_x_renderer] prepare_pipelines: no pipeline list ({}: {}); the stored pipelines only",
                  list_path.string(), error);
  } else if (list.title_id != profile.title_id) {
    CORE_LOG_WARN("[native_x_renderer] prepare_pipelines: {} is another title's ({:08X}); not used",
                  list_path.string(), list.title_id);
  } else {
    GameShaders game;
    if (!game.Load(game_data_root, profile)) {
      CORE_LOG_WARN("[native_x_renderer] prepare_pipelines: no shader found in the game's files");
    } else {
      RebuildStatistics s;
      RebuildFromList(list, game, &rebuilt_shaders, &rebuilt_translations, &rebuilt_pipelines, &s);
      CORE_LOG_INFO(
          "[native_x_renderer] prepare_pipelines: list {}: {} of {} shaders rebuilt from the game's files ({} not "
          "found, {} with another hash), {} translations, {} pipelines",
          list_path.string(), s.shaders_rebuilt, list.shaders.size(), s.not_found, s.another_hash,
          s.translations_kept, s.pipelines_kept);
    }
  }

  const std::filesystem::path storage_path = with(".pipelines");
  {
    PipelineStorage storage;
    if (!storage.Open(storage_path, nullptr, nullptr, nullptr)) return fail("cannot write the pipeline storage");
    for (const StoredShader& s : rebuilt_shaders)
      storage.AppendShader(s.type, s.hash, s.words.data(), static_cast<uint32_t>(s.words.size()));
    for (const StoredTranslation& t : rebuilt_translations)
      storage.AppendTranslation(t.type, t.hash, t.modification);
    for (const StoredPipeline& p : rebuilt_pipelines) storage.AppendPipeline(p);
    storage.Flush();
  }
  std::vector<StoredShader> shaders;
  std::vector<StoredTranslation> translations;
  std::vector<StoredPipeline> pipelines;
  if (!ReadPipelineStorage(storage_path, &shaders, &translations, &pipelines))
    return fail("cannot read the pipeline storage");

  // Made in this order, released in the reverse one at the end of the scope:
  // the jobs, the pipeline state cache, the pipeline cache, the shader cache
  // (whose workers are joined), the device.
  const PrepareThreads threads = PrepareThreadCounts(std::thread::hardware_concurrency());
  Device device;
  if (!Device::Create(device, nullptr, AntialiasingSetting().rfind("fsr", 0) == 0, threads.compile_threads))
    return fail("no Vulkan device");
  ShaderCache shader_cache;
  shader_cache.Initialize(device.device, 1.0f, 1.0f, true, threads.translation_workers);
  PipelineCache pipeline_cache;
  pipeline_cache.Initialize(device.device, {}, device.pipeline_library);

  const std::filesystem::path vkcache = with(".vkcache");
  std::error_code ec;
  const uintmax_t old_size = std::filesystem::file_size(vkcache, ec);
  if (!ec)
    CORE_LOG_INFO("[native_x_renderer] prepare_pipelines: the pipeline cache of {} KB made again", old_size >> 10);
  Diligent::RefCntAutoPtr<Diligent::IPipelineStateCache> state_cache;
  {
    Diligent::PipelineStateCacheCreateInfo ci;
    ci.Desc.Name = "RizoreZAzazided pipeline cache";
    device.device->CreatePipelineStateCache(ci, &state_cache);
    if (state_cache) pipeline_cache.SetPipelineStateCache(state_cache);
  }

  PrepareJobs jobs;
  for (const StoredShader& s : shaders)
    shader_cache.GetByMicrocode(s.type, s.words.data(), static_cast<uint32_t>(s.words.size()));
  for (const StoredTranslation& t : translations)
    jobs.AddTranslation(shader_cache.Find(t.type, t.hash), t.modification);
  const bool d24s8 = DepthStencilD24S8Supported(device.device);
  uint32_t damaged = 0;
  for (const StoredPipeline& stored : pipelines) {
    rex::graphics::SpirvShader* vs = shader_cache.Find(0, stored.vertex_hash);
    rex::graphics::SpirvShader* ps = stored.pixel_hash ? shader_cache.Find(1, stored.pixel_hash) : nullptr;
    if (!vs || (stored.pixel_hash && !ps)) continue;
    PipelineKey key = stored.key;
    // A record from disk is checked before a pipeline is described from it.
    if (!SanitizeStoredKey(key)) {
      ++damaged;
      continue;
    }
    // As the draw path does: a device without D24S8 depth targets draws the
    // guest's D24S8 depth as its stencil-bearing float twin.
    if (!d24s8 && key.depth_format == Diligent::TEX_FORMAT_D24_UNORM_S8_UINT)
      key.depth_format = Diligent::TEX_FORMAT_D32_FLOAT_S8X24_UINT;
    jobs.AddPipeline(vs, stored.vertex_modification, ps, stored.pixel_modification, key);
  }
  if (damaged)
    CORE_LOG_WARN("[native_x_renderer] prepare_pipelines: {} stored pipelines with damaged keys skipped", damaged);

  const uint64_t total = jobs.total();
  WriteProgress(progress, "compiling", 0, total);
  const PrepareJobs::Outcome outcome =
      jobs.Run(shader_cache, pipeline_cache, kPrepareStallLimit,
               [&](uint64_t done, uint64_t all) { WriteProgress(progress, "compiling", done, all); });
  if (outcome.stalled)
    CORE_LOG_WARN("[native_x_renderer] prepare_pipelines: nothing finished in {} s; {} jobs given up as failed",
                  std::chrono::duration_cast<std::chrono::seconds>(kPrepareStallLimit).count(), outcome.stalled);
  const double made_ms = MillisecondsSince(start);
  // The whole pipelines behind those linked from library parts compile on the pool.
  if (Diligent::IThreadPool* pool = device.device->GetShaderCompilationThreadPool()) pool->WaitForAllTasks();
  const double whole_ms = MillisecondsSince(start);

  const PipelineLibraryCounters library = device.PipelineLibraryStatistics();
  if (device.record_queue) device.record_queue->Flush();
  device.context->Flush();
  device.device->IdleGPU();

  WriteProgress(progress, "saving", outcome.done, total);
  uint64_t saved_kb = 0;
  bool saved = false;
  if (state_cache) {
    Diligent::RefCntAutoPtr<Diligent::IDataBlob> data;
    state_cache->GetData(&data);
    if (data) {
      saved = static_cast<bool>(fsv::WriteFileWhole(
          vkcache, std::string_view(static_cast<const char*>(data->GetDataPtr()), data->GetSize())));
      if (saved) saved_kb = data->GetSize() >> 10;
    }
  }
  const PipelineCache::Statistics pipeline_counts = pipeline_cache.TakeStatistics();
  CORE_LOG_INFO(
      "[native_x_renderer] prepare_pipelines: {} translations and {} pipelines made in {:.0f} ms ({} failed) with {} "
      "threads; pipeline cache {} KB; {} pipelines with the resource signature, {} with their own layout (D131)",
      jobs.translation_count(), jobs.pipeline_count(), made_ms, outcome.failed, threads.total, saved_kb,
      pipeline_counts.on_signature, pipeline_counts.own_layout);
  if (device.pipeline_library)
    CORE_LOG_INFO(
        "[native_x_renderer] prepare_pipelines: linked from parts (D132): {} parts made, {} reused, {} pipelines "
        "linked, {} made whole for want of parts; every whole pipeline compiled after {:.0f} ms",
        library.parts_made, library.parts_reused, library.linked, library.whole_for_want_of_parts, whole_ms);
  // The stamp says the preparation is made; it is written only once the
  // driver's cache is saved, and whole, so that a failed save or a cut write
  // makes the next start prepare again instead of trusting a cache that is
  // not there.
  if (!saved) return fail("cannot save the pipeline cache");
  const std::string stamp = PrepareStampText(RunningExecutable(),
                                             rex::filesystem::GetExecutableFolder(), list_path, device.DriverText());
  if (!fsv::WriteFileWhole(with(".prepared"), stamp)) return fail("cannot write the stamp");
  WriteProgress(progress, "done", outcome.done, total);
  return 0;
}

}  // namespace

bool ToolModeRequested() { return !PreparePipelinesValue().empty() || !MakePipelineListValue().empty(); }

int RunTool(const Profile& profile, const std::filesystem::path& game_data_root,
            const std::filesystem::path& cache_root) {
  if (!MakePipelineListValue().empty()) return MakeList(profile, game_data_root);
  return Prepare(profile, game_data_root, cache_root);
}

}  // namespace native_x_renderer
