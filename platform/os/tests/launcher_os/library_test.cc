#include "os/library.h"

#include <gtest/gtest.h>

namespace {

// The test program lives beside the project's own libraries (build/bin).
TEST(Library, EachPlaceIsSearchedAsMeant) {
  const auto own = os::ExecutableFolder();
  ASSERT_TRUE(std::filesystem::exists(own / "libfsv_common.so")) << own;
  struct Case {
    const char* name;
    os::LibraryPlace place;
    bool loads;
  } cases[] = {
      {"libm.so.6", os::LibraryPlace::kSystem, true},
      // Only beside the program: the run path finds it, but it is not the system's.
      {"libfsv_common.so", os::LibraryPlace::kSystem, false},
      {"libfsv_common.so", os::LibraryPlace::kExecutableFolder, true},
      {"libm.so.6", os::LibraryPlace::kExecutableFolder, false},
      {"./libm.so.6", os::LibraryPlace::kSystem, false},
      {"libnot-there.so", os::LibraryPlace::kSystem, false},
  };
  for (const auto& c : cases) {
    os::Library lib;
    EXPECT_EQ(lib.Load(c.name, c.place), c.loads) << c.name << " " << static_cast<int>(c.place) << ": " << lib.error();
    EXPECT_EQ(lib.loaded(), c.loads) << c.name;
    if (!c.loads) {
      EXPECT_FALSE(lib.error().empty()) << c.name;
    }
  }
  os::Library m;
  ASSERT_TRUE(m.Load("libm.so.6", os::LibraryPlace::kSystem));
  EXPECT_NE(m.Symbol("cos"), nullptr);
  EXPECT_EQ(m.Symbol("no_such_symbol_here"), nullptr);
}

}  // namespace
