// A frame's signature tells a repeated picture from a changed one.
#include "launcher/ui/frame_signature.h"

#include <gtest/gtest.h>

#include "harness.h"

namespace launcher {
namespace {

// Draws one small scene from a set of look values, hashes the resulting ImGui draw data, and
// compares the hashes. The default look is drawn twice and must hash the same, which shows that
// nothing frame-dependent leaks in; every altered look must then differ from that first hash.
TEST(FrameSignature, SamePictureSameSignatureAndEveryChangeShows) {
  testing::Harness h;
  struct Look {
    float x = 100;
    ui::Colour colour = ui::colour::kTextPrimary;
    void* texture = nullptr;
    const char* text = "Play";
  };
  auto signature = [&](const Look& look) {
    h.Frame([&] {
      ImDrawList* dl = ImGui::GetWindowDrawList();
      dl->AddRectFilled(ImVec2(look.x, 40), ImVec2(look.x + 80, 80), ui::colour::kAccent, 8);
      // The texture pointer is only an identifier stored in the draw list. No renderer runs here,
      // so made-up values such as 7 are never dereferenced.
      if (look.texture) dl->AddImage(look.texture, ImVec2(10, 10), ImVec2(42, 42));
      ui::DrawText(ui::TextStyle{0, 16, 0}, ImVec2(20, 120), look.colour, look.text);
    });
    return ui::FrameSignature(*ImGui::GetDrawData());
  };
  const Look base;
  const uint64_t first = signature(base);
  EXPECT_EQ(signature(base), first) << "the same picture drawn again";
  struct Case {
    const char* name;
    Look look;
  } cases[] = {
      {"moved by a pixel", [] { Look l; l.x = 101; return l; }()},
      {"another colour", [] { Look l; l.colour = ui::colour::kTextSecondary; return l; }()},
      {"a picture added", [] { Look l; l.texture = reinterpret_cast<void*>(uintptr_t{7}); return l; }()},
      {"another text", [] { Look l; l.text = "Plays"; return l; }()},
  };
  for (const Case& c : cases) EXPECT_NE(signature(c.look), first) << c.name;
  // Another texture in the same place.
  Look a, b;
  // Both looks issue identical geometry, so only the texture identifier can tell the two
  // signatures apart.
  a.texture = reinterpret_cast<void*>(uintptr_t{7});
  b.texture = reinterpret_cast<void*>(uintptr_t{8});
  EXPECT_NE(signature(a), signature(b));
}

}  // namespace
}  // namespace launcher
