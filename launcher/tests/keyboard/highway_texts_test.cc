// Mods › Highway, walked row by row with the arrows in English and German at
// 1280 × 720 and 1920 × 1080: its texts wrap instead of being cut with "…"
// (a row's summary beside the preview, the footer's note beside Reset).
#include <gtest/gtest.h>

#include "loop_fixture.h"

namespace launcher {
namespace {

using testing::Loop;
using testing::LoopSetup;

bool CutAtTheEnd(const std::string& text) {
  static const std::string kEllipsis = "\xE2\x80\xA6";
  return text.size() >= kEllipsis.size() && text.compare(text.size() - kEllipsis.size(), kEllipsis.size(), kEllipsis) == 0;
}

TEST(HighwayTexts, WrapInsteadOfBeingCut) {
  struct Size {
    int w, h;
  } sizes[] = {{1280, 720}, {1920, 1080}};
  for (int32_t language : {kLanguageEnglish, kLanguageGerman})
    for (const Size& size : sizes) {
      SCOPED_TRACE(std::to_string(language) + " at " + std::to_string(size.w) + "x" + std::to_string(size.h));
      LoopSetup s;
      s.language = language;
      s.width = size.w;
      s.height = size.h;
      Loop l(s);
      ASSERT_TRUE(l.Start());
      l.Tap(SDL_SCANCODE_E);
      l.Tap(SDL_SCANCODE_E);
      ASSERT_EQ(l.app->page, 3);
      std::string cut;
      std::string last_focus;
      for (int row = 0; row < 12; ++row) {
        l.Frames(3);
        for (const std::string& t : l.Texts())
          if (CutAtTheEnd(t) && cut.find(t) == std::string::npos) cut += "\n  " + t;
        if (row == 0) l.Screenshot("highway_texts_" + std::to_string(language) + "_" + std::to_string(size.w));
        l.Tap(SDL_SCANCODE_DOWN);
        if (l.Focused() == last_focus) break;  // the last row
        last_focus = l.Focused();
      }
      EXPECT_EQ(cut, "") << "texts cut with an ellipsis";
    }
}

}  // namespace
}  // namespace launcher
