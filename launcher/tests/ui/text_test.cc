// Text metrics, letter spacing, ellipsis, wrapping, upper-casing and colours
// of the toolkit, on the real fonts.
#include <gtest/gtest.h>

#include "fsv/utf.h"
#include "harness.h"
#include "launcher/strings.h"
#include "launcher/ui/text.h"

#include <algorithm>

namespace launcher {
namespace {

using testing::Harness;

TEST(ToolkitText, FamilyMetricsScaleWithTheUiScale) {
  Harness h;
  struct Case {
    int font;
    float size, scale, glyph, line, baseline;
  } cases[] = {
      {4, 20, 1.5f, 44.46f, 44.46f, 35.79f},
      {0, 16, 1.0f, 21.216f, 22.784f, 16.384f},
      {3, 10, 2.0f, 26.52f, 28.48f, 20.48f},
      {6, 96, 1.0f, 142.272f, 142.272f, 114.528f},
  };
  for (const Case& c : cases) {
    ui::SetScale(c.scale);
    const ui::TextStyle st{c.font, c.size, 0};
    EXPECT_NEAR(ui::GlyphPixels(st), c.glyph, 1e-3) << c.font << "/" << c.size;
    EXPECT_NEAR(ui::LineHeight(st), c.line, 1e-3) << c.font << "/" << c.size;
    EXPECT_NEAR(ui::Baseline(st), c.baseline, 1e-3) << c.font << "/" << c.size;
    EXPECT_NEAR(ui::MeasureText(st, "x").y, c.line, 1e-3);
  }
}

// Fonts baked in one Dear ImGui context went with its atlas: text measured
// in the next context, before its first frame, takes that context's own.
TEST(ToolkitText, ANewContextMeasuresWithItsOwnFontsNotTheLastOnes) {
  {
    Harness first;
    first.Frame([] {});
  }
  Harness h;
  const ui::TextStyle st{0, 16, 0};
  EXPECT_EQ(ui::StyleFont(st)->ContainerAtlas, ImGui::GetIO().Fonts);
  EXPECT_NEAR(ui::MeasureText(st, "x").y, ui::LineHeight(st), 1e-3);
}

TEST(ToolkitText, LetterSpacingIsAddedPerCodePoint) {
  Harness h;
  FSV_NEED_FONTS(h);
  h.Frame([] {});  // bakes the style sizes
  const ui::TextStyle plain{5, 28, 0}, spaced{5, 28, 0.02f};
  const float w0 = ui::MeasureText(plain, "VELVE").x;
  EXPECT_NEAR(ui::MeasureText(spaced, "VELVE").x - w0, 0.02f * 28 * 5, 1e-3);
  // "Résumé" is 6 code points in 8 bytes.
  const float a0 = ui::MeasureText(plain, "R\xC3\xA9sum\xC3\xA9").x;
  EXPECT_NEAR(ui::MeasureText(spaced, "R\xC3\xA9sum\xC3\xA9").x - a0, 0.02f * 28 * 6, 1e-3);
  EXPECT_EQ(ui::MeasureText(plain, "").x, 0.0f);
  // Real glyph widths: a wider string measures wider, and the measure follows the scale.
  EXPECT_GT(ui::MeasureText(plain, "WWW").x, ui::MeasureText(plain, "iii").x);
  ui::SetScale(2.0f);
  h.Frame([] {});
  EXPECT_NEAR(ui::MeasureText(plain, "VELVE").x, 2 * w0, 0.02 * w0);
}

TEST(ToolkitText, EllipsisCutsAtCharactersAndDropsTrailingSpaces) {
  Harness h;
  FSV_NEED_FONTS(h);
  h.Frame([] {});
  const ui::TextStyle st{0, 16, 0};
  const std::string ell = "\xE2\x80\xA6";
  EXPECT_EQ(ui::EllipsizeText(st, "Short", 1000), "Short");
  EXPECT_EQ(ui::EllipsizeText(st, "Wide", 2), ell);
  // Cut right after a space: the space goes before the ellipsis is added.
  const std::string two = "Aaaa bbbbbbbbbbbbbbbbbbbbbb";
  const float upto = ui::MeasureText(st, "Aaaa b" + ell).x;
  const std::string cut = ui::EllipsizeText(st, two, upto - 0.5f);
  EXPECT_EQ(cut, "Aaaa" + ell);
  // Multi-byte letters are never split: every cut is valid UTF-8.
  const std::string accents = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC5\x93\xC5\x93\xC5\x93";
  for (float w = 5; w < ui::MeasureText(st, accents).x; w += 1.5f) {
    const std::string r = ui::EllipsizeText(st, accents, w);
    EXPECT_EQ(fsv::Utf8ToUtf16(r).find(u'\uFFFD'), std::u16string::npos) << w;
    EXPECT_LE(ui::MeasureText(st, r).x, std::max(w, ui::MeasureText(st, ell).x));
  }
}

TEST(ToolkitText, WrappingBreaksAtLineFeedsAndSkipsSpaces) {
  Harness h;
  FSV_NEED_FONTS(h);
  const ui::TextStyle st{0, 16, 0};
  float one = 0, feed = 0, narrow = 0, spaces = 0, measured = 0;
  int vertices_measured = -1, vertices_drawn = -1;
  h.Frame([&] {
    const float adv = 1.5f * 16;
    one = ui::DrawWrappedText(st, ImVec2(0, 0), 1000, 1.5f, 0xffffffff, "one line", false);
    feed = ui::DrawWrappedText(st, ImVec2(0, 0), 1000, 1.5f, 0xffffffff, "first\nsecond", false);
    const float word = ui::MeasureText(st, "alpha").x;
    narrow = ui::DrawWrappedText(st, ImVec2(0, 0), word + 2, 1.5f, 0xffffffff, "alpha alpha", false);
    spaces = ui::DrawWrappedText(st, ImVec2(0, 0), word + 2, 1.5f, 0xffffffff, "alpha  alpha", false);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const int before = dl->VtxBuffer.Size;
    measured = ui::DrawWrappedText(st, ImVec2(0, 0), word + 2, 1.5f, 0xffffffff, "alpha alpha alpha", false);
    vertices_measured = dl->VtxBuffer.Size - before;
    const int mid = dl->VtxBuffer.Size;
    EXPECT_EQ(ui::DrawWrappedText(st, ImVec2(0, 0), word + 2, 1.5f, 0xffffffff, "alpha alpha alpha", true),
              measured);
    vertices_drawn = dl->VtxBuffer.Size - mid;
    EXPECT_NEAR(one, adv, 1e-4);
  });
  EXPECT_NEAR(feed, 2 * one, 1e-4);
  EXPECT_NEAR(narrow, 2 * one, 1e-4);
  EXPECT_NEAR(spaces, 2 * one, 1e-4);  // both spaces at the break are skipped, no blank line
  EXPECT_NEAR(measured, 3 * one, 1e-4);
  EXPECT_EQ(vertices_measured, 0);
  // "alpha" three times, 4 vertices a glyph.
  EXPECT_EQ(vertices_drawn, 15 * 4);
  EXPECT_EQ(ui::DrawWrappedText(st, ImVec2(0, 0), 100, 1.5f, 0, "", false), 0.0f);
}

TEST(ToolkitText, DrawnLinesSitOnTheFamilyBaseline) {
  Harness h;
  FSV_NEED_FONTS(h);
  // Capitals of the same size put their tops at the same height whatever the
  // box: the line is centred in the box and its baseline follows the family.
  const ui::TextStyle st{4, 20, 0};
  float top_small = 0, top_big = 0;
  h.Frame([&] {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    int first = dl->VtxBuffer.Size;
    ui::DrawText(st, ImVec2(10, 100), 0xffffffff, "H", 0);
    top_small = dl->VtxBuffer[first].pos.y;
    first = dl->VtxBuffer.Size;
    ui::DrawText(st, ImVec2(10, 100), 0xffffffff, "H", ui::LineHeight(st) + 40);
    top_big = dl->VtxBuffer[first].pos.y;
  });
  EXPECT_NEAR(top_big - top_small, 20.0f, 1.0f);
}

TEST(ToolkitText, UppercaseAndColours) {
  EXPECT_EQ(ui::Uppercase("Velvetine"), "VELVETINE");
  EXPECT_EQ(ui::Uppercase("\xC5\x93uvre \xC3\xA9t\xC3\xA9"), "\xC5\x92UVRE \xC3\x89T\xC3\x89");
  EXPECT_EQ(ui::Uppercase(""), "");
  EXPECT_EQ(ui::WithAlpha(0xff3ba9e0, 0.16f), 0x293ba9e0u);
  EXPECT_EQ(ui::WithAlpha(0x80ffffff, 4.0f), 0xffffffffu);
  EXPECT_EQ(ui::WithAlpha(0xffffffff, -1.0f), 0x00ffffffu);
  EXPECT_EQ(ui::Lighten(0xff2f2620), 0xff362c25u);  // red 37, green 44, blue 54
  EXPECT_EQ(ui::Lighten(0x80f0f0f0), 0x80ffffffu);
}

TEST(ToolkitText, FontsBakeTheSizesInUseAndRebuildOnScaleChange) {
  Harness h;
  FSV_NEED_FONTS(h);
  h.Frame([] {});
  const size_t baked = ui::compat::BakedCount();
  EXPECT_GE(baked, 20u);
  EXPECT_FALSE(ui::compat::RebuildPending());
  // A size no style had is baked before the next frame.
  const ui::TextStyle odd{2, 13, 0};
  h.Frame([&] { ui::MeasureText(odd, "x"); });
  EXPECT_TRUE(ui::compat::RebuildPending());
  h.Frame([] {});
  EXPECT_EQ(ui::StyleFont(odd)->FontSize, std::floor(ui::GlyphPixels(odd) + 0.5f));
  EXPECT_STREQ(ui::StyleFont(ui::TextStyle{6, 96, 0})->ConfigData->Name, "Oswald Bold");
  // The typographic characters the five languages need are in every font.
  for (ImWchar c : {0x2014, 0x2026, 0x2212, 0x2191, 0x2193, 0x0153, 0x201C, 0x00D7})
    EXPECT_NE(ui::StyleFont(ui::TextStyle{0, 16, 0})->FindGlyphNoFallback(c), nullptr) << std::hex << c;
  ui::SetScale(2.0f);
  EXPECT_TRUE(ui::compat::RebuildPending());
  h.Frame([] {});
  EXPECT_EQ(ui::StyleFont(ui::TextStyle{0, 16, 0})->FontSize, std::floor(2 * 16 * 1.326f + 0.5f));
}

// The start-up bakes on a worker before any context exists; the first frame
// takes that atlas only when it wants the same sizes.
TEST(ToolkitText, FontsBakedAheadAreTakenOnlyAtTheScaleTheyWereBakedFor) {
  ASSERT_NE(testing::FontFiles(), nullptr) << "the fonts are not in " << testing::FontFolder();
  struct Case {
    const char* name;
    float ahead_scale;  // the frames draw at 1
    bool taken;
  };
  for (const Case& c : {Case{"the same scale", 1.0f, true}, Case{"another scale", 1.5f, false}}) {
    ui::SetScale(c.ahead_scale);
    ASSERT_TRUE(ui::LoadFontsFrom(*testing::FontFiles()));
    ui::compat::BuildFontsAhead();
    ui::compat::FinishFontsAhead();
    Harness h;
    ImFontAtlas* own = ImGui::GetIO().Fonts;
    h.Frame([] {});
    EXPECT_EQ(ImGui::GetIO().Fonts != own, c.taken) << c.name;
    ImFont* body = ui::StyleFont(ui::TextStyle{0, 16, 0});
    EXPECT_EQ(body->ContainerAtlas, ImGui::GetIO().Fonts) << c.name;
    EXPECT_EQ(body->FontSize, std::floor(16 * 1.326f + 0.5f)) << c.name;
    EXPECT_STREQ(body->ConfigData->Name, "Source Sans 3 Regular") << c.name;
    EXPECT_STREQ(ui::StyleFont(ui::TextStyle{6, 96, 0})->ConfigData->Name, "Oswald Bold") << c.name;
    EXPECT_FALSE(ui::compat::RebuildPending()) << c.name;
  }
}

// The first frame draws from an atlas of ASCII and the launcher's own texts'
// characters; the whole one takes its place at the first rest (SettleAtlas),
// or at once, for the frame to be drawn again, when a text needs a glyph the
// first one lacks (a player's name). No size is baked twice.
TEST(ToolkitText, TheFirstFrameAtlasHoldsTheTextsCharactersAndTheWholeOneFollows) {
  ASSERT_NE(testing::FontFiles(), nullptr) << "the fonts are not in " << testing::FontFolder();
  const ui::TextStyle body{0, 16, 0};
  struct Case {
    const char* name;
    const char* text;     // drawn on the first frame
    bool drawn_again;     // the frame is to be drawn again with the whole atlas
  };
  const Case cases[] = {
      {"ASCII", "Play", false},
      {"a character of the texts", "Caf\xC3\xA9", false},
      {"a character of the whole atlas only", "\xC5\x81ucja", true},  // Ł
      {"a character of no atlas", "\xE6\xBC\xA2", false},           // a CJK ideograph
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::SetScale(1.0f);
    ASSERT_TRUE(ui::LoadFontsFrom(*testing::FontFiles()));
    ui::compat::SetFirstFrameCharacters([] { return std::vector<uint32_t>{0x00E9}; });  // é
    ui::compat::BuildFontsAhead();
    ui::compat::FinishFontsAhead();
    Harness h;
    h.Frame([&] { ui::DrawText(body, ImVec2(10, 10), ui::colour::kWhite, c.text); });
    ASSERT_TRUE(ui::compat::FirstFrameAtlasInUse());
    ImFont* first = ui::StyleFont(body);
    EXPECT_NE(first->FindGlyphNoFallback(0x00E9), nullptr);
    EXPECT_EQ(first->FindGlyphNoFallback(0x0141), nullptr);
    EXPECT_EQ(ui::compat::DrawAgainWithEveryGlyph(), c.drawn_again);
    if (!c.drawn_again) {
      EXPECT_TRUE(ui::compat::FirstFrameAtlasInUse());
      ui::compat::SettleAtlas();
    }
    EXPECT_FALSE(ui::compat::DrawAgainWithEveryGlyph()) << "asked twice";
    EXPECT_FALSE(ui::compat::FirstFrameAtlasInUse());
    EXPECT_FALSE(ui::compat::RebuildPending()) << "the whole atlas was not built ahead";
    ImFont* whole = ui::StyleFont(body);
    EXPECT_EQ(whole->ContainerAtlas, ImGui::GetIO().Fonts);
    for (ImWchar g : {0x0041, 0x00E9, 0x0141, 0x2026}) EXPECT_NE(whole->FindGlyphNoFallback(g), nullptr) << g;
    h.Frame([&] { ui::DrawText(body, ImVec2(10, 10), ui::colour::kWhite, "\xC5\x81ucja"); });
    EXPECT_FALSE(ui::compat::DrawAgainWithEveryGlyph());
    EXPECT_FALSE(ui::compat::RebuildPending());
  }
}

// What the first frame's atlas is given: every character of the five
// languages' texts, so that no page of the launcher's own draws again.
TEST(ToolkitText, TheTextsCharactersCoverEveryLanguage) {
  const std::vector<uint32_t> characters = TextCharacters();
  for (uint32_t c : {0x00E9u, 0x00DFu, 0x00F1u, 0x00E7u, 0x2026u})
    EXPECT_NE(std::find(characters.begin(), characters.end(), c), characters.end()) << std::hex << c;
  EXPECT_TRUE(std::is_sorted(characters.begin(), characters.end()));
  EXPECT_TRUE(std::all_of(characters.begin(), characters.end(), [](uint32_t c) { return c > 0x7E; }));
}

}  // namespace
}  // namespace launcher

namespace launcher {
namespace {

TEST(ToolkitText, BuiltInFontsLoadUnderTheirNames) {
  testing::Harness h;
  const auto embedded = ui::EmbeddedFonts();
  ASSERT_FALSE(embedded.empty()) << "this build has no fonts built in";
  ASSERT_EQ(embedded.size(), 7u);
  ASSERT_TRUE(ui::LoadFonts());
  h.Frame([] {});
  for (int i = 0; i < ui::kFontCount; ++i)
    EXPECT_STREQ(ui::StyleFont(ui::TextStyle{i, 16, 0})->ConfigData->Name, ui::FontName(i)) << i;
  // Without a font file the table is refused.
  std::vector<ui::compat::FontBlob> missing = embedded;
  missing[3].size = 0;
  EXPECT_FALSE(ui::LoadFontsFrom(missing));
}

}  // namespace
}  // namespace launcher
