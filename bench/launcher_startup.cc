// bench-links: SDL2::SDL2 OpenGL::GL PkgConfig::IMGUI
// What a player waits for and pays for with the launcher, against windows of
// the same toolkit, each started as a process of its own on an X server the
// benchmark starts for itself (Xvfb, 2560 x 1440 at 96 DPI):
// - start-up: from starting the process to its first window being mapped
//   (every program here shows its window once its first frame is drawn), with
//   the launcher's default options (no options file), a fresh home, on its
//   first-run page (no game files) and on the Play page (the game's files in
//   place); against a minimal window of the same toolkit (SDL2, an OpenGL 3
//   context and Dear ImGui's SDL2 and OpenGL 3 back ends drawing one line of
//   text), with Mesa's shader cache empty (every player's first start) and
//   warm. Each iteration starts both, the one that goes first taking turns.
// The launcher runs from copies in a temporary folder (it writes its log and
// options beside itself), put back to their first state before every start.
#include <benchmark/benchmark.h>
#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>
#include <X11/Xlib.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher_process.h"
#include "ratios.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using fsvbench::Stop;
using fsvbench::XServer;

constexpr int kWidth = 1280, kHeight = 760;  // the launcher's default window

// The reference for the start-up: the same toolkit as the launcher, set up
// the same way (an OpenGL 3.2 core context, the window asked for full screen
// as the launcher's default options ask), drawing one line of text with Dear
// ImGui's own font in a window covering it, shown after its first frame.
int ToolkitWindow() {
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) return 1;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_Window* window =
      SDL_CreateWindow("toolkit", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWidth, kHeight,
                       SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!window) return 1;
  SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
  SDL_GLContext gl = SDL_GL_CreateContext(window);
  if (!gl) return 1;
  SDL_GL_SetSwapInterval(1);
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplSDL2_InitForOpenGL(window, gl);
  ImGui_ImplOpenGL3_Init("#version 150");
  bool shown = false;
  for (;;) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      ImGui_ImplSDL2_ProcessEvent(&e);
      if (e.type == SDL_QUIT) return 0;
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    // A window of a given size and place is drawn on its first frame (one
    // left to size itself is hidden for that frame).
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("toolkit", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::TextUnformatted("Fretstar: Velvetine");
    ImGui::End();
    ImGui::Render();
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(0.1f, 0.1f, 0.12f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(window);
    if (!shown) {
      shown = true;
      SDL_ShowWindow(window);
    }
    SDL_WaitEventTimeout(nullptr, 250);
  }
}

// The benchmark's folder: launcher copies, homes and shader caches.
struct Folders {
  fs::path root, warm_cache;
  Folders() {
    root = fs::temp_directory_path() / ("fsv-bench-launcher-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    warm_cache = root / "warm-cache";
    fs::create_directories(warm_cache);
  }
  ~Folders() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Folders& Temp() {
  static Folders folders;
  return folders;
}

// A copy of the launcher: on its first-run page without the game's files,
// on the Play page with them (default.xex is what tells them present).
fs::path LauncherFolder(bool game_files) {
  const fs::path dir = Temp().root / (game_files ? "with-game" : "first-run");
  if (!fs::exists(dir / "FS Velvetine Launcher")) {
    fs::create_directories(dir);
    fs::copy_file(fs::path(FSV_BINARY_DIR) / "bin" / "FS Velvetine Launcher", dir / "FS Velvetine Launcher");
    if (game_files) {
      fs::create_directories(dir / "assets");
      std::ofstream(dir / "assets" / "default.xex") << "XEX2";
    }
  }
  // Back to the state of a first start: no options, logs or user data.
  for (const char* name : {"fsvelvetine_options.toml", "logs", "userdata"}) fs::remove_all(dir / name);
  return dir;
}

// A started program and its first window on the display.
struct Started {
  pid_t pid = -1;
  Window window = 0;
  double to_window_ms = -1;
};

enum class Program { kLauncher, kToolkitWindow };

// Starts `program` with a fresh home and the shader cache named (a fresh
// folder for a cold start) and waits for its first top-level window, at most
// 30 s.
Started Start(Program program, const fs::path& launcher_dir, const fs::path& shader_cache) {
  static int starts = 0;
  const fs::path home = Temp().root / ("home-" + std::to_string(++starts));
  fs::create_directories(home);
  Display* display = XOpenDisplay(nullptr);
  Started s;
  if (!display) return s;
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string var = *e;
    if (var.rfind("HOME=", 0) == 0 || var.rfind("XDG_", 0) == 0 || var.rfind("MESA_SHADER_CACHE", 0) == 0) continue;
    env.push_back(var);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("MESA_SHADER_CACHE_DIR=" + shader_cache.string());
  std::vector<std::string> args;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  switch (program) {
    case Program::kLauncher: args = {(launcher_dir / "FS Velvetine Launcher").string()}; break;
    case Program::kToolkitWindow: args = {self, "--toolkit-window"}; break;
  }
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const auto start = Clock::now();
  if (posix_spawn(&s.pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
    s.pid = -1;
    XCloseDisplay(display);
    return s;
  }
  const int fd = ConnectionNumber(display);
  while (Clock::now() - start < std::chrono::seconds(30)) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify) {
        s.to_window_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        s.window = event.xmap.window;
        XCloseDisplay(display);
        return s;
      }
    }
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval tv{0, 1000};
    select(fd + 1, &set, nullptr, nullptr, &tv);
  }
  XCloseDisplay(display);
  return s;
}

