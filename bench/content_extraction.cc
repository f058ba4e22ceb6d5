// bench-links: launcher_content
// Extraction of a disc image against cp copying the same bytes on the same
// disk (bench_crc32 measures the image check's CRC-32). The image is built once
// per run in the folder named by FSV_BENCH_DIR (default: the system's
// temporary folder); FSV_BENCH_EXTRACT_BYTES sets the size of its large file
// (default 1 GiB), with no goal. A second image holds a tree like a game's
// (234 MiB in 501 files, up to five levels deep, a few large), extracted
// durably against `cp -r` of the same tree followed by `sync -f` (the copied
// bytes and names on disk, as the extraction leaves them), pair by pair; the
// goal is judged on the median of the pairs' ratios. A tree of the same depth
// with seven small files shows what a run costs beside its bytes, against
// cp's. Plain `cp -r` (nothing on disk) is measured for scale, with no goal.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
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

// A folder tree and its image, built once per run.
struct TreeFixture {
  fs::path dir, source, image;
  launcher::DiscImage listing;
  uint64_t bytes = 0;
  size_t files = 0;
  bool ok = false;
};

// Builds the tree that `fill(write)` describes, `write(path, size)` writing
// one file of random bytes below the source folder, and its image.
template <typename Fill>
TreeFixture BuildTree(const char* name, Fill&& fill) {
  TreeFixture f;
  const char* base = std::getenv("FSV_BENCH_DIR");
  f.dir = (base ? fs::path(base) : fs::temp_directory_path()) / name;
  fs::remove_all(f.dir);
  f.source = f.dir / "source";
  uint32_t seed = 1;
  const auto write = [&](const fs::path& relative, size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i + 4 <= size; i += 4) {
      seed = seed * 1664525u + 1013904223u;
      std::memcpy(&data[i], &seed, 4);
    }
    const fs::path path = f.source / relative;
    fs::create_directories(path.parent_path());
    f.bytes += size;
    ++f.files;
    return static_cast<bool>(fsv::WriteFileWhole(path, data));
  };
  if (!fill(write)) return f;
  f.image = f.dir / "tree.iso";
  const fs::path tool = fs::path(FSV_SOURCE_DIR) / "tools" / "fixtures" / "xdvdfs.py";
  std::string cmd =
      "python3 '" + tool.string() + "' tree '" + f.source.string() + "' '" + f.image.string() + "' >/dev/null";
  if (std::system(cmd.c_str()) != 0) return f;
  if (launcher::OpenDiscImage(f.image, f.listing) != 0) return f;
  ::sync();  // the image and the source on disk before anything is measured
  f.ok = true;
  return f;
}

// A tree like a game's files, 234 MiB in 501 files up to five levels deep:
// default.xex, four large archives, 60 songs of six files each in folders by
// genre, and 136 small interface textures.
TreeFixture& Tree() {
  static TreeFixture f = BuildTree("fsv_bench_extraction_tree", [](auto&& write) {
    bool ok = write("default.xex", 12u << 20);
    for (int i = 0; i < 4; ++i) ok = ok && write("media/packs/pak" + std::to_string(i) + ".pak", 20u << 20);
    const struct {
      const char* name;
      size_t size;
    } song_files[] = {{"song.mogg", 1680u << 10},  {"song.mid", 40u << 10},        {"album.png_xbox", 180u << 10},
                      {"preview.ogg", 300u << 10}, {"song.milo_xbox", 200u << 10}, {"lyrics.dta", 4u << 10}};
    for (int g = 0; g < 6; ++g) {
      for (int s = 0; s < 10; ++s) {
        const std::string song = "songs/genre" + std::to_string(g) + "/song" + std::to_string(s) + "/";
        for (const auto& file : song_files) ok = ok && write(song + file.name, file.size);
      }
    }
    for (int i = 0; i < 136; ++i) {
      const std::string folder = "ui/textures/set" + std::to_string(i % 4) + "/page" + std::to_string(i % 17) + "/";
      ok = ok && write(folder + "tex" + std::to_string(i) + ".tex", (1u << 10) << (i % 7));
    }
    return ok;
  });
  return f;
}

// The same depth with seven small files: what a run costs beside its bytes.
TreeFixture& SmallTree() {
  static TreeFixture f = BuildTree("fsv_bench_extraction_small_tree", [](auto&& write) {
    bool ok = write("default.xex", 64u << 10);
    for (const char* name : {"song.mogg", "song.mid", "album.png_xbox"})
      ok = ok && write(std::string("songs/genre0/song0/") + name, 16u << 10);
    for (const char* name : {"tex0.tex", "tex1.tex", "tex2.tex"})
      ok = ok && write(std::string("ui/textures/set0/page0/") + name, 4u << 10);
    return ok;
  });
  return f;
}

// Removes what one side wrote and puts the removal on disk, outside the
// timing, so that neither side pays for the other's clean-up.
void RemoveAndSettle(const fs::path& path) {
  fs::remove_all(path);
  ::sync();
}

// Reads `path` whole (into the page cache).
void ReadThrough(const fs::path& path) {
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    static char buffer[1 << 20];
    while (std::fread(buffer, 1, sizeof buffer, file) == sizeof buffer) {
    }
    std::fclose(file);
  }
}

