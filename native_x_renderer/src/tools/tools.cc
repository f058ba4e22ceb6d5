#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include "pipeline_list/game_shaders.h"
#include "pipeline_list/make_list.h"
#include "pipeline_list/pipeline_list.h"
#include "renderer_settings.h"
#include "rex/cvar.h"
#include "rex/filesystem.h"
#include "rex/logging.h"
#include "storage/pipeline_storage.h"
#include "tools/prepare_files.h"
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

// The preparation runs in two halves: gathering what is to be compiled (the
// pipeline list rebuilt from the player's game files, merged into the player's
// pipeline storage), then translating and compiling it on the device. The
// second half needs the shader translator, which this build does not have;
// the run gathers, stores what it gathered for the game's next start, and
// then reports the missing translator as its failure.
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
  // The setting belongs to the draw path's settings; a build without them
  // translates with the scale in constants, the setting's default.
  if (!rex::cvar::Query<bool>("native_x_renderer_scale_in_constants").value_or(true))
    return fail("native_x_renderer_scale_in_constants is off");

  const std::string title = fmt::format("{:08X}", profile.title_id);
  const std::filesystem::path base = cache_root / "native_x_renderer" / title;
  const std::filesystem::path list_path = rex::filesystem::GetExecutableFolder() / (title + ".pipelines.list");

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

  const std::filesystem::path storage_path = std::filesystem::path(base.string() + ".pipelines");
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
  return fail("no shader translator in this build");
}

}  // namespace

bool ToolModeRequested() { return !PreparePipelinesValue().empty() || !MakePipelineListValue().empty(); }

int RunTool(const Profile& profile, const std::filesystem::path& game_data_root,
            const std::filesystem::path& cache_root) {
  if (!MakePipelineListValue().empty()) return MakeList(profile, game_data_root);
  return Prepare(profile, game_data_root, cache_root);
}

}  // namespace native_x_renderer
