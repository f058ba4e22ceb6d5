// bench-links: launcher_updates fsv_os
// The self-update's two heavy steps on the same files: unpacking an update
// archive as the self-update does it (each entry read from the archive,
// inflated, its CRC-32 checked, written and synced to disk) against the same
// steps with zlib called directly, with plain reads and nothing of ours (the
// goal), pair by pair, with the syncs and without them; beside `unzip`
// (which syncs nothing: for scale only); the archive's SHA-256 against
// `sha256sum`. The tools' times include starting their process, which is
// small beside the 48 MiB they work on. The peak memory of one unpacking, in
// a process of its own, is set beside the archive's largest entry.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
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
#include "launcher/update_unpack.h"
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

// Writes one unpacked entry below `out`, as a plain unpacker does: written
// with stdio and, when `sync`, flushed and synced to disk before it is closed.
void WriteEntry(const fs::path& out, const std::string& name, const uint8_t* data, size_t size, bool sync) {
  const fs::path target = out / name;
  fs::create_directories(target.parent_path());
  std::FILE* file = std::fopen(target.c_str(), "wb");
  if (!file) std::abort();
  bool written = std::fwrite(data, 1, size, file) == size && std::fflush(file) == 0;
  if (sync) written = written && fsync(fileno(file)) == 0;
  if (std::fclose(file) != 0 || !written) std::abort();
}

// Our unpacking, every file synced: the self-update's own step.
bool UnpackOurs(const fs::path& archive_path, const fs::path& out, std::string& error) {
  fs::create_directories(out);
  std::vector<std::string> unpacked;
  return launcher::UnpackUpdateArchive(archive_path, out, unpacked, error);
}

// Our reader without the syncs: each entry read (inflated into the buffer
// reused from entry to entry, its CRC-32 checked) and written plainly.
bool ReadOursUnsynced(const fs::path& archive_path, const fs::path& out, std::string& error) {
  launcher::ZipArchive archive;
  fsv::UninitBytes bytes;
  if (!archive.Open(archive_path, error)) return false;
  for (const auto& entry : archive.entries) {
    if (entry.name.back() == '/') continue;
    if (!archive.Read(entry, bytes, error)) return false;
    WriteEntry(out, entry.name, bytes.data(), bytes.size(), false);
  }
  return true;
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return Le16(p) | static_cast<uint32_t>(Le16(p + 2)) << 16; }

// The same steps with zlib directly and nothing of ours: the file read whole
// with plain reads into a buffer of its size, the central directory walked,
// each entry's raw deflate stream inflated in one call into a new buffer of
// its size, its CRC-32 by zlib, written (and synced when `sync`), one after
// the other.
bool UnpackZlib(const fs::path& archive_path, const fs::path& out, bool sync, std::string& error) {
  const int fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return (error = "cannot open"), false;
  const size_t size = static_cast<size_t>(st.st_size);
  std::unique_ptr<uint8_t[]> data(new uint8_t[size]);
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::read(fd, data.get() + done, size - done);
    if (n <= 0) return ::close(fd), (error = "cannot read"), false;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  size_t end = size - 22;
  while (end > 0 && Le32(&data[end]) != 0x06054b50) --end;
  const uint16_t count = Le16(&data[end + 10]);
  size_t pos = Le32(&data[end + 16]);
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* h = &data[pos];
    const int method = Le16(h + 10);
    const uint32_t crc = Le32(h + 16), compressed = Le32(h + 20), length = Le32(h + 24);
    const std::string name(reinterpret_cast<const char*>(h + 46), Le16(h + 28));
    const uint8_t* local = &data[Le32(h + 42)];
    pos += 46u + Le16(h + 28) + Le16(h + 30) + Le16(h + 32);
    if (name.back() == '/') continue;
    const uint8_t* source = local + 30 + Le16(local + 26) + Le16(local + 28);
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[length + 1]);
    if (method == 8) {
      z_stream z{};
      inflateInit2(&z, -15);
      z.next_in = const_cast<uint8_t*>(source);
      z.avail_in = compressed;
      z.next_out = bytes.get();
      z.avail_out = length + 1;
      const int status = inflate(&z, Z_FINISH);
      inflateEnd(&z);
      if (status != Z_STREAM_END) return (error = "inflate failed"), false;
    } else {
      std::memcpy(bytes.get(), source, length);
    }
    if (crc32(0, bytes.get(), length) != crc) return (error = "CRC-32"), false;
    WriteEntry(out, name, bytes.get(), length, sync);
  }
  return true;
}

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

