// bench-links: SDL2::SDL2 OpenGL::GL
// The launcher against a bare SDL2 + OpenGL window, each started as a process
// of its own on an X display the benchmark starts for itself (Xvfb, 2560 x
// 1440 at 96 DPI, so that a 1920 x 1080 window fits without being shrunk):
// - start-up: from starting the process to its first window being mapped
//   (both show their window after their first frame is drawn);
// - idle: the CPU time the process uses over 5 s without input, after 2 s to
//   settle, in windows of 1280 x 760 and 1920 x 1080; the bare window
//   redraws 4 frames a second;
// - memory: the resident memory after those 7 s.
// The launcher runs from a copy in a temporary folder (it writes its log and
// options beside itself) with a temporary home, windowed at the size the
// case names, as the bare window is. Ratios of the medians are printed.
#include <benchmark/benchmark.h>
#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ratios.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The reference: a window with a GL context that draws one frame, shows
// itself and then redraws four times a second until it is told to stop.
int BareWindow(int width, int height) {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  SDL_Window* window = SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                        SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
  if (!window) return 1;
  SDL_GLContext gl = SDL_GL_CreateContext(window);
  if (!gl) return 1;
  SDL_GL_SetSwapInterval(1);
  bool shown = false;
  for (;;) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (e.type == SDL_QUIT) return 0;
    }
    glClearColor(0.1f, 0.1f, 0.12f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    SDL_GL_SwapWindow(window);
    if (!shown) {
      shown = true;
      SDL_ShowWindow(window);
    }
    SDL_WaitEventTimeout(nullptr, 250);
  }
}

// Where the launcher is copied to, with its temporary home.
struct LauncherCopy {
  fs::path dir, program, home;
  LauncherCopy() {
    dir = fs::temp_directory_path() / ("fsv-bench-launcher-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "home");
    home = dir / "home";
    program = dir / "FS Velvetine Launcher";
    fs::copy_file(fs::path(FSV_BINARY_DIR) / "bin" / "FS Velvetine Launcher", program);
  }
  ~LauncherCopy() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

LauncherCopy& Copy() {
  static LauncherCopy copy;
  return copy;
}

int HeightFor(int width) { return width >= 1920 ? 1080 : 760; }

// The benchmark's own X server, for the whole run.
class XServer {
 public:
  bool Start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-dpi", "96",
                                     "-screen", "0", "2560x1440x24"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const bool started = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    char c;
    while (started && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!started || number.empty()) return false;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
  }
  ~XServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

// A started program and its first window on the display.
struct Started {
  pid_t pid = -1;
  double to_window_ms = -1;
};

Started Start(bool launcher, int width) {
  Display* display = XOpenDisplay(nullptr);
  Started s;
  if (!display) return s;
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);
  std::vector<std::string> args;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  if (launcher) {
    // Windowed at the case's size (the launcher saves its window at closing:
    // written again before each start).
    std::ofstream(Copy().dir / "fsvelvetine_options.toml")
        << "launcher_check_updates = false\nlauncher_ui_fullscreen = false\nlauncher_ui_maximized = false\n"
        << "launcher_ui_width = " << width << "\nlauncher_ui_height = " << HeightFor(width) << "\n";
    args = {Copy().program.string()};
    env.push_back("HOME=" + Copy().home.string());
  } else {
    args = {fs::read_symlink("/proc/self/exe").string(), "--bare-window", std::to_string(width),
            std::to_string(HeightFor(width))};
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
  // The first top-level window mapped after the start, within 30 s.
  const int fd = ConnectionNumber(display);
  while (Clock::now() - start < std::chrono::seconds(30)) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify) {
        s.to_window_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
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

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// CPU time of the process's threads so far, in seconds: the scheduler's
// nanoseconds on a CPU (the clock-tick counts of /proc/<pid>/stat are too
// coarse for an idle window: a tick is 10 ms).
double CpuSeconds(pid_t pid) {
  std::error_code ec;
  double total = 0;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    double on_cpu_ns = 0;
    if (in >> on_cpu_ns) total += on_cpu_ns / 1e9;
  }
  return ec ? -1 : total;
}

double ResidentMiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

void StartUp(benchmark::State& state, bool launcher) {
  for (auto _ : state) {
    const Started s = Start(launcher, 1280);
    if (s.to_window_ms < 0) {
      Stop(s.pid);
      state.SkipWithError("no window appeared");
      return;
    }
    state.SetIterationTime(s.to_window_ms / 1000.0);
    state.PauseTiming();
    Stop(s.pid);
    state.ResumeTiming();
  }
}
void BM_StartUpLauncher(benchmark::State& state) { StartUp(state, true); }
void BM_StartUpBareWindow(benchmark::State& state) { StartUp(state, false); }

// The idle CPU share (in percent of one core) and the resident memory, as
// the iteration's "time" for the ratio (one of them per benchmark).
void Idle(benchmark::State& state, bool launcher, bool memory) {
  for (auto _ : state) {
    const Started s = Start(launcher, static_cast<int>(state.range(0)));
    if (s.to_window_ms < 0) {
      Stop(s.pid);
      state.SkipWithError("no window appeared");
      return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double before = CpuSeconds(s.pid);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double cpu = CpuSeconds(s.pid) - before;
    const double rss = ResidentMiB(s.pid);
    Stop(s.pid);
    state.counters["cpu_percent"] = 100.0 * cpu / 5.0;
    state.counters["rss_MiB"] = rss;
    // Manual time carries the figure the ratio compares.
    state.SetIterationTime(memory ? rss / 1000.0 : cpu / 5.0);
  }
}
void BM_IdleCpuLauncher(benchmark::State& state) { Idle(state, true, false); }
void BM_IdleCpuBareWindow(benchmark::State& state) { Idle(state, false, false); }
void BM_MemoryLauncher(benchmark::State& state) { Idle(state, true, true); }
void BM_MemoryBareWindow(benchmark::State& state) { Idle(state, false, true); }

BENCHMARK(BM_StartUpLauncher)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StartUpBareWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IdleCpuLauncher)->UseManualTime()->Iterations(1)->Arg(1280)->Arg(1920);
BENCHMARK(BM_IdleCpuBareWindow)->UseManualTime()->Iterations(1)->Arg(1280)->Arg(1920);
BENCHMARK(BM_MemoryLauncher)->UseManualTime()->Iterations(1)->Arg(1280);
BENCHMARK(BM_MemoryBareWindow)->UseManualTime()->Iterations(1)->Arg(1280);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--bare-window") return BareWindow(std::atoi(argv[2]), std::atoi(argv[3]));
  XServer display;
  if (!display.Start()) {
    std::fprintf(stderr, "could not start Xvfb (/usr/bin/Xvfb, the xvfb package: tools/install_deps.sh)\n");
    return 1;
  }
  return fsvbench::RunWithRatios(argc, argv,
                                 {{"BM_StartUpLauncher", "BM_StartUpBareWindow", 1.5},
                                  {"BM_IdleCpuLauncher/1280", "BM_IdleCpuBareWindow/1280", 1.5},
                                  {"BM_IdleCpuLauncher/1920", "BM_IdleCpuBareWindow/1920", 1.5},
                                  {"BM_MemoryLauncher/1280", "BM_MemoryBareWindow/1280", 2.0}});
}
