#include <gtest/gtest.h>

#include "fsv/endian.h"
#include "rex/memory.h"

namespace {

TEST(GuestMemory, PhysicalViewsShareMemory) {
  rex::memory::Memory memory;
  ASSERT_TRUE(memory.ok());
  // Write through the 64 KiB view, read through the other two.
  fsv::StoreBE32(memory.TranslateVirtual(0xA0012340u), 0xDEADBEEFu);
  EXPECT_EQ(fsv::LoadBE32(memory.TranslateVirtual(0xC0012340u)), 0xDEADBEEFu);
  // The 4 KiB view is shifted: guest 0xE0011340 is physical 0x12340.
  EXPECT_EQ(fsv::LoadBE32(memory.TranslateVirtual(0xE0011340u)), 0xDEADBEEFu);
  EXPECT_EQ(rex::memory::GuestToPhysical(0xE0011340u), 0x12340u);
  EXPECT_EQ(fsv::LoadBE32(memory.TranslatePhysical(0x12340u)), 0xDEADBEEFu);
  // The last bytes of the address space are mapped.
  fsv::StoreBE32(memory.TranslateVirtual(0xFFFFFFFCu), 1u);
  EXPECT_EQ(fsv::LoadBE32(memory.TranslateVirtual(0xFFFFFFFCu)), 1u);
  // Virtual memory is readable anywhere below the physical views.
  EXPECT_EQ(*memory.TranslateVirtual(0x82000000u), 0);
}

TEST(GuestMemory, RangeChecks) {
  struct Case {
    uint32_t address;
    uint64_t size;
    bool inside;
  } cases[] = {{0, 0x100000000ull, true},       {0xFFFFFFFCu, 4, true}, {0xFFFFFFFCu, 5, false},
               {0x80000000u, 0x80000001ull, false}, {0x10u, 0, true}};
  for (const auto& c : cases)
    EXPECT_EQ(rex::memory::Memory::IsGuestRange(c.address, c.size), c.inside) << std::hex << c.address;
}

TEST(GuestMemory, PhysicalAddresses) {
  rex::memory::Memory memory;
  ASSERT_TRUE(memory.ok());
  struct Case {
    uint32_t guest;
    uint32_t physical;
  } cases[] = {{0x00000000u, rex::memory::kNoPhysicalAddress}, {0x9FFFFFFCu, rex::memory::kNoPhysicalAddress},
               {0xA0000000u, 0x0u},        {0xA0012340u, 0x12340u},     {0xBFFFFFFCu, 0x1FFFFFFCu},
               {0xC0012340u, 0x12340u},    {0xE0000000u, 0x1000u},      {0xE0011340u, 0x12340u},
               {0xFFFFEFFCu, 0x1FFFFFFCu}, {0xFFFFF000u, rex::memory::kPhysicalSize}};
  for (const auto& c : cases) EXPECT_EQ(memory.GetPhysicalAddress(c.guest), c.physical) << std::hex << c.guest;
  // The physical address reaches the same bytes as the guest address.
  for (uint32_t guest : {0xA0012340u, 0xC0054320u, 0xE0011340u, 0xFFFFEFFCu}) {
    fsv::StoreBE32(memory.TranslateVirtual(guest), guest);
    EXPECT_EQ(fsv::LoadBE32(memory.TranslatePhysical(memory.GetPhysicalAddress(guest))), guest) << std::hex << guest;
  }
}

}  // namespace
