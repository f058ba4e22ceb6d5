// The hook-sized fixes: whammy sound and miss volume, screen effects, crowd
// claps, boot videos, the timer frequency and the fence stamps, each as a table
// over its hook's inputs.
#include "mods/hooks.h"
#include "mods/mods.h"
#include "mods/screen_fx.h"
#include "mods/small_fixes.h"
#include "mods/sound.h"
#include "mods_fixture.h"

namespace {
using namespace mods_test;

class SmallFixes : public ::testing::Test {
 protected:
  void SetUp() override {
    fsvelvetine::mods::ResetForTesting();
    fsvelvetine::sound::ResetForTesting();
    fsvelvetine::screen_fx::ResetForTesting();
    fsvelvetine::crowd::ResetForTesting();
    fsvelvetine::intro::ResetForTesting();
    fsvelvetine::timer::ResetForTesting();
    rex::log::BeginCapture();
  }
  void TearDown() override {
    rex::log::EndCapture();
    SetUp();
    rex::log::EndCapture();
  }
  Guest g;
};

TEST_F(SmallFixes, WhammySound) {
  const uint32_t whammy = g.Script(0xDCFE15A0u);
  const uint32_t other = g.Script(0x11111111u);
  {
    PPCRegister r3 = Reg(7), r4 = Reg(whammy);
    EXPECT_FALSE(FSVelvetineWhammySoundHook(r3, r4)) << "setting on: the game bends";
  }
  fsvelvetine::sound::ResetForTesting();
  ScopedSetting off("fsvelvetine_whammy_sound", "false");
  for (int i = 0; i < 3; ++i) {
    PPCRegister r3 = Reg(7), r4 = Reg(whammy);
    EXPECT_TRUE(FSVelvetineWhammySoundHook(r3, r4));
    EXPECT_EQ(r3.u64, 1u);
  }
  PPCRegister r3 = Reg(7), r4 = Reg(other), zero = Reg(0);
  EXPECT_FALSE(FSVelvetineWhammySoundHook(r3, r4));
  EXPECT_FALSE(FSVelvetineWhammySoundHook(r3, zero));
  EXPECT_EQ(r3.u64, 7u);
  EXPECT_EQ(CountLines("[mods] set_whammy_pitchshift's bend not applied (fsvelvetine_whammy_sound off)"), 2u);
}

struct Volumes {
  uint64_t new1, current1, new2, current2, flag_a = 0, flag_b = 0;
};
Volumes RunVolumes(Volumes v) {
  PPCRegister a = Reg(v.flag_a), n2 = Reg(v.new2), c2 = Reg(v.current2), b = Reg(v.flag_b), n1 = Reg(v.new1),
              c1 = Reg(v.current1);
  FSVelvetineMissVolumeHook(a, n2, c2, b, n1, c1);
  v.new1 = n1.u64;
  v.new2 = n2.u64;
  return v;
}
void Caller(uint32_t script) {
  PPCRegister r4 = Reg(script);
  FSVelvetineMissScriptHook(r4);
}

TEST_F(SmallFixes, MissVolumeLowering) {
  ScopedSetting volume("fsvelvetine_miss_volume", "30");
  const uint32_t starter = g.Script(0x1D649F39u);
  const uint32_t other = g.Script(0x22222222u);
  Caller(starter);
  EXPECT_EQ(RunVolumes({0, 100, 100, 100}).new1, 30u) << "a lowering starts from a playing track";
  Caller(other);
  EXPECT_EQ(RunVolumes({0, 100, 100, 100}).new1, 30u) << "and continues from any script";
  EXPECT_EQ(RunVolumes({100, 30, 100, 100}).new1, 100u) << "a non-zero volume ends it";
  EXPECT_EQ(RunVolumes({0, 100, 100, 100}).new1, 0u) << "no lowering under way, another script: muted";
  Caller(starter);
  EXPECT_EQ(RunVolumes({0, 0, 100, 100}).new1, 0u) << "current volume 0: nothing to keep";
  EXPECT_EQ(RunVolumes({0, 100, 0, 100}).new2, 30u) << "player 2 likewise";
  Volumes reset = RunVolumes({0, 100, 0, 100, 1, 0});
  EXPECT_EQ(reset.new1, 0u) << "flag A clears without changing volumes";
  Caller(other);
  EXPECT_EQ(RunVolumes({0, 100, 0, 100}).new2, 0u) << "the lowering was cleared";
  // Each new lowering logs (player 1 started twice, player 2 once); a lowering
  // that goes on does not.
  EXPECT_EQ(CountLines("[mods] a miss (script 1D649F39, player 1): the instrument kept at 30 %"), 2u);
  EXPECT_EQ(CountLines("[mods] a miss (script 1D649F39, player 2): the instrument kept at 30 %"), 1u);
}

TEST_F(SmallFixes, MissVolumeSettingsTable) {
  struct Case {
    const char* lower;
    const char* volume;
    uint64_t expected;
  } cases[] = {{"true", "0", 0}, {"false", "0", 100}, {"true", "150", 100}, {"true", "-5", 0}};
  const uint32_t starter = g.Script(0x8D14D919u);
  for (const Case& c : cases) {
    fsvelvetine::mods::ResetForTesting();
    fsvelvetine::sound::ResetForTesting();
    ScopedSetting lower("fsvelvetine_miss_lower", c.lower);
    ScopedSetting volume("fsvelvetine_miss_volume", c.volume);
    Caller(starter);
    EXPECT_EQ(RunVolumes({0, 100, 100, 100}).new1, c.expected) << c.lower << " " << c.volume;
  }
}

TEST_F(SmallFixes, ScreenEffects) {
  const uint32_t type_key = Key("type");
  // A depth-of-field type reached through an included global structure.
  uint32_t inner = g.Struct({{type_key, 13, 0xFA290E62u}});
  g.AddGlobalKey(0x0BADF00Du, 10, inner);
  uint32_t via_global = g.Struct({{Key("name"), 13, 1}, {0, 26, 0x0BADF00Du}});
  uint32_t bloom = g.Struct({{type_key, 13, 0x8B2068AEu}});
  g.AddGlobalKey(0x0C0FFEE0u, 13, 0x393282E4u);
  uint32_t bloom_ref = g.Struct({{type_key, 26, 0x0C0FFEE0u}});
  uint32_t included = g.Struct({{0, 22, g.Struct({{type_key, 13, 0x008D9389u}})}});
  uint32_t none = g.Struct({{Key("other"), 13, 0x393282E4u}});
  EXPECT_EQ(fsvelvetine::screen_fx::EffectTypeOf(g.base(), via_global, 0), 0xFA290E62u);
  EXPECT_EQ(fsvelvetine::screen_fx::EffectTypeOf(g.base(), bloom_ref, 0), 0x393282E4u);
  EXPECT_EQ(fsvelvetine::screen_fx::EffectTypeOf(g.base(), included, 0), 0x008D9389u);
  EXPECT_EQ(fsvelvetine::screen_fx::EffectTypeOf(g.base(), none, 0), 0u);
  // Five levels of inclusion are cut off.
  uint32_t deep = g.Struct({{type_key, 13, 0x393282E4u}});
  for (int i = 0; i < 5; ++i) deep = g.Struct({{0, 23, deep}});
  EXPECT_EQ(fsvelvetine::screen_fx::EffectTypeOf(g.base(), deep, 0), 0u);

  struct Case {
    const char* bloom;
    const char* dof;
    uint32_t effect;
    bool suppressed;
  } cases[] = {
      {"true", "true", bloom, false},        {"false", "true", bloom, true},     {"false", "true", via_global, false},
      {"true", "false", via_global, true},   {"false", "true", bloom_ref, true}, {"false", "false", none, false},
  };
  for (const Case& c : cases) {
    fsvelvetine::screen_fx::ResetForTesting();
    ScopedSetting b("fsvelvetine_fx_bloom", c.bloom);
    ScopedSetting d("fsvelvetine_fx_depth_of_field", c.dof);
    PPCRegister r3 = Reg(0), r4 = Reg(c.effect);
    EXPECT_EQ(FSVelvetineScreenFxAddHook(r3, r4), c.suppressed) << c.bloom << c.dof << " " << c.effect;
    EXPECT_EQ(r3.u64, c.suppressed ? 1u : 0u);
  }
  EXPECT_TRUE(rex::log::CapturedContains("[screen fx] a bloom effect not made (fsvelvetine_fx_bloom)"));
  EXPECT_TRUE(
      rex::log::CapturedContains("[screen fx] a depth of field effect not made (fsvelvetine_fx_depth_of_field)"));
}

TEST_F(SmallFixes, ScreenEffectsSettingCopiedAndLogLimited) {
  ScopedSetting b("fsvelvetine_fx_bloom", "false");
  uint32_t bloom = g.Struct({{Key("type"), 13, 0x393282E4u}});
  for (int i = 0; i < 6; ++i) {
    PPCRegister r3 = Reg(0), r4 = Reg(bloom);
    EXPECT_TRUE(FSVelvetineScreenFxAddHook(r3, r4));
  }
  EXPECT_EQ(CountLines("[screen fx]"), 4u);
  rex::cvar::SetFlagByName("fsvelvetine_fx_bloom", "true");
  PPCRegister r3 = Reg(0), r4 = Reg(bloom);
  EXPECT_TRUE(FSVelvetineScreenFxAddHook(r3, r4)) << "the copy made at the first call stays";
}

TEST_F(SmallFixes, CrowdClapsWait) {
  const uint32_t record = g.Alloc(32);
  const uint32_t clap = g.Script(0x5E4AD8C0u);
  const uint32_t other = g.Script(0x33333333u);
  g.AddGlobalKey(0x582DBCE4u, 2, FloatBits(1.0f));  // seconds
  uint32_t ms = g.AddGlobalKey(0xC79B27C1u, 1, 0);
  auto Wait = [&](uint32_t script, uint32_t w) {
    PPCRegister r4 = Reg(w), s = Reg(script);
    FSVelvetineCrowdBeatWaitHook(r4, s);
    return r4.u64;
  };
  EXPECT_EQ(Wait(clap, 500), 500u) << "no registration seen yet";
  auto Register = [&](float time, uint32_t key) {
    g.WF(record + 20, time);
    PPCRegister r11 = Reg(key), rec = Reg(record);
    FSVelvetineCrowdBeatTimeHook(r11, rec);
  };
  Register(500.0f, 0x44444444u);
  EXPECT_EQ(Wait(clap, 500), 500u) << "another script's registration is ignored";
  struct Case {
    float registered;  // a = 1000 + ms - registered
    int32_t ms;
    uint32_t w;
    uint64_t expected;
  } cases[] = {
      {880.0f, 0, 500, 380},     // a = 120
      {750.0f, 0, 100, 0},       // a = 250
      {2500.0f, 0, 500, 1500},   // a = -1500: lengthened by at most 1000
      {1300.0f, 0, 500, 800},    // a = -300
      {1000.0f, 0, 500, 500},    // a = 0
      {1000.0f, 120, 500, 380},  // the millisecond global counts too
  };
  for (const Case& c : cases) {
    Register(c.registered, 0x5E4AD8C0u);
    g.W32(ms + 12, static_cast<uint32_t>(c.ms));
    EXPECT_EQ(Wait(clap, c.w), c.expected) << c.registered << " " << c.w;
  }
  EXPECT_EQ(Wait(other, 500), 500u);
  EXPECT_EQ(CountLines("[crowd] the claps' wait 500 ms less the calibration 120 ms"), 2u)
      << "logged when the calibration changes";
  {
    ScopedSetting off("fsvelvetine_crowd_claps_fix", "false");
    EXPECT_EQ(Wait(clap, 500), 500u);
  }
  // A name reference to a float global is followed.
  Guest fresh;
  fresh.AddGlobalKey(0x77777777u, 2, FloatBits(2.5f));
  fresh.AddGlobalKey(0x582DBCE4u, 26, 0x77777777u);
  auto n = fsvelvetine::crowd::GlobalNumber(fresh.base(), 0x582DBCE4u);
  EXPECT_TRUE(n.found);
  EXPECT_DOUBLE_EQ(n.value, 2.5);
  EXPECT_FALSE(fsvelvetine::crowd::GlobalNumber(fresh.base(), 0x12121212u).found);
}

TEST_F(SmallFixes, BootVideos) {
  const uint32_t frame = g.Alloc(128);
  const uint32_t name = g.Alloc(128);
  auto Play = [&](const std::string& movie, uint64_t fetched = 1) {
    std::memcpy(g.base() + name, movie.c_str(), movie.size() + 1);
    g.W32(frame + 84, name);
    PPCRegister r1 = Reg(frame), r3 = Reg(fetched);
    FSVelvetinePlayMovieHook(r1, r3);
    return r3.u64;
  };
  EXPECT_EQ(Play("intro"), 1u) << "setting off: every movie plays";
  fsvelvetine::intro::ResetForTesting();
  ScopedSetting on("fsvelvetine_skip_intro", "true");
  struct Case {
    const char* movie;
    uint64_t r3;
  } cases[] = {{"HM_LOGO", 0}, {"intro", 0}, {"intro", 1}, {"intro2", 1}, {"nrv", 1},
               {"nrvl", 0},    {"tw_logo", 0}, {"hm_logo", 1}};
  for (const Case& c : cases) EXPECT_EQ(Play(c.movie), c.r3) << c.movie;
  EXPECT_TRUE(rex::log::CapturedContains("[intro] boot video 'hm_logo' skipped"));
  EXPECT_EQ(Play("nrvl", 0x100), 0x100u) << "low byte 0: no name was fetched";
  EXPECT_EQ(Play(std::string(70, 'a')), 1u) << "a long name is cut and never matches";
}

TEST_F(SmallFixes, TimerFrequency) {
  // The game's comparison, as its code does it after the hook.
  auto GameRuns = [&](uint32_t reported) {
    g.W32(0x82AE3814u, reported);
    PPCRegister r10 = Reg(50'000'000), r11 = Reg(g.R32(0x82AE3814u));
    FSVelvetineTimerFrequencyHook(r10);
    if (static_cast<uint32_t>(r10.u64) == static_cast<uint32_t>(r11.u64)) g.W32(0x82AE3814u, 49'875'000);
    return g.R32(0x82AE3814u);
  };
  EXPECT_EQ(GameRuns(50'000'000), 50'000'000u);
  EXPECT_EQ(GameRuns(50'000'000), 50'000'000u);
  EXPECT_EQ(CountLines("[timer] keeping the reported timer frequency (fsvelvetine_timer_fix)"), 1u);
  ScopedSetting off("fsvelvetine_timer_fix", "false");
  EXPECT_EQ(GameRuns(50'000'000), 49'875'000u);
  EXPECT_EQ(GameRuns(25'000'000), 25'000'000u);
}

TEST_F(SmallFixes, FenceStampsThroughThePhysicalView) {
  const uint32_t header = 0xA0001000u;  // a buffer header in physical memory
  PPCRegister fence = Reg(0x12345678u), h = Reg(header);
  EXPECT_TRUE(FSVelvetineStreamSourceFenceHook(fence, h));
  EXPECT_EQ(fsv::LoadBE32(g.memory().TranslateVirtual(header + 8)), 0x12345678u);
  EXPECT_EQ(fsv::LoadBE32(g.memory().TranslateVirtual(0xC0001008u)), 0x12345678u) << "the views alias";
  // The 4 KiB view is shifted by 0x1000; the stamp still lands at header + 8.
  PPCRegister shifted = Reg(0xE0002000u), f2 = Reg(0xCAFEu);
  EXPECT_TRUE(FSVelvetineTextureFenceHook(f2, shifted));
  EXPECT_EQ(fsv::LoadBE32(g.memory().TranslateVirtual(0xE0002008u)), 0xCAFEu);

  // The shifted view's last page lies past the physical base's 512 MiB: the
  // stamp is left to the game, and no other physical bytes are written.
  PPCRegister last_page = Reg(0xFFFFFFF0u);
  EXPECT_FALSE(FSVelvetineTextureFenceHook(f2, last_page));
  EXPECT_EQ(fsv::LoadBE32(g.memory().TranslatePhysical(0xFF8u)), 0u);
  EXPECT_EQ(fsv::LoadBE32(g.memory().TranslateVirtual(0xFFFFFFF8u)), 0u);

  PPCRegister unaligned = Reg(header + 2), virtual_only = Reg(0x40000000u);
  EXPECT_FALSE(FSVelvetineIndicesFenceHook(fence, unaligned));
  EXPECT_FALSE(FSVelvetineIndicesFenceHook(fence, virtual_only)) << "no physical address";
  {
    ScopedSetting off("fsvelvetine_fence_stamps_unwatched", "false");
    EXPECT_FALSE(FSVelvetineTextureFenceHook(fence, h));
  }
  rex::system::SetKernelState(nullptr);
  EXPECT_FALSE(FSVelvetineTextureFenceHook(fence, h));
}

TEST_F(SmallFixes, HooksWithoutGuestMemoryChangeNothing) {
  rex::system::SetKernelState(nullptr);
  ScopedSetting whammy("fsvelvetine_whammy_sound", "false");
  ScopedSetting bloom("fsvelvetine_fx_bloom", "false");
  ScopedSetting skip("fsvelvetine_skip_intro", "true");
  PPCRegister r3 = Reg(5), r4 = Reg(0x40000000u), r1 = Reg(0x40000000u);
  EXPECT_FALSE(FSVelvetineWhammySoundHook(r3, r4));
  EXPECT_FALSE(FSVelvetineScreenFxAddHook(r3, r4));
  FSVelvetineCrowdBeatWaitHook(r3, r4);
  FSVelvetinePlayMovieHook(r1, r3);
  EXPECT_EQ(r3.u64, 5u);
  EXPECT_FALSE(FSVelvetineGlobalReadHook(r4));
  PPCRegister r5 = Reg(4), r7 = Reg(20);
  FSVelvetineNarrowVerticesHook(r5, r4, r7);
  FSVelvetineNarrowRectHook(r4);
  PPCRegister f1 = FReg(0.5);
  FSVelvetineStepTimeHook(f1);
  FSVelvetineDeltaClampHook(f1);
  EXPECT_EQ(f1.f64, 0.5);
  EXPECT_EQ(r4.u64, 0x40000000u);
}

}  // namespace
