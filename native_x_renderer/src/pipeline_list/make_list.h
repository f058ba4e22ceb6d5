// Merging pipeline storage files into one pipeline list. A shader is listed
// only when the game's own files can rebuild it: pixel shaders exactly, vertex
// shaders up to patches of their vertex fetch instructions (vertex layout) and
// their exporting ALU instructions (exports linked to a pixel shader).
#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

#include "pipeline_list/pipeline_list.h"

namespace native_x_renderer {

struct MakeListStatistics {
  uint32_t inputs_read = 0;
  uint32_t distinct_shaders = 0;
  uint32_t pixel_found = 0;
  uint32_t vertex_found = 0;
  uint32_t vertex_with_export_patch = 0;
  uint32_t not_found = 0;
  uint32_t vertex_beyond_layout = 0;  // of the not found: matched except unpatchable fetch bits
  uint32_t translations_kept = 0;
  uint32_t pipelines_kept = 0;
  uint32_t translations_left_out = 0;
  uint32_t pipelines_left_out = 0;
};

// The sorted, duplicate-free instruction indices of a shader's vertex fetches
// and ALU instructions, from its control-flow exec clauses.
void ScanControlFlow(const uint32_t* words, uint32_t count, std::vector<uint32_t>* vertex_fetches,
                     std::vector<uint32_t>* alus);

// False when an input storage cannot be read (logged); the list is cleared first.
bool MakePipelineList(GameShaders& game, uint32_t title_id, const std::vector<std::filesystem::path>& inputs,
                      PipelineList* list, MakeListStatistics* statistics);

}  // namespace native_x_renderer
