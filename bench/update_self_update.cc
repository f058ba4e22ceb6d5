// bench-links: launcher_updates fsv_os
// The self-update's two heavy steps on the same files: unpacking an update
// archive as the self-update does it (read whole, inflate each entry, check
// its CRC-32, write it and sync it to disk) against the same steps with zlib
// called directly into buffers of the entries' sizes (the goal), and beside
// `unzip` (which syncs nothing: for scale only); the archive's SHA-256 against
// `sha256sum`. The tools' times include starting their process, which is
// small beside the 48 MiB they work on. The peak memory of one unpacking, in
// a process of its own, is set beside the archive's size plus its largest
// entry.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fsv/file_write.h"
#include "launcher/self_update.h"
#include "launcher/zip_archive.h"
#include "ratios.h"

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

// Writes one unpacked entry below `out` as the self-update does: flushed and
// synced to disk before it is closed (it is moved over an installed file
// afterwards).
void WriteEntry(const fs::path& out, const std::string& name, const uint8_t* data, size_t size) {
  const fs::path target = out / name;
  fs::create_directories(target.parent_path());
  std::FILE* file = std::fopen(target.c_str(), "wb");
  if (!file) std::abort();
  const bool written = std::fwrite(data, 1, size, file) == size && std::fflush(file) == 0 && fsync(fileno(file)) == 0;
  if (std::fclose(file) != 0 || !written) std::abort();
}

// Our unpacking: the archive read whole, each entry read (inflated into the
// buffer reused from entry to entry, its CRC-32 checked) and written.
bool UnpackOurs(const fs::path& archive_path, const fs::path& out, std::string& error) {
  launcher::ZipArchive archive;
  fsv::UninitBytes bytes;
  if (!archive.Open(archive_path, error)) return false;
  for (const auto& entry : archive.entries) {
    if (entry.name.back() == '/') continue;
    if (!archive.Read(entry, bytes, error)) return false;
    WriteEntry(out, entry.name, bytes.data(), bytes.size());
  }
  return true;
}

// The same steps with zlib directly: the file read whole, each entry's raw
// deflate stream inflated in one call into a buffer of its size, its CRC-32
// by zlib, written.
bool UnpackZlib(const fs::path& archive_path, const fs::path& out, std::string& error) {
  launcher::ZipArchive archive;  // the central directory's offsets and sizes
  if (!archive.Open(archive_path, error)) return false;
  for (const auto& entry : archive.entries) {
    if (entry.name.back() == '/') continue;
    const uint8_t* local = archive.data.data() + entry.local_header_offset;
    const uint8_t* source = local + 30 + (local[26] | local[27] << 8) + (local[28] | local[29] << 8);
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[entry.size + 1]);
    if (entry.method == 8) {
      z_stream z{};
      inflateInit2(&z, -15);
      z.next_in = const_cast<uint8_t*>(source);
      z.avail_in = static_cast<uInt>(entry.compressed_size);
      z.next_out = bytes.get();
      z.avail_out = static_cast<uInt>(entry.size + 1);
      const int status = inflate(&z, Z_FINISH);
      inflateEnd(&z);
      if (status != Z_STREAM_END) return (error = "inflate failed"), false;
    } else {
      std::memcpy(bytes.get(), source, entry.size);
    }
    if (crc32(0, bytes.get(), static_cast<uInt>(entry.size)) != entry.crc32) return (error = "CRC-32"), false;
    WriteEntry(out, entry.name, bytes.get(), entry.size);
  }
  return true;
}

// Ours against zlib directly, alternated in one loop (each iteration runs
// both, the side that goes first taking turns), so both see the same load
// and the same state of the disk; the unpacked files are removed, and the
// removal put on disk, outside the timing. Reports each side's median time
// and their ratio.
// Removes what an unpacking wrote and waits for the disk to take the removal
// too, so that no side's timing pays for the other's clean-up.
void RemoveAndSettle(const fs::path& out) {
  fs::remove_all(out);
  ::sync();
}

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

