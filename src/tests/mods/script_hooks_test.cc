// The script hooks: one-time configuration, the per-thread script stack, the
// debug menu and the song-start picture choice.
#include "mods/script_hooks.h"

#include <atomic>
#include <thread>
#include <fstream>
#include <unistd.h>

#include "mods/highway_images.h"
#include "mods/mods.h"
#include "mods/script_globals.h"
#include "mods_fixture.h"
#include "fsv_test/temp_folder.h"

namespace {
using namespace mods_test;
namespace script = fsvelvetine::script;

// Calls the script enter, leave and global-read hooks directly, with registers pointing at script
// objects and tokens in guest memory. Enter and leave keep a stack of running scripts for each
// thread, and the read hook uses its top entry to decide whether to answer a read itself,
// returning true if it did. Configuration happens once, on the first call that needs it, so each
// test overrides its settings before touching a hook. Several tests also replace the services with
// callbacks that count calls or re-enter the hooks.
constexpr uint32_t kCheats = 0x2AF92804u;

// Configuring leaves state in all four modules. If one kept it, the next test would start out
// configured with the previous test's settings.
void ResetAll() {
  fsvelvetine::ResetScriptHooksForTesting();
  fsvelvetine::mods::ResetForTesting();
  fsvelvetine::highway::ResetForTesting();
  script::ResetForTesting();
}

class ScriptHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAll();
    rex::log::BeginCapture();
  }
  void TearDown() override {
    rex::log::EndCapture();
    ResetAll();
  }
  // A read of enable_button_cheats by the script object `script_object`.
  bool ReadCheatsAs(uint32_t script_object) {
    // Written anew for each call, because an answered read overwrites the token. 0x8D is type 13
    // with the 0x80 flag.
    g.W8(token + 1, 0x8D);
    g.W32(token + 8, kCheats);
    PPCRegister s = Reg(script_object);
    FSVelvetineScriptEnterHook(s);
    PPCRegister r3 = Reg(token);
    bool answered = FSVelvetineGlobalReadHook(r3);
    FSVelvetineScriptLeaveHook();
    return answered;
  }
  Guest g;
  uint32_t token = g.Alloc(12);
};

TEST_F(ScriptHooks, DebugMenuOffersItToTheMenuScriptsOnly) {
  ScopedSetting debug("fsvelvetine_debug_menu", "true");
  const uint32_t menu = g.Script(0x43634516u);
  const uint32_t other = g.Script(0x12345678u);
  // Three rounds show that every read is answered while each script is logged only once.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(ReadCheatsAs(menu));
    // Type 1, an integer, with the 0x80 flag carried over from 0x8D.
    EXPECT_EQ(g.R8(token + 1), 0x81);
    EXPECT_EQ(g.R32(token + 8), 1u);
    EXPECT_FALSE(ReadCheatsAs(other));
    EXPECT_EQ(g.R8(token + 1), 0x8D) << "left to the game's resolver";
  }
  EXPECT_EQ(CountLines("[debug menu] script 43634516 offers the debug menu (enable_button_cheats read as 1)"), 1u);
  EXPECT_EQ(CountLines("[debug menu] script 12345678 reads enable_button_cheats: left at 0"), 1u);
  // A token already resolved to an integer is left alone.
  g.W8(token + 1, 0x01);
  PPCRegister r3 = Reg(token);
  EXPECT_FALSE(FSVelvetineGlobalReadHook(r3));
}

TEST_F(ScriptHooks, DebugMenuOffDoesNothing) {
  const uint32_t menu = g.Script(0x43634516u);
  EXPECT_FALSE(ReadCheatsAs(menu));
  EXPECT_FALSE(fsvelvetine::ScriptHooksNeeded());
  EXPECT_EQ(CountLines("[debug menu]"), 0u);
  EXPECT_EQ(fsvelvetine::ScriptStackCountForTesting(), 0u) << "the stack is not kept when nothing needs it";
}

TEST_F(ScriptHooks, DeepNestingCountsButStoresSixtyFour) {
  ScopedSetting debug("fsvelvetine_debug_menu", "true");
  const uint32_t menu = g.Script(0x43634516u);
  // An answered read turns the token into an integer, and integer tokens are left alone, so type
  // and key are restored before each further read.
  g.W8(token + 1, 0x0D);
  g.W32(token + 8, kCheats);
  PPCRegister s = Reg(menu);
  PPCRegister r3 = Reg(token);
  for (int i = 0; i < 64; ++i) FSVelvetineScriptEnterHook(s);
  EXPECT_TRUE(FSVelvetineGlobalReadHook(r3)) << "64 deep: the reader is known";
  FSVelvetineScriptEnterHook(s);  // the 65th
  g.W8(token + 1, 0x0D);
  g.W32(token + 8, kCheats);
  EXPECT_FALSE(FSVelvetineGlobalReadHook(r3)) << "beyond 64: no reading script";
  for (int i = 0; i < 5; ++i) FSVelvetineScriptEnterHook(s);
  // 64 + 1 + 5 = 70. The count goes on past the 64 stored entries so that enters and leaves stay
  // paired; six leaves bring it back to 64 with the stored entries intact.
  EXPECT_EQ(fsvelvetine::ScriptStackCountForTesting(), 70u);
  for (int i = 0; i < 5; ++i) FSVelvetineScriptLeaveHook();
  g.W8(token + 1, 0x0D);
  g.W32(token + 8, kCheats);
  EXPECT_FALSE(FSVelvetineGlobalReadHook(r3)) << "count 65: still no reading script";
  FSVelvetineScriptLeaveHook();
  g.W8(token + 1, 0x0D);
  g.W32(token + 8, kCheats);
  EXPECT_TRUE(FSVelvetineGlobalReadHook(r3)) << "back at 64: the stored entries serve again";
  for (int i = 0; i < 64; ++i) FSVelvetineScriptLeaveHook();
  EXPECT_EQ(fsvelvetine::ScriptStackCountForTesting(), 0u);
  FSVelvetineScriptLeaveHook();
  EXPECT_EQ(fsvelvetine::ScriptStackCountForTesting(), 0u) << "a leave without an enter stays at 0";
}

