// Widescreen and ultrawide: the aspect factor, narrowing the 2D layer, view
// volumes and the menu bars.
#include "mods/menu_bars_dialog.h"
#include "mods/widescreen.h"
#include "mods_fixture.h"
#include "rex/ui/imgui_dialog.h"

namespace {
using namespace mods_test;

class Widescreen : public ::testing::Test {
 protected:
  void SetUp() override {
    fsvelvetine::ResetWidescreenForTesting();
    rex::log::BeginCapture();
  }
  void TearDown() override {
    rex::log::EndCapture();
    fsvelvetine::ResetServicesForTesting();
    fsvelvetine::ResetWidescreenForTesting();
  }
  void Renderer(bool on, double widening) {
    fsvelvetine::Services s;
    s.now_ns = [this] { return clock; };
    s.renderer_on = [on] { return on; };
    s.camera_widening = [widening] { return widening; };
    fsvelvetine::SetServicesForTesting(s);
  }
  // Puts the game on its song screen.
  void SongScreen(bool on) {
    if (!holder) {
      holder = g.Alloc(13000);
      screen = g.Alloc(64);
      g.W32(0x82BE7820u, holder);
      g.W32(holder + 12440, screen);
    }
    g.W32(screen + 36, on ? (0x13FC1678u | 5u) : 0x11111110u);
  }
  uint32_t Quad(std::vector<std::pair<float, float>> points, uint32_t stride = 20) {
    uint32_t a = g.Alloc(stride * static_cast<uint32_t>(points.size()));
    for (size_t i = 0; i < points.size(); ++i) {
      g.WF(a + stride * static_cast<uint32_t>(i), points[i].first);
      g.WF(a + stride * static_cast<uint32_t>(i) + 4, points[i].second);
    }
    return a;
  }
  float X(uint32_t quad, int i, uint32_t stride = 20) { return g.RF(quad + stride * i); }

