// The launcher's entry: start-up, the main loop (events, idle waits, frames,
// the game's start and watch) and closing in a fixed order.
#include "launcher/launcher_main.h"

#include <SDL2/SDL.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <sys/utsname.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cmath>
#include <map>
#include <system_error>

#include "launcher/app.h"
#include "launcher/controllers.h"
#include "launcher/game_process.h"
#include "launcher/log.h"
#include "launcher/names.h"
#include "launcher/options.h"
#include "launcher/pages/page_shell.h"
#include "launcher/strings.h"
#include "launcher/ui/frame_signature.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/input_queue.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/text.h"
#include "launcher/window_renderer.h"
#include "launcher/window_size.h"
#include "os/library.h"
#include "os/message_box.h"
#include "os/process.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

// The pages' background colour: their backdrop draws its art straight onto
// the clear (PageShell::DrawBackdrop).
constexpr uint32_t kClearColour = ui::colour::kBackground;

std::string SystemVersion() {
  utsname u{};
  if (uname(&u) != 0) return "?";
  return std::string(u.sysname) + " " + u.release;
}

struct Window {
  SDL_Window* sdl = nullptr;
  float start_scale = 1.0f;
  bool fullscreen = false;
  // A window manager sizes the window when it is mapped (full screen or
  // maximized): the first frame is drawn after the map, at that size.
  bool sized_when_mapped = false;
};

// Stores the window's state in the options and saves them.
bool StoreWindowStateAndSave(App& app, const Window& w) {
  const Uint32 flags = SDL_GetWindowFlags(w.sdl);
  app.options.launcher_ui_maximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
  if ((flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED |
                SDL_WINDOW_MAXIMIZED)) == 0) {
    int pw = 0, ph = 0;
    SDL_GL_GetDrawableSize(w.sdl, &pw, &ph);
    app.options.launcher_ui_width = static_cast<int32_t>(std::lround(pw / w.start_scale));
    app.options.launcher_ui_height = static_cast<int32_t>(std::lround(ph / w.start_scale));
  }
  // A damaged options file is not written over for the window's state alone.
  if (!app.options.damaged_file.empty()) return true;
  return app.options.Write();
}

float UiScale(int width, int height) {
  float s = std::min(width / 1200.0f, height / 760.0f);
  s = std::round(s * 40.0f) / 40.0f;
  return std::clamp(s, 0.5f, 4.0f);
}

struct AxisKey {
  int64_t id;
  int axis;
  int kind;
  bool operator<(const AxisKey& o) const {
    return std::tie(id, axis, kind) < std::tie(o.id, o.axis, o.kind);
  }
};

class MainLoop {
 public:
  MainLoop(App& app, Window& window, GameProcess& game, int64_t start_ns)
      : app_(app), w_(window), game_(game), start_ns_(start_ns) {}

  void Run() {
    for (;;) {
      if (!Pass()) return;
    }
  }

