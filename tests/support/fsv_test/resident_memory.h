// The memory the process holds, for tests and tools that check that a long
// run holds on to nothing frame after frame.
#pragma once
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FSV_TEST_SANITIZER_ALLOCATOR 1
// The sanitizer runtime's count of the bytes allocated and not freed.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace fsvtest {

// Resident bytes now (0 when /proc cannot tell).
inline uint64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0, resident = 0;
  if (!(statm >> pages >> resident)) return 0;
  return resident * uint64_t(sysconf(_SC_PAGESIZE));
}

// What the process holds: its resident bytes; in a sanitizer build, whose
// runtime keeps freed memory and its own records resident for a long while,
// the bytes allocated and not freed (every library's allocations go through
// the sanitizer's allocator there).
inline uint64_t HeldBytes() {
#if defined(FSV_TEST_SANITIZER_ALLOCATOR)
  return __sanitizer_get_current_allocated_bytes();
#else
  return ResidentBytes();
#endif
}

}  // namespace fsvtest
