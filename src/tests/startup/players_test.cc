#include <sys/mman.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "fsv/endian.h"
#include "players.h"
#include "quit_prompt.h"
#include "rex/input/input.h"
#include "rex/logging.h"
#include "rex/memory.h"
#include "rex/system/kernel_state.h"
#include "rex/ui/quit_prompt.h"
#include "test_support.h"

namespace fsvelvetine {
namespace {

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TEST(TapGate, OpenOnlyWithinTheRecentWindow) {
  ResetPlayerStateForTesting();
  InstallTapGate();
  EXPECT_FALSE(InputPolledRecently()) << "no poll yet";
  EXPECT_FALSE(rex::input::mnk::TapGateOpen());
  const int64_t now = 10'000'000'000;
  SetLastInputPollNsForTesting(now - 249'000'000);
  EXPECT_TRUE(InputPolledRecentlyAt(now));
  SetLastInputPollNsForTesting(now - 250'000'000);
  EXPECT_FALSE(InputPolledRecentlyAt(now));
  FSVelvetineInputPollHook();
  EXPECT_TRUE(TapGateOpen());
  EXPECT_TRUE(rex::input::mnk::TapGateOpen()) << "the runtime asks the installed gate";
  SetLastInputPollNsForTesting(Now() - 1'000'000'000);
  EXPECT_FALSE(rex::input::mnk::TapGateOpen());
  ResetPlayerStateForTesting();
}

// A small screen-element registry in real guest memory.
class ScreenRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    memory = std::make_unique<rex::memory::Memory>();
    ASSERT_TRUE(memory->ok());
    base = memory->virtual_membase();
    kernel = std::make_unique<rex::system::KernelState>(memory.get());
    rex::system::SetKernelState(kernel.get());
    ResetQuitPromptStateForTesting();
    ResetPlayerStateForTesting();
    rex::input::SetPrimaryPressWindow(false);
    registry = memory->AllocVirtual(16);
    Put(kScreenRegistryPointer, registry);
    tables[0] = MakeTable(4);
    tables[1] = MakeTable(6);
    Put(registry + 8, tables[0]);
    Put(registry + 12, tables[1]);
  }
  void TearDown() override {
    rex::system::SetKernelState(nullptr);
    kernel.reset();
    memory.reset();
  }
  void Put(uint32_t address, uint32_t value) { fsv::StoreBE32(base + address, value); }
  uint32_t Get(uint32_t address) { return fsv::LoadBE32(base + address); }
  uint32_t MakeTable(uint32_t bits) {
    uint32_t table = memory->AllocVirtual(8);
    uint32_t entries = memory->AllocVirtual((1u << bits) * 12);
    Put(table, bits);
    Put(table + 4, entries);
    return table;
  }
  // The chain head of `key` in a table.
  uint32_t Head(int t, uint32_t key) {
    uint32_t bits = Get(tables[t]);
    return Get(tables[t] + 4) + (key & ((1u << bits) - 1)) * 12;
  }
  // Adds key -> element at the end of its chain (the head slot first).
  void Add(int t, uint32_t key, uint32_t element) {
    uint32_t entry = Head(t, key);
    if (Get(entry) != 0 || Get(entry + 4) != 0) {
      while (Get(entry + 8) != 0) entry = Get(entry + 8);
      uint32_t fresh = memory->AllocVirtual(12);
      Put(entry + 8, fresh);
      entry = fresh;
    }
    Put(entry, key);
    Put(entry + 4, element);
  }
  void Clear(int t, uint32_t key) {
    uint32_t head = Head(t, key);
    Put(head, 0);
    Put(head + 4, 0);
    Put(head + 8, 0);
  }

