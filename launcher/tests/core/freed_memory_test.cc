#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "launcher/launcher_main.h"

namespace launcher {
namespace {

// The sanitizers' allocators stand in for the C library's, so the check is
// built only where the C library's own allocator runs.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

// Resident bytes of this process.
long ResidentBytes() {
  std::ifstream in("/proc/self/statm");
  long size = 0, resident = 0;
  in >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// Allocates `bytes`, writes every page of them and frees them.
void TouchAndFree(size_t bytes) {
  volatile char* p = static_cast<char*>(std::malloc(bytes));
  ASSERT_NE(p, nullptr);
  for (size_t i = 0; i < bytes; i += 4096) p[i] = 1;
  std::free(const_cast<char*>(p));
}

// A font atlas rebuilt for a new page frees a large block and makes the next
// one; what the first freed must not leave the next one resident once it is
// freed too.
TEST(FreedMemory, LargeBlocksGoBackToTheSystemAfterLargerOnesWereFreed) {
  ReturnLargeBlocksWhenFreed();
  TouchAndFree(16 << 20);
  const long before = ResidentBytes();
  TouchAndFree(8 << 20);
  EXPECT_LT(ResidentBytes() - before, 2 << 20) << "an 8 MiB block freed stayed resident";
}
#endif

}  // namespace
}  // namespace launcher
