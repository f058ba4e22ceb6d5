// bench-links: SDL2::SDL2 OpenGL::GL
// What the launcher costs a player while it rests on a page, against a bare
// SDL2 + OpenGL window, each started as a process of its own on an X server
// the benchmark starts for itself (Xvfb, 2560 x 1440 at 96 DPI):
// - memory: the proportional set (Pss) and its anonymous part (Pss_Anon,
//   which does not move with whatever else maps the driver's libraries) from
//   /proc/<pid>/smaps_rollup, on the first-run page (no game files, a fresh
//   home) and, for a returning player (a profile made once, its folders put
//   back before every start, so the Play page shows directly), on Play, on
//   Settings: Display (Q) and on Mods: Highway (E twice);
// - CPU: the share of a CPU over the same window, and in a window of
//   1920 x 1080 on the first-run page.
// Both sides have windows of the same size (the launcher windowed by its
// options) with an OpenGL 3.2 core context, and both present the same number
// of frames while they rest: the bare window wakes four times a second as the
// launcher does and presents at the frame rate the launcher last showed on
// that page (counted from the X server's damage reports; at rest that is
// none). Each pair starts both, the one that goes first taking turns; a
// program settles for 3 s after its page is up and is then sampled every
// second for 20 s (the figure of a run: the median of its samples).
// The launcher runs from copies in a temporary folder (it writes its log and
// options beside itself), put back to their first state before every start.
#include <benchmark/benchmark.h>
#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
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
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher_process.h"
#include "ratios.h"

// The damage extension's requests, spoken through Xlib's own request
// macros (Xlibint.h defines min and max as macros: last, and undone).
#include <X11/Xlibint.h>
#include <X11/extensions/damageproto.h>
#include <X11/extensions/damagewire.h>
#undef min
#undef max

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using fsvbench::Stop;
using fsvbench::XServer;

constexpr int kWidth = 1280, kHeight = 760;  // the launcher's default window
constexpr int kSettleMs = 3000, kSampleSeconds = 20;

// The reference: a window with an OpenGL 3.2 core context (as the launcher
// asks) that draws when it is shown or exposed, wakes every 250 ms as the
// launcher's idle loop does, and presents `frames_per_minute` frames a minute
// on top (0: none).
int BareWindow(int width, int height, int frames_per_minute) {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_Window* window = SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                        SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
  if (!window) return 1;
  SDL_GLContext gl = SDL_GL_CreateContext(window);
  if (!gl) return 1;
  SDL_GL_SetSwapInterval(1);
  const Uint32 frame_ms = frames_per_minute > 0 ? 60000u / static_cast<Uint32>(frames_per_minute) : 0;
  bool shown = false, draw = true;
  Uint32 last_frame = SDL_GetTicks();
  for (;;) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (e.type == SDL_QUIT) return 0;
      if (e.type == SDL_WINDOWEVENT &&
          (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED))
        draw = true;
    }
    if (frame_ms > 0 && SDL_GetTicks() - last_frame >= frame_ms) draw = true;
    if (draw) {
      glClearColor(0.1f, 0.1f, 0.12f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      SDL_GL_SwapWindow(window);
      last_frame = SDL_GetTicks();
      draw = false;
    }
    if (!shown) {
      shown = true;
      SDL_ShowWindow(window);
    }
    SDL_WaitEventTimeout(nullptr, 250);
  }
}

