// The highway preview: the depth curve and what the options make of it, the
// darkening factor, the notes a frame shows, and the drawing itself as the
// draw list records it (headless Dear ImGui, textures from fixture archives
// of the game).
#include <gtest/gtest.h>

#include <cmath>

#include "../ui/harness.h"
#include "highway_test_support.h"
#include "launcher/highway/highway_preview.h"

namespace launcher {
namespace {

using namespace highway_test;

TEST(HighwayCurve, OptionsShapeTheCurve) {
  struct Case {
    double perspective, length, scale;
    bool keep_speed;
    double far_width, visible_length, length_used, speed_ratio, shown;  // NAN: not checked
  } cases[] = {
      {1.00, 1.00, 1.00, false, 160, 350, 1.00, 1.0, 1.5},
      {1.00, 1.00, 1.20, true, 160, 350, 1.00, 1.0, 1.5},
      {0.25, 1.70, 1.20, false, NAN, 497.5, 1.55, NAN, 1.5 * 1.55},
      {0.25, 1.70, 1.00, false, NAN, 536.1, 1.70, NAN, 1.5 * 1.70},
      {0.50, 1.00, 1.00, true, NAN, 350, 1.00, 0.5875, 1.5 * 0.5875},
      {0.50, 1.00, 1.00, false, NAN, 350, 1.00, 0.5875, 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.perspective << " " << c.length << " " << c.scale);
    PreviewParameters p;
    p.perspective = c.perspective;
    p.length = c.length;
    p.scale = c.scale;
    p.keep_speed = c.keep_speed;
    const HighwayCurve curve = FrameHighwayCurve(p);
    ASSERT_EQ(curve.depth.size(), 1025u);
    EXPECT_EQ(curve.depth.front(), 0.0);
    EXPECT_EQ(curve.depth.back(), 1.0);
    for (size_t j = 1; j < curve.depth.size(); ++j) ASSERT_GT(curve.depth[j], curve.depth[j - 1]) << j;
    if (!std::isnan(c.far_width)) {
      EXPECT_NEAR(curve.far_width, c.far_width, 1e-9);
    }
    EXPECT_NEAR(curve.visible_length, c.visible_length, 0.05);
    EXPECT_NEAR(curve.length_used, c.length_used, 1e-9);
    if (!std::isnan(c.speed_ratio)) {
      EXPECT_NEAR(curve.speed_ratio, c.speed_ratio, 5e-5);
    }
    EXPECT_NEAR(HighwayTiming(curve, p, 0.0).shown, c.shown, 1e-4);
  }
  // Even spacing without perspective.
  const HighwayCurve flat = MakeHighwayCurve(0.0, 1.0);
  EXPECT_NEAR(HighwayDepth(flat, 512), 0.5, 1e-12);
  EXPECT_NEAR(HighwayDepth(flat, 100.5), 100.5 / 1024, 1e-12);
  EXPECT_EQ(HighwayDepth(flat, -5), 0.0);
  EXPECT_EQ(HighwayDepth(flat, 5000), 1.0);
}

TEST(HighwayPreview, DarkeningFactor) {
  struct Case {
    const char* value;
    float brightness, factor;
  } cases[] = {{"", 0.9f, 1.0f},      {"off", 0.9f, 1.0f},  {"auto", 0.5f, 0.4f}, {"auto", 0.9f, 0.35f},
               {"auto", 0.1f, 1.0f},  {"auto", 0.2f, 1.0f}, {"150", 0.5f, 1.0f}, {"5", 0.5f, 0.1f},
               {"70", 0.5f, 0.7f},    {" +40x", 0.5f, 0.4f}, {"-30", 0.5f, 0.1f}, {"dark", 0.5f, 0.1f}};
  for (const Case& c : cases)
    EXPECT_NEAR(DarkeningFactor(c.value, c.brightness), c.factor, 1e-6) << '"' << c.value << "\" " << c.brightness;
}

TEST(HighwayPreview, NotesAheadOfTheStrikeLine) {
  // At 2.25 s into a bar the sustain that began at 2.0 s has passed the
  // strike line by 0.25 s: it is kept (its gem is not drawn), the rest of
  // the bar follows, farthest first.
  std::vector<PreviewNote> notes = VisibleHighwayNotes(2.25, 1.5);
  ASSERT_FALSE(notes.empty());
  for (size_t i = 1; i < notes.size(); ++i) EXPECT_GE(notes[i - 1].ahead, notes[i].ahead);
  for (const PreviewNote& n : notes) {
    EXPECT_LE(n.ahead, 1.5);
    EXPECT_GE(n.ahead + n.sustain, 0.0);
  }
  EXPECT_EQ(notes.back().lane, 2);
  EXPECT_NEAR(notes.back().ahead, -0.25, 1e-12);
  EXPECT_EQ(notes.back().sustain, 0.75);
  // Both notes at 3.0 s (lanes 1 and 3) are there.
  int at_three = 0;
  for (const PreviewNote& n : notes) at_three += std::abs(n.ahead - 0.75) < 1e-12;
  EXPECT_EQ(at_three, 2);
  // 256 s is a whole number of bars: from 255.9 s to 256.1 s (0.1 s after
  // the wrap) every note moves 0.2 s closer, none jumps.
  const auto before = VisibleHighwayNotes(255.9, 1.5);
  const auto after = VisibleHighwayNotes(std::fmod(256.1, 256.0), 1.5);
  ASSERT_FALSE(after.empty());
  for (const PreviewNote& n : after) {
    if (n.ahead > 1.5 - 0.2) continue;  // came into view meanwhile
    bool found = false;
    for (const PreviewNote& b : before) found |= b.lane == n.lane && std::abs(b.ahead - 0.2 - n.ahead) < 1e-4;
    EXPECT_TRUE(found) << "lane " << n.lane << " at " << n.ahead;
  }
}

class PreviewDrawing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    content_test::RunPython("game_archive.py", {"case", "preview", (dir_->path() / "game").string()});
  }
  static void TearDownTestSuite() { delete dir_; }
  void SetUp() override { FakeTextures::Install(); }
  // The reader over the fixture game, its textures made.
  void ReadGame(GameArchiveReader& reader) {
    const fs::path g = dir_->path() / "game";
    reader.Start(g / kFirstArchivePath, g / kSecondArchivePath);
    while (!reader.done()) std::this_thread::yield();
    reader.Poll();
    ASSERT_TRUE(reader.textures_ready());
  }
  // The draw list of one frame of the preview in (10, 20)-(410, 580).
  std::vector<ImDrawCmd> Draw(testing::Harness& h, const GameArchiveReader& reader, const PreviewTexture* picture,
                              const PreviewParameters& p, double time, std::vector<ImDrawVert>* verts = nullptr) {
    std::vector<ImDrawCmd> cmds;
    h.Frame([&] {
      ImDrawList* dl = ImGui::GetWindowDrawList();
      const int first_vertex = dl->VtxBuffer.Size;
      const int first_cmd = dl->CmdBuffer.Size;
      DrawHighwayPreview(ImVec2(10, 20), ImVec2(410, 580), reader, picture, p, time);
      for (int i = std::max(first_cmd - 1, 0); i < dl->CmdBuffer.Size; ++i)
        if (dl->CmdBuffer[i].ElemCount) cmds.push_back(dl->CmdBuffer[i]);
      if (verts) verts->assign(dl->VtxBuffer.Data + first_vertex, dl->VtxBuffer.Data + dl->VtxBuffer.Size);
    });
    return cmds;
  }
  static TempDir* dir_;
};
TempDir* PreviewDrawing::dir_ = nullptr;

