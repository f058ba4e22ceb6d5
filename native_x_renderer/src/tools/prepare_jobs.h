// The preparation's work list: the translations and pipelines to make, and
// the loop that polls them until each has finished. The work itself runs on
// the shader cache's workers and the device's compilation threads; the loop
// only asks. One thread uses it (the tool's).
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "pipelines/pipeline_cache.h"
#include "shaders/shader_cache.h"

namespace native_x_renderer {

class PrepareJobs {
 public:
  struct Translation {
    rex::graphics::SpirvShader* shader = nullptr;
    uint64_t modification = 0;
    bool done = false;
  };
  struct Pipeline {
    rex::graphics::SpirvShader* vertex_shader = nullptr;
    uint64_t vertex_modification = 0;
    rex::graphics::SpirvShader* pixel_shader = nullptr;  // null: none
    uint64_t pixel_modification = 0;
    PipelineKey key;  // its shader handles are filled when the translations are ready
    PipelineCache::Pipeline* entry = nullptr;
    bool asked = false;  // the pipeline cache was asked (entry may be null)
    bool done = false;
  };
  struct Outcome {
    uint64_t done = 0;
    uint64_t failed = 0;   // pipelines that could not be made, stalled jobs included
    uint64_t stalled = 0;  // jobs given up when nothing finished for the stall limit
  };

  // A translation job, unless the same (shader, modification) is listed.
  void AddTranslation(rex::graphics::SpirvShader* shader, uint64_t modification);
  // A pipeline job and the translations it needs.
  void AddPipeline(rex::graphics::SpirvShader* vertex_shader, uint64_t vertex_modification,
                   rex::graphics::SpirvShader* pixel_shader, uint64_t pixel_modification, const PipelineKey& key);

  uint64_t translation_count() const { return translations_.size(); }
  uint64_t pipeline_count() const { return pipelines_.size(); }
  uint64_t total() const { return translations_.size() + pipelines_.size(); }

  // Polls every job until all are done, sleeping 2 ms between passes, and
  // calls `progress` (done, total) when more than 100 ms passed since the
  // last call. When no job finished for `stall_limit`, the jobs left are
  // counted as done and failed, so a job pending forever cannot hang the
  // tool (nor the launcher following it).
  Outcome Run(ShaderCache& shaders, PipelineCache& pipelines, std::chrono::milliseconds stall_limit,
              const std::function<void(uint64_t done, uint64_t total)>& progress);

 private:
  std::vector<Translation> translations_;
  std::set<std::pair<rex::graphics::SpirvShader*, uint64_t>> listed_;
  std::vector<Pipeline> pipelines_;
};

}  // namespace native_x_renderer
