/*
 * Opens a new numbered log file at InitLog, adds lines to it and writes crash dumps that carry its
 * number. InitLog must come first: until it has opened a file, Log drops its lines and WriteDump
 * returns false. Ordinary calls share the log's state under one mutex. The crash handler cannot
 * take that mutex, as the crashing thread may hold it, so it works from atomics and a ready-made
 * path and writes its line straight to the log's descriptor.
 */
#include "launcher/log.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <ctime>
#include <mutex>
#include <system_error>

#include "fsv/utf.h"
#include "launcher/names.h"
#include "os/crash_dump.h"
#include "os/known_folders.h"
#include "os/message_box.h"

namespace launcher {
namespace {

std::mutex g_log_mutex;
FILE* g_log_file = nullptr;
std::filesystem::path g_logs_folder;
uint32_t g_log_number = 0;
std::filesystem::path g_log_path;
// The crash dump's path, made ahead: the crash handler cannot allocate.
char g_crash_dump_path[4096] = {0};
// What the crash handler needs of the log, kept where it can read it with
// async-signal-safe calls only: the log's descriptor, the local time's
// offset from UTC (refreshed by every line, as localtime_r cannot run in a
// handler), and a flag that keeps its line from mixing into one being written.
std::atomic<int> g_log_fd{-1};
std::atomic<long> g_utc_offset{0};
// Whoever gets false back from the exchange owns the descriptor until it stores false: Log spins
// for it, OnCrash tries once.
std::atomic<bool> g_log_busy{false};
std::atomic<uint32_t> g_crash_log_number{0};

unsigned long ThreadId() { return static_cast<unsigned long>(::syscall(SYS_gettid)); }

void WritePrefix(FILE* f) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  g_utc_offset.store(local.tm_gmtoff, std::memory_order_relaxed);
  std::fprintf(f, "[%04u-%02u-%02u %02u:%02u:%02u.%03u] [t%lu] ",
               static_cast<unsigned>(local.tm_year + 1900), static_cast<unsigned>(local.tm_mon + 1),
               static_cast<unsigned>(local.tm_mday), static_cast<unsigned>(local.tm_hour),
               static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec),
               static_cast<unsigned>(ts.tv_nsec / 1000000), ThreadId());
}

// Uses the log's own numbering, such as launcher_007_crash.dmp, so LogFileNumber reads 7 from it
// and OpenNewLogFile removes a dump together with its log.
std::string DumpName(uint32_t number, const char* kind) {
  char buf[96];
  std::snprintf(buf, sizeof(buf), "launcher_%03u_%s.dmp", number, kind);
  return buf;
}

// Text building for the crash line: no allocation, no locale, no stdio.
struct SafeLine {
  char text[320];
  size_t size = 0;
  void Add(const char* s) {
    while (*s && size + 1 < sizeof text) text[size++] = *s++;
  }
  // Digits come out lowest first and are copied back in reverse: 7 with width 3 is gathered as 7,
  // 0, 0 and added as 007. The do loop gives 0 its one digit.
  void Number(uint64_t v, unsigned width = 1, unsigned base = 10) {
    char digits[24];
    unsigned n = 0;
    do {
      const unsigned d = static_cast<unsigned>(v % base);
      digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
      v /= base;
    } while (v && n < sizeof digits);
    while (n < width && n < sizeof digits) digits[n++] = '0';
    while (n > 0 && size + 1 < sizeof text) text[size++] = digits[--n];
  }
};

// The civil date of a day count since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Counts from 1 March of year 0, so a leap day falls at the end of its year. Day 0 becomes
  // 719468: era 4, doe 135080, yoe 369, doy 306, mp 10, which is 1 January 1970.
  z += 719468;
  // The 146096 taken off a negative count makes the division round down, so -1 falls in era -1 and
  // doe stays from 0 to 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