// The benchmark's folder: launcher copies, homes, the returning player's
// saved state and the shader cache.
struct Folders {
  fs::path root, cache, returning;
  Folders() {
    root = fs::temp_directory_path() / ("fsv-bench-launcher-idle-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    cache = root / "shader-cache";
    returning = root / "returning";
    fs::create_directories(cache);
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

enum class Page { kFirstRun, kPlay, kSettings, kMods };

// What the launcher keeps beside itself and in its home.
constexpr const char* kOptionsFile = "fsvelvetine_options.toml";
const std::vector<const char*> kState = {kOptionsFile, "logs", "userdata"};

// A copy of the launcher: on its first-run page without the game's files,
// on the Play page with them (default.xex is what tells them present). Put
// back to the state of a first start (no options, logs or user data), then
// windowed at the default size.
fs::path LauncherFolder(bool game_files, int width = kWidth, int height = kHeight) {
  const fs::path dir = Temp().root / (game_files ? "with-game" : "first-run");
  if (!fs::exists(dir / "FS Velvetine Launcher")) {
    fs::create_directories(dir);
    fs::copy_file(fs::path(FSV_BINARY_DIR) / "bin" / "FS Velvetine Launcher", dir / "FS Velvetine Launcher");
    if (game_files) {
      fs::create_directories(dir / "assets");
      std::ofstream(dir / "assets" / "default.xex") << "XEX2";
    }
  }
  for (const char* name : kState) fs::remove_all(dir / name);
  std::ofstream(dir / kOptionsFile) << "launcher_ui_fullscreen = false\nlauncher_ui_maximized = false\n"
                                    << "launcher_ui_width = " << width << "\nlauncher_ui_height = " << height
                                    << "\n";
  return dir;
}

// A started program and its first window on the display.
struct Started {
  pid_t pid = -1;
  Window window = 0;
};

enum class Program { kLauncher, kBareWindow };

// Starts `program` with `home` and waits for its first top-level window, at
// most 30 s.
Started Start(Program program, const fs::path& home, const std::vector<std::string>& args) {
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
  env.push_back("MESA_SHADER_CACHE_DIR=" + Temp().cache.string());
  std::vector<std::string> argv_s = args;
  if (program == Program::kBareWindow) argv_s.insert(argv_s.begin(), fs::read_symlink("/proc/self/exe").string());
  std::vector<char*> argv, envp;
  for (std::string& a : argv_s) argv.push_back(a.data());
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
  while (Clock::now() - start < std::chrono::seconds(30) && s.window == 0) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify) s.window = event.xmap.window;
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

fs::path FreshHome() {
  static int homes = 0;
  const fs::path home = Temp().root / ("home-" + std::to_string(++homes));
  fs::create_directories(home);
  return home;
}

// Whether a log of the launcher in `dir` has `text` (the folder is put back
// to its first state before each start: its log is the only one).
bool LogHas(const fs::path& dir, const std::string& text) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir / "logs", ec)) {
    std::ifstream in(entry.path());
    std::stringstream all;
    all << in.rdbuf();
    if (all.str().find(text) != std::string::npos) return true;
  }
  return false;
}

bool WaitForLog(const fs::path& dir, const std::string& text, int seconds) {
  const auto start = Clock::now();
  while (!LogHas(dir, text) && Clock::now() - start < std::chrono::seconds(seconds))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return LogHas(dir, text);
}

// Presses a key in the window (key events sent to it) and lets go of it
// 300 ms later: the launcher's toolkit sees a key only if a frame is drawn
// while it is down.
void PressKey(Window window, KeySym key) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  XKeyEvent e{};
  e.display = display;
  e.window = window;
  e.root = DefaultRootWindow(display);
  e.same_screen = True;
  e.keycode = XKeysymToKeycode(display, key);
  for (int type : {KeyPress, KeyRelease}) {
    e.type = type;
    XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask,
               reinterpret_cast<XEvent*>(&e));
    XFlush(display);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  XCloseDisplay(display);
}

// The returning player's state: the launcher's folder and home after a
// first start that made the profile its dialog offers (Enter: the name, the
// first avatar and colour) and closed, kept aside and put back before every
// start of a returning player.
bool PrepareReturningPlayer() {
  static const bool ready = [] {
    const fs::path dir = LauncherFolder(true);
    const fs::path home = FreshHome();
    const Started s = Start(Program::kLauncher, home, {(dir / "FS Velvetine Launcher").string()});
    if (s.window == 0 || !WaitForLog(dir, "page: Play", 20)) {
      Stop(s.pid);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));  // the dialog takes keys after its first frames
    PressKey(s.window, XK_Return);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Stop(s.pid);
    const fs::path keep = Temp().returning;
    fs::create_directories(keep / "folder");
    for (const char* name : {"userdata"}) {
      if (fs::exists(dir / name)) fs::copy(dir / name, keep / "folder" / name, fs::copy_options::recursive);
    }
    fs::copy(home, keep / "home", fs::copy_options::recursive);
    // The profile exists once the store lists it.
    return fs::exists(keep / "folder" / "userdata");
  }();
  return ready;
}

