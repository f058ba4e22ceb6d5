// bench-links: SDL2::SDL2 OpenGL::GL PkgConfig::IMGUI profile_store
// What a player waits for and pays for with the launcher, against windows of
// the same toolkit, each started as a process of its own on an X server the
// benchmark starts for itself (Xvfb, 2560 x 1440 at 96 DPI, a black root
// window, no window manager):
// - start-up: from starting the process to its first pixels on the screen
//   (the window's contents read back from the X server until they are no
//   longer the black of the root window behind it), on the launcher's
//   first-run page (no game files, no options file, a fresh home: a first
//   start) and on the Play page of a returning player (the game's files and
//   the main program in place, a profile in the store, the options the
//   launcher wrote when it last closed); against a minimal window of the
//   same toolkit at the same size (SDL2, an OpenGL 3.2 core context as the
//   launcher's, Dear ImGui's SDL2 and OpenGL 3 back ends drawing one line of
//   text in a window shown from its creation), with Mesa's shader cache empty
//   (every player's first start) and warm. Each iteration starts both, the
//   one that goes first taking turns, and the goal is judged on the median
//   of the pairs' ratios.
// (bench_launcher_idle measures the launcher at rest.)
// The launcher runs from copies in a temporary folder (it writes its log and
// options beside itself), put back to their first state before every start.
#include <benchmark/benchmark.h>
#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher_process.h"
#include "profile_store/store.h"
#include "ratios.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using fsvbench::Stop;
using fsvbench::XServer;

constexpr int kWidth = 1280, kHeight = 760;  // the launcher's default window

// The reference for the start-up: the same toolkit as the launcher, set up
// as the toolkit's own example sets it up (the window shown when it is made,
// so that the first frame presented is on the screen) with the launcher's
// kind of context (OpenGL 3.2 core) and its window's size, drawing one line
// of text with Dear ImGui's own font in a window covering it.
int ToolkitWindow(int width, int height) {
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) return 1;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_Window* window =
      SDL_CreateWindow("toolkit", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                       SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!window) return 1;
  SDL_GLContext gl = SDL_GL_CreateContext(window);
  if (!gl) return 1;
  SDL_GL_SetSwapInterval(1);
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplSDL2_InitForOpenGL(window, gl);
  ImGui_ImplOpenGL3_Init("#version 150");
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

enum class Page { kFirstRun, kPlay };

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
  double to_window_ms = -1;  // to the window's map
  double to_pixels_ms = -1;  // to its first pixels on the screen (when waited for)
  int width = 0, height = 0;  // the window's, as the X server has it
};

enum class Program { kLauncher, kToolkitWindow };

// How a program is started: its home (empty: a fresh one), variables added
// to its environment, whether to wait for its first pixels after the map.
struct StartSetup {
  fs::path home;
  std::vector<std::string> env;
  bool wait_for_pixels = false;
};

