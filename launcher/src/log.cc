#include "launcher/log.h"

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

unsigned long ThreadId() { return static_cast<unsigned long>(::syscall(SYS_gettid)); }

void WritePrefix(FILE* f) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  std::fprintf(f, "[%04u-%02u-%02u %02u:%02u:%02u.%03u] [t%lu] ",
               static_cast<unsigned>(local.tm_year + 1900), static_cast<unsigned>(local.tm_mon + 1),
               static_cast<unsigned>(local.tm_mday), static_cast<unsigned>(local.tm_hour),
               static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec),
               static_cast<unsigned>(ts.tv_nsec / 1000000), ThreadId());
}

std::string DumpName(uint32_t number, const char* kind) {
  char buf[96];
  std::snprintf(buf, sizeof(buf), "launcher_%03u_%s.dmp", number, kind);
  return buf;
}

void OnCrash(const os::CrashInfo& info) {
  // Never wait for the log mutex here: the crash may be inside a log call.
  if (g_log_mutex.try_lock()) {
    if (g_log_file) {
      WritePrefix(g_log_file);
      std::fprintf(g_log_file, "crashed: signal %d (code %u) at %p; writing launcher_%03u_crash.dmp\n",
                   info.signal, info.code, info.fault_address, g_log_number);
      std::fflush(g_log_file);
    }
    g_log_mutex.unlock();
  }
  if (g_crash_dump_path[0]) os::WriteDumpFile(g_crash_dump_path, "crash", &info);
}

}  // namespace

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
    if (g_log_file) std::fclose(g_log_file);
    g_log_file = f;
    g_logs_folder = folder;
    g_log_number = number;
    char name[64];
    std::snprintf(name, sizeof(name), "launcher_%03u.log", number);
    g_log_path = folder / name;
    const std::string dump = (folder / DumpName(number, "crash")).string();
    std::snprintf(g_crash_dump_path, sizeof(g_crash_dump_path), "%s", dump.c_str());
  }
  os::InstallCrashHandler(&OnCrash);
}

void Log(const char* format, ...) {
  std::lock_guard lock(g_log_mutex);
  if (!g_log_file) return;
  WritePrefix(g_log_file);
  va_list args;
  va_start(args, format);
  std::vfprintf(g_log_file, format, args);
  va_end(args);
  std::fputc('\n', g_log_file);
  std::fflush(g_log_file);
}

void CloseLogForTests() {
  std::lock_guard lock(g_log_mutex);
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

bool WriteDump(const char* kind) {
  std::filesystem::path path;
  {
    std::lock_guard lock(g_log_mutex);
    if (g_logs_folder.empty()) return false;
    path = g_logs_folder / DumpName(g_log_number, kind);
  }
  return os::WriteDumpFile(path.c_str(), kind, nullptr);
}

void ShowErrorBox(const std::string& text) {
  Log("error shown: %s", text.c_str());
  SetWatchdogQuiet(true);
  os::ShowMessageBox(os::MessageBoxKind::kError, kLauncherName, text);
  SetWatchdogQuiet(false);
}

}  // namespace launcher