// The log line's prefix, "[YYYY-MM-DD hh:mm:ss.mmm] [tN] ", in local time.
void AddSafePrefix(SafeLine& line) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const int64_t local = static_cast<int64_t>(ts.tv_sec) + g_utc_offset.load(std::memory_order_relaxed);
  int64_t days = local / 86400, seconds = local % 86400;
  if (seconds < 0) seconds += 86400, days -= 1;
  int64_t year;
  unsigned month, day;
  CivilFromDays(days, year, month, day);
  line.Add("[");
  line.Number(static_cast<uint64_t>(year), 4);
  line.Add("-");
  line.Number(month, 2);
  line.Add("-");
  line.Number(day, 2);
  line.Add(" ");
  line.Number(static_cast<uint64_t>(seconds / 3600), 2);
  line.Add(":");
  line.Number(static_cast<uint64_t>(seconds / 60 % 60), 2);
  line.Add(":");
  line.Number(static_cast<uint64_t>(seconds % 60), 2);
  line.Add(".");
  line.Number(static_cast<uint64_t>(ts.tv_nsec / 1000000), 3);
  line.Add("] [t");
  line.Number(static_cast<uint64_t>(ThreadId()));
  line.Add("] ");
}

// Runs inside the signal handler: async-signal-safe calls only.
void OnCrash(const os::CrashInfo& info) {
  // Never wait for the log: the crash may be inside a log call.
  const int fd = g_log_fd.load();
  if (fd >= 0 && !g_log_busy.exchange(true, std::memory_order_acquire)) {
    SafeLine line;
    AddSafePrefix(line);
    line.Add("crashed: signal ");
    line.Number(static_cast<uint64_t>(info.signal));
    line.Add(" (code ");
    line.Number(info.code);
    line.Add(") at 0x");
    line.Number(reinterpret_cast<uintptr_t>(info.fault_address), 1, 16);
    line.Add("; writing launcher_");
    line.Number(g_crash_log_number.load(), 3);
    line.Add("_crash.dmp\n");
    // write may take part of the line, so the rest is sent from done on; an error or zero gives up
    // and goes on to the dump.
    for (size_t done = 0; done < line.size;) {
      const ssize_t n = ::write(fd, line.text + done, line.size - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // Given back before the dump, or threads in Log would spin for as long as the dump takes.
    g_log_busy.store(false, std::memory_order_release);
  }
  if (g_crash_dump_path[0]) os::WriteDumpFile(g_crash_dump_path, "crash", &info);
}

}  // namespace

// Reads 12 from launcher_012.log or launcher_012_crash.dmp and gives -1 for other shapes, such as
// launcher_12 with nothing after the digits.
int64_t LogFileNumber(const std::string& name) {
  static const std::string kPrefix = "launcher_";
  if (name.size() <= 9 || name.compare(0, kPrefix.size(), kPrefix) != 0) return -1;
  size_t i = kPrefix.size();
  int64_t value = 0;
  size_t digits = 0;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9') {
    value = value * 10 + (name[i] - '0');
    ++digits;
    ++i;
  }
  if (digits < 1 || digits > 9 || i >= name.size()) return -1;
  if (name[i] != '_' && name[i] != '.') return -1;
  return value;
}

// Numbers go on from the highest found, with gaps left unfilled, and an empty folder starts at 1.
// The number is stored only when the file opens; the caller closes the file.
FILE* OpenNewLogFile(const std::filesystem::path& folder, uint32_t* number) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  struct Entry {
    std::filesystem::path path;
    int64_t number;
  };
  std::vector<Entry> numbered;
  int64_t max = 0;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const int64_t n = LogFileNumber(it->path().filename().string());
    if (n < 0) continue;
    numbered.push_back({it->path(), n});
    max = std::max(max, n);
  }
  for (const Entry& e : numbered) {
    // With 30 as the highest, 11 and below go and 12 to 30 stay, so the new 31 makes at most
    // twenty numbers.
    if (e.number <= max - 19) {
      std::error_code rm;
      std::filesystem::remove(e.path, rm);
    }
  }
  const uint32_t next = static_cast<uint32_t>(max + 1);
  char name[64];
  std::snprintf(name, sizeof(name), "launcher_%03u.log", next);
  FILE* f = std::fopen((folder / name).c_str(), "wb");
  if (f && number) *number = next;
  return f;
}

