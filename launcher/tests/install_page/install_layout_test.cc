// Where the install page places its image step's Browse button, read from
// the focus ring the button carries once focused, against the column and
// the drop zone's layout worked out here from the same text measures.
#include <gtest/gtest.h>

#include "../pages/shell_fixture.h"
#include "launcher/pages/install_page.h"
#include "launcher/ui/text.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

struct Placed {
  ImRect button;
  float expected_top = 0;
};

// The focused Browse button with no image chosen yet, and where its top
// should be: heading, 26 below it the 230-high zone, the content block
// centred in it, the button 16 below the zone's text.
Placed BrowseButton(float width, float height, const char* name) {
  testing::ShellFixture f(name, width, height);
  f.app->install_pending = true;
  InstallPageState state;
  RegisterInstallPage(f.shell, *f.app, state);
  state.install_step = InstallStep::IsoFile;
  f.shell.gamepad_input = true;
  f.Frames(4);
  Placed p;
  p.button = ui::LastRing().rect;
  const float w = std::min(width - 112, 500.0f);
  const std::string text = FormatText(f.app->Text(text::kSelectIsoOfGame), 1023, kGameTitle);
  const float th = ui::DrawWrappedText({5, 60, 0.015f}, ImVec2(0, 0), std::max(520.0f, w), 1.05f, 0,
                                       f.app->Text(text::kChooseYourIso), false);
  const float eh = ui::DrawWrappedText({0, 17, 0}, ImVec2(0, 0), w, 1.55f, 0, text, false);
  const float zone_top = 72 + 24 + th + 16 + eh + 26;
  const float line = ui::LineHeight({2, 17, 0});
  const float block = 32 + 12 + line + 16 + 48;
  p.expected_top = zone_top + (230 - block) / 2 + 32 + 12 + line + 16;
  return p;
}

TEST(InstallLayout, BrowseInTheColumnAndTheZone) {
  struct Case {
    const char* name;
    float width;
    float centre;  // the column's middle: 56 + min(W - 112, 500) / 2
  } cases[] = {{"layout_wide", 3000, 306}, {"layout_normal", 1280, 306}, {"layout_narrow", 400, 200}};
  for (const Case& c : cases) {
    const Placed p = BrowseButton(c.width, 760, c.name);
    SCOPED_TRACE(c.name);
    ASSERT_GT(p.button.GetWidth(), 0);
    EXPECT_NEAR((p.button.Min.x + p.button.Max.x) / 2, c.centre, 1.5f);
    // The ring lies a margin outside the 48-high pill on every side.
    const float margin = (p.button.GetHeight() - 48) / 2;
    EXPECT_NEAR(p.button.Min.y + margin, p.expected_top, 1.0f);
  }
}

}  // namespace
}  // namespace launcher
