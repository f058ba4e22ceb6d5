// The memory the process holds, for tests and tools that check that a long
// run holds on to nothing frame after frame.
#pragma once
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>

#if defined(__SANITIZE_ADDRESS__)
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

// What the process holds: its resident bytes; in an AddressSanitizer build,
// whose quarantine keeps freed memory resident for a long while, the bytes
// allocated and not freed (every library's allocations go through it there).
inline uint64_t HeldBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return ResidentBytes();
#endif
}

}  // namespace fsvtest
