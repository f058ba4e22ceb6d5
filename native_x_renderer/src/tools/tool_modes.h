// The renderer's two single-job modes of the main program: making a pipeline
// list from stored pipelines, and preparing pipelines for this GPU. The
// application asks ToolModeRequested during start-up and, when true, calls
// RunTool on its UI thread instead of starting the game, then quits.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "profile.h"

namespace native_x_renderer {

// A value of native_x_renderer_prepare_pipelines or
// native_x_renderer_make_pipeline_list is set.
bool ToolModeRequested();
// Runs the requested tool: 0 when it succeeded, 1 when it failed. Making a
// list wins when both are asked for.
int RunTool(const Profile& profile, const std::filesystem::path& game_data_root,
            const std::filesystem::path& cache_root);

// The current values of the three tool settings.
std::string PreparePipelinesValue();
std::string MakePipelineListValue();
std::string PipelineListInputsValue();
// The inputs value split at '|', empty pieces skipped.
std::vector<std::filesystem::path> SplitListInputs(const std::string& value);

}  // namespace native_x_renderer