 private:
  // One pass; false when the loop ends.
  bool Pass() {
    MarkMainLoop();
    SetWatchdogQuiet(app_.playing);
    bool skip_idle_wait = false;
    if (!app_.playing) PollGameInput();
    if (app_.play_request == kRequestPlay && !app_.playing) PlayBranch();
    if (app_.playing) {
      if (!WatchGame(&skip_idle_wait)) return true;
    }
    bool waited = false;
    // Events held for the next frame (a press and its release in one) need
    // that frame now.
    if (!skip_idle_wait && !input_.Holding() &&
        MayWaitForEvents(idle_passes_, app_.IsBusy(), ControllerHeld(), SteadyNowNs(),
                         app_.settings_page.redraw_deadline_ns)) {
      SettleAtlasOnce();
      if (!waited_last_pass_) ReturnFreedMemory();
      waited = true;
      SDL_WaitEventTimeout(nullptr, 250);
    }
    waited_last_pass_ = waited;
    bool activity = false;
    input_.ReleaseHeld();
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (HandleEvent(e)) activity = true;
      if (app_.play_request == kRequestQuit || app_.play_request == kRequestNewVersion) break;
    }
    if (input_.Holding()) activity = true;
    MarkEventsPumped();
    idle_passes_ = activity ? 0 : idle_passes_ + 1;
    if (app_.play_request == kRequestPlay) return true;
    if (app_.play_request == kRequestQuit || app_.play_request == kRequestNewVersion) return false;
    const uint32_t now = SDL_GetTicks();
    if (waited && !activity && now - last_frame_ms_ < 250 && frames_ever_ > 0) return true;
    if (SDL_GetWindowFlags(w_.sdl) & SDL_WINDOW_MINIMIZED) {
      SDL_WaitEventTimeout(nullptr, 100);
      return true;
    }
    DrawFrame(waited && !activity);
    // A loop that never rests (a page that animates all along) settles its
    // atlas after about ten seconds of frames.
    if (frames_ever_ >= 600) SettleAtlasOnce();
    return true;
  }

  // The font atlas moves to its one-channel texture at the first rest, after
  // the first frames are on screen (see ui::compat::SettleAtlas).
  void SettleAtlasOnce() {
    if (atlas_settled_) return;
    atlas_settled_ = true;
    ui::compat::SettleAtlas();
  }

  // The window is mapped before its first present: a frame presented into a
  // window not yet mapped is never seen, and the player would wait for the
  // next one.
  void ShowWindowOnce() {
    if (shown_) return;
    shown_ = true;
    SDL_ShowWindow(w_.sdl);
    SDL_RaiseWindow(w_.sdl);
  }

  // `idle`: a pass that waited and saw no activity; its picture is often the
  // last one again, and then it is not drawn and presented anew.
  void DrawFrame(bool idle) {
    if (w_.sized_when_mapped) ShowWindowOnce();
    // The window's real size: after a full-screen request no window manager
    // carried out, SDL reports the screen's.
    const WindowPixels real = RealWindowPixels(w_.sdl);
    const int pw = real.width, ph = real.height;
    const float scale = UiScale(pw, ph);
    if (scale != scale_) {
      scale_ = scale;
      ui::SetScale(scale);
      ui::ClearIconCaches();
    }
    GamepadNavigationGate();
    if (app_.page != last_logged_page_) {
      last_logged_page_ = app_.page;
      Log("page: %s", PageName(app_.page));
    }
    ImGuiIO& io = ImGui::GetIO();
    const ControlsPageState& c = app_.controls;
    const bool gamepad_navigates = nav_allowed_ && !c.CaptureInProgress() && !c.capture_ended &&
                                   !(app_.shell && app_.shell->wait_for_release) && !app_.playing;
    // A frame whose text needed a glyph the first frame's atlas lacks is
    // drawn again with the whole atlas, and only that one is presented.
    do {
      ui::PrepareFonts();
      ImGui_ImplOpenGL3_NewFrame();
      // Dear ImGui's back end would read the first joystick by itself; the
      // current controller alone navigates.
      io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
      ImGui_ImplSDL2_NewFrame();
      int sdl_w = 0, sdl_h = 0;
      SDL_GL_GetDrawableSize(w_.sdl, &sdl_w, &sdl_h);
      if (sdl_w != pw || sdl_h != ph) {
        io.DisplaySize = ImVec2(static_cast<float>(pw), static_cast<float>(ph));
        io.DisplayFramebufferScale = ImVec2(1, 1);
      }
      FeedGamepadNavigation(gamepad_navigates, &input_);
      input_.BeforeNewFrame();
      ImGui::NewFrame();
      app_.Frame(static_cast<float>(pw), static_cast<float>(ph));
      ImGui::Render();
    } while (ui::compat::DrawAgainWithEveryGlyph());
    // Active passes always present: the present's vertical sync paces them.
    const uint64_t signature = ui::FrameSignature(*ImGui::GetDrawData()) ^ (TexturesMade() * 0x9E3779B97F4A7C15ull);
    if (!idle || !presented_once_ || signature != last_signature_) {
      ClearFrame(kClearColour);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      ShowWindowOnce();
      PresentFrame();
      presented_once_ = true;
      last_signature_ = signature;
    }
    const uint32_t now = SDL_GetTicks();
    last_frame_ms_ = now;
    ++frames_in_window_;
    ++frames_ever_;
    if (now - window_start_ms_ >= 10000) {
      if (frames_in_window_ >= 301) {
        std::string events;
        for (const auto& [type, count] : event_counts_) {
          char buf[48];
          std::snprintf(buf, sizeof(buf), "%s0x%X x%u", events.empty() ? "" : ", ", type, count);
          events += buf;
        }
        const std::string busy = app_.BusyReasons();
        Log("drawing all the time: %u frames in %.1f s; busy: %s; a controller held: %s; events "
            "(SDL type x count): %s",
            frames_in_window_, (now - window_start_ms_) / 1000.0, busy.empty() ? "no" : busy.c_str(),
            ControllerHeld() ? "yes" : "no", events.empty() ? "none" : events.c_str());
      }
      frames_in_window_ = 0;
      event_counts_.clear();
      window_start_ms_ = now;
    }
    if (!first_frame_shown_) {
      first_frame_shown_ = true;
      Log("first frame presented %.0f ms after the start, %s", static_cast<double>(SteadyNowNs() - start_ns_) / 1e6,
          WindowViewable(w_.sdl) ? "the window on screen" : "the window NOT on screen");
      app_.FirstFrameShown();
      // The graphics cards are listed once the window is up: the probe
      // starts Vulkan, which took as long as the rest of the start-up.
      app_.ListAdaptersLater();
#ifdef FSV_HAVE_LAUNCHER_UPDATES
      app_.CheckForUpdatesAtStart();
#endif
    }
  }

  // Returns whether the event is an activity event.
  bool HandleEvent(const SDL_Event& e) {
    ++event_counts_[e.type];
    bool activity = true;
    if (e.type == SDL_CONTROLLERAXISMOTION || e.type == SDL_JOYAXISMOTION) {
      const bool gamepad = e.type == SDL_CONTROLLERAXISMOTION;
      const int64_t id = gamepad ? e.caxis.which : e.jaxis.which;
      const int axis = gamepad ? e.caxis.axis : e.jaxis.axis;
      const int value = gamepad ? e.caxis.value : e.jaxis.value;
      const bool deflected = value > 8000 || value < -8000;
      bool& state = axes_[{id, axis, gamepad ? 1 : 0}];
      activity = deflected != state;
      state = deflected;
    } else if (e.type == SDL_JOYBATTERYUPDATED || e.type == SDL_CONTROLLERTOUCHPADMOTION ||
               e.type == SDL_CONTROLLERSENSORUPDATE || e.type == SDL_SENSORUPDATE) {
      activity = false;
    }
    if (e.type == SDL_WINDOWEVENT) {
      switch (e.window.event) {
        case SDL_WINDOWEVENT_MINIMIZED: Log("window %s", "minimized"); break;
        case SDL_WINDOWEVENT_RESTORED: Log("window %s", "restored"); break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: Log("focus back"); break;
        case SDL_WINDOWEVENT_FOCUS_LOST: Log("focus lost: the foreground is %s", "?"); break;
        case SDL_WINDOWEVENT_SIZE_CHANGED: ResizeSwapChain(e.window.data1, e.window.data2); break;
        default: break;
      }
    }
    OnControllerDeviceEvent(e);
    if (first_input_after_game_ && !app_.playing &&
        (e.type == SDL_KEYDOWN || e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEWHEEL ||
         e.type == SDL_CONTROLLERBUTTONDOWN)) {
      const char* what = e.type == SDL_KEYDOWN            ? "a key"
                         : e.type == SDL_MOUSEBUTTONDOWN ? "a mouse button"
                         : e.type == SDL_MOUSEWHEEL      ? "the mouse wheel"
                                                         : "a controller button";
      Log("first input after the game, %.1f s after it: %s, the window %s",
          (SDL_GetTicks() - return_ms_) / 1000.0, what,
          (SDL_GetWindowFlags(w_.sdl) & SDL_WINDOW_INPUT_FOCUS) ? "with the keyboard focus"
                                                                 : "without the keyboard focus");
      first_input_after_game_ = false;
    }
    if (app_.playing) return activity;
    if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE &&
        e.window.windowID == SDL_GetWindowID(w_.sdl)) {
      Log("closing: %s", "the window was closed");
      app_.play_request = kRequestQuit;
      return activity;
    }
    if (e.type == SDL_QUIT) {
      Log("closing: %s", "the system asked");
      app_.play_request = kRequestQuit;
      return activity;
    }
    // While a key or button is being assigned these keys are the assignment's.
    if (e.type == SDL_KEYDOWN && !e.key.repeat && !app_.controls.CaptureInProgress() &&
        ((e.key.keysym.sym == SDLK_RETURN && (e.key.keysym.mod & KMOD_ALT)) ||
         e.key.keysym.sym == SDLK_F11)) {
      w_.fullscreen = !w_.fullscreen;
      Log("fullscreen %s", w_.fullscreen ? "on" : "off");
      SDL_SetWindowFullscreen(w_.sdl, w_.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
      if (!EnvironmentFlag("SteamDeck") && !EnvironmentFlag("SteamGamepadUI")) {
        app_.options.launcher_ui_fullscreen = w_.fullscreen;
        app_.options.Write();
      }
      return activity;
    }
    if (!app_.HandleEvent(e)) input_.Offer(e);
    return activity;
  }

  // The game gets the controllers while it runs; the launcher opens them
  // again afterwards.
  void HandControllersOver() {
    CloseControllers();
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    app_.StopMicrophoneMeter();
  }

  void TakeControllersBack() {
    UpdateGameInputRawHint();
    SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
    SetUpControllers();
  }

  // A GameInput installer that ended: the controllers are set up again.
  void PollGameInput() {
    bool success = false;
    if (!PollGameInputInstaller(&success)) return;
    CloseControllers();
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    ReloadGameInput();
    UpdateGameInputRawHint();
    SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
    SetUpControllers();
    Log("controllers %s: %s", "after GameInput's installer", DescribeControllers().c_str());
  }

  // Gamepad navigation waits for every button of the current controller to
  // be let go after the start and after a return from the game, so a button
  // held from the game does not act in the launcher.
  void GamepadNavigationGate() {
    if (nav_allowed_) return;
    if (!ui::AnyGamepadButtonHeld()) {
      nav_allowed_ = true;
      return;
    }
    if (return_ms_ != 0 && !not_navigating_reported_ && SDL_GetTicks() - return_ms_ > 3000) {
      not_navigating_reported_ = true;
      Log("the controller does not navigate yet: %s held", HeldGamepadKeyNames().c_str());
    }
  }

  void PlayBranch() {
    // The game starts with the profile the store names now, which the
    // window must show first.
    if (!app_.ProfileStillCurrentBeforePlay()) return;
    if (!StoreWindowStateAndSave(app_, w_)) {
      ShowErrorBox(FormatText(app_.Text(text::kCouldNotSaveOptions), kDefaultTextBytes, kOptionsFileName));
    }
    const std::string args = LauncherArguments({"--launcher_"});
    if (app_.PreparePipelinesBeforePlay(args)) return;
    HandControllersOver();
    const std::filesystem::path program = app_.folder / kGameProgramName;
    std::error_code ec;
    const bool exists = std::filesystem::exists(program, ec);
    if (!exists)
      ShowErrorBox(FormatText(app_.Text(text::kProgramNotFound), kDefaultTextBytes, kGameProgramName, kLauncherName));
    Log("Play: starting %s%s", program.c_str(), args.c_str());
    if (exists && game_.Start(program, args)) {
      Log("the game runs (process %u)", game_.id());
      start_ms_ = SDL_GetTicks();
      hidden_ = false;
      app_.OnGameStarted();
    } else {
      Log("the game did not start");
      TakeControllersBack();
      app_.OnGameEnded(0);
    }
  }

  // False when the pass ends here (the launcher is hidden and waited).
  bool WatchGame(bool* skip_idle_wait) {
    app_.SavePlayTimeProgress();
    if (game_.valid() && game_.running()) {
      if (!hidden_) {
        if (FindVisibleWindow(game_.id())) {
          Log("the game's window is on screen: the launcher hides");
          SDL_HideWindow(w_.sdl);
          hidden_ = true;
        }
        return true;
      }
      // Hidden: sleep on the game, waking for input, at most a minute.
      const uint32_t start = SDL_GetTicks();
      while (SDL_GetTicks() - start < 60000) {
        if (game_.Wait(100)) break;
        SDL_PumpEvents();
        MarkEventsPumped();
        MarkMainLoop();
        if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) break;
      }
      SDL_PumpEvents();
      SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
      return false;
    }
    const uint32_t code = game_.valid() ? game_.ExitCode() : 0;
    Log("the game exited (code 0x%08X) after %.1f s", code, (SDL_GetTicks() - start_ms_) / 1000.0);
    game_.Close();
    TakeControllersBack();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    ImGuiIO& io = ImGui::GetIO();
    io.ClearInputKeys();
    input_.Clear();
    for (bool& down : io.MouseDown) down = false;
    app_.OnGameEnded(code);
    if (hidden_) {
      SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "1");
      SDL_ShowWindow(w_.sdl);
      SDL_ResetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN);
    }
    TakeBackInputFocus(w_.sdl);
    RecreateSwapChain("back from the game");
    // The server's answer comes after the focus event it sent: SDL reads
    // that event, and its flag then tells the same.
    const bool in_front = HasInputFocus(w_.sdl);
    SDL_PumpEvents();
    const bool focus = (SDL_GetWindowFlags(w_.sdl) & SDL_WINDOW_INPUT_FOCUS) != 0;
    Log("back: %s, %s", in_front ? "in front" : "NOT in front (another window has it)",
        focus ? "with the keyboard focus" : "without the keyboard focus");
    Log("controllers %s: %s", "after the game", DescribeControllers().c_str());
    return_ms_ = SDL_GetTicks();
    first_input_after_game_ = true;
    nav_allowed_ = false;
    not_navigating_reported_ = false;
    idle_passes_ = 0;
    hidden_ = false;
    *skip_idle_wait = true;
    return true;
  }

  // The loop comes to rest after work (the start, a page's first frames,
  // the game's return): what that work freed goes back to the system, at
  // most every 2 s. The start alone leaves megabytes free in the allocator
  // (the fonts' bakes, the art, the workers' own arenas), which it keeps
  // resident otherwise; so does each rebuild of the font atlas, which also
  // leaves the fonts' file pages it read mapped.
  void ReturnFreedMemory() {
    const uint32_t now = SDL_GetTicks();
    if (trimmed_once_ && now - last_trim_ms_ < 2000) return;
    // From the first rest on, large blocks live in mappings of their own
    // (see ReturnLargeBlocksWhenFreed); the start itself keeps glibc's
    // rising thresholds, so its bakes reuse memory already faulted in.
    if (!trimmed_once_) ReturnLargeBlocksWhenFreed();
    trimmed_once_ = true;
    last_trim_ms_ = now;
#ifdef __GLIBC__
    malloc_trim(0);
#endif
    ui::ReleaseFontFilePages();
  }

  App& app_;
  Window& w_;
  GameProcess& game_;
  ui::InputQueue input_;
  bool waited_last_pass_ = false;
  bool trimmed_once_ = false;
  uint32_t last_trim_ms_ = 0;
  unsigned idle_passes_ = 0;
  uint32_t last_frame_ms_ = 0;
  uint32_t window_start_ms_ = 0;
  unsigned frames_in_window_ = 0;
  uint64_t frames_ever_ = 0;
  bool presented_once_ = false;
  uint64_t last_signature_ = 0;
  std::map<uint32_t, unsigned> event_counts_;
  std::map<AxisKey, bool> axes_;
  float scale_ = 0;
  bool hidden_ = false;
  bool shown_ = false;
  bool first_frame_shown_ = false;
  bool atlas_settled_ = false;
  const int64_t start_ns_;
  uint32_t return_ms_ = 0;
  bool first_input_after_game_ = false;
  bool nav_allowed_ = false;
  bool not_navigating_reported_ = false;
  uint32_t start_ms_ = 0;
  int32_t last_logged_page_ = kPageCount;
};

}  // namespace

