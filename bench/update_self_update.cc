// bench-links: launcher_updates fsv_os
// The self-update's two heavy steps against the standard tools on the same
// files: unpacking an update archive (ours: read whole, inflate each entry,
// check its CRC-32, write it) against `unzip`, and the archive's SHA-256
// against `sha256sum`. The tools' times include starting their process,
// which is small beside the 48 MiB they work on.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "fsv/file_write.h"
#include "launcher/self_update.h"
#include "launcher/zip_archive.h"

namespace {

namespace fs = std::filesystem;

// An archive like a release: a few large binaries and many small files,
// half compressible text, half random bytes, deflated by Info-ZIP zip.
struct Fixture {
  fs::path root;
  fs::path archive;
  fs::path out;
  Fixture() {
    root = fs::temp_directory_path() / ("fsv-bench-update-" + std::to_string(getpid()));
    fs::create_directories(root / "src" / "lib");
    std::mt19937 rng(7);
    const auto make = [&](const fs::path& path, size_t size) {
      std::string data(size, '\0');
      for (size_t i = 0; i < size; ++i)
        data[i] = i < size / 2 ? "velvet fret star 0123\n"[rng() % 22] : static_cast<char>(rng());
      fsv::WriteFileWhole(path, data);
    };
    make(root / "src" / "FS Velvetine Launcher", 12 << 20);
    make(root / "src" / "FSVelvetineRecomp", 28 << 20);
    for (int i = 0; i < 200; ++i) make(root / "src" / "lib" / ("part" + std::to_string(i)), 40 << 10);
    archive = root / "release.zip";
    out = root / "out";
    const std::string command = "cd '" + (root / "src").string() + "' && zip -q -r -6 '" +
                                archive.string() + "' . >/dev/null";
    if (std::system(command.c_str()) != 0) std::abort();
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_UnpackOurs(benchmark::State& state) {
  Fixture& f = Shared();
  std::vector<uint8_t> bytes;
  for (auto _ : state) {
    fs::remove_all(f.out);
    launcher::ZipArchive archive;
    std::string error;
    if (!archive.Open(f.archive, error)) state.SkipWithError(error.c_str());
    for (const auto& entry : archive.entries) {
      if (entry.name.back() == '/') continue;
      if (!archive.Read(entry, bytes, error)) state.SkipWithError(error.c_str());
      const fs::path target = f.out / entry.name;
      fs::create_directories(target.parent_path());
      std::FILE* file = std::fopen(target.c_str(), "wb");
      std::fwrite(bytes.data(), 1, bytes.size(), file);
      std::fclose(file);
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(f.archive)));
}

void BM_UnpackUnzip(benchmark::State& state) {
  Fixture& f = Shared();
  const std::string command = "unzip -q -o '" + f.archive.string() + "' -d '" + f.out.string() + "'";
  for (auto _ : state) {
    fs::remove_all(f.out);
    if (std::system(command.c_str()) != 0) state.SkipWithError("unzip failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(f.archive)));
}

void BM_Sha256Ours(benchmark::State& state) {
  Fixture& f = Shared();
  const fs::path file = f.root / "src" / "FSVelvetineRecomp";
  for (auto _ : state) benchmark::DoNotOptimize(launcher::Sha256OfFile(file));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(file)));
}

void BM_Sha256sum(benchmark::State& state) {
  Fixture& f = Shared();
  const fs::path file = f.root / "src" / "FSVelvetineRecomp";
  const std::string command = "sha256sum '" + file.string() + "' >/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(file)));
}

}  // namespace

BENCHMARK(BM_UnpackOurs)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_UnpackUnzip)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Sha256Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