  Guest g;
  int64_t clock = 50'000'000'000;
  uint32_t holder = 0, screen = 0;
};

TEST_F(Widescreen, AspectFactorTable) {
  struct Case {
    bool renderer;
    double widening;
    const char* ultrawide;
    uint32_t w, h;
    double factor;
    const char* what;
  } cases[] = {
      {false, 1.0, "true", 2560, 1080, (2560.0 / 1080.0) / (16.0 / 9.0), "21:9 on the emulation"},
      {false, 1.0, "true", 1920, 1200, 1.0, "16:10"},
      {false, 1.0, "true", 0, 0, 1.0, "no size yet"},
      {false, 1.0, "false", 2560, 1080, 1.0, "ultrawide off"},
      {true, 1.25, "false", 1920, 1080, 1.25, "the renderer's widening"},
      {true, 0.8, "true", 2560, 1080, 1.0, "taller: kept at 1"},
  };
  for (const Case& c : cases) {
    fsvelvetine::ResetWidescreenForTesting();
    Renderer(c.renderer, c.widening);
    ScopedSetting uw("fsvelvetine_ultrawide", c.ultrawide);
    fsvelvetine::SetOutputSize(c.w, c.h);
    EXPECT_NEAR(fsvelvetine::AspectFactor(), c.factor, 1e-12) << c.what;
  }
  EXPECT_TRUE(rex::log::CapturedContains("[ultrawide] output 2560x1080: aspect factor 1.3333"));
  EXPECT_TRUE(rex::log::CapturedContains("[ultrawide] RizoreZAzazided fills an output taller than 16:9 (0.8000)"));
  size_t lines = CountLines("[ultrawide] output");
  Renderer(false, 1.0);
  ScopedSetting uw("fsvelvetine_ultrawide", "true");
  fsvelvetine::SetOutputSize(2560, 1080);
  fsvelvetine::SetOutputSize(2560, 1080);
  EXPECT_EQ(CountLines("[ultrawide] output"), lines + 1) << "an unchanged factor logs nothing";
}

TEST_F(Widescreen, NarrowingOnTheSongScreen) {
  Renderer(false, 1.0);
  ScopedSetting uw("fsvelvetine_ultrawide", "true");
  fsvelvetine::SetOutputSize(2560, 1080);
  uint32_t quad = Quad({{0, 0}, {640, 0}, {1280, 0}, {320, 0}});
  PPCRegister r5 = Reg(4), r6 = Reg(quad), r7 = Reg(20);
  FSVelvetineNarrowVerticesHook(r5, r6, r7);
  EXPECT_FLOAT_EQ(X(quad, 0), 0.0f) << "not the song screen";
  SongScreen(true);
  FSVelvetineNarrowVerticesHook(r5, r6, r7);
  EXPECT_NEAR(X(quad, 0), 160.0f, 1e-3);
  EXPECT_FLOAT_EQ(X(quad, 1), 640.0f);
  EXPECT_NEAR(X(quad, 2), 1120.0f, 1e-3);
  EXPECT_NEAR(X(quad, 3), 400.0f, 1e-3);
  EXPECT_EQ(CountLines("[ultrawide] 2D layer kept at 16:9 in the center (1.3333)"), 1u);

  uint32_t rect = g.Alloc(16);
  auto Rect = [&](int32_t left, int32_t right) {
    g.W32(rect, static_cast<uint32_t>(left));
    g.W32(rect + 8, static_cast<uint32_t>(right));
    PPCRegister r4 = Reg(rect);
    FSVelvetineNarrowRectHook(r4);
    return std::make_pair(static_cast<int32_t>(g.R32(rect)), static_cast<int32_t>(g.R32(rect + 8)));
  };
  EXPECT_EQ(Rect(0, 1280), std::make_pair(160, 1120));
  EXPECT_EQ(Rect(700, 700), std::make_pair(685, 685)) << "degenerate: right = the new left";
  EXPECT_EQ(Rect(1, 3), std::make_pair(160, 163)) << "floor on the left, ceil on the right";

  uint32_t points = Quad({{100, 0}, {-40, 0}});
  g.WF(holder + 1920, 0.0f);
  g.WF(holder + 1932, 400.0f);
  PPCRegister n = Reg(2), p = Reg(points), st = Reg(20);
  FSVelvetineNarrowPointsHook(n, p, st);
  EXPECT_NEAR(X(points, 0), 75.0f, 1e-3) << "relative x: divided, not centred";
  EXPECT_NEAR(X(points, 1), -30.0f, 1e-3);
  EXPECT_NEAR(g.RF(holder + 1920), 160.0f, 1e-3);
  EXPECT_NEAR(g.RF(holder + 1932), 300.0f, 1e-3);

  ScopedSetting hud("fsvelvetine_ultrawide_hud", "false");
  uint32_t kept = Quad({{0, 0}});
  PPCRegister one = Reg(1), k = Reg(kept);
  FSVelvetineNarrowVerticesHook(one, k, r7);
  EXPECT_FLOAT_EQ(X(kept, 0), 0.0f) << "HUD stretched when the setting is off";
}

TEST_F(Widescreen, SongOverlaysKeepTheWholeWidth) {
  Renderer(false, 1.0);
  ScopedSetting uw("fsvelvetine_ultrawide", "true");
  fsvelvetine::SetOutputSize(2560, 1080);
  SongScreen(true);
  // In a song: the strip hook ran lately and no quad pass for 250 ms.
  uint32_t strip = Quad({{640, 0}});
  PPCRegister zero = Reg(0), s6 = Reg(strip), s7 = Reg(20);
  FSVelvetineNarrowStripHook(zero, s6, s7);
  EXPECT_TRUE(fsvelvetine::InSong());
  auto Border = [&] { return Quad({{0, 0}, {1280, 0}, {0, 720}, {1280, 720}}); };
  uint32_t border = Border();
  PPCRegister r6 = Reg(border), r7 = Reg(20);
  FSVelvetineSpriteHook(r6, r7);
  EXPECT_FLOAT_EQ(X(border, 1), 1280.0f) << "a full-screen overlay keeps the width";
  EXPECT_TRUE(rex::log::CapturedContains("[ultrawide] a song's overlays over the whole screen cover the whole width"));
  uint32_t small = Quad({{0, 0}, {100, 0}, {0, 100}, {100, 100}});
  PPCRegister r6s = Reg(small);
  FSVelvetineSpriteHook(r6s, r7);
  EXPECT_NEAR(X(small, 0), 160.0f, 1e-3) << "a HUD quad is narrowed";
  {
    ScopedSetting overlays("fsvelvetine_ultrawide_overlays", "false");
    uint32_t b2 = Border();
    PPCRegister r6b = Reg(b2);
    FSVelvetineSpriteHook(r6b, r7);
    EXPECT_NEAR(X(b2, 1), 1120.0f, 1e-3);
  }
  // The overlay timer marks the screen as not a song for a quarter second.
  FSVelvetineOverlayTimeHook();
  EXPECT_FALSE(fsvelvetine::InSong());
  clock += 250'000'000;
  FSVelvetineNarrowStripHook(zero, s6, s7);
  EXPECT_TRUE(fsvelvetine::InSong());
  clock += 250'000'000;
  EXPECT_FALSE(fsvelvetine::InSong()) << "the strip stamp is too old";
}

TEST_F(Widescreen, FrustumAndBars) {
  Renderer(false, 1.0);
  struct Case {
    double ratio;
    bool widened;
  } cases[] = {{1.78, true}, {1.33, false}, {1.0, false}, {1.7, true}, {1.86, true}, {1.9, false}};
  ScopedSetting uw("fsvelvetine_ultrawide", "true");
  PPCRegister l = FReg(-1), r = FReg(1), b = FReg(-1), t = FReg(1);
  FSVelvetineFrustumHook(l, r, b, t);
  EXPECT_EQ(r.f64, 1.0) << "factor 1: untouched";
  fsvelvetine::SetOutputSize(2560, 1080);
  for (const Case& c : cases) {
    PPCRegister fl = FReg(-c.ratio), fr = FReg(c.ratio), fb = FReg(-1), ft = FReg(1);
    FSVelvetineFrustumHook(fl, fr, fb, ft);
    EXPECT_EQ(fr.f64 != c.ratio, c.widened) << c.ratio;
  }
  PPCRegister zl = FReg(-1), zr = FReg(1), zb = FReg(2), zt = FReg(2);
  FSVelvetineFrustumHook(zl, zr, zb, zt);
  EXPECT_EQ(zr.f64, 1.0) << "zero height";
  EXPECT_EQ(CountLines("[ultrawide] 3D views widened (1.3333)"), 1u);

  EXPECT_FLOAT_EQ(fsvelvetine::MenuBarWidth(4.0 / 3.0, 2560.0f), 320.0f);
  fsvelvetine::MenuBars bars = fsvelvetine::ComputeMenuBars(2560.0f, 1080.0f);
  EXPECT_FLOAT_EQ(bars.bar, 320.0f);
  EXPECT_FLOAT_EQ(bars.right_x0, 2240.0f);
  EXPECT_FLOAT_EQ(bars.height, 1080.0f);
  {
    ScopedSetting off("fsvelvetine_menu_bars", "false");
    EXPECT_EQ(fsvelvetine::ComputeMenuBars(2560.0f, 1080.0f).bar, 0.0f);
  }
  fsvelvetine::SetOutputSize(1920, 1080);
  EXPECT_EQ(fsvelvetine::ComputeMenuBars(1920.0f, 1080.0f).bar, 0.0f) << "16:9: no bars";
}

TEST_F(Widescreen, MenuBarsDialogRegistersWithTheDrawer) {
  EXPECT_EQ(fsvelvetine::CreateMenuBarsDialog(nullptr), nullptr);
  rex::ui::ImGuiDrawer drawer;
  {
    fsvelvetine::MenuBarsDialogPtr dialog = fsvelvetine::CreateMenuBarsDialog(&drawer);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(drawer.dialog_count(), 1u);
  }
  EXPECT_EQ(drawer.dialog_count(), 0u);
}

}  // namespace