TEST_F(PreviewDrawing, OnlyTheBackdropUntilTheGameTexturesAreReady) {
  testing::Harness h;
  GameArchiveReader reader;  // not started
  std::vector<ImDrawVert> v;
  Draw(h, reader, nullptr, PreviewParameters{}, 1.0, &v);
  EXPECT_EQ(v.size(), 4u) << "one gradient rectangle";
  const ImU32 top = v[0].col, bottom = v[2].col;
  EXPECT_EQ(top, IM_COL32(52, 30, 18, 255));
  EXPECT_EQ(bottom, IM_COL32(12, 10, 11, 255));
}

TEST_F(PreviewDrawing, SurfaceTintFollowsStyleOpacityAndPicture) {
  testing::Harness h;
  GameArchiveReader reader;
  ReadGame(reader);
  const TextureHandle surface = reader.textures()[static_cast<size_t>(PreviewRole::Surface)].view;
  PreviewTexture picture;
  picture.view = reinterpret_cast<TextureHandle>(0xbeef);
  picture.width = 512;
  picture.height = 1024;
  struct Case {
    bool dark, with_picture;
    float opacity, dim;
    ImU32 tint;
  } cases[] = {
      {true, false, 0.6f, 1.0f, IM_COL32(0, 0, 0, 153)},
      {false, false, 1.0f, 0.4f, IM_COL32(255, 255, 255, 255)},  // the dim factor needs a picture
      {false, true, 0.8f, 0.4f, IM_COL32(102, 102, 102, 204)},
      {true, true, 1.0f, 0.4f, IM_COL32(0, 0, 0, 255)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.dark << c.with_picture << c.opacity);
    PreviewParameters p;
    p.dark = c.dark;
    p.opacity = c.opacity;
    p.dim_factor = c.dim;
    std::vector<ImDrawVert> v;
    const auto cmds = Draw(h, reader, c.with_picture ? &picture : nullptr, p, 0.5, &v);
    // After the backdrop's 4 vertices come the surface's quads.
    ASSERT_GT(v.size(), 4u + 65 * 16 * 4);
    for (size_t i = 4; i < 4 + 65 * 16 * 4; ++i) ASSERT_EQ(v[i].col, c.tint) << i;
    bool drew_surface = false;
    for (const ImDrawCmd& cmd : cmds)
      drew_surface |= cmd.TextureId == (c.with_picture ? picture.view : surface);
    EXPECT_TRUE(drew_surface);
  }
}

