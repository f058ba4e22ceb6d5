// Focus requests, activation, the focus ring's animation, page fades and the
// navigation actions, on a headless Dear ImGui with a fixed frame time.
#include <gtest/gtest.h>

#include "harness.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/widgets.h"

namespace launcher {
namespace {

using testing::Harness;
using ui::compat::GamepadKey;

constexpr int kRight = 79, kUp = 82;

// Boxes differ only in y and are 40 high, so Box(0) and Box(60) leave a gap of 20 between
// controls, and a point such as (150, 20) lies inside Box(0).
ImRect Box(float y) { return ImRect(100, y, 300, y + 40); }

TEST(ToolkitFocus, RequestsWaitThreeFramesForTheirControl) {
  Harness h;
  // An id that no control in this test draws, so the request can only run out. It is still pending
  // after each of three frames and gone after the fourth.
  const ImGuiID ghost = 0x1234;
  ui::RequestFocus(ghost, true);
  for (int frame = 1; frame <= 3; ++frame) {
    h.Frame([] {});
    EXPECT_TRUE(ui::FocusRequestPending()) << frame;
  }
  h.Frame([] {});
  EXPECT_FALSE(ui::FocusRequestPending());

  // A control drawn non-interactive never takes its request.
  ImGuiID id = 0;
  // The id is taken inside the frame because GetID hashes the label with the current window's id
  // stack; Interact must see the same window for the two ids to match.
  h.Frame([&] {
    id = ImGui::GetID("##quiet");
    ui::RequestFocus(id, true);
    EXPECT_EQ(ui::Interact("##quiet", Box(0), false), 0u);
  });
  h.Frames(4, [&] { EXPECT_EQ(ui::Interact("##quiet", Box(0), false), 0u); });
  EXPECT_FALSE(ui::FocusRequestPending());
}

TEST(ToolkitFocus, ADrawnControlTakesTheFocusAndShowsTheRing) {
  Harness h;
  ImGuiID a = 0, b = 0;
  uint32_t result = 0;
  auto page = [&] {
    // Both ids are read again on each draw, next to the control they belong to, so the checks
    // after a frame compare with the ids that frame used.
    a = ImGui::GetID("##a");
    ui::Interact("##a", Box(0), true);
    b = ImGui::GetID("##b");
    result = ui::Interact("##b", Box(60), true);
    if (result & ui::kFocused) ui::MarkFocused(Box(60), 12);
  };
  h.Frame(page);
  EXPECT_EQ(h.last_first(), a);  // the first navigable control of the frame
  ui::RequestFocus(b, true);
  // The request is taken while this frame draws ##b, which moves NavId at once. The focused flag
  // and the ring are only checked after one more frame.
  h.Frame(page);
  EXPECT_FALSE(ui::FocusRequestPending());
  EXPECT_EQ(GImGui->NavId, b);
  h.Frame(page);
  EXPECT_TRUE(result & ui::kFocused);
  EXPECT_TRUE(ui::LastRing().shown);
  EXPECT_NEAR(ui::LastRing().rect.Min.y, 60 - 4, 1e-4);  // the ring is 4 units outside
  EXPECT_NEAR(ui::LastRing().rounding, 16, 1e-4);
}

TEST(ToolkitFocus, AClippedControlTakesTheRequestAndScrollsIntoView) {
  Harness h(800, 400);
  ImGuiID far_id = 0;
  // Starts at 1 so that the 0 expected below must have come from Interact and not from the initial
  // value.
  uint32_t result = 1;
  float scroll = 0;
  auto page = [&] {
    ImGui::SetCursorScreenPos(ImVec2(0, 0));
    ImGui::BeginChild("##list", ImVec2(400, 200));
    const ImVec2 o = ImGui::GetCursorScreenPos();
    far_id = ImGui::GetID("##far");
    // The box is placed from the cursor position, which moves with the scroll, so the control
    // stays fixed to the list's content. At 900 to 940 it starts far below the 200 units that the
    // child shows.
    result = ui::Interact("##far", ImRect(o.x, o.y + 900, o.x + 300, o.y + 940), true);
    // Gives the child content 1000 high; without it there would be nothing to scroll. Showing the
    // control's lower edge at 940 in a view 200 high takes a scroll of about 740, hence the bound
    // of 700 below.
    ImGui::Dummy(ImVec2(10, 1000));
    scroll = ImGui::GetScrollY();
    ImGui::EndChild();
  };
  h.Frame(page);
  ui::RequestFocus(far_id, true);
  h.Frame(page);
  // A clipped control reports no flags even in the frame in which it takes the request, so callers
  // can't learn of the focus from the result here.
  EXPECT_EQ(result, 0u);
  EXPECT_FALSE(ui::FocusRequestPending());
  EXPECT_EQ(GImGui->NavId, far_id);
  // Dear ImGui applies a scroll target when the window next begins, so the new offset shows only
  // in later frames.
  h.Frames(2, page);
  EXPECT_GT(scroll, 700.0f);
}

TEST(ToolkitFocus, RequestsWaitWhileATextFieldIsEdited) {
  Harness h;
  std::string value = "abc";
  ImGuiID target = 0;
  auto page = [&] {
    ui::TextField("##field", Box(0), value, 20, "");
    target = ImGui::GetID("##target");
    ui::Interact("##target", Box(100), true);
  };
  h.Frame([&] {
    // SetKeyboardFocusHere(0) aims at the next item submitted, so it has to come before the page
    // draws its field. The field becomes active in a following frame, which is why one more is run
    // before ActiveId is checked.
    ImGui::SetKeyboardFocusHere(0);
    page();
  });
  h.Frame(page);
  ASSERT_NE(GImGui->ActiveId, 0u);
  ui::RequestFocus(target, true);
  // Six frames are more than the three a request normally survives, so a request still pending
  // shows that the count stood still.
  h.Frames(6, page);
  EXPECT_TRUE(ui::FocusRequestPending());  // editing frames do not count
  h.Frame([&] {
    ImGui::ClearActiveID();
    page();
  });
  h.Frame(page);
  EXPECT_EQ(GImGui->NavId, target);
}

TEST(ToolkitFocus, EditModeStepsLeftAndRightAndKeepsTheFocus) {
  Harness h;
  ImGuiID row = 0;
  int steps = 0, last = 0;
  auto page = [&] {
    row = ImGui::GetID("##row");
    ui::Interact("##row", Box(0), true);
    ui::Interact("##below", Box(100), true);
    // The result is summed over the frames: a single key press reported in two frames would leave
    // steps at 2 instead of 1.
    last = ui::PendingActivationResult(row);
    steps += last;
  };
  h.Frame(page);
  ui::RequestFocus(row, true);
  h.Frames(2, page);
  // The row already holds the focus here, which edit mode depends on: it ends once the focus is
  // elsewhere, as the last part of the test shows.
  ui::SetActivation(row);
  EXPECT_TRUE(ui::TakeActivation(row));
  h.Tap(kRight);
  h.Frames(3, page);
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(GImGui->NavId, row);
  // Up would normally move the focus; in edit mode it neither steps the value nor leaves the row,
  // and the mode itself stays on.
  h.Tap(kUp);
  h.Frames(3, page);
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(GImGui->NavId, row);
  EXPECT_TRUE(ui::ActivationPending());
  // Moving the focus away ends edit mode.
  h.Frame([&] {
    page();
    ImGui::SetFocusID(ImGui::GetID("##below"), ImGui::GetCurrentWindow());
  });
  EXPECT_FALSE(ui::ActivationPending());
}

// Every hint says Enter: Enter and the keypad's Enter press the focused
// control as Space does, and only while its focus ring shows.
TEST(ToolkitFocus, EnterPressesTheFocusedControl) {
  struct Case {
    int key;
    bool ring_shown, pressed;
  } cases[] = {{ui::compat::kKeyEnter, true, true},
               {ui::compat::kKeyKeypadEnter, true, true},
               {44 /* Space */, true, true},
               {ui::compat::kKeyEnter, false, false}};
  for (const Case& c : cases) {
    // A new harness for each case, so that neither the focus nor a key press carries over from the
    // case before.
    Harness h;
    ImGuiID button = 0;
    int presses = 0, below = 0;
    auto page = [&] {
      button = ImGui::GetID("##button");
      presses += (ui::Interact("##button", Box(0), true) & ui::kPressed) != 0;
      below += (ui::Interact("##below", Box(100), true) & ui::kPressed) != 0;
    };
    h.Frame(page);
    // The second argument decides only whether the ring shows. NavId is the button in both kinds
    // of case, so the last one fails to press for want of a ring, not of focus.
    ui::RequestFocus(button, c.ring_shown);
    h.Frames(2, page);
    ASSERT_EQ(GImGui->NavId, button);
    h.Tap(c.key);
    h.Frames(3, page);
    EXPECT_EQ(presses, c.pressed ? 1 : 0) << "key " << c.key << ", ring " << c.ring_shown;
    EXPECT_EQ(below, 0);
  }
}

// The button the footer names for Enter takes Enter while no ring shows or
// while the form's field is being edited; a shown ring gives Enter to its
// control, and a field the form does not name keeps Enter to itself.
TEST(ToolkitFocus, DefaultEnterWithoutARingOrFromTheFormsField) {
  struct Case {
    const char* name;
    bool ring_on_button, editing, field_named, expected;
  } cases[] = {{"no ring", false, false, true, true},
               {"ring on a button", true, false, true, false},
               {"editing the form's field", false, true, true, true},
               {"editing another field", false, true, false, false}};
  for (const Case& c : cases) {
    Harness h;
    std::string value = "abc";
    ImGuiID button = 0, field = 0;
    bool fired = false, button_pressed = false;
    auto page = [&] {
      field = ImGui::GetID("##field");
      ui::TextField("##field", Box(0), value, 20, "");
      button = ImGui::GetID("##button");
      button_pressed |= (ui::Interact("##button", Box(100), true) & ui::kPressed) != 0;
      // Asked after the controls are drawn, so they have had their chance at Enter first. An id of
      // 0 means the form names no field.
      fired |= ui::DefaultEnterPressed({c.field_named ? field : 0u});
    };
    h.Frame([&] {
      if (c.editing) ImGui::SetKeyboardFocusHere(0);
      page();
    });
    if (c.ring_on_button) ui::RequestFocus(button, true);
    h.Frames(2, page);
    ASSERT_EQ(GImGui->ActiveId != 0, c.editing) << c.name;
    // fired is only ever set, never cleared, so it has to be false before the tap for the later
    // check to be about this Enter.
    ASSERT_FALSE(fired) << c.name;
    h.Tap(ui::compat::kKeyEnter);
    h.Frames(2, page);
    EXPECT_EQ(fired, c.expected) << c.name;
    EXPECT_EQ(button_pressed, c.ring_on_button) << c.name;
  }
}

// One Enter acts once: a control that takes it and hands the focus on
// without its ring (a gallery that closes and gives the focus back to its
// row) leaves no Enter for the default button in that frame.
TEST(ToolkitFocus, AnEnterTakenByAControlIsNotTheDefaultButtonsToo) {
  Harness h;
  ImGuiID first = 0, row = 0;
  int first_presses = 0, defaults = 0;
  // The order matters: ##row is drawn after ##first and can take the focus in the very frame of
  // the press, and the default button is asked last, when that has already happened.
  auto page = [&] {
    first = ImGui::GetID("##first");
    if (ui::Interact("##first", Box(0), true) & ui::kPressed) {
      ++first_presses;
      ui::RequestFocus(ImGui::GetID("##row"), false);
    }
    row = ImGui::GetID("##row");
    ui::Interact("##row", Box(100), true);
    defaults += ui::DefaultEnterPressed() ? 1 : 0;
  };
  h.Frame(page);
  ui::RequestFocus(first, true);
  h.Frames(2, page);
  ASSERT_TRUE(ui::compat::NavCursorVisible());
  h.Tap(ui::compat::kKeyEnter);
  h.Frames(2, page);
  EXPECT_EQ(first_presses, 1);
  EXPECT_EQ(GImGui->NavId, row);
  EXPECT_EQ(defaults, 0);
}

TEST(ToolkitFocus, YOrXHeldWithoutAIsNotAPress) {
  Harness h;
  // The press itself comes from the mouse in each case; the gamepad keys are merely held. The
  // filter thus goes by which buttons are down: Y or X alone cancels the press, while Y together
  // with A lets it through.
  struct Case {
    bool y, x, a, pressed;
  } cases[] = {{false, false, false, true}, {true, false, false, false}, {false, true, false, false},
               {true, false, true, true}};
  for (const Case& c : cases) {
    // The harness is shared by the cases, so buttons held for the previous one must be let go
    // first.
    ui::compat::ReleaseAllGamepadKeys();
    ui::compat::SetGamepadKey(GamepadKey::kFaceUp, c.y);
    ui::compat::SetGamepadKey(GamepadKey::kFaceLeft, c.x);
    ui::compat::SetGamepadKey(GamepadKey::kFaceDown, c.a);
    bool pressed = false;
    auto page = [&] { pressed |= (ui::Interact("##button", Box(0), true) & ui::kPressed) != 0; };
    // The pointer rests on the control for a frame before the button goes down and up, each in its
    // own frame. pressed gathers all three, so it doesn't matter which one reports the click.
    h.MouseAt(ImVec2(150, 20));
    h.Frame(page);
    h.MouseButton(true);
    h.Frame(page);
    h.MouseButton(false);
    h.Frame(page);
    EXPECT_EQ(pressed, c.pressed) << c.y << c.x << c.a;
  }
  ui::compat::ReleaseAllGamepadKeys();
}

TEST(ToolkitFocus, TheRingAnimatesBetweenNearbyMovesOnly) {
  Harness h;
  ImGuiID a = 0, b = 0;
  auto page = [&](bool mark) {
    // mark is captured by value because the parameter is gone once the outer lambda returns; a and
    // b are references to the test's own variables, which outlive the frames.
    return [&, mark] {
      a = ImGui::GetID("##a");
      b = ImGui::GetID("##b");
      const uint32_t ra = ui::Interact("##a", Box(0), true);
      const uint32_t rb = ui::Interact("##b", Box(200), true);
      // Both controls are still submitted when nothing is marked, so only the ring goes away and
      // not the controls under it.
      if (!mark) return;
      if (ra & ui::kFocused) ui::MarkFocused(Box(0), 0);
      if (rb & ui::kFocused) ui::MarkFocused(Box(200), 0);
    };
  };
  struct Case {
    const char* name;
    float pause;
    bool animations;
    bool animates;
  } cases[] = {{"0.1 s apart", 0.1f, true, true}, {"after 0.3 s", 0.3f, true, false}, {"animations off", 0.1f, false, false}};
  for (const Case& c : cases) {
    ui::SetAnimationsSettingForTests(c.animations ? 1 : 0);
    h.SetDeltaTime(1.0f / 60);
    h.Frame(page(true));
    ui::RequestFocus(a, true);
    h.Frames(3, page(true));
    ASSERT_TRUE(ui::LastRing().shown) << c.name;
    // One long frame stands for the wait between the two moves.
    h.SetDeltaTime(c.pause);
    ui::RequestFocus(b, true);
    h.Frame(page(true));  // takes the focus
    h.SetDeltaTime(1.0f / 60);
    h.Frame(page(true));  // b marked
    EXPECT_EQ(ui::LastRing().animating, c.animates) << c.name;
    if (c.animates) {
      // The ring lies 4 outside its control, so it travels from 0 - 4 = -4 to 200 - 4 = 196; a
      // value strictly between the two means it is under way. A further 0.13 s is enough to
      // finish.
      const float y = ui::LastRing().rect.Min.y;
      EXPECT_GT(y, -4.0f) << c.name;
      EXPECT_LT(y, 196.0f) << c.name;
      EXPECT_TRUE(ui::AnimationRunning());
      h.SetDeltaTime(0.13f);
      h.Frame(page(true));
      EXPECT_FALSE(ui::LastRing().animating) << c.name;
      EXPECT_NEAR(ui::LastRing().rect.Min.y, 196.0f, 1e-4) << c.name;
    } else {
      EXPECT_NEAR(ui::LastRing().rect.Min.y, 196.0f, 1e-4) << c.name;
    }
  }
  // A frame with nothing marked hides the ring; the next mark jumps.
  ui::SetAnimationsSettingForTests(1);
  h.SetDeltaTime(1.0f / 60);
  h.Frame(page(false));
  EXPECT_FALSE(ui::LastRing().shown);
  ui::RequestFocus(a, true);
  h.Frames(2, page(true));
  EXPECT_FALSE(ui::LastRing().animating);
  EXPECT_NEAR(ui::LastRing().rect.Min.y, -4.0f, 1e-4);
  ui::SetAnimationsSettingForTests(-1);
}

TEST(ToolkitFocus, PageFadeFollowsTheCubicCurve) {
  Harness h;
  ui::SetAnimationsSettingForTests(1);
  h.Frame([] { ui::StartPageFade(); });
  EXPECT_TRUE(ui::AnimationRunning());
  // Returns the alpha that the fade drew, from the top byte of its first new vertex's colour, or
  // -1 when it added no vertices to the foreground list.
  auto fade_alpha = [&] {
    int alpha = -1;
    h.Frame([&] {
      ImDrawList* fg = ImGui::GetForegroundDrawList();
      const int before = fg->VtxBuffer.Size;
      ui::DrawPageFade(ImRect(0, 0, 100, 100), 0xff15100d);
      if (fg->VtxBuffer.Size > before) alpha = static_cast<int>(fg->VtxBuffer[before].col >> 24);
    });
    return alpha;
  };
  // 255 * 0.125 is 31.875, which comes out as 32.
  h.SetDeltaTime(0.08f);  // half way: 255 * 0.5^3
  EXPECT_EQ(fade_alpha(), 32);
  // Together 0.161 s, just past the full 0.16 s, so nothing is drawn and the animation no longer
  // counts as running.
  h.SetDeltaTime(0.081f);
  EXPECT_EQ(fade_alpha(), -1);
  EXPECT_FALSE(ui::AnimationRunning());
  ui::SetAnimationsSettingForTests(0);
  h.Frame([] { ui::StartPageFade(); });
  EXPECT_FALSE(ui::AnimationRunning());
  ui::SetAnimationsSettingForTests(-1);
}

TEST(ToolkitFocus, ShortcutsAreBlockedDuringTextInputExceptBack) {
  Harness h;
  std::string value;
  bool q = false, esc = false, pad_lb = false;
  auto read = [&] {
    q |= ui::ShortcutPressed(ui::kActionPrevious);
    esc |= ui::ShortcutPressed(ui::kActionBack);
  };
  h.Tap(ui::compat::kKeyQ);
  h.Frame(read);
  EXPECT_TRUE(q);
  // While a field is edited Q is a letter, Escape still goes back, and the
  // gamepad's shoulder still acts.
  h.Frame([&] {
    ImGui::SetKeyboardFocusHere(0);
    ui::TextField("##field", Box(0), value, 40, "");
  });
  h.Frames(2, [&] { ui::TextField("##field", Box(0), value, 40, ""); });
  q = esc = false;
  h.Tap(ui::compat::kKeyQ);
  ui::compat::SetGamepadKey(GamepadKey::kLeftShoulder, true);
  h.Frame([&] {
    ui::TextField("##field", Box(0), value, 40, "");
    read();
    // The action is asked a second time in the same frame after read(), so asking does not use up
    // the press. q proves nothing here, since the shoulder sets it too; Q is therefore tapped
    // again alone below.
    pad_lb = ui::ShortcutPressed(ui::kActionPrevious);
  });
  ui::compat::SetGamepadKey(GamepadKey::kLeftShoulder, false);
  EXPECT_TRUE(ImGui::GetIO().WantTextInput);
  EXPECT_TRUE(pad_lb);
  q = false;
  h.Tap(ui::compat::kKeyQ);
  h.Frame([&] {
    ui::TextField("##field", Box(0), value, 40, "");
    read();
  });
  EXPECT_FALSE(q);
  h.Tap(ui::compat::kKeyEscape);
  h.Frame([&] {
    // Back is read before the field is drawn, so the field has not yet had its turn with Escape in
    // this frame.
    read();
    ui::TextField("##field", Box(0), value, 40, "");
  });
  EXPECT_TRUE(esc);
  // Gamepad presses count once; held buttons are seen by AnyGamepadButtonHeld.
  ui::compat::SetGamepadKey(GamepadKey::kStart, true);
  h.Frame([] {});
  EXPECT_TRUE(ui::compat::GamepadKeyPressed(GamepadKey::kStart));
  h.Frame([] {});
  EXPECT_FALSE(ui::compat::GamepadKeyPressed(GamepadKey::kStart));
  EXPECT_TRUE(ui::AnyGamepadButtonHeld());
  ui::compat::ReleaseAllGamepadKeys();
  EXPECT_FALSE(ui::AnyGamepadButtonHeld());
}

}  // namespace
}  // namespace launcher
