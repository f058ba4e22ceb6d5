// bench-links: launcher_content
// Extraction of a disc image against cp copying the same bytes on the same
// disk (bench_crc32 measures the image check's CRC-32). The image is built once
// per run in the folder named by FSV_BENCH_DIR (default: the system's
// temporary folder); FSV_BENCH_EXTRACT_BYTES sets the size of its large file
// (default 1 GiB).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "launcher/content/disc_image.h"
#include "launcher/content/iso_extraction.h"

namespace fs = std::filesystem;

namespace {

struct Fixture {
  fs::path dir, image, source_copy;
  launcher::DiscImage listing;
  uint64_t bytes = 0;
  bool ok = false;
};

uint64_t BenchBytes() {
  if (const char* v = std::getenv("FSV_BENCH_EXTRACT_BYTES")) return std::strtoull(v, nullptr, 0);
  return 1ull << 30;
}

Fixture& Image() {
  static Fixture f = [] {
    Fixture f;
    const char* base = std::getenv("FSV_BENCH_DIR");
    f.dir = (base ? fs::path(base) : fs::temp_directory_path()) / "fsv_bench_extraction";
    fs::remove_all(f.dir);
    fs::create_directories(f.dir);
    f.image = f.dir / "game.iso";
    const fs::path tool = fs::path(__FILE__).parent_path().parent_path() / "tools" / "fixtures" / "xdvdfs.py";
    std::string cmd = "python3 '" + tool.string() + "' big '" + f.image.string() + "' " +
                      std::to_string(BenchBytes()) + " >/dev/null";
    if (std::system(cmd.c_str()) != 0) return f;
    if (launcher::OpenDiscImage(f.image, f.listing) != 0) return f;
    f.bytes = f.listing.total;
    f.ok = true;
    return f;
  }();
  return f;
}

void Extraction(benchmark::State& state) {
  Fixture& f = Image();
  if (!f.ok) {
    state.SkipWithError("could not build the image");
    return;
  }
  for (auto _ : state) {
    const fs::path target = f.dir / "assets";
    launcher::IsoExtraction ex;
    ex.Start(f.image, f.listing, target);
    while (ex.Progress().state == launcher::IsoExtraction::State::Running)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (ex.Progress().state != launcher::IsoExtraction::State::Done) state.SkipWithError("extraction failed");
    state.PauseTiming();
    fs::remove_all(target);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.bytes));
}

// cp of the whole image: the same bytes read and written on the same disk.
void CopyWithCp(benchmark::State& state) {
  Fixture& f = Image();
  if (!f.ok) {
    state.SkipWithError("could not build the image");
    return;
  }
  const fs::path copy = f.dir / "copy.iso";
  const std::string cmd = "cp --sparse=never '" + f.image.string() + "' '" + copy.string() + "'";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("cp failed");
    state.PauseTiming();
    fs::remove(copy);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(f.image)));
}

}  // namespace

BENCHMARK(Extraction)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(CopyWithCp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
