// The process's resident memory, for tests and tools that check that a long
// run holds on to nothing frame after frame.
#pragma once
#include <cstdint>
#include <fstream>

#include <unistd.h>

namespace fsvtest {

// Resident bytes now (0 when /proc cannot tell).
inline uint64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0, resident = 0;
  if (!(statm >> pages >> resident)) return 0;
  return resident * uint64_t(sysconf(_SC_PAGESIZE));
}

}  // namespace fsvtest