// The window's contents as the X server shows them, read back into shared
// memory (a plain XGetImage where the server has no MIT-SHM): whether any
// pixel is other than the black of the root window behind it, that is,
// whether a frame of the program's is on the screen. Every program here
// fills its whole window with its background on each present, so a band of
// rows across the middle tells as much as the whole window, and reading it
// back often costs the X server (and so the program measured) next to
// nothing.
class ScreenReader {
 public:
  static constexpr int kRows = 8;
  ScreenReader(Display* display, Window window, int width, int height)
      : display_(display), window_(window), width_(width), top_(std::max(0, height / 2 - kRows / 2)),
        rows_(std::min(kRows, height)) {
    const int screen = DefaultScreen(display);
    if (XShmQueryExtension(display)) {
      image_ = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap,
                               nullptr, &shm_, width_, rows_);
      if (image_) {
        shm_.shmid = shmget(IPC_PRIVATE, image_->bytes_per_line * image_->height, IPC_CREAT | 0600);
        shm_.shmaddr = image_->data = shm_.shmid >= 0 ? static_cast<char*>(shmat(shm_.shmid, nullptr, 0)) : nullptr;
        shm_.readOnly = False;
        if (shm_.shmaddr && shm_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(display, &shm_)) {
          XSync(display, False);
          shmctl(shm_.shmid, IPC_RMID, nullptr);  // gone once both sides detach
          attached_ = true;
        }
      }
    }
  }
  ~ScreenReader() {
    if (attached_) {
      XShmDetach(display_, &shm_);
      XSync(display_, False);
    }
    if (shm_.shmaddr && shm_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_.shmaddr);
    if (image_) {
      image_->data = nullptr;
      XDestroyImage(image_);
    }
  }
  bool ShowsPixels() {
    XImage* image = image_;
    if (attached_) {
      if (!XShmGetImage(display_, window_, image_, 0, top_, AllPlanes)) return false;
    } else {
      image = XGetImage(display_, window_, 0, top_, width_, rows_, AllPlanes, ZPixmap);
      if (!image) return false;
    }
    bool any = false;
    for (int y = 0; y < image->height && !any; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(image->data + y * image->bytes_per_line);
      for (int x = 0; x < image->width; ++x) {
        if (row[x] & 0xFFFFFF) {
          any = true;
          break;
        }
      }
    }
    if (!attached_) XDestroyImage(image);
    return any;
  }

 private:
  Display* display_;
  Window window_;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_{};
  bool attached_ = false;
  int width_, top_, rows_;
};

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// Starts `program` with the shader cache named (a fresh folder for a cold
// start) and waits for its first top-level window, and then for that
// window's first pixels when asked, at most 30 s in all.
Started Start(Program program, const fs::path& launcher_dir, const fs::path& shader_cache, const StartSetup& setup,
              const std::string& window_size = "") {
  static int starts = 0;
  fs::path home = setup.home;
  if (home.empty()) {
    home = Temp().root / ("home-" + std::to_string(++starts));
    fs::create_directories(home);
  }
  Display* display = XOpenDisplay(nullptr);
  Started s;
  if (!display) return s;
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string var = *e;
    if (var.rfind("HOME=", 0) == 0 || var.rfind("XDG_", 0) == 0 || var.rfind("MESA_SHADER_CACHE", 0) == 0 ||
        var.rfind("TAMBERLOW_RECOMPS_DIR=", 0) == 0)
      continue;
    env.push_back(var);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("MESA_SHADER_CACHE_DIR=" + shader_cache.string());
  for (const std::string& var : setup.env) env.push_back(var);
  std::vector<std::string> args;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  switch (program) {
    case Program::kLauncher: args = {(launcher_dir / "FS Velvetine Launcher").string()}; break;
    case Program::kToolkitWindow: args = {self, "--toolkit-window", window_size}; break;
  }
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // What the programs (and the main program the launcher runs for its
  // achievements) print stays out of the benchmark's table.
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  const int spawned = posix_spawn(&s.pid, argv[0], &quiet, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) {
    s.pid = -1;
    XCloseDisplay(display);
    return s;
  }
  const auto since_start = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
  const auto timeout = std::chrono::seconds(30);
  const int fd = ConnectionNumber(display);
  while (s.window == 0 && Clock::now() - start < timeout) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify) {
        s.to_window_ms = since_start();
        s.window = event.xmap.window;
        break;
      }
    }
    if (s.window) break;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval tv{0, 1000};
    select(fd + 1, &set, nullptr, nullptr, &tv);
  }
  if (s.window) {
    // The window may go while it is read (a program that failed): its
    // errors are no failure of the benchmark's.
    XErrorHandler old = XSetErrorHandler(IgnoreXError);
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(display, s.window, &attrs)) {
      s.width = attrs.width;
      s.height = attrs.height;
    }
    if (setup.wait_for_pixels && s.width > 0) {
      ScreenReader reader(display, s.window, s.width, s.height);
      while (Clock::now() - start < timeout) {
        if (reader.ShowsPixels()) {
          s.to_pixels_ms = since_start();
          break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    }
    XSync(display, False);
    XSetErrorHandler(old);
  }
  XCloseDisplay(display);
  return s;
}

