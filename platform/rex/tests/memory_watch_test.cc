// Write watching of guest physical memory: writes through every view are seen
// once, pages that are not watched never fault, the kernel can write watched
// pages after PrepareKernelWrite, and faults that are not ours still reach the
// crash handler.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "fsv/endian.h"
#include "os/crash_dump.h"
#include "rex/memory.h"

namespace {

using rex::memory::Memory;

struct Report {
  uint32_t start;
  uint32_t length;
  bool exact;
};

// Records every report; gives up what it was told (or a fixed range).
struct Recorder {
  std::vector<Report> reports;
  std::pair<uint32_t, uint32_t> give_up{0, 0};
  bool give_up_reported = true;

  static std::pair<uint32_t, uint32_t> Callback(void* context, uint32_t start, uint32_t length, bool exact) {
    auto* self = static_cast<Recorder*>(context);
    self->reports.push_back({start, length, exact});
    return self->give_up_reported ? std::pair<uint32_t, uint32_t>{start, length} : self->give_up;
  }
};

TEST(MemoryWatch, WriteThroughEachViewIsReportedOnce) {
  struct Case {
    const char* view;
    uint32_t guest;  // guest address of physical 0x12340
  } cases[] = {{"64 KiB view", 0xA0012340u}, {"16 MiB view", 0xC0012340u}, {"4 KiB view", 0xE0011340u}};
  Memory memory;
  ASSERT_TRUE(memory.ok());
  Recorder recorder;
  void* handle = memory.RegisterPhysicalMemoryInvalidationCallback(&Recorder::Callback, &recorder);
  for (const Case& c : cases) {
    recorder.reports.clear();
    memory.EnablePhysicalMemoryAccessCallbacks(0x12000u, 0x1000u, true, false);
    ASSERT_TRUE(memory.IsPhysicalPageWatched(0x12)) << c.view;
    fsv::StoreBE32(memory.TranslateVirtual(c.guest), 0xC0FFEE00u);
    ASSERT_EQ(recorder.reports.size(), 1u) << c.view;
    EXPECT_EQ(recorder.reports[0].start, 0x12000u) << c.view;
    EXPECT_EQ(recorder.reports[0].length, 0x1000u) << c.view;
    EXPECT_FALSE(recorder.reports[0].exact) << c.view;
    EXPECT_FALSE(memory.IsPhysicalPageWatched(0x12)) << c.view;
    // The write landed, and later writes are not reported again.
    EXPECT_EQ(fsv::LoadBE32(memory.TranslatePhysical(0x12340u)), 0xC0FFEE00u) << c.view;
    fsv::StoreBE32(memory.TranslateVirtual(c.guest + 4), 1u);
    EXPECT_EQ(recorder.reports.size(), 1u) << c.view;
  }
  memory.UnregisterPhysicalMemoryInvalidationCallback(handle);
}

TEST(MemoryWatch, UnwatchedPagesNeverFault) {
  Memory memory;
  ASSERT_TRUE(memory.ok());
  Recorder recorder;
  memory.RegisterPhysicalMemoryInvalidationCallback(&Recorder::Callback, &recorder);
  memory.EnablePhysicalMemoryAccessCallbacks(0x40000u, 0x1000u, true, false);
  // The neighbours on both sides and the same page in virtual memory.
  for (int i = 0; i < 1000; ++i) {
    memory.TranslatePhysical<uint32_t>(0x3F000u)[i] = i;
    memory.TranslatePhysical<uint32_t>(0x41000u)[i] = i;
    memory.TranslateVirtual<uint32_t>(0x00040000u)[i] = i;
  }
  EXPECT_TRUE(recorder.reports.empty());
  EXPECT_EQ(memory.handled_write_faults(), 0u);
  // Reads of a watched page do not fault either.
  volatile uint32_t sum = 0;
  for (int i = 0; i < 1024; ++i) sum = sum + memory.TranslatePhysical<uint32_t>(0x40000u)[i];
  EXPECT_EQ(memory.handled_write_faults(), 0u);
  EXPECT_TRUE(memory.IsPhysicalPageWatched(0x40));
}

TEST(MemoryWatch, KernelReadIntoWatchedPage) {
  Memory memory;
  ASSERT_TRUE(memory.ok());
  Recorder recorder;
  memory.RegisterPhysicalMemoryInvalidationCallback(&Recorder::Callback, &recorder);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const char kData[] = "guest file contents";
  ASSERT_EQ(::write(fds[1], kData, sizeof(kData)), static_cast<ssize_t>(sizeof(kData)));
  memory.EnablePhysicalMemoryAccessCallbacks(0x80000u, 0x2000u, true, false);
  uint8_t* target = memory.TranslateVirtual(0xA0080FF8u);  // crosses into the second page
  // Why the preparation exists: the kernel cannot write a protected page.
  errno = 0;
  EXPECT_EQ(::read(fds[0], target, sizeof(kData)), -1);
  EXPECT_EQ(errno, EFAULT);
  ASSERT_TRUE(memory.PrepareKernelWrite(0xA0080FF8u, sizeof(kData)));
  ASSERT_EQ(recorder.reports.size(), 1u);
  EXPECT_EQ(recorder.reports[0].start, 0x80FF8u);
  EXPECT_EQ(recorder.reports[0].length, sizeof(kData));
  EXPECT_TRUE(recorder.reports[0].exact);
  EXPECT_EQ(::read(fds[0], target, sizeof(kData)), static_cast<ssize_t>(sizeof(kData)));
  EXPECT_EQ(std::memcmp(memory.TranslatePhysical(0x80FF8u), kData, sizeof(kData)), 0);
  // Virtual memory is never watched: nothing more to report.
  EXPECT_TRUE(memory.PrepareKernelWrite(0x10000000u, 4096));
  EXPECT_EQ(recorder.reports.size(), 1u);
  EXPECT_FALSE(memory.PrepareKernelWrite(0xFFFFFFF0u, 0x20));
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(MemoryWatch, PagesStayWatchedUnlessEveryCallbackGivesThemUp) {
  Memory memory;
  ASSERT_TRUE(memory.ok());
  Recorder a, b;
  a.give_up_reported = b.give_up_reported = false;
  a.give_up = {0x10000u, 0x8000u};   // pages 0x10-0x17
  b.give_up = {0x14000u, 0x10000u};  // pages 0x14-0x23
  memory.RegisterPhysicalMemoryInvalidationCallback(&Recorder::Callback, &a);
  memory.RegisterPhysicalMemoryInvalidationCallback(&Recorder::Callback, &b);
  memory.EnablePhysicalMemoryAccessCallbacks(0x10000u, 0x20000u, true, false);  // pages 0x10-0x2F
  *memory.TranslatePhysical(0x11004u) = 1;  // page 0x11: reported, so given up
  ASSERT_EQ(a.reports.size(), 1u);
  ASSERT_EQ(b.reports.size(), 1u);
  for (uint32_t page = 0x10; page < 0x30; ++page) {
    const bool unwatched = page == 0x11 || (page >= 0x14 && page <= 0x17);
    EXPECT_EQ(memory.IsPhysicalPageWatched(page), !unwatched) << std::hex << page;
  }
  // The pages given up take writes without faults.
  const uint64_t faults = memory.handled_write_faults();
  *memory.TranslatePhysical(0x15000u) = 1;
  EXPECT_EQ(memory.handled_write_faults(), faults);
}

TEST(MemoryWatch, TooManySeparateRangesAreReportedInsteadOfWatched) {
  // Every other page: each watched page is a run (a mapping per view) of its
  // own, and the kernel's limit on mappings would make mprotect fail.
  Memory memory;
  ASSERT_TRUE(memory.ok());
  Recorder recorder;
  memory.RegisterPhysicalMemoryInvalidationCallback(&Recorder::Callback, &recorder);
  constexpr uint32_t kRuns = Memory::kMaxWatchedRuns + 100;
  for (uint32_t i = 0; i < kRuns; ++i) memory.EnablePhysicalMemoryAccessCallbacks((2 * i) << 12, 0x1000, true, false);
  uint32_t watched = 0;
  for (uint32_t i = 0; i < kRuns; ++i) watched += memory.IsPhysicalPageWatched(2 * i);
  EXPECT_EQ(watched, uint32_t(Memory::kMaxWatchedRuns));
  // Each refused page was reported (exactly) at once.
  EXPECT_EQ(recorder.reports.size(), kRuns - watched);
  for (const Report& r : recorder.reports) EXPECT_TRUE(r.exact);
  // A page next to a watched one joins its run and is still watched.
  memory.EnablePhysicalMemoryAccessCallbacks(1u << 12, 0x1000, true, false);
  EXPECT_TRUE(memory.IsPhysicalPageWatched(1));
}

TEST(MemoryWatch, ConcurrentWritersAndRewatching) {
  Memory memory;
  ASSERT_TRUE(memory.ok());
  std::atomic<uint64_t> reports{0};
  struct Counter {
    static std::pair<uint32_t, uint32_t> Callback(void* context, uint32_t start, uint32_t length, bool) {
      static_cast<std::atomic<uint64_t>*>(context)->fetch_add(1);
      return {start, length};
    }
  };
  memory.RegisterPhysicalMemoryInvalidationCallback(&Counter::Callback, &reports);
  constexpr uint32_t kPages = 16;
  constexpr int kWrites = 20000;
  // Watched before the writers start: the first write to each page is
  // reported whatever the threads' timing; the watcher then races them.
  memory.EnablePhysicalMemoryAccessCallbacks(0x100000u, kPages * 0x1000u, true, false);
  std::atomic<bool> stop{false};
  std::thread watcher([&] {
    while (!stop.load()) memory.EnablePhysicalMemoryAccessCallbacks(0x100000u, kPages * 0x1000u, true, false);
  });
  std::vector<std::thread> writers;
  for (uint32_t t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kWrites; ++i) {
        const uint32_t page = (t * 7 + i) % kPages;
        // Each writer owns word t of every page.
        memory.TranslatePhysical<uint32_t>(0x100000u + page * 0x1000u)[t] = static_cast<uint32_t>(i);
      }
    });
  }
  for (auto& w : writers) w.join();
  stop.store(true);
  watcher.join();
  for (uint32_t t = 0; t < 4; ++t) {
    const uint32_t last_page = (t * 7 + kWrites - 1) % kPages;
    EXPECT_EQ(memory.TranslatePhysical<uint32_t>(0x100000u + last_page * 0x1000u)[t], uint32_t(kWrites - 1));
  }
  EXPECT_GE(reports.load(), kPages);
}

