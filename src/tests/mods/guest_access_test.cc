// Guarded guest access and the symbol-table conventions shared by every hook.
#include <sys/mman.h>

#include <atomic>

#include "mods/hook_support.h"
#include "mods/script_globals.h"
#include "mods/symbol_table.h"
#include "mods_fixture.h"

namespace {
using namespace mods_test;

TEST(GuestAccess, WithoutKernelStateEverythingIsRefused) {
  rex::system::SetKernelState(nullptr);
  EXPECT_EQ(fsvelvetine::GuestBase(), nullptr);
  EXPECT_EQ(fsvelvetine::ReadGuestWord(0x40000000u), 0u);
  EXPECT_EQ(fsvelvetine::ReadGuestByte(0x40000000u), 0u);
  fsvelvetine::WriteGuestWord(0x40000000u, 1);  // must not crash
  EXPECT_FALSE(fsvelvetine::GuestRangeReadable(0x40000000u, 4));
}

TEST(GuestAccess, AddressRangeTable) {
  Guest g;
  g.W32(0x10000u, 0x11223344u);
  g.W32(0x9FFFFFF0u, 0xA1B2C3D4u);
  struct Case {
    uint32_t address;
    uint32_t expected;
    const char* what;
  } cases[] = {
      {0xFFFCu, 0, "ends at 0x10000: refused"},
      {0x0u, 0, "null"},
      {0x10000u, 0x11223344u, "first allowed word"},
      {0x9FFFFFF0u, 0xA1B2C3D4u, "high virtual memory"},
      {0xFFFFFFFEu, 0, "straddles the end of the 4 GiB space"},
      {0xFFFFFFFCu, 0, "ends exactly at 4 GiB: wraps to 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(fsvelvetine::ReadGuestWord(c.address), c.expected) << c.what;
  EXPECT_EQ(fsvelvetine::ReadGuestByte(0xFFFFu), 0u) << "byte ending at 0x10000";
  EXPECT_EQ(fsvelvetine::ReadGuestByte(0x10000u), 0x11u);

  // Writes refused the same way store nothing.
  fsvelvetine::WriteGuestWord(0xFFFCu, 0xDEADBEEFu);
  EXPECT_EQ(g.R32(0xFFFCu), 0u);
  fsvelvetine::WriteGuestWord(0x10004u, 0xCAFEF00Du);
  EXPECT_EQ(g.R32(0x10004u), 0xCAFEF00Du);
}

TEST(GuestAccess, ProtectedPagesAndStraddlingValuesAreRefused) {
  Guest g;
  const uint32_t page = 0x50000000u;
  g.W32(page + 0x1000 - 8, 0x01020304u);
  ASSERT_EQ(::mprotect(g.base() + page + 0x1000, 0x1000, PROT_NONE), 0);
  EXPECT_EQ(fsvelvetine::ReadGuestWord(page + 0x1000 - 8), 0x01020304u);
  EXPECT_EQ(fsvelvetine::ReadGuestWord(page + 0x1000 - 2), 0u) << "half readable, half not";
  EXPECT_EQ(fsvelvetine::ReadGuestWord(page + 0x1000), 0u) << "no-access page";
  EXPECT_FALSE(fsvelvetine::GuestRangeReadable(page + 0x1000 - 8, 16));
  EXPECT_TRUE(fsvelvetine::GuestRangeReadable(page + 0x1000 - 8, 8));

  // A read-only page is read but never written.
  ASSERT_EQ(::mprotect(g.base() + page, 0x1000, PROT_READ), 0);
  fsvelvetine::WriteGuestWord(page + 0x1000 - 8, 0xFFFFFFFFu);
  EXPECT_EQ(g.R32(page + 0x1000 - 8), 0x01020304u);
  fsvelvetine::WriteGuestWord(page + 0x1000 - 2, 0xFFFFFFFFu);  // straddles into no-access: nothing written
  EXPECT_EQ(g.R8(page + 0x1000 - 2), 0u);
  ::mprotect(g.base() + page, 0x2000, PROT_READ | PROT_WRITE);
}

// Addresses at or above 0xE0000000 lie 0x1000 higher in the host view: the
// guarded access used to read and write 4 KiB beside them.
TEST(GuestAccess, TheShiftedViewIsReachedWhereTheGameSeesIt) {
  Guest g;
  rex::memory::Memory& m = g.memory();
  fsv::StoreBE32(m.TranslateVirtual(0xE0010000u), 0x5EEDF00Du);
  EXPECT_EQ(fsvelvetine::ReadGuestWord(0xE0010000u), 0x5EEDF00Du);
  EXPECT_EQ(fsvelvetine::Load32(g.base(), 0xE0010000u), 0x5EEDF00Du);
  // The same memory through the 64 KiB-page view.
  EXPECT_EQ(fsvelvetine::ReadGuestWord(0xA0011000u), 0x5EEDF00Du);
  EXPECT_TRUE(fsvelvetine::TryWriteGuestWord(0xE0010004u, 0x0BADCAFEu));
  EXPECT_EQ(fsv::LoadBE32(m.TranslateVirtual(0xE0010004u)), 0x0BADCAFEu);
  // A word across 0xE0000000 joins two places of the host view.
  m.TranslateVirtual(0xDFFFFFFEu)[0] = 0x11;
  m.TranslateVirtual(0xDFFFFFFFu)[0] = 0x22;
  m.TranslateVirtual(0xE0000000u)[0] = 0x33;
  m.TranslateVirtual(0xE0000001u)[0] = 0x44;
  EXPECT_EQ(fsvelvetine::ReadGuestWord(0xDFFFFFFEu), 0x11223344u);
}

// A page watched for the GPU side is read-only until its write is reported;
// the kernel's copy cannot write it, so the write reports it first.
TEST(GuestAccess, AWriteToAWatchedPageIsReportedAndStored) {
  Guest g;
  rex::memory::Memory& m = g.memory();
  static std::atomic<int> reported{0};
  reported = 0;
  void* handle = m.RegisterPhysicalMemoryInvalidationCallback(
      [](void*, uint32_t start, uint32_t length, bool) {
        reported.fetch_add(1);
        return std::pair<uint32_t, uint32_t>(start, length);
      },
      nullptr);
  m.EnablePhysicalMemoryAccessCallbacks(0x30000u, 0x1000u, true, false);
  ASSERT_TRUE(m.IsPhysicalPageWatched(0x30));
  EXPECT_TRUE(fsvelvetine::TryWriteGuestWord(0xA0030010u, 0xFEEDBEEFu));
  EXPECT_EQ(fsv::LoadBE32(m.TranslatePhysical(0x30010u)), 0xFEEDBEEFu);
  EXPECT_GE(reported.load(), 1);
  m.UnregisterPhysicalMemoryInvalidationCallback(handle);
}

TEST(SymbolTable, NameKeysAndTokenRewrite) {
  EXPECT_EQ(Key("enable_button_cheats"), 0x2AF92804u);
  EXPECT_EQ(Key("ENABLE_button_CHEATS"), 0x2AF92804u);
  EXPECT_EQ(Key(""), 0xFFFFFFFFu);
  EXPECT_EQ(Key("bloom"), 0x393282E4u);
  EXPECT_EQ(Key("type"), 0x7321A8D6u);
  EXPECT_EQ(fsvelvetine::script::RewrittenTokenType(0x8D, 1), 0x81);
  EXPECT_EQ(fsvelvetine::script::RewrittenTokenType(0x0D, 13), 0x0D);
  // The raw word of the key, as a hook comparing guest words sees it.
  uint8_t raw[4];
  fsv::StoreBE32(raw, 0x2AF92804u);
  uint32_t host;
  std::memcpy(&host, raw, 4);
  EXPECT_EQ(host, 0x0428F92Au);
}

TEST(SymbolTable, LookupFollowsChainsAndReferences) {
  Guest g;
  using fsvelvetine::script::FindEntry;
  using fsvelvetine::script::FindGlobalEntry;
  EXPECT_EQ(FindEntry(g.base(), 0x1234u, 4096), 0u) << "no table yet";
  g.Table();
  EXPECT_EQ(FindEntry(g.base(), 0x1234u, 4096), 0u) << "empty bucket";
  // Two keys in one bucket: the later one added is the chain's head.
  uint32_t first = g.AddGlobalKey(0x00011234u, 1, 7);
  uint32_t second = g.AddGlobalKey(0x00021234u, 1, 8);
  EXPECT_EQ(FindEntry(g.base(), 0x00011234u, 4096), first);
  EXPECT_EQ(FindEntry(g.base(), 0x00021234u, 4096), second);
  EXPECT_EQ(FindEntry(g.base(), 0x00011234u, 1), 0u) << "bound on the entries compared";
  // References: a -> b -> c -> d (an integer). Three references are followed, a fourth is not.
  uint32_t d = g.AddGlobalKey(0xD0000004u, 1, 42);
  g.AddGlobalKey(0xD0000003u, 26, 0xD0000004u);
  g.AddGlobalKey(0xD0000002u, 26, 0xD0000003u);
  g.AddGlobalKey(0xD0000001u, 26, 0xD0000002u);
  g.AddGlobalKey(0xD0000000u, 26, 0xD0000001u);
  EXPECT_EQ(FindGlobalEntry(g.base(), 0xD0000001u, 4096, 3), d);
  EXPECT_EQ(FindGlobalEntry(g.base(), 0xD0000000u, 4096, 3), 0u);
}

}  // namespace