// A start of the returning player: the launcher's folder and a home as the
// first start left them.
fs::path ReturningHome(const fs::path& dir) {
  const fs::path keep = Temp().returning;
  for (const auto& entry : fs::directory_iterator(keep / "folder"))
    fs::copy(entry.path(), dir / entry.path().filename(), fs::copy_options::recursive);
  const fs::path home = FreshHome();
  fs::copy(keep / "home", home, fs::copy_options::recursive);
  return home;
}

// Counts the frames a window presents, from the X server's damage reports
// (a present under Mesa's software rasteriser puts the whole picture into
// the window: one report, or a few with one time stamp).
class FrameCounter {
 public:
  explicit FrameCounter(Window window) {
    display_ = XOpenDisplay(nullptr);
    int first_error = 0;
    if (!display_ || !XQueryExtension(display_, DAMAGE_NAME, &opcode_, &first_event_, &first_error)) return;
    XESetWireToEvent(display_, first_event_ + XDamageNotify, &FrameCounter::Wire);
    Display* dpy = display_;  // the name Xlib's request macros use
    LockDisplay(dpy);
    xDamageQueryVersionReq* q;
    GetReq(DamageQueryVersion, q);
    q->reqType = static_cast<CARD8>(opcode_);
    q->damageReqType = X_DamageQueryVersion;
    q->majorVersion = 1;
    q->minorVersion = 1;
    xDamageQueryVersionReply reply;
    const bool answered = _XReply(dpy, reinterpret_cast<xReply*>(&reply), 0, xTrue) != 0;
    xDamageCreateReq* c;
    if (answered) {
      GetReq(DamageCreate, c);
      c->reqType = static_cast<CARD8>(opcode_);
      c->damageReqType = X_DamageCreate;
      c->damage = static_cast<CARD32>(XAllocID(display_));
      c->drawable = static_cast<CARD32>(window);
      c->level = XDamageReportRawRectangles;
    }
    UnlockDisplay(dpy);
    SyncHandle();
    XSync(display_, False);
    ok_ = answered;
  }
  ~FrameCounter() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return ok_; }
  // Frames presented since the counter was made.
  int Frames() {
    while (display_ && XPending(display_)) {
      XEvent e;
      XNextEvent(display_, &e);
      if (e.type == first_event_ + XDamageNotify) stamps_.insert(e.xclient.data.l[0]);
    }
    return static_cast<int>(stamps_.size());
  }

 private:
  static Bool Wire(Display* display, XEvent* event, xEvent* wire) {
    const auto* n = reinterpret_cast<const xDamageNotifyEvent*>(wire);
    event->xclient.type = n->type & 0x7F;
    event->xclient.display = display;
    event->xclient.data.l[0] = static_cast<long>(n->timestamp);
    return True;
  }
  Display* display_ = nullptr;
  int opcode_ = 0, first_event_ = 0;
  bool ok_ = false;
  std::set<long> stamps_;
};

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

// A "Name: <number>" figure of a /proc file (kB figures in MiB).
double ProcFigure(pid_t pid, const char* file, const char* field, double divide = 1024.0) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / divide;
  }
  return -1;
}

struct IdleFigures {
  double pss_mib = -1, anon_mib = -1, cpu_percent = -1, threads = -1;
  int frames = -1, width = 0, height = 0;
};

// Lets a started program settle, then samples it every second for the
// window: memory and threads as the medians of the samples, the CPU share
// and the frames presented over the whole window.
IdleFigures MeasureIdle(const Started& s) {
  IdleFigures f;
  std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
  FrameCounter frames(s.window);
  if (!frames.ok()) return f;
  std::vector<double> pss, anon, threads;
  const double before = CpuSeconds(s.pid);
  const auto start = Clock::now();
  for (int i = 1; i <= kSampleSeconds; ++i) {
    std::this_thread::sleep_until(start + std::chrono::seconds(i));
    pss.push_back(ProcFigure(s.pid, "smaps_rollup", "Pss"));
    anon.push_back(ProcFigure(s.pid, "smaps_rollup", "Pss_Anon"));
    threads.push_back(ProcFigure(s.pid, "status", "Threads", 1));
    frames.Frames();
  }
  f.cpu_percent = 100.0 * (CpuSeconds(s.pid) - before) / kSampleSeconds;
  f.frames = frames.Frames();
  f.pss_mib = fsvbench::MedianOf(pss);
  f.anon_mib = fsvbench::MedianOf(anon);
  f.threads = fsvbench::MedianOf(threads);
  Display* display = XOpenDisplay(nullptr);
  XWindowAttributes a{};
  if (display && XGetWindowAttributes(display, s.window, &a)) {
    f.width = a.width;
    f.height = a.height;
  }
  if (display) XCloseDisplay(display);
  return f;
}