// Tries the launcher's folder, then the documents folder. When neither takes a file, the log state
// stays as it was and no handler is installed here.
void InitLog(const std::filesystem::path& launcher_folder) {
  std::filesystem::path folder = launcher_folder / "logs";
  uint32_t number = 0;
  FILE* f = OpenNewLogFile(folder, &number);
  if (!f) {
    const std::filesystem::path docs = os::DocumentsFolder();
    if (!docs.empty()) {
      folder = docs / "fsvelvetine" / "logs";
      f = OpenNewLogFile(folder, &number);
    }
  }
  if (!f) return;
  {
    std::lock_guard lock(g_log_mutex);
    g_log_fd.store(-1);
    if (g_log_file) std::fclose(g_log_file);
    g_log_file = f;
    g_logs_folder = folder;
    g_log_number = number;
    char name[64];
    std::snprintf(name, sizeof(name), "launcher_%03u.log", number);
    g_log_path = folder / name;
    const std::string dump = (folder / DumpName(number, "crash")).string();
    std::snprintf(g_crash_dump_path, sizeof(g_crash_dump_path), "%s", dump.c_str());
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    g_utc_offset.store(local.tm_gmtoff);
    g_crash_log_number.store(number);
    // Set last: once OnCrash sees this descriptor, the offset and number for its line are in
    // place.
    g_log_fd.store(::fileno(f));
  }
  os::InstallCrashHandler(&OnCrash);
}

void Log(const char* format, ...) {
  std::lock_guard lock(g_log_mutex);
  if (!g_log_file) return;
  // A crash handler writing its line holds the flag for a moment only.
  while (g_log_busy.exchange(true, std::memory_order_acquire)) sched_yield();
  WritePrefix(g_log_file);
  va_list args;
  va_start(args, format);
  std::vfprintf(g_log_file, format, args);
  va_end(args);
  std::fputc('\n', g_log_file);
  // OnCrash writes past the stdio buffer, so the line must reach the descriptor before the flag is
  // given back, or the crash line could land ahead of it.
  std::fflush(g_log_file);
  g_log_busy.store(false, std::memory_order_release);
}

void CloseLogForTests() {
  std::lock_guard lock(g_log_mutex);
  g_log_fd.store(-1);
  if (g_log_file) std::fclose(g_log_file);
  g_log_file = nullptr;
  g_logs_folder.clear();
  g_log_path.clear();
  g_crash_dump_path[0] = 0;
}

std::filesystem::path LogFilePath() {
  std::lock_guard lock(g_log_mutex);
  return g_log_path;
}

uint32_t LogNumber() {
  std::lock_guard lock(g_log_mutex);
  return g_log_number;
}

std::string ToUtf8(const std::u16string& text) { return fsv::Utf16ToUtf8(text); }

// Builds the path under the lock and dumps after releasing it, so other threads can go on logging
// during the write.
bool WriteDump(const char* kind) {
  std::filesystem::path path;
  {
    std::lock_guard lock(g_log_mutex);
    if (g_logs_folder.empty()) return false;
    path = g_logs_folder / DumpName(g_log_number, kind);
  }
  return os::WriteDumpFile(path.c_str(), kind, nullptr);
}

// The text goes in as a %s argument, so a percent sign in it is not read as a format. It is logged
// first, so the log has it while the box is still open.
void ShowErrorBox(const std::string& text) {
  Log("error shown: %s", text.c_str());
  SetWatchdogQuiet(true);
  os::ShowMessageBox(os::MessageBoxKind::kError, kLauncherName, text);
  SetWatchdogQuiet(false);
}

}  // namespace launcher