// As a first start: a fresh home, the window's map waited for.
Started Start(Program program, const fs::path& launcher_dir, const fs::path& shader_cache,
              const std::string& window_size = "") {
  return Start(program, launcher_dir, shader_cache, StartSetup{}, window_size);
}

fs::path FreshCache() {
  static int caches = 0;
  const fs::path dir = Temp().root / ("cold-cache-" + std::to_string(++caches));
  fs::create_directories(dir);
  return dir;
}

// A returning player's launcher: the game's files and the main program in
// place, a profile in a store of its own (so no first start's profile
// dialog), and what one earlier session left: the options written at its
// closing, the game registered in the store. Its home and store stay from
// start to start, as a player's do.
struct Returning {
  fs::path dir, home;
  StartSetup setup;  // the home, the store, the first pixels waited for
};

const Returning& ReturningPlayer() {
  static const Returning r = [] {
    Returning r;
    r.dir = Temp().root / "returning";
    r.home = Temp().root / "home-returning";
    const fs::path store = r.home / "store";
    fs::create_directories(r.dir / "assets");
    fs::create_directories(r.home);
    fs::copy_file(fs::path(FSV_BINARY_DIR) / "bin" / "FS Velvetine Launcher", r.dir / "FS Velvetine Launcher");
    std::ofstream(r.dir / "assets" / "default.xex") << "XEX2";
    const fs::path game = fs::path(FSV_BINARY_DIR) / "bin" / "FSVelvetineRecomp";
    if (fs::exists(game)) fs::copy_file(game, r.dir / "FSVelvetineRecomp");
    setenv("TAMBERLOW_RECOMPS_DIR", store.c_str(), 1);
    profile_store::Store made = profile_store::ReadStore();
    if (!made.CreateProfile("Ada", "fox", 0, "3.35.1"))
      std::fprintf(stderr, "the returning player's profile could not be made in %s\n", store.c_str());
    unsetenv("TAMBERLOW_RECOMPS_DIR");
    r.setup.home = r.home;
    r.setup.env = {"TAMBERLOW_RECOMPS_DIR=" + store.string()};
    r.setup.wait_for_pixels = true;
    // The earlier session, on a cache of its own: it draws, rests, closes.
    const fs::path cache = Temp().root / "returning-first-session-cache";
    fs::create_directories(cache);
    const Started s = Start(Program::kLauncher, r.dir, cache, r.setup);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    Stop(s.pid);
    return r;
  }();
  // Each start writes a log of its own: only the last start's is kept.
  fs::remove_all(r.dir / "logs");
  return r;
}

// The warm cache holds what both programs compile, from one start of each.
const fs::path& WarmCache() {
  static const bool primed = [] {
    for (bool game_files : {false, true}) Stop(Start(Program::kLauncher, LauncherFolder(game_files), Temp().warm_cache).pid);
    const Returning& returning = ReturningPlayer();
    Stop(Start(Program::kLauncher, returning.dir, Temp().warm_cache, returning.setup).pid);
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    Stop(Start(Program::kToolkitWindow, {}, Temp().warm_cache, StartSetup{{}, {}, true}, size).pid);
    return true;
  }();
  (void)primed;
  return Temp().warm_cache;
}

