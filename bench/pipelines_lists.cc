// bench-links: native_x_renderer rex
// The pipeline files' hot paths: a pipeline record met again while drawing
// (the storage's de-duplication, on the renderer thread every draw with a new
// key), and looking shaders up by hash in the game's shader files the way a
// pipeline list's rebuild does, one probe per shader once its size is indexed.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "fsv/xxh3.h"
#include "pipeline_list/game_shaders.h"
#include "rex/logging.h"
#include "storage/pipeline_storage.h"

namespace {

using namespace native_x_renderer;

void BM_AppendKnownPipeline(benchmark::State& state) {
  rex::RegisterLogCategory("core");
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "bench_pipelines.pipelines";
  std::filesystem::remove(path);
  PipelineStorage storage;
  storage.Open(path, nullptr, nullptr, nullptr);
  std::vector<StoredPipeline> pipelines(1024);
  for (size_t i = 0; i < pipelines.size(); ++i) {
    pipelines[i].vertex_hash = i * 0x9E3779B97F4A7C15ull;
    pipelines[i].key.topology = static_cast<uint8_t>(i);
    storage.AppendPipeline(pipelines[i]);
  }
  storage.Flush();
  size_t i = 0;
  for (auto _ : state) {
    storage.AppendPipeline(pipelines[i++ & 1023]);
  }
  benchmark::DoNotOptimize(storage.pending_bytes());
  std::filesystem::remove(path);
}
BENCHMARK(BM_AppendKnownPipeline);

void BM_FindShaderByHash(benchmark::State& state) {
  // 4096 containers of 64 to 575 words, as a material library holds.
  std::vector<uint8_t> file;
  std::vector<std::pair<uint32_t, uint64_t>> lookups;
  uint32_t seed = 1;
  for (int c = 0; c < 4096; ++c) {
    const uint32_t words = 64 + (c * 37) % 512;
    const uint8_t head[12] = {0x10, 0x2A, 0, static_cast<uint8_t>(c & 1), 0, 0, 0, 12,
                              static_cast<uint8_t>((words * 4) >> 24), static_cast<uint8_t>((words * 4) >> 16),
                              static_cast<uint8_t>((words * 4) >> 8), static_cast<uint8_t>(words * 4)};
    file.insert(file.end(), head, head + 12);
    const size_t start = file.size();
    for (uint32_t w = 0; w < words * 4; ++w) file.push_back(static_cast<uint8_t>(seed = seed * 1103515245 + 12345));
    if (c & 1) lookups.emplace_back(words, fsv::Xxh3(file.data() + start, words * 4));
  }
  GameShaders game;
  game.Scan(file.data(), file.size());
  for (const auto& [count, hash] : lookups) game.Find(0, count, hash);  // indexes built
  size_t i = 0;
  for (auto _ : state) {
    const auto& [count, hash] = lookups[i++ % lookups.size()];
    benchmark::DoNotOptimize(game.Find(0, count, hash));
  }
}
BENCHMARK(BM_FindShaderByHash);

}  // namespace