void BM_UnpackOursAgainstZlib(benchmark::State& state) {
  Fixture& f = Shared();
  std::vector<double> ms[2], cpu_ms[2];  // [0] ours, [1] zlib
  fsvbench::Alternated(state, [&](int side) {
    std::string error;
    const double cpu = ThreadCpuMs();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = side == 0 ? UnpackOurs(f.archive, f.out, error) : UnpackZlib(f.archive, f.out, error);
    ms[side].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    cpu_ms[side].push_back(ThreadCpuMs() - cpu);
    if (!ok) state.SkipWithError(error.c_str());
    state.PauseTiming();
    RemoveAndSettle(f.out);
    state.ResumeTiming();
    return ok;
  });
  const double ours = fsvbench::MedianOf(ms[0]), zlib = fsvbench::MedianOf(ms[1]);
  state.counters["ours_ms"] = ours;
  state.counters["zlib_ms"] = zlib;
  state.counters["ratio"] = zlib > 0 ? ours / zlib : 0;
  // The processor time of each side (the disk's waits left out).
  state.counters["ours_cpu_ms"] = fsvbench::MedianOf(cpu_ms[0]);
  state.counters["zlib_cpu_ms"] = fsvbench::MedianOf(cpu_ms[1]);
  state.SetBytesProcessed(2 * state.iterations() * static_cast<int64_t>(fs::file_size(f.archive)));
}

// One unpacking in a process of its own (this program, started with
// --unpack-once): its peak resident memory above the same process that
// unpacks nothing, against the archive's size plus its largest entry, the
// least any unpacking that holds the archive can reach.
void BM_UnpackPeakMemory(benchmark::State& state) {
  Fixture& f = Shared();
  launcher::ZipArchive archive;
  std::string error;
  if (!archive.Open(f.archive, error)) state.SkipWithError(error.c_str());
  uint64_t largest = 0;
  for (const auto& entry : archive.entries) largest = std::max<uint64_t>(largest, entry.size);
  const double least = static_cast<double>(archive.data.size() + largest);
  archive = {};
  // Peak resident memory of this program started with `args`, in bytes, as
  // the started program reads it from its own status at its end (a spawned
  // child's rusage would also count the parent's memory it started from).
  const auto peak_of = [&](const std::vector<std::string>& args) {
    std::string command = "'" + fs::read_symlink("/proc/self/exe").string() + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1.0;
    double kib = -1;
    if (std::fscanf(pipe, "%lf", &kib) != 1) kib = -1;
    return pclose(pipe) == 0 && kib >= 0 ? kib * 1024.0 : -1.0;
  };
  // What the process holds before it unpacks anything (its libraries).
  const double baseline = peak_of({"--unpack-once", "", ""});
  double peak = 0;
  for (auto _ : state) {
    fs::remove_all(f.out);
    const double p = peak_of({"--unpack-once", f.archive.string(), f.out.string()});
    if (p < 0 || baseline < 0) state.SkipWithError("the unpacking failed");
    peak = std::max(peak, p - baseline);
  }
  state.counters["peak_MiB"] = peak / (1 << 20);
  state.counters["archive_plus_largest_MiB"] = least / (1 << 20);
  state.counters["ratio"] = peak / least;
}

void BM_UnpackUnzip(benchmark::State& state) {
  Fixture& f = Shared();
  const std::string command = "unzip -q -o '" + f.archive.string() + "' -d '" + f.out.string() + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("unzip failed");
    state.PauseTiming();
    RemoveAndSettle(f.out);
    state.ResumeTiming();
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

BENCHMARK(BM_UnpackOursAgainstZlib)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_UnpackUnzip)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_UnpackPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Sha256Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--unpack-once") {
    std::string error;
    // An empty archive name: the baseline, nothing unpacked.
    if (argv[2][0] != 0 && !UnpackOurs(argv[2], argv[3], error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    // The peak resident memory in KiB, for the parent.
    std::FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    while (status && std::fgets(line, sizeof line, status)) {
      if (std::strncmp(line, "VmHWM:", 6) == 0) std::printf("%s\n", line + 6);
    }
    if (status) std::fclose(status);
    return 0;
  }
  return fsvbench::RunWithRatios(argc, argv,
                                 {{"BM_UnpackOursAgainstZlib:ours_ms", "BM_UnpackOursAgainstZlib:zlib_ms", 1.0}});
}