TEST_F(ScriptHooks, PathOverridesApplyWithoutScriptHooks) {
  uint32_t cutoff = g.AddFloat("whammy_cutoff", 1100.0f);
  // Configured up front with default settings, which queue nothing, so the change set below is the
  // only one pending.
  ASSERT_TRUE(fsvelvetine::ConfigureOnce());
  script::Set("whammy_cutoff", 1117.0);
  g.W8(token + 1, 0x0D);
  g.W32(token + 8, Key("anything"));
  PPCRegister r3 = Reg(token);
  // The token names another global: a read of anything applies the pending path changes, and is
  // still left to the game.
  EXPECT_FALSE(FSVelvetineGlobalReadHook(r3));
  EXPECT_FLOAT_EQ(g.RF(cutoff + 12), 1117.0f);
}

TEST_F(ScriptHooks, WaitsForAnotherThreadConfiguring) {
  // Many threads make their first hook call at once: one configures, the rest
  // wait, and every one of them sees the queued override applied.
  ScopedSetting opacity("fsvelvetine_highway_opacity", "50");
  uint32_t alpha = g.AddFloat("highway_normal", 0.0f);
  (void)alpha;
  std::atomic<int> needed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] { needed += fsvelvetine::ScriptHooksNeeded() ? 1 : 0; });
  }
  for (auto& t : threads) t.join();
  // Eight means that no thread got its answer before the configuration was complete; an early one
  // would have seen no override and returned false.
  EXPECT_EQ(needed.load(), 8) << "the per-script override of the opacity needs the hooks";
  EXPECT_EQ(CountLines("[mods] highway opacity 50 %"), 1u) << "configured once";
}

TEST_F(ScriptHooks, ConfiguringThreadReenteringDoesNotDeadlock) {
  // The texture choices call back into a hook while the mods are configured
  // (as a renderer's callback on the same thread could).
  ScopedSetting image("fsvelvetine_highway_image", "pic.png");
  const fsvtest::TempFolder dir("fsv-mods-reenter");
  { std::ofstream(dir / "pic.png") << "x"; }
  ScopedSetting folder("fsvelvetine_highway_folder", dir.path().string());
  int reentered = 0;
  fsvelvetine::Services s;
  // Only the first call re-enters, from inside ConfigureOnce on the same thread. Waiting there for
  // the configuration to end would never finish, so the hooks have to return false.
  s.set_texture_replacement = [&](uint64_t, const std::filesystem::path&, float) {
    if (reentered++ == 0) {
      EXPECT_FALSE(fsvelvetine::ConfigureOnce()) << "re-entry returns at once";
      EXPECT_FALSE(fsvelvetine::ScriptHooksNeeded());
      PPCRegister r3 = Reg(token);
      EXPECT_FALSE(FSVelvetineGlobalReadHook(r3));
    }
  };
  fsvelvetine::SetServicesForTesting(s);
  EXPECT_TRUE(fsvelvetine::ConfigureOnce());
  // One picture setting leads to 14 texture replacements.
  EXPECT_EQ(reentered, 14);
  // The callback refers to locals of this test, so it is removed before they go out of scope.
  fsvelvetine::ResetServicesForTesting();
}

TEST_F(ScriptHooks, SongStartPicksOnlyWithARandomPicture) {
  // Without a random picture the song-start script calls nothing.
  ScopedSetting debug("fsvelvetine_debug_menu", "true");
  int preloads = 0;
  fsvelvetine::Services s;
  s.preload_texture_replacement = [&](const std::filesystem::path&, float) { ++preloads; };
  fsvelvetine::SetServicesForTesting(s);
  PPCRegister song = Reg(g.Script(0x23D93A37u));
  // The song-start script is recognised on entry by the name key in its object, which is where a
  // picture would be chosen.
  FSVelvetineScriptEnterHook(song);
  FSVelvetineScriptLeaveHook();
  EXPECT_EQ(preloads, 0);
  fsvelvetine::ResetServicesForTesting();
}

}  // namespace
