// The launcher driven as a player at the keyboard drives it: the real
// application object in a real window on the test's display, SDL events
// pushed into SDL's own queue and routed as the main loop routes them (the
// App's event handling first, then the input queue on its way to Dear
// ImGui), one frame at a time in the main loop's order. What a test reads
// back is what the frame showed: the control under the focus ring (by the
// name it was registered with), the page, the footer's hints; screenshots
// go under the build folder's test-artifacts/launcher/.
#pragma once
#include <SDL2/SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../pages/screen_fixture.h"
#include "../pages/shell_fixture.h"
#include "../ui/harness.h"
#include "launcher/app.h"
#include "launcher/controllers.h"
#include "launcher/pages/page_shell.h"
#include "launcher/pictures.h"
#include "launcher/ui/input_queue.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/layout_record.h"
#include "profile_store/store.h"

namespace launcher::testing {

namespace fs = std::filesystem;

// What the launcher's folder and the profile store hold at the start.
struct LoopSetup {
  bool game_data = true;  // without: the install page
  bool profile = true;    // without: the first-run profile form
  int width = 1280, height = 720;
  int32_t language = kLanguageEnglish;
  std::function<void(Options&)> options;  // changes to the options at the start
};

class Loop {
 public:
  explicit Loop(const LoopSetup& setup = {}) : setup_(setup) {
    static std::atomic<int> counter{0};
    base_ = fs::temp_directory_path() / ("fsv_keys_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::remove_all(base_);
    folder_ = base_ / "launcher";
    fs::create_directories(folder_);
    if (setup.game_data) {
      fs::create_directories(folder_ / "assets");
      std::ofstream(folder_ / "assets" / "default.xex") << "xex";
    }
    ::setenv("TAMBERLOW_RECOMPS_DIR", (base_ / "store").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (base_ / "data").c_str(), 1);
    if (setup.profile) {
      profile_store::Store store = profile_store::ReadStore();
      store.CreateProfile("Ada", "fox", 2, "3.35.1");
    }
    artifacts_ = fs::path(FSV_BINARY_DIR) / "test-artifacts" / "launcher";
    fs::create_directories(artifacts_);
  }
  ~Loop() {
    if (app) {
      app->WaitForTasks();
      app->ReleaseTextures();
      app.reset();
    }
    ui::RecordLayoutForTests(nullptr);
    ui::SetAnimationsSettingForTests(-1);
    screen_.StopUi();
    ::unsetenv("TAMBERLOW_RECOMPS_DIR");
    ::unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  const fs::path& folder() const { return folder_; }

  // Opens the window and makes the application object; false with the
  // reason in a test failure.
  ::testing::AssertionResult Start() {
    auto fonts = FontFiles();
    if (!fonts) return ::testing::AssertionFailure() << "the font files are not in " << FontFolder();
    if (!screen_.Open(setup_.width, setup_.height))
      return ::testing::AssertionFailure() << "no display: run the tests under xvfb-run (" << SDL_GetError() << ")";
    if (!screen_.StartUi(*fonts)) return ::testing::AssertionFailure() << "the fonts did not load";
    screen_.UseSize(setup_.width, setup_.height);
    ui::SetAnimationsSettingForTests(0);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    Options options = TestOptions(folder_);
    if (setup_.options) setup_.options(options);
    app = std::make_unique<App>(std::move(options), setup_.language, "");
    app->update_url.clear();
    for (int i = 0; i < 1000 && (app->achievements_task.valid() || app->profile_games_read.valid()); ++i) {
      app->PollTasks();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Frames(3);
    return ::testing::AssertionSuccess();
  }

  // SDL events into SDL's queue; the next frame's pass takes them.
  static void Push(SDL_Event e) { SDL_PushEvent(&e); }
  static void Key(SDL_Scancode code, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = code;
    e.key.keysym.sym = SDL_GetKeyFromScancode(code);
    Push(e);
  }
  // A press and its release inside one frame, then frames for the focus
  // and the page to settle.
  void Tap(SDL_Scancode code, int settle = 3) {
    Key(code, true);
    Key(code, false);
    Frames(1 + settle);
  }
  void Taps(SDL_Scancode code, int times) {
    for (int i = 0; i < times; ++i) Tap(code);
  }
  // A left click at a point of the window, as SDL reports a mouse: the
  // pointer moves there, then the button goes down and up.
  void Click(ImVec2 at, int settle = 3) {
    SDL_Event m{};
    m.type = SDL_MOUSEMOTION;
    m.motion.x = static_cast<Sint32>(at.x);
    m.motion.y = static_cast<Sint32>(at.y);
    Push(m);
    Frames(1);
    SDL_Event b{};
    b.type = SDL_MOUSEBUTTONDOWN;
    b.button.button = SDL_BUTTON_LEFT;
    b.button.state = SDL_PRESSED;
    b.button.clicks = 1;
    b.button.x = m.motion.x;
    b.button.y = m.motion.y;
    Push(b);
    b.type = SDL_MOUSEBUTTONUP;
    b.button.state = SDL_RELEASED;
    Push(b);
    Frames(1 + settle);
  }
  // Types ASCII letters, digits and blanks as a keyboard does: each key's
  // press, its text and its release, a frame for each.
  void Type(const std::string& text) {
    for (char c : text) {
      const char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      const SDL_Scancode code = lower == ' '                   ? SDL_SCANCODE_SPACE
                                : lower >= 'a' && lower <= 'z' ? SDL_Scancode(SDL_SCANCODE_A + (lower - 'a'))
                                : lower == '0'                 ? SDL_SCANCODE_0
                                                               : SDL_Scancode(SDL_SCANCODE_1 + (lower - '1'));
      Key(code, true);
      SDL_Event t{};
      t.type = SDL_TEXTINPUT;
      t.text.text[0] = c;
      Push(t);
      Key(code, false);
      Frames(1);
    }
    Frames(1);
  }

  // Whether the focus shows on a control that Enter acts on: the ring is on
  // a control of the last frame, and Enter presses it (a text field takes
  // the keyboard instead). Enter is pressed, so what it does is done.
  ::testing::AssertionResult EnterActsOnTheFocus() {
    const ImGuiID focused = FocusedId();
    if (focused == 0) return ::testing::AssertionFailure() << "no focus ring shows";
    const std::string name = Focused();
    if (name == "?") return ::testing::AssertionFailure() << "the ring is on a control the frame did not draw";
    const int before = ImGui::GetFrameCount();
    Key(SDL_SCANCODE_RETURN, true);
    Key(SDL_SCANCODE_RETURN, false);
    Frames(2);
    const bool pressed = ui::LastPressedForTests().id == focused && ui::LastPressedForTests().frame > before;
    const bool editing = GImGui->ActiveId == focused;
    Frames(2);
    if (!pressed && !editing) return ::testing::AssertionFailure() << "Enter did nothing on " << name;
    return ::testing::AssertionSuccess() << name;
  }

  // The tests move the mouse themselves (Click): what the display's own
  // pointer does, as other tests' windows come and go over this one, stays
  // out. Those events name the window; the tests' own name none.
  static bool FromTheDisplaysPointer(const SDL_Event& e) {
    switch (e.type) {
      case SDL_MOUSEMOTION: return e.motion.windowID != 0;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: return e.button.windowID != 0;
      case SDL_MOUSEWHEEL: return e.wheel.windowID != 0;
      case SDL_WINDOWEVENT:
        return e.window.event == SDL_WINDOWEVENT_ENTER || e.window.event == SDL_WINDOWEVENT_LEAVE;
      default: return false;
    }
  }

  // One pass of the main loop: the events, then the frame. With `record`
  // the frame's drawing is kept for the queries below.
  Image Frame(bool show = false) {
    SDL_PumpEvents();
    queue.ReleaseHeld();
    SDL_Event e;
    while (SDL_PollEvent(&e))
      if (!FromTheDisplaysPointer(e) && !app->HandleEvent(e)) queue.Offer(e);
    record_.Clear();
    ui::RecordLayoutForTests(&record_);
    ImGuiIO& io = ImGui::GetIO();
    ui::PrepareFonts();
    ImGui_ImplOpenGL3_NewFrame();
    io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
    ImGui_ImplSDL2_NewFrame();
    io.DisplaySize = ImVec2(float(setup_.width), float(setup_.height));
    io.DisplayFramebufferScale = ImVec2(1, 1);
    FeedGamepadNavigation(true, &queue);
    queue.BeforeNewFrame();
    ImGui::NewFrame();
    app->Frame(float(setup_.width), float(setup_.height));
    ImGui::Render();
    ui::RecordLayoutForTests(nullptr);
    if (!show) return Image{};
    ClearFrame(ui::colour::kBackground);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    Image shot = screen_.Read(setup_.width, setup_.height);
    PresentFrame();
    return shot;
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) Frame();
  }

  // The name of the control the focus ring is on in the last frame; "" when
  // no ring shows, "?" when it is on something the toolkit did not draw.
  std::string Focused() const {
    const ui::RingState ring = ui::LastRing();
    if (!ring.shown) return "";
    return NameOf(ring.id);
  }
  // The id of the control under the ring; 0 when no ring shows.
  ImGuiID FocusedId() const {
    const ui::RingState ring = ui::LastRing();
    return ring.shown ? ring.id : 0;
  }
  // The name of the control that has Dear ImGui's navigation focus, ring or
  // not.
  std::string NavFocus() const {
    return GImGui->NavId ? NameOf(GImGui->NavId) : "";
  }
  // The name a control of the last frame was registered with; "?" for an
  // id no control of that frame has.
  std::string NameOf(ImGuiID id) const {
    for (const ui::DrawnControl& c : record_.controls)
      if (c.id == id) return c.name.empty() ? "(unnamed)" : c.name;
    return "?";
  }
  const std::vector<ui::DrawnControl>& Controls() const { return record_.controls; }
  // Whether the focus is inside the top-most open popup (true when none is
  // open and the focus is in the launcher's own window).
  bool FocusInTopPopup() const {
    const ImGuiContext& c = *GImGui;
    if (!c.NavWindow) return false;
    if (c.OpenPopupStack.Size == 0) return std::string(c.NavWindow->RootWindow->Name) == "##launcher";
    const ImGuiWindow* top = c.OpenPopupStack.back().Window;
    return top && c.NavWindow->RootWindow == top->RootWindow;
  }
  int OpenPopups() const { return GImGui->OpenPopupStack.Size; }
  // The Dear ImGui window the focus is in, by name.
  std::string FocusWindow() const {
    const ImGuiWindow* w = GImGui->NavWindow;
    return w ? w->RootWindow->Name : "";
  }
  // The rectangle of the first control `name` of the last frame; an empty
  // rectangle when none was drawn.
  ImRect RectOf(const std::string& name) const {
    for (const ui::DrawnBox& b : record_.boxes)
      if (b.kind == ui::BoxKind::kControl && b.name == name) return b.rect;
    return ImRect();
  }
  // The rectangle of the control `name` of the last frame that holds the
  // text `text` (a tab, a list entry); an empty rectangle when none does.
  ImRect ControlWithText(const std::string& name, const std::string& text) const {
    for (const ui::DrawnBox& b : record_.boxes) {
      if (b.kind != ui::BoxKind::kControl || b.name != name) continue;
      for (const ui::DrawnText& t : record_.texts)
        if (t.text == text && b.rect.Contains(t.rect.GetCenter())) return b.rect;
    }
    return ImRect();
  }
  // Whether a control of that name was drawn in the last frame.
  bool Drawn(const std::string& name) const {
    for (const ui::DrawnBox& b : record_.boxes)
      if (b.kind == ui::BoxKind::kControl && b.name == name) return true;
    return false;
  }
  // The texts the last frame drew, in drawing order.
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const ui::DrawnText& t : record_.texts) out.push_back(t.text);
    return out;
  }
  // Whether the last frame drew a text containing `part`.
  bool DrewText(const std::string& part) const {
    for (const ui::DrawnText& t : record_.texts)
      if (t.text.find(part) != std::string::npos) return true;
    return false;
  }
  // The hints of the footer drawn last (a sheet draws its own over the
  // page's), as "label|label|…" in drawing order.
  std::string FooterTexts() const {
    int bar = -1;
    for (size_t i = 0; i < record_.boxes.size(); ++i)
      if (record_.boxes[i].kind == ui::BoxKind::kPanel && record_.boxes[i].name == "status bar") bar = int(i);
    std::string out;
    if (bar < 0) return out;
    for (const ui::DrawnText& t : record_.texts)
      if (t.box == bar) out += (out.empty() ? "" : "|") + t.text;
    return out;
  }
  // What the footer says Enter (A) does: the label after the A glyph.
  std::string EnterHint() const {
    const std::vector<Hint> hints = app->shell->FooterHints();
    for (const Hint& h : hints)
      if (h.kind == 0) return h.label ? h.label : "";
    return "";
  }

  // A frame drawn and kept as a PNG under test-artifacts/launcher/.
  void Screenshot(const std::string& name) {
    const Image shot = Frame(true);
    EXPECT_TRUE(SavePng(artifacts_ / ("launcher_keys_" + name + ".png"), shot)) << name;
  }

  std::unique_ptr<App> app;
  ui::InputQueue queue;

 private:
  LoopSetup setup_;
  fs::path base_, folder_, artifacts_;
  Screen screen_;
  ui::LayoutRecord record_;
};

}  // namespace launcher::testing