// In a child process: the crash handler is installed before or after the
// first watch; a watched write must not reach it, a real fault must.
int g_crash_pipe = -1;
void OnCrash(const os::CrashInfo&) {
  const char c = 'C';
  (void)!::write(g_crash_pipe, &c, 1);
}

TEST(MemoryWatch, FaultsThatAreNotWatchedReachTheCrashHandler) {
  struct Case {
    const char* name;
    bool crash_handler_first;
  } cases[] = {{"crash handler installed first", true}, {"crash handler installed later", false}};
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      g_crash_pipe = fds[1];
      if (c.crash_handler_first) os::InstallCrashHandler(&OnCrash);
      Memory memory;
      memory.EnablePhysicalMemoryAccessCallbacks(0x5000u, 0x1000u, true, false);
      if (!c.crash_handler_first) {
        os::InstallCrashHandler(&OnCrash);
        // Watching again puts the watch handler back in front.
        memory.EnablePhysicalMemoryAccessCallbacks(0x5000u, 0x1000u, true, false);
      }
      *memory.TranslatePhysical(0x5000u) = 7;  // watched: handled quietly
      const char w = memory.handled_write_faults() == 1 ? 'W' : 'w';
      (void)!::write(fds[1], &w, 1);
      // The overhang past the shifted view is never mapped.
      *(memory.virtual_membase() + 0x100008000ull) = 1;
      ::_exit(0);
    }
    ::close(fds[1]);
    std::string seen;
    char buf[8];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof(buf))) > 0) seen.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(seen, "WC") << c.name;
    // The crash handler hands the fault on: the default action, or under
    // AddressSanitizer its handler, which aborts.
    EXPECT_TRUE(WIFSIGNALED(status) && (WTERMSIG(status) == SIGSEGV || WTERMSIG(status) == SIGABRT))
        << c.name << " status " << status;
  }
}

}  // namespace