  std::unique_ptr<rex::memory::Memory> memory;
  std::unique_ptr<rex::system::KernelState> kernel;
  uint8_t* base = nullptr;
  uint32_t registry = 0;
  uint32_t tables[2] = {};
};

TEST_F(ScreenRegistry, LookupTable) {
  Add(0, 0x10, 0x1111);          // head of slot 0 in table 0
  Add(0, 0x20, 0x2222);          // same slot (low 4 bits 0): second in the chain
  Add(0, 0x31, 0);               // present without an element ...
  Add(1, 0x31, 0x3333);          // ... so the second table answers
  Add(1, 0x45, 0x4444);          // only in the second table
  EXPECT_EQ(FindScreenElement(0x10), 0x1111u);
  EXPECT_EQ(FindScreenElement(0x20), 0x2222u);
  EXPECT_EQ(FindScreenElement(0x31), 0x3333u);
  EXPECT_EQ(FindScreenElement(0x45), 0x4444u);
  EXPECT_EQ(FindScreenElement(0x99), 0u);

  // A table with 25 or more index bits is skipped.
  Put(tables[1], 25);
  EXPECT_EQ(FindScreenElement(0x45), 0u);
  Put(tables[1], 6);
  // No registry: nothing.
  Put(kScreenRegistryPointer, 0);
  EXPECT_EQ(FindScreenElement(0x10), 0u);
  Put(kScreenRegistryPointer, registry);
}

TEST_F(ScreenRegistry, ALoopingChainEnds) {
  uint32_t head = Head(0, 0x7);
  Put(head, 0x17);
  Put(head + 4, 0x1);
  Put(head + 8, head);  // links to itself
  EXPECT_EQ(FindScreenElement(0x7), 0u);
  // A chain of exactly 4096 entries still reaches its last entry; one more does not.
  uint32_t chain = memory->AllocVirtual(4097 * 12);
  Put(head, 0x27);
  Put(head + 8, chain);
  for (uint32_t i = 0; i < 4097; ++i) {
    uint32_t e = chain + i * 12;
    Put(e, 0x70007u + (i << 4));  // every key in the same slot
    Put(e + 4, 0xE000 + i);
    Put(e + 8, i + 1 < 4097 ? e + 12 : 0);
  }
  EXPECT_EQ(FindScreenElement(0x70007u + (4094u << 4)), 0xE000u + 4094) << "the 4096th entry compared";
  EXPECT_EQ(FindScreenElement(0x70007u + (4095u << 4)), 0u) << "past the link limit";
}

// The walk follows pointers found in guest data: one into memory that cannot
// be read ends the lookup instead of the game, and a registry in the shifted
// physical view (0xE0000000 and above) is read where the game sees it.
TEST_F(ScreenRegistry, TheWalkReadsGuardedAndThroughTheShiftedView) {
  Add(0, 0x10, 0x1111);
  const uint32_t page = 0x5F000000u;
  ASSERT_EQ(::mprotect(base + page, 0x1000, PROT_NONE), 0);
  Put(registry + 12, page);  // the second table lies in a no-access page
  EXPECT_EQ(FindScreenElement(0x10), 0x1111u);
  EXPECT_EQ(FindScreenElement(0x55), 0u);
  ::mprotect(base + page, 0x1000, PROT_READ | PROT_WRITE);

  const uint32_t shifted = 0xE0020000u;  // a table in the 4 KiB-page view
  auto put_shifted = [&](uint32_t address, uint32_t value) {
    fsv::StoreBE32(memory->TranslateVirtual(address), value);
  };
  put_shifted(shifted, 2);               // 2 index bits
  put_shifted(shifted + 4, shifted + 16);  // entries right behind
  put_shifted(shifted + 16 + (0x66 & 3) * 12, 0x66);
  put_shifted(shifted + 16 + (0x66 & 3) * 12 + 4, 0x6666);
  Put(registry + 12, shifted);
  EXPECT_EQ(FindScreenElement(0x66), 0x6666u);
}

TEST_F(ScreenRegistry, QuitPromptAndPressWindowTable) {
  rex::RegisterLogCategory("core");
  rex::SetLogLevel(spdlog::level::debug);
  rex::log::BeginCapture();

  // The first frame with nothing shown: logged once, nothing else happens.
  uint64_t offers = rex::ui::QuitPromptOfferCount();
  FSVelvetineQuitPromptHook();
  FSVelvetineQuitPromptHook();
  size_t lines = 0;
  for (auto& l : rex::log::CapturedLines())
    if (l == "[quit_prompt] title false main menu false popup false") ++lines;
  EXPECT_EQ(lines, 1u);
  EXPECT_EQ(rex::ui::QuitPromptOfferCount(), offers);
  EXPECT_FALSE(rex::input::PrimaryPressWindowOpen());

  struct Case {
    const char* name;
    bool title, menu, popup, popup2_only;
    bool follows_press;
    bool press_open;
    bool offered;
  };
  const Case cases[] = {
      {"title screen", true, false, false, false, true, true, true},
      {"title screen with a popup", true, false, true, false, true, false, false},
      {"title screen with the other popup", true, false, false, true, true, false, false},
      {"main menu", false, true, false, false, true, false, true},
      {"main menu with a popup", false, true, true, false, true, false, false},
      {"title screen, press window turned off", true, false, false, false, false, false, true},
  };
  for (const Case& c : cases) {
    fsvtest::ScopedSetting follows("fsvelvetine_profile_follows_press", c.follows_press ? "true" : "false");
    for (uint32_t key : {kTitleScreenKey, kMainMenuKey, kPopupKey, kPopupKey2})
      for (int t = 0; t < 2; ++t) Clear(t, key);
    if (c.title) Add(0, kTitleScreenKey, 0x5000);
    if (c.menu) Add(1, kMainMenuKey, 0x5100);
    if (c.popup) Add(0, kPopupKey, 0x5200);
    if (c.popup2_only) Add(1, kPopupKey2, 0x5300);
    for (int frame = 0; frame < 2; ++frame) {
      uint64_t before = rex::ui::QuitPromptOfferCount();
      FSVelvetineQuitPromptHook();
      EXPECT_EQ(rex::ui::QuitPromptOfferCount() - before, c.offered ? 1u : 0u) << c.name << " frame " << frame;
      EXPECT_EQ(rex::input::PrimaryPressWindowOpen(), c.press_open) << c.name;
    }
    uint32_t state = (c.title ? 1u : 0u) | (c.menu ? 2u : 0u) | (c.popup || c.popup2_only ? 4u : 0u);
    EXPECT_EQ(QuitPromptState(), state) << c.name;
  }
  EXPECT_TRUE(rex::log::CapturedContains("[players] the title screen's press window open"));
  EXPECT_TRUE(rex::log::CapturedContains("[players] the title screen's press window closed"));
  rex::log::EndCapture();
  rex::SetLogLevel(spdlog::level::info);
}

TEST(QuitPromptHook, DoesNothingWithoutAKernelState) {
  rex::system::SetKernelState(nullptr);
  uint64_t before = rex::ui::QuitPromptOfferCount();
  FSVelvetineQuitPromptHook();
  EXPECT_EQ(rex::ui::QuitPromptOfferCount(), before);
}

}  // namespace
}  // namespace fsvelvetine