// Start-up to the first pixels, the launcher on a page against the toolkit
// window at the launcher's window size, alternated; every pair's ratio is
// recorded under the benchmark's name.
void StartUp(benchmark::State& state, const char* name, Page page, bool cold) {
  std::vector<double> ms[2], map_ms[2];  // [0] launcher, [1] toolkit window
  int launcher_width = 0, launcher_height = 0;
  fsvbench::Alternated(state, [&](int side) {
    const fs::path cache = cold ? FreshCache() : WarmCache();
    Started s;
    if (side == 0 && page == Page::kPlay) {
      const Returning& returning = ReturningPlayer();
      s = Start(Program::kLauncher, returning.dir, cache, returning.setup);
    } else if (side == 0) {
      s = Start(Program::kLauncher, LauncherFolder(false), cache, StartSetup{{}, {}, true});
    } else {
      const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
      s = Start(Program::kToolkitWindow, {}, cache, StartSetup{{}, {}, true}, size);
    }
    Stop(s.pid);
    if (s.to_pixels_ms < 0) {
      state.SkipWithError(s.window ? "no pixels on the screen" : "no window appeared");
      return false;
    }
    if (side == 0) {
      launcher_width = s.width;
      launcher_height = s.height;
    }
    if (s.width != kWidth || s.height != kHeight) {
      const std::string what = std::string(side == 0 ? "the launcher's" : "the toolkit's") + " window is " +
                               std::to_string(s.width) + "x" + std::to_string(s.height) + ", not " +
                               std::to_string(kWidth) + "x" + std::to_string(kHeight);
      state.SkipWithError(what.c_str());
      return false;
    }
    ms[side].push_back(s.to_pixels_ms);
    map_ms[side].push_back(s.to_window_ms);
    if (ms[0].size() == ms[1].size()) fsvbench::RecordPair(name, ms[0].back(), ms[1].back());
    return true;
  });
  if (state.error_occurred()) return;
  state.counters["launcher_ms"] = fsvbench::MedianOf(ms[0]);
  state.counters["toolkit_ms"] = fsvbench::MedianOf(ms[1]);
  state.counters["launcher_map_ms"] = fsvbench::MedianOf(map_ms[0]);
  state.counters["toolkit_map_ms"] = fsvbench::MedianOf(map_ms[1]);
  state.counters["width"] = launcher_width;
  state.counters["height"] = launcher_height;
}
void BM_StartUpFirstRunCold(benchmark::State& state) {
  StartUp(state, "BM_StartUpFirstRunCold", Page::kFirstRun, true);
}
void BM_StartUpFirstRunWarm(benchmark::State& state) {
  StartUp(state, "BM_StartUpFirstRunWarm", Page::kFirstRun, false);
}
void BM_StartUpPlayCold(benchmark::State& state) {
  StartUp(state, "BM_StartUpPlayCold", Page::kPlay, true);
}
void BM_StartUpPlayWarm(benchmark::State& state) {
  StartUp(state, "BM_StartUpPlayWarm", Page::kPlay, false);
}

// 15 pairs for each: five repetitions (interleaved with the others) of three.
BENCHMARK(BM_StartUpFirstRunCold)->Iterations(3)->Repetitions(5);
BENCHMARK(BM_StartUpFirstRunWarm)->Iterations(3)->Repetitions(5);
BENCHMARK(BM_StartUpPlayCold)->Iterations(3)->Repetitions(5);
BENCHMARK(BM_StartUpPlayWarm)->Iterations(3)->Repetitions(5);
}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--toolkit-window") {
    int width = kWidth, height = kHeight;
    std::sscanf(argv[2], "%dx%d", &width, &height);
    return ToolkitWindow(width, height);
  }
  XServer display;
  if (!display.Start()) {
    std::fprintf(stderr, "could not start Xvfb (/usr/bin/Xvfb, the xvfb package: tools/install_deps.sh)\n");
    return 1;
  }
  // Start-up to the first pixels, launcher / toolkit window, pair by pair.
  const std::vector<fsvbench::PairedGoal> paired = {
      {"BM_StartUpFirstRunCold", 1.3},
      {"BM_StartUpPlayCold", 1.3},
      {"BM_StartUpFirstRunWarm", 1.2},
      {"BM_StartUpPlayWarm", 1.2},
  };
  return fsvbench::RunWithPairedRatios(argc, argv, {}, paired);
}