fs::path FreshCache() {
  static int caches = 0;
  const fs::path dir = Temp().root / ("cold-cache-" + std::to_string(++caches));
  fs::create_directories(dir);
  return dir;
}

// The warm cache holds what both programs compile, from one start of each.
const fs::path& WarmCache() {
  static const bool primed = [] {
    for (bool game_files : {false, true}) Stop(Start(Program::kLauncher, LauncherFolder(game_files), Temp().warm_cache).pid);
    Stop(Start(Program::kToolkitWindow, {}, Temp().warm_cache).pid);
    return true;
  }();
  (void)primed;
  return Temp().warm_cache;
}

// Start-up of the launcher on a page against the toolkit window, alternated.
void StartUp(benchmark::State& state, bool game_files, bool cold) {
  std::vector<double> ms[2];  // [0] launcher, [1] toolkit window
  fsvbench::Alternated(state, [&](int side) {
    const fs::path cache = cold ? FreshCache() : WarmCache();
    const fs::path dir = side == 0 ? LauncherFolder(game_files) : fs::path();
    const Started s = Start(side == 0 ? Program::kLauncher : Program::kToolkitWindow, dir, cache);
    Stop(s.pid);
    if (s.to_window_ms < 0) {
      state.SkipWithError("no window appeared");
      return false;
    }
    ms[side].push_back(s.to_window_ms);
    return true;
  });
  if (state.error_occurred()) return;
  const double launcher = fsvbench::MedianOf(ms[0]), toolkit = fsvbench::MedianOf(ms[1]);
  state.counters["launcher_ms"] = launcher;
  state.counters["toolkit_ms"] = toolkit;
  state.counters["ratio"] = toolkit > 0 ? launcher / toolkit : 0;
}
void BM_StartUpFirstRunCold(benchmark::State& state) { StartUp(state, false, true); }
void BM_StartUpFirstRunWarm(benchmark::State& state) { StartUp(state, false, false); }
void BM_StartUpPlayCold(benchmark::State& state) { StartUp(state, true, true); }
void BM_StartUpPlayWarm(benchmark::State& state) { StartUp(state, true, false); }

BENCHMARK(BM_StartUpFirstRunCold)->Iterations(3);
BENCHMARK(BM_StartUpFirstRunWarm)->Iterations(3);
BENCHMARK(BM_StartUpPlayCold)->Iterations(3);
BENCHMARK(BM_StartUpPlayWarm)->Iterations(3);
}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--toolkit-window") return ToolkitWindow();
  XServer display;
  if (!display.Start()) {
    std::fprintf(stderr, "could not start Xvfb (/usr/bin/Xvfb, the xvfb package: tools/install_deps.sh)\n");
    return 1;
  }
  std::deque<std::string> names;  // the goals' names (a deque keeps them in place)
  const auto goal = [&](const char* bench, const char* measured, const char* reference, double most) {
    names.push_back(std::string(bench) + ":" + measured);
    const char* m = names.back().c_str();
    names.push_back(std::string(bench) + ":" + reference);
    return fsvbench::RatioGoal{m, names.back().c_str(), most};
  };
  std::vector<fsvbench::RatioGoal> goals = {
      goal("BM_StartUpFirstRunCold", "launcher_ms", "toolkit_ms", 1.3),
      goal("BM_StartUpPlayCold", "launcher_ms", "toolkit_ms", 1.3),
      goal("BM_StartUpFirstRunWarm", "launcher_ms", "toolkit_ms", 1.2),
      goal("BM_StartUpPlayWarm", "launcher_ms", "toolkit_ms", 1.2),
  };
  return fsvbench::RunWithRatios(argc, argv, goals);
}
