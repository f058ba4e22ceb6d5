// bench-links: launcher_content
// Extraction of a disc image against cp copying the same bytes on the same
// disk (bench_crc32 measures the image check's CRC-32). The image is built once
// per run in the folder named by FSV_BENCH_DIR (default: the system's
// temporary folder); FSV_BENCH_EXTRACT_BYTES sets the size of its large file
// (default 1 GiB). A second image holds a realistic tree (hundreds of files in
// nested folders, a few large), extracted durably (every file on disk before
// it takes its name) against `cp -r` of the same tree followed by `sync` of
// the copied files and folders: the same bytes, on disk as surely. Plain
// `cp -r` (nothing on disk) is measured beside it for scale, with no goal.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fsv/file_write.h"
#include "ratios.h"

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
    const fs::path tool = fs::path(FSV_SOURCE_DIR) / "tools" / "fixtures" / "xdvdfs.py";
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

// A tree like a game's files: 12 folders of 30 files from 1 KiB to 256 KiB
// and 4 files of 8 MiB, about 80 MiB in 364 files, as a folder and as an image.
struct TreeFixture {
  fs::path dir, source, image;
  launcher::DiscImage listing;
  bool ok = false;
};

TreeFixture& Tree() {
  static TreeFixture f = [] {
    TreeFixture f;
    const char* base = std::getenv("FSV_BENCH_DIR");
    f.dir = (base ? fs::path(base) : fs::temp_directory_path()) / "fsv_bench_extraction_tree";
    fs::remove_all(f.dir);
    f.source = f.dir / "source";
    uint32_t seed = 1;
    const auto write = [&](const fs::path& path, size_t size) {
      std::string data(size, '\0');
      for (char& c : data) c = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
      return fsv::WriteFileWhole(path, data);
    };
    for (int d = 0; d < 12; ++d) {
      const fs::path folder = f.source / ("media" + std::to_string(d)) / "sub";
      fs::create_directories(folder);
      for (int i = 0; i < 30; ++i) {
        if (!write(folder / ("file" + std::to_string(i) + ".bin"), 1024u << (i % 9))) return f;
      }
    }
    for (int i = 0; i < 4; ++i) {
      if (!write(f.source / ("big" + std::to_string(i) + ".pak"), 8u << 20)) return f;
    }
    f.image = f.dir / "tree.iso";
    const fs::path tool = fs::path(FSV_SOURCE_DIR) / "tools" / "fixtures" / "xdvdfs.py";
    std::string cmd = "python3 '" + tool.string() + "' tree '" + f.source.string() + "' '" + f.image.string() +
                      "' >/dev/null";
    if (std::system(cmd.c_str()) != 0) return f;
    if (launcher::OpenDiscImage(f.image, f.listing) != 0) return f;
    f.ok = true;
    return f;
  }();
  return f;
}

void BM_TreeExtraction(benchmark::State& state) {
  TreeFixture& f = Tree();
  if (!f.ok) {
    state.SkipWithError("could not build the tree image");
    return;
  }
  const fs::path target = f.dir / "assets";
  for (auto _ : state) {
    launcher::IsoExtraction ex;
    ex.Start(f.image, f.listing, target);
    while (ex.Progress().state == launcher::IsoExtraction::State::Running)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (ex.Progress().state != launcher::IsoExtraction::State::Done) state.SkipWithError("extraction failed");
    state.PauseTiming();
    fs::remove_all(target);
    state.ResumeTiming();
  }
}

// cp -r of the same tree, from a warm cache, on the same disk, followed by
// nothing, by `sync` of every file and folder copied (the durability the
// extraction keeps: every file is on disk before default.xex takes its name),
// or by `sync -f`, the whole file system at once (as the extraction ends).
enum class Sync { kNone, kFiles, kFileSystem };
void TreeCopy(benchmark::State& state, Sync sync) {
  TreeFixture& f = Tree();
  if (!f.ok) {
    state.SkipWithError("could not build the tree image");
    return;
  }
  const fs::path target = f.dir / "copy";
  std::string cmd = "cp -r '" + f.source.string() + "' '" + target.string() + "'";
  if (sync == Sync::kFiles) cmd += " && find '" + target.string() + "' -exec sync -- {} +";
  if (sync == Sync::kFileSystem) cmd += " && sync -f '" + target.string() + "'";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("cp failed");
    state.PauseTiming();
    fs::remove_all(target);
    state.ResumeTiming();
  }
}

void BM_TreeCopyWithCp(benchmark::State& state) { TreeCopy(state, Sync::kNone); }
void BM_TreeCopyWithCpAndSync(benchmark::State& state) { TreeCopy(state, Sync::kFiles); }
void BM_TreeCopyWithCpAndSyncFs(benchmark::State& state) { TreeCopy(state, Sync::kFileSystem); }

}  // namespace

BENCHMARK(Extraction)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(CopyWithCp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_TreeExtraction)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_TreeCopyWithCp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_TreeCopyWithCpAndSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_TreeCopyWithCpAndSyncFs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
  return fsvbench::RunWithRatios(argc, argv, {{"BM_TreeExtraction", "BM_TreeCopyWithCpAndSync", 0.8},
                                             {"BM_TreeExtraction", "BM_TreeCopyWithCpAndSyncFs", 0.8}});
}