// Reads what both sides read, the image and every file of the tree, so that
// each side starts from the same cache: both sources in memory, whatever the
// other side or the rest of the machine did to the cache meanwhile.
void WarmSources(const TreeFixture& f) {
  ReadThrough(f.image);
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(f.source, ec))
    if (entry.is_regular_file(ec)) ReadThrough(entry.path());
}

// One durable extraction of the tree image; its time in milliseconds, or a
// negative number when it failed.
double ExtractTreeOnce(const TreeFixture& f, const fs::path& target) {
  const auto start = std::chrono::steady_clock::now();
  launcher::IsoExtraction ex;
  ex.Start(f.image, f.listing, target);
  while (ex.Progress().state == launcher::IsoExtraction::State::Running)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return ex.Progress().state == launcher::IsoExtraction::State::Done ? ms : -1;
}

// `command` run by the shell; its time in milliseconds, or a negative number
// when it failed.
double RunOnce(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return status == 0 ? ms : -1;
}

// The extraction against `cp -r` of the same tree followed by `sync -f` (the
// copied bytes and names on disk, as the extraction leaves them), both from a
// warm cache (both sources read again before each side) on the same disk,
// alternated pair by pair (the side that goes first taking turns) so that
// both see the same load. Each pair's ratio is recorded under `pair`; the
// goal is judged on their median.
void TreeExtractionAgainstCpSync(benchmark::State& state, TreeFixture& f, const char* pair) {
  if (!f.ok) {
    state.SkipWithError("could not build the tree image");
    return;
  }
  const fs::path target = f.dir / "assets";
  const fs::path copy = f.dir / "copy";
  const std::string cp = "cp -r '" + f.source.string() + "' '" + copy.string() + "' && sync -f '" + copy.string() + "'";
  std::vector<double> ms[2];  // [0] the extraction, [1] cp and sync
  WarmSources(f);
  fsvbench::Alternated(state, [&](int side) {
    const double t = side == 0 ? ExtractTreeOnce(f, target) : RunOnce(cp);
    if (t < 0) {
      state.SkipWithError(side == 0 ? "extraction failed" : "cp failed");
      return false;
    }
    ms[side].push_back(t);
    state.PauseTiming();
    RemoveAndSettle(side == 0 ? target : copy);
    WarmSources(f);
    state.ResumeTiming();
    return true;
  });
  for (size_t i = 0; i < std::min(ms[0].size(), ms[1].size()); ++i) fsvbench::RecordPair(pair, ms[0][i], ms[1][i]);
  state.counters["extraction_ms"] = fsvbench::MedianOf(ms[0]);
  state.counters["cp_sync_ms"] = fsvbench::MedianOf(ms[1]);
  state.counters["files"] = static_cast<double>(f.files);
  state.counters["MiB"] = static_cast<double>(f.bytes) / (1 << 20);
}

constexpr char kTreePair[] = "extraction / cp -r + sync -f";
constexpr char kSmallTreePair[] = "small tree: extraction / cp -r + sync -f";

void BM_TreeExtractionAgainstCpSync(benchmark::State& state) { TreeExtractionAgainstCpSync(state, Tree(), kTreePair); }
void BM_SmallTreeExtractionAgainstCpSync(benchmark::State& state) {
  TreeExtractionAgainstCpSync(state, SmallTree(), kSmallTreePair);
}

// Plain `cp -r` of the tree (nothing put on disk), for scale.
void BM_TreeCopyWithCp(benchmark::State& state) {
  TreeFixture& f = Tree();
  if (!f.ok) {
    state.SkipWithError("could not build the tree image");
    return;
  }
  const fs::path copy = f.dir / "copy";
  const std::string cmd = "cp -r '" + f.source.string() + "' '" + copy.string() + "'";
  for (auto _ : state) {
    if (RunOnce(cmd) < 0) state.SkipWithError("cp failed");
    state.PauseTiming();
    RemoveAndSettle(copy);
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(Extraction)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(CopyWithCp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_TreeExtractionAgainstCpSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_SmallTreeExtractionAgainstCpSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_TreeCopyWithCp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

int main(int argc, char** argv) {
  // One extraction of the tree and nothing else, for counting its system
  // calls: the tree is built, "ready" printed, and the extraction starts at
  // the next line on the standard input (attach strace -c -f -p in between);
  // what it extracted stays.
  if (argc == 2 && std::string(argv[1]) == "--extract-tree-once") {
    TreeFixture& f = Tree();
    const fs::path target = f.dir / "assets";
    std::printf("ready\n");
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin)) return 1;
    const double ms = f.ok ? ExtractTreeOnce(f, target) : -1;
    std::printf("%.1f ms, extracted into %s\n", ms, target.c_str());
    return ms < 0 ? 1 : 0;
  }
  // The tree against cp's: the goal of the table. The small tree: a run's
  // own cost no higher than cp's.
  return fsvbench::RunWithPairedRatios(argc, argv, {}, {{kTreePair, 0.8}, {kSmallTreePair, 1.0}});
}