TEST_F(PreviewDrawing, FrameDrawsTheWholeHighwayInsideItsRectangle) {
  testing::Harness h;
  GameArchiveReader reader;
  ReadGame(reader);
  PreviewParameters p;
  std::vector<ImDrawVert> v;
  const auto cmds = Draw(h, reader, nullptr, p, 2.25, &v);
  // Everything is clipped to the rectangle.
  for (const ImDrawCmd& c : cmds) {
    EXPECT_GE(c.ClipRect.x, 10);
    EXPECT_GE(c.ClipRect.y, 20);
    EXPECT_LE(c.ClipRect.z, 410);
    EXPECT_LE(c.ClipRect.w, 580);
  }
  // The strike bar: at 515/560 of the height, centred, 512 units wide, 12 high.
  const float k = 560.0f / 560.0f;
  const float strike_y = 20 + k * 515, centre = 210;
  int strike_bars = 0;
  auto count_alpha = [&](int alpha) {
    int n = 0;
    for (const ImDrawVert& x : v) n += x.col == IM_COL32(255, 255, 255, alpha);
    return n;
  };
  for (size_t i = 0; i + 3 < v.size(); i += 4) {
    const ImVec2 a = v[i].pos, b = v[i + 2].pos;
    strike_bars += std::abs(a.x - (centre - 256 * k)) < 0.01f && std::abs(b.x - (centre + 256 * k)) < 0.01f &&
                   std::abs(a.y - (strike_y - 6 * k)) < 0.01f && std::abs(b.y - (strike_y + 6 * k)) < 0.01f &&
                   v[i].col == IM_COL32(255, 255, 255, 220);
  }
  EXPECT_EQ(strike_bars, 1);
  EXPECT_EQ(count_alpha(110), 5 * 4) << "five lane lines";
  EXPECT_EQ(count_alpha(230), 2 * 4) << "two rails";
  // A beat line every half second of the 1.5 s shown ahead of 2.25 s: 2.5,
  // 3.0 and 3.5 (3.75 is the last moment shown).
  EXPECT_EQ(count_alpha(150), 3 * 4);
  // The sustain of lane 2 that began at 2.0 s is drawn from the strike line
  // on, in the lane's colour, 12 quads.
  int yellow = 0;
  for (const ImDrawVert& x : v) yellow += x.col == IM_COL32(245, 205, 40, 255);
  EXPECT_EQ(yellow, 12 * 4);
}

TEST_F(PreviewDrawing, CurveIsRemadeOnlyWhenItsOptionsChange) {
  testing::Harness h;
  GameArchiveReader reader;
  ReadGame(reader);
  PreviewParameters p;
  p.perspective = 0.75;
  Draw(h, reader, nullptr, p, 0.0);
  const uint64_t made = HighwayCurvesMade();
  for (int i = 0; i < 5; ++i) {
    p.opacity = 0.5f + 0.1f * i;  // not part of the curve
    p.dark = i % 2;
    Draw(h, reader, nullptr, p, i * 0.3);
  }
  EXPECT_EQ(HighwayCurvesMade(), made);
  p.scale = 1.1;
  Draw(h, reader, nullptr, p, 0.0);
  EXPECT_GT(HighwayCurvesMade(), made);
}

}  // namespace
}  // namespace launcher