constexpr char kSyncedPair[] = "unpack, every file synced: ours / zlib";
constexpr char kUnsyncedPair[] = "unpack without syncs: ours / zlib";
constexpr char kMemoryPair[] = "unpack peak memory / largest entry";

// Ours against zlib directly, alternated pair by pair in one loop (each
// iteration runs both, the side that goes first taking turns), so both see
// the same load and the same state of the disk; the unpacked files are
// removed, and the removal put on disk, outside the timing. Each pair's ratio
// is recorded; each side's median time and processor time (of the calling
// thread: the disk's waits, and our syncing threads, left out) are shown.
void UnpackAgainstZlib(benchmark::State& state, bool sync) {
  Fixture& f = Shared();
  RemoveAndSettle(f.out);  // what another benchmark left there
  std::vector<double> ms[2], cpu_ms[2];  // [0] ours, [1] zlib
  fsvbench::Alternated(state, [&](int side) {
    std::string error;
    const double cpu = ThreadCpuMs();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = side == 1   ? UnpackZlib(f.archive, f.out, sync, error)
                    : sync      ? UnpackOurs(f.archive, f.out, error)
                                : ReadOursUnsynced(f.archive, f.out, error);
    ms[side].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    cpu_ms[side].push_back(ThreadCpuMs() - cpu);
    if (!ok) {
      state.SkipWithError((std::string(side == 0 ? "ours: " : "zlib: ") + error).c_str());
      return false;
    }
    state.PauseTiming();
    RemoveAndSettle(f.out);
    state.ResumeTiming();
    return true;
  });
  for (size_t i = 0; i < std::min(ms[0].size(), ms[1].size()); ++i)
    fsvbench::RecordPair(sync ? kSyncedPair : kUnsyncedPair, ms[0][i], ms[1][i]);
  state.counters["ours_ms"] = fsvbench::MedianOf(ms[0]);
  state.counters["zlib_ms"] = fsvbench::MedianOf(ms[1]);
  state.counters["ours_cpu_ms"] = fsvbench::MedianOf(cpu_ms[0]);
  state.counters["zlib_cpu_ms"] = fsvbench::MedianOf(cpu_ms[1]);
  state.SetBytesProcessed(2 * state.iterations() * static_cast<int64_t>(fs::file_size(f.archive)));
}

void BM_UnpackOursAgainstZlib(benchmark::State& state) { UnpackAgainstZlib(state, true); }
void BM_UnpackOursAgainstZlibWithoutSyncs(benchmark::State& state) { UnpackAgainstZlib(state, false); }

// One unpacking in a process of its own (this program, started with
// --unpack-once): its peak resident memory above the same process that
// unpacks nothing, against the archive's largest entry, which an unpacking
// must hold at least once (the archive itself is never held whole).
void BM_UnpackPeakMemory(benchmark::State& state) {
  Fixture& f = Shared();
  launcher::ZipArchive archive;
  std::string error;
  if (!archive.Open(f.archive, error)) state.SkipWithError(error.c_str());
  uint64_t largest = 0;
  for (const auto& entry : archive.entries) largest = std::max<uint64_t>(largest, entry.size);
  const double least = static_cast<double>(largest);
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
    fsvbench::RecordPair(kMemoryPair, p - baseline, least);
    peak = std::max(peak, p - baseline);
  }
  fs::remove_all(f.out);
  state.counters["peak_MiB"] = peak / (1 << 20);
  state.counters["largest_entry_MiB"] = least / (1 << 20);
  state.counters["archive_MiB"] = static_cast<double>(fs::file_size(f.archive)) / (1 << 20);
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

BENCHMARK(BM_UnpackOursAgainstZlib)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_UnpackOursAgainstZlibWithoutSyncs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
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
  // Ours at most zlib's time, with and without the syncs; the peak memory at
  // most a tenth above the largest entry.
  return fsvbench::RunWithPairedRatios(argc, argv, {},
                                       {{kSyncedPair, 1.0}, {kUnsyncedPair, 1.0}, {kMemoryPair, 1.1}});
}