// From the Play page of a returning player to the settings (Q) or Mods (E
// twice), as a player goes there.
bool GoToPage(const Started& s, const fs::path& dir, Page page) {
  if (page == Page::kPlay) return true;
  const char* wanted = page == Page::kSettings ? "page: Settings: Display" : "page: Mods: Highway";
  std::vector<KeySym> keys = {XK_q};
  if (page == Page::kMods) keys = {XK_e, XK_e};
  // The page takes keys once its first frames are through.
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  for (KeySym key : keys) {
    PressKey(s.window, key);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  return WaitForLog(dir, wanted, 10);
}

const char* PageLabel(Page page) {
  switch (page) {
    case Page::kFirstRun: return "first-run";
    case Page::kPlay: return "Play";
    case Page::kSettings: return "Settings: Display";
    case Page::kMods: return "Mods: Highway";
  }
  return "?";
}

// One side of a pair: the launcher on `page`, or the bare window presenting
// the frames the launcher last did on that page. False (with the error set)
// when the program did not come up.
bool RunSide(benchmark::State& state, int side, Page page, int width, int height, int* launcher_frames_per_minute,
             IdleFigures* out) {
  Started s;
  fs::path dir;
  if (side == 0) {
    dir = LauncherFolder(page != Page::kFirstRun, width, height);
    const fs::path home = page == Page::kFirstRun ? FreshHome() : ReturningHome(dir);
    s = Start(Program::kLauncher, home, {(dir / "FS Velvetine Launcher").string()});
  } else {
    s = Start(Program::kBareWindow, FreshHome(),
              {"--bare-window", std::to_string(width) + "x" + std::to_string(height),
               std::to_string(*launcher_frames_per_minute)});
  }
  if (s.window == 0) {
    Stop(s.pid);
    state.SkipWithError("no window appeared");
    return false;
  }
  if (side == 0 && page != Page::kFirstRun) {
    // A returning player's launcher opens on Play (the keys that lead on
    // show that the first start's profile dialog, which holds them, is not
    // there).
    if (!WaitForLog(dir, "page: Play", 20)) {
      Stop(s.pid);
      state.SkipWithError("the returning player's Play page did not show");
      return false;
    }
    if (!GoToPage(s, dir, page)) {
      Stop(s.pid);
      state.SkipWithError("the page was not reached");
      return false;
    }
  }
  *out = MeasureIdle(s);
  Stop(s.pid);
  if (out->frames < 0 || out->pss_mib <= 0 || out->anon_mib <= 0) {
    state.SkipWithError("the program could not be measured");
    return false;
  }
  if (side == 0) *launcher_frames_per_minute = out->frames * 60 / kSampleSeconds;
  return true;
}

// The launcher resting on a page against the bare window, in pairs.
void Idle(benchmark::State& state, Page page, int width = kWidth, int height = kHeight) {
  if (page != Page::kFirstRun && !PrepareReturningPlayer()) {
    state.SkipWithError("the returning player's profile could not be made");
    return;
  }
  const std::string label = PageLabel(page) + (width == kWidth ? std::string() : " " + std::to_string(width));
  std::vector<double> v[2][4];  // [side][pss, anon, cpu, threads]
  std::vector<double> frames[2];
  int launcher_frames_per_minute = 0;
  IdleFigures f[2];
  bool sizes_differ = false;
  fsvbench::Alternated(state, [&](int side) {
    if (!RunSide(state, side, page, width, height, &launcher_frames_per_minute, &f[side])) return false;
    v[side][0].push_back(f[side].pss_mib);
    v[side][1].push_back(f[side].anon_mib);
    v[side][2].push_back(f[side].cpu_percent);
    v[side][3].push_back(f[side].threads);
    frames[side].push_back(f[side].frames);
    if (v[0][0].size() == v[1][0].size()) {  // a pair is whole
      fsvbench::RecordPair(label + ": Pss", f[0].pss_mib, f[1].pss_mib);
      fsvbench::RecordPair(label + ": Pss_Anon", f[0].anon_mib, f[1].anon_mib);
      fsvbench::RecordPair(label + ": CPU", f[0].cpu_percent, f[1].cpu_percent);
      sizes_differ |= f[0].width != f[1].width || f[0].height != f[1].height;
    }
    return true;
  });
  if (state.error_occurred()) return;
  if (sizes_differ) {
    state.SkipWithError("the windows' sizes differ");
    return;
  }
  const char* names[4] = {"pss_MiB", "pss_anon_MiB", "cpu_percent", "threads"};
  for (int k = 0; k < 4; ++k) {
    state.counters[std::string("launcher_") + names[k]] = fsvbench::MedianOf(v[0][k]);
    state.counters[std::string("bare_") + names[k]] = fsvbench::MedianOf(v[1][k]);
  }
  state.counters["launcher_frames"] = fsvbench::MedianOf(frames[0]);
  state.counters["bare_frames"] = fsvbench::MedianOf(frames[1]);
  state.counters["window_px"] = f[0].width * 10000.0 + f[0].height;
}
void BM_IdleFirstRun(benchmark::State& state) { Idle(state, Page::kFirstRun); }
void BM_IdlePlay(benchmark::State& state) { Idle(state, Page::kPlay); }
void BM_IdleSettings(benchmark::State& state) { Idle(state, Page::kSettings); }
void BM_IdleMods(benchmark::State& state) { Idle(state, Page::kMods); }
// Idle CPU in a window of 1920 x 1080 on the first-run page.
void BM_IdleCpu1920(benchmark::State& state) { Idle(state, Page::kFirstRun, 1920, 1080); }

// Each iteration is a pair; one repetition of nine pairs (FSV_IDLE_PAIRS
// sets another number, for a quick look).
int Pairs() {
  const char* pairs = std::getenv("FSV_IDLE_PAIRS");
  return pairs && std::atoi(pairs) > 0 ? std::atoi(pairs) : 9;
}
BENCHMARK(BM_IdleFirstRun)->Iterations(Pairs())->Repetitions(1);
BENCHMARK(BM_IdlePlay)->Iterations(Pairs())->Repetitions(1);
BENCHMARK(BM_IdleSettings)->Iterations(Pairs())->Repetitions(1);
BENCHMARK(BM_IdleMods)->Iterations(Pairs())->Repetitions(1);
BENCHMARK(BM_IdleCpu1920)->Iterations(Pairs())->Repetitions(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--bare-window") {
    int width = kWidth, height = kHeight;
    std::sscanf(argv[2], "%dx%d", &width, &height);
    return BareWindow(width, height, std::atoi(argv[3]));
  }
  XServer display;
  if (!display.Start()) {
    std::fprintf(stderr, "could not start Xvfb (/usr/bin/Xvfb, the xvfb package: tools/install_deps.sh)\n");
    return 1;
  }
  // The launcher's copies are made now, from the build as it is at the start.
  LauncherFolder(false);
  LauncherFolder(true);
  std::deque<std::string> names;  // the goals' names (a deque keeps them in place)
  std::vector<fsvbench::PairedGoal> goals;
  const auto goal = [&](const std::string& name, double most) {
    names.push_back(name);
    goals.push_back(fsvbench::PairedGoal{names.back().c_str(), most});
  };
  // Memory is held to its goal on every page; its anonymous part is printed
  // beside it against the same figure. The pages' CPU shares are reported
  // without a goal (a page may rightly redraw while it rests: a text field's
  // caret blinks), the one of the larger window with its own.
  for (const char* page : {"first-run", "Play", "Settings: Display", "Mods: Highway"}) {
    goal(std::string(page) + ": Pss", 2.0);
    goal(std::string(page) + ": Pss_Anon", 2.0);
  }
  goal("first-run 1920: CPU", 1.5);
  return fsvbench::RunWithPairedRatios(argc, argv, {}, goals);
}