bool MayWaitForEvents(unsigned idle_passes, bool busy, bool controller_held, int64_t now_ns,
                      int64_t redraw_deadline_ns) {
  return idle_passes >= 31 && !busy && !controller_held && now_ns >= redraw_deadline_ns;
}

// glibc raises its mmap threshold to the size of each large block freed and
// its trim threshold to twice that: after the first atlas or picture is
// freed, the next ones come from the heap, and what they leave free stays
// resident (in a worker's arena for good: malloc_trim does not give back an
// arena's top). The start and each new page free several such blocks, so
// the thresholds are fixed at glibc's own starting values.
void ReturnLargeBlocksWhenFreed() {
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
#endif
}

// glibc gives each thread that allocates while another does an arena of its
// own, up to eight per core: the start's workers, the driver's rasteriser
// threads and the services each leave one behind, with what they still hold
// and their free pieces resident (a megabyte or more apiece at rest). The
// launcher's threads allocate little and seldom at once, so all of them share
// the main heap, which the rest's trims give back from. Before any thread.
namespace {
void ShareOneAllocatorArena() {
#ifdef __GLIBC__
  mallopt(M_ARENA_MAX, 1);
#endif
}
}  // namespace

int Main(int argc, char** argv) {
  const int64_t start_ns = SteadyNowNs();
  ShareOneAllocatorArena();
  os::SetCommandLine(argc, argv);
  const std::filesystem::path folder = os::ExecutableFolder();
  InitLog(folder);
  Log("%s %s, %s %s, %s", kLauncherName, kLauncherVersion, kGameProgramName, kGameVersion,
      SystemVersion().c_str());
  Log("folder: %s", folder.c_str());
  const std::string command_line = os::CurrentCommandLine();
  const std::string arguments = ArgumentsText(command_line);
  if (!arguments.empty()) Log("arguments:%s", arguments.c_str());

  // The fonts' bake for the scale most windows come up at (the default
  // window on a display of 96 DPI) starts before SDL, whose start takes 20
  // to 40 ms; the scale the window really gets is known once SDL has read
  // the displays, and is baked then where it is another.
  const float likely_scale = UiScale(1280, 760);
  ui::SetScale(likely_scale);
  const bool fonts_loaded = ui::LoadFonts();
  ui::compat::SetFirstFrameCharacters(&TextCharacters);
  if (fonts_loaded) ui::compat::BuildFontsAhead();

  SDL_SetMainReady();
  // SDL reads GameInput's raw-report hint when its gamepads start.
  UpdateGameInputRawHint();
  // Before the options: they read the displays through SDL's video.
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
    ShowErrorBox(SDL_GetError());
    ui::compat::FinishFontsAhead();
    return 1;
  }
  Options options = LoadOptions(folder);
  const int32_t language = UiLanguage(options.launcher_language);
  const TextTable& texts = StringTable(language);

  // Geometry: the primary display's work area and DPI.
  SDL_Rect work{0, 0, 1280, 760};
  if (SDL_GetDisplayUsableBounds(0, &work) != 0) SDL_GetDisplayBounds(0, &work);
  float hdpi = 0;
  float scale = 1.0f;
  if (SDL_GetDisplayDPI(0, nullptr, &hdpi, nullptr) == 0 && hdpi > 0) scale = hdpi / 96.0f;
  scale = std::clamp(scale, 0.5f, 4.0f);
  const bool saved = options.launcher_ui_width > 0 && options.launcher_ui_height > 0;
  const double lw = saved ? options.launcher_ui_width : 1280, lh = saved ? options.launcher_ui_height : 760;
  double pw = lw * scale, ph = lh * scale;
  const double fit = std::min({1.0, 0.92 * work.w / pw, 0.92 * work.h / ph});
  int width = static_cast<int>(pw * fit), height = static_cast<int>(ph * fit);
  const int min_w = std::min(static_cast<int>(1000 * scale), work.w);
  const int min_h = std::min(static_cast<int>(600 * scale), work.h);
  width = std::max(width, min_w);
  height = std::max(height, min_h);

  const bool fullscreen = options.launcher_ui_fullscreen || EnvironmentFlag("SteamDeck") ||
                          EnvironmentFlag("SteamGamepadUI") || work.w < static_cast<int>(1000 * scale) ||
                          work.h < static_cast<int>(600 * scale);
  // The fonts are baked on workers while the window and its GL context are
  // made (most of the start-up's time), at the scale of each size the window
  // can come up at: its own, and in full screen also the whole screen's
  // unless no window manager runs to carry the request out (the window then
  // keeps its own, and a bake for the screen would only be waited for). The
  // first frame takes the one for the scale it draws at; with none of them,
  // it would bake its fonts itself and wait for them. The backdrop's art is
  // rasterised ahead in the same way, for both sizes.
  SDL_Rect screen{0, 0, width, height};
  const bool sized_by_window_manager = (fullscreen || options.launcher_ui_maximized) && FullScreenCanHappen();
  if (!fullscreen || !sized_by_window_manager || SDL_GetDisplayBounds(0, &screen) != 0)
    screen = SDL_Rect{0, 0, width, height};
  const float window_scale = UiScale(width, height), screen_scale = UiScale(screen.w, screen.h);
  if (!fonts_loaded) {
    const std::string text = std::string(kLauncherName) + ": the fonts are missing from the executable.";
    Log("error shown: %s", text.c_str());
    os::ShowMessageBox(os::MessageBoxKind::kError, kLauncherName, text);
    SDL_Quit();
    return 1;
  }
  ui::SetScale(window_scale);
  if (window_scale != likely_scale) ui::compat::BuildFontsAhead();
  if (screen_scale != window_scale && screen_scale != likely_scale) {
    ui::SetScale(screen_scale);
    ui::compat::BuildFontsAhead();
  }
  StartBackdropAhead(width, height);
  if (screen.w != width || screen.h != height) StartBackdropAhead(screen.w, screen.h);

  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  Window w;
  w.start_scale = scale;
  w.sdl = SDL_CreateWindow(kLauncherName, work.x + (work.w - width) / 2, work.y + (work.h - height) / 2,
                           width, height,
                           SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE |
                               SDL_WINDOW_ALLOW_HIGHDPI);
  if (!w.sdl) {
    ShowErrorBox(SDL_GetError());
    ui::compat::FinishFontsAhead();
    SDL_Quit();
    return 1;
  }
  SDL_SetWindowMinimumSize(w.sdl, min_w, min_h);
  w.fullscreen = fullscreen;
  w.sized_when_mapped = sized_by_window_manager;
  if (options.launcher_ui_maximized) SDL_MaximizeWindow(w.sdl);
  // Full screen is asked for only where a window manager carries it out:
  // without one the window keeps its size anyway, and SDL, which takes the
  // request as pending, waits 100 ms for it at every map (the first frame's
  // among them).
  if (w.fullscreen && sized_by_window_manager) SDL_SetWindowFullscreen(w.sdl, SDL_WINDOW_FULLSCREEN_DESKTOP);
  Log("window %dx%d on a %dx%d work area at %.0f %%%s%s", width, height, work.w, work.h, 100.0 * scale,
      w.fullscreen ? ", fullscreen" : "", options.launcher_ui_maximized ? ", maximized" : "");
  StartWatchdog(true);

  if (!CreateD3D11(w.sdl)) {
    ShowErrorBox(FormatText(texts[text::kDirect3DUnavailable], kDefaultTextBytes, kLauncherName));
    ui::compat::FinishFontsAhead();
    SDL_DestroyWindow(w.sdl);
    SDL_Quit();
    StopWatchdog();
    return 1;
  }
  IMGUI_CHECKVERSION();
  ui::compat::FinishFontsAhead();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  ImGui::GetStyle().Colors[ImGuiCol_NavHighlight] = ImVec4(0, 0, 0, 0);
  ImGui_ImplSDL2_InitForOpenGL(w.sdl, D3D11Device());
  ui::compat::StartRenderer("#version 150");

  GameProcess game;
  GameProcess new_launcher;
  int exit_code = 0;
  {
    SetUpControllers();
    Log("controllers %s: %s", "at the start", DescribeControllers().c_str());
    App app(std::move(options), language, command_line, StartWork::kAfterFirstFrame);
      MainLoop loop(app, w, game, start_ns);
    loop.Run();

    const bool new_version = app.play_request == kRequestNewVersion;
    Log(new_version ? "closing for the new version" : "closing");
    WatchdogClosing();
    if (!app.options.damaged_file.empty())
      Log("options not saved: the damaged file stays as it is");
    else
      Log(StoreWindowStateAndSave(app, w) ? "options saved" : "the options could not be saved");
    bool started_new = false;
    if (new_version) {
      const std::string args =
          LauncherArguments({"--launcher_updated_from", "--launcher_first_run"}) + " " + UpdatedFromArgument();
      started_new = new_launcher.Start(folder / kLauncherName, args);
    }
    app.WaitForTasks();
    app.ReleaseTextures();
    ui::compat::StopRenderer();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    Log("closing: %llu frames drawn", static_cast<unsigned long long>(PresentedFrames()));
    CloseControllers();
    DestroyD3D11();
    Log("closing: ImGui and OpenGL done");
    SDL_DestroyWindow(w.sdl);
    SDL_Quit();
    Log("closed");
    if (started_new) {
      new_launcher.Wait(-1);
      exit_code = static_cast<int>(new_launcher.ExitCode());
    }
    game.Close();
    new_launcher.Close();
  }
  StopWatchdog();
  return exit_code;
}

}  // namespace launcher
