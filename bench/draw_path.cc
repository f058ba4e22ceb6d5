// bench-links: native_x_renderer diligent rex
// The renderer's cost per draw against the capture's own, for frames driven
// as the game drives them, and the draw path's own costs per draw.
//
// BM_Frame/0 and /1 (the record thread off and on): frames of 3,000 draws
// with the game's usual changes (the vertex shader's constants every draw,
// the texture every 4 draws: eight guest textures in turn, the pixel shader
// and the blend state every 16: two shaders and four blend states in turn)
// made through the game's wrappers, as the frame tests make theirs: the
// capture tests' fake guest device writes the PM4 packets the console's
// library would, the capture queues the commands, and the renderer's own
// thread runs them through the executor and the draw path on lavapipe into a
// window (run under xvfb-run), resolving and presenting each frame. Every
// iteration makes one such frame and, by turns before or after it, the same
// frame through the capture alone (its commands dropped as they are pushed):
// both see the same load. Counters, medians over the iterations, per draw:
// - capture_ns: the game thread's CPU time of the frame through the capture
//   alone (the game's own functions included, as the game pays them);
// - renderer_ns: the renderer thread's CPU time (its thread clock), from the
//   frame's first command to its FrameEnd;
// - record_ns: the record thread's CPU time over the frame (0 when off);
// - both_ns: the two threads together.
// The goals after the table: the renderer thread at most 8 times the
// capture with the record thread off; the two threads at most 10 times it
// with the record thread on.
//
// Also, on a device of its own without a window: "identical" repeats one
// draw (every cache hits), "changing" takes the other of two pipelines every
// draw; "ops/draw" counts the operations each records. The constant fill is
// the system constants block alone.
#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../native_x_renderer/tests/capture/fake_d3d.cc"
#include "device/device.h"
#include "draw/draw_constants.h"
#include "draw/draw_path.h"
#include "fake_capture.h"
#include "native_x_renderer.h"
#include "ratios.h"
#include "record_queue.h"
#include "renderer/capture.h"
#include "renderer/core.h"
#include "renderer/renderer.h"
#include "renderer_settings.h"
#include "rex/cvar.h"
#include "rex/graphics/registers.h"
#include "rex/logging.h"
#include "rex/memory.h"
#include "rex/system/graphics_system.h"
#include "rex/system/kernel_state.h"
#include "rex/ui/presenter.h"
#include "rex/ui/window.h"
#include "rex/ui/windowed_app_context.h"
#include "targets/render_targets.h"
#include "targets/resolved_textures.h"

namespace {

using namespace native_x_renderer;
namespace reg = rex::graphics::reg;

uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

int64_t ThreadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// ---- Whole frames ----

// The frame.
constexpr uint32_t kFrameDraws = 3000;
constexpr uint32_t kPipelineEvery = 16, kTextureEvery = 4;
constexpr uint32_t kBlendStates = 4, kTextures = 8, kConstantSets = 16;
constexpr uint32_t kBlendControls[kBlendStates] = {0x00010001, 0x06050405, 0x00010101, 0x07040704};

// Programs made with the fixture assembler (tools/fixtures/ucode/xenos_asm.py),
// as guest memory holds them (big-endian words, written here as values):
// "vs" fetches position, colour and texture coordinate from vertex fetch
// constant 95 (12 floats a vertex) and moves the position by c0; "texture"
// writes the texel of tf0 at the texture coordinate, "tinted" that texel
// times the colour.
constexpr uint32_t kFrameVertex[] = {0x00000000, 0x3002C200, 0x10000015, 0x00000000, 0x3005C400, 0x20000000,
                                     0x05F81000, 0x00260688, 0x0000000C, 0x05F82000, 0x40260688, 0x0000040C,
                                     0x05F83000, 0x40260688, 0x0000080C, 0xC80F803E, 0x00000000, 0x80010000,
                                     0xC80F8000, 0x00000000, 0xC2020200, 0xC80F8001, 0x00000000, 0xC2030300};
constexpr uint32_t kFrameTexture[] = {0x00000000, 0x1002C400, 0x10000001, 0x00001003, 0x00002000, 0x00000000,
                                      0x10002021, 0x101C0688, 0x00004000, 0xC80F8000, 0x00000000, 0xC2020200};
constexpr uint32_t kFrameTinted[] = {0x00000000, 0x1002C400, 0x10000001, 0x00001003, 0x00002000, 0x00000000,
                                     0x10002021, 0x101C0688, 0x00004000, 0xC80F8000, 0x00000000, 0xC1020000};

// The runtime's graphics system as the renderer needs it to run on a thread
// of its own: a signal gate (never given a signal here), host rendering that
// can be turned off, occlusion answers.
class GraphicsSystem : public rex::system::IGraphicsSystem {
 public:
  rex::ui::Presenter* presenter() override { return &presenter_; }
  bool SetHostRendering(bool) override { return true; }
  bool SetOcclusionAnswers(OcclusionAnswer, void*) override { return true; }
  bool SetSignalGate(SignalGate, void*) override { return true; }

 private:
  struct NullPresenter : rex::ui::Presenter {};
  NullPresenter presenter_;
};

// What the measuring run callback saw of the renderer thread: its CPU time
// at the first command after the queue started, and at the last FrameEnd.
std::atomic<bool> g_first_seen{false};
std::atomic<int64_t> g_first_ns{0}, g_frame_end_ns{0};

// The renderer's own run callback, timed on the renderer thread's clock.
void MeasuredRun(Command& command) {
  if (!g_first_seen.exchange(true)) g_first_ns.store(ThreadCpuNs());
  renderer::RunCommand(command);
  if (command.type == kCommandFrameEnd) g_frame_end_ns.store(ThreadCpuNs());
}
void Dropped(Command&) {}

// The game's side and the renderer, started once: guest memory with a
// kernel state, a window, the interception and the renderer with the game's
// profile, the fake device and what the frame draws with.
struct FrameRig {
  // Surfaces smaller than the game's output, as the frame tests use: their
  // draws wait for their pipelines (offscreen draws), so that after the
  // first frame every draw is drawn.
  static constexpr uint32_t kWidth = 256, kHeight = 192;

  rex::memory::Memory memory;
  std::unique_ptr<rex::system::KernelState> kernel;
  rex::ui::WindowedAppContext app;
  std::unique_ptr<rex::ui::Window> window;
  GraphicsSystem graphics;
  fake::Guest guest{memory};
  Profile profile = fake::GameProfile();
  std::unique_ptr<fake::Device> device;
  PPCContext ctx{};
  rex::GuestFunction functions[kCallCount] = {};
  uint32_t colour_surface = 0, front_buffer = 0, viewport = 0, clear_colour = 0, vertices = 0;
  uint32_t vertex_shader = 0, pixel_shaders[2] = {}, constants[kConstantSets] = {}, textures[kTextures] = {};

  // Empty, or why the rig cannot run.
  std::string Make() {
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    // The software GPU's rasteriser on two threads: its work is not what is
    // measured, and on a shared machine it would take every core.
    setenv("LP_NUM_THREADS", "2", 0);
    rex::RegisterLogCategory("core");
    rex::SetLogLevel(spdlog::level::warn);
    rex::cvar::SetFlagByName("native_x_renderer_map_guest_memory", "false");
    if (!memory.ok()) return "no guest memory";
    kernel = std::make_unique<rex::system::KernelState>(&memory);
    rex::system::SetKernelState(kernel.get());
    if (!app.Initialize()) return "SDL did not start";
    window = std::make_unique<rex::ui::Window>(app, "draw path benchmark", kWidth, kHeight);
    std::string error;
    if (!window->Open(&error) || !window->native_handle()) return "no window (run under xvfb-run): " + error;
    window->SetPresenter(graphics.presenter());
    // The settings of the frame tests: the front buffer shown as it is, the
    // renderer on its own thread.
    RendererEnabled() = true;
    ThreadSetting() = true;
    ResolutionScaleSetting() = 1.0;
    FillScreenSetting() = false;
    SetDrawPathFactory(nullptr);
    fake::RegisterWrappers();
    device = std::make_unique<fake::Device>(guest, profile);
    device->copy_dest_info = (6u << 7) | 2;  // k_8_8_8_8, 8-in-32
    fake::D3D::dev = device.get();
    for (uint8_t id = 0; id < kCallCount; ++id) functions[id] = fake::Table().Find(fake::AddressOf(id));
    const uint32_t stack = memory.AllocVirtual(0x1000) + 0x800;
    guest.SetWord(stack, stack + 0x100);
    guest.SetWord(stack + 0x100 - 8, 0x82001234);
    ctx.r[1].u64 = stack;
    ctx.lr.u64 = 0x82100000;
    if (!native_x_renderer::Initialize(profile, &graphics, window.get(), std::filesystem::path())) {
      return "the renderer did not start (a window of a display: run under xvfb-run)";
    }
    colour_surface = device->MakeSurface(kWidth, 0, kWidth, kHeight);
    front_buffer = Texture(device->Alloc(kWidth * kHeight * 4, 0x1000), kWidth, kHeight);
    const float half_w = kWidth / 2.0f, half_h = kHeight / 2.0f;
    viewport = Floats({half_w, half_w, -half_h, half_h, 1.0f, 0.0f});
    clear_colour = Floats({0.0f, 0.0f, 0.25f, 1.0f});
    // A small triangle: position, colour, texture coordinate.
    const float triangle[3][12] = {{-0.1f, 0.1f, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0},
                                   {0.1f, 0.1f, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0},
                                   {-0.1f, -0.1f, 0, 1, 1, 1, 1, 1, 0, 1, 0, 0}};
    vertices = device->Alloc(sizeof(triangle));
    for (uint32_t v = 0; v < 3; ++v)
      for (uint32_t k = 0; k < 12; ++k) guest.SetWord(vertices + 48 * v + 4 * k, Bits(triangle[v][k]));
    vertex_shader = Shader(kFrameVertex, std::size(kFrameVertex));
    pixel_shaders[0] = Shader(kFrameTexture, std::size(kFrameTexture));
    pixel_shaders[1] = Shader(kFrameTinted, std::size(kFrameTinted));
    for (uint32_t c = 0; c < kConstantSets; ++c) {
      constants[c] = Floats({float(c % 4) * 0.2f - 0.3f, float(c / 4) * 0.2f - 0.3f, 0.0f, 0.0f});
    }
    for (uint32_t t = 0; t < kTextures; ++t) {
      const uint32_t address = device->Alloc(0x1000, 0x1000);
      std::memset(guest.Host(address), int(0x20 * t + 0x10), 8 * 8 * 4);
      textures[t] = Texture(address, 8, 8);
    }
    return {};
  }

  // A wrapper called as the recompiled code calls it: the argument registers
  // set, the rest of the context kept.
  void Call(uint8_t id, std::initializer_list<uint32_t> args, double f1 = 0.0) {
    uint32_t i = 0;
    for (uint32_t a : args) ctx.r[3 + i++].u64 = a;
    ctx.f[1].f64 = f1;
    functions[id](ctx, guest.base);
  }
  uint32_t Floats(std::initializer_list<float> values) {
    const uint32_t a = device->Alloc(4 * uint32_t(values.size()));
    uint32_t i = 0;
    for (float v : values) guest.SetWord(a + 4 * i++, Bits(v));
    return a;
  }
  // A guest shader object ({microcode address, dwords}).
  uint32_t Shader(const uint32_t* words, size_t count) {
    const uint32_t code = device->Alloc(4 * uint32_t(count));
    guest.SetWords(code, words, count);
    const uint32_t object = device->Alloc(8);
    guest.SetWord(object, code & 0x1FFFFFFF);
    guest.SetWord(object + 4, uint32_t(count));
    return object;
  }
  // A linear k_8_8_8_8 texture object at a physical address.
  uint32_t Texture(uint32_t address, uint32_t width, uint32_t height) {
    uint32_t w[6] = {};
    w[0] = 2u | (((width + 31) / 32) & 0x1FF) << 22;
    w[1] = 6u | (address & 0x1FFFF000u);
    w[2] = (width - 1) | (height - 1) << 13;
    w[3] = 0x688u << 1;
    w[5] = 1u << 9;
    return device->MakeTexture(w);
  }

  // One frame: targets, viewport, programs and render states as the frame
  // tests' BeginFrame sets them, a clear, the draws, the resolve into the
  // front buffer and the present.
  void Frame() {
    fake::Device& d = *device;
    const uint32_t dev = d.address;
    d.Rewind();
    Call(kSetRenderTarget, {dev, 0, colour_surface});
    Call(kSetDepthStencilSurface, {dev, 0});
    Call(kSetViewport, {dev, viewport});
    Call(kSetVertexShader, {dev, vertex_shader});
    Call(kSetPixelShader, {dev, pixel_shaders[0]});
    d.SetRegister(reg::RB_MODECONTROL, 4);
    d.SetRegister(reg::RB_COLOR_MASK, 0xF);
    d.SetRegister(reg::RB_BLENDCONTROL0, kBlendControls[0]);
    d.SetRegister(reg::RB_COLORCONTROL, 0);
    d.SetRegister(reg::RB_DEPTHCONTROL, 0);
    d.SetRegister(reg::PA_SU_SC_MODE_CNTL, 0);
    d.SetRegister(reg::PA_CL_VTE_CNTL, 0x43F);
    d.SetRegister(reg::PA_SU_VTX_CNTL, 1);
    d.SetRegister(reg::PA_SC_WINDOW_SCISSOR_TL, 0x80000000u);
    d.SetRegister(reg::PA_SC_WINDOW_SCISSOR_BR, (kHeight << 16) | kWidth);
    d.SetRegister(reg::PA_SC_SCREEN_SCISSOR_BR, (kHeight << 16) | kWidth);
    d.SetRegister(reg::SQ_PROGRAM_CNTL, 3 | (2u << 8));
    d.SetRegister(reg::VGT_MAX_VTX_INDX, 0xFFFFFF);
    // The stream: vertex fetch constant 95, as the device's SetStreamSource keeps it.
    const uint32_t slot31 = d.Field(d.p.fetch_constants) + 24 * 31;
    guest.SetWord(slot31 + 16, (vertices & 0x1FFFFFFF) | 3);
    guest.SetWord(slot31 + 20, (3 * 48) | 2);
    d.MarkFetchDirty(31);
    Call(kClearF, {dev, 1, 0, clear_colour, 0, 0}, 1.0);
    for (uint32_t i = 0; i < kFrameDraws; ++i) {
      Call(kSetVertexShaderConstantF, {dev, 0, constants[i % kConstantSets], 1});
      if (i % kTextureEvery == 0) Call(kSetTexture, {dev, 0, textures[(i / kTextureEvery) % kTextures]});
      if (i % kPipelineEvery == 0) {
        Call(kSetPixelShader, {dev, pixel_shaders[(i / kPipelineEvery) & 1]});
        d.SetRegister(reg::RB_BLENDCONTROL0, kBlendControls[(i / kPipelineEvery) % kBlendStates]);
      }
      Call(kDrawVertices, {dev, 4, 0, 3});
      // The command buffer is taken from its start again now and then, as
      // the console's library wraps it.
      if ((i & 255) == 255) d.Rewind();
    }
    Call(kResolve, {dev, 0, 0, front_buffer, 0, 0, 0, 0});
    Call(kPresent, {dev, front_buffer});
  }

  RecordQueue& Records() { return *renderer::G().device->record_queue; }

  // The renderer runs the commands on its own thread, timed.
  void UseRenderer() {
    SwitchQueue();
    g_first_seen.store(false);
    renderer::Queue().Start(true, &MeasuredRun, nullptr);
  }
  // The capture alone: every command dropped as it is pushed.
  void UseCaptureAlone() {
    SwitchQueue();
    renderer::Queue().Start(false, &Dropped, nullptr);
  }
  // Every command run, and every operation the record thread was handed.
  void Finish() {
    renderer::Queue().Drain();
    Records().WaitIdle();
  }

 private:
  void SwitchQueue() {
    Finish();
    renderer::Queue().Stop();
  }
};

// The rig, made by the first benchmark that needs it.
FrameRig* g_rig = nullptr;

FrameRig* TheRig(std::string* error) {
  static std::string why;
  static bool made = [] {
    auto* r = new FrameRig;
    why = r->Make();
    if (why.empty()) {
      g_rig = r;
    } else {
      native_x_renderer::Shutdown();
      testing_support::ResetInterceptionForTesting();
      fake::D3D::dev = nullptr;
      rex::system::SetKernelState(nullptr);
      delete r;
    }
    return true;
  }();
  (void)made;
  if (error) *error = why;
  return g_rig;
}

// The renderer stopped before the rig (its window, guest memory and device)
// goes.
void ReleaseRig() {
  if (!g_rig) return;
  g_rig->Finish();
  native_x_renderer::Shutdown();
  testing_support::ResetInterceptionForTesting();
  renderer::ResetCaptureForTesting();
  fake::D3D::dev = nullptr;
  rex::system::SetKernelState(nullptr);
  delete std::exchange(g_rig, nullptr);
}

void BM_Frame(benchmark::State& state) {
  std::string error;
  FrameRig* rig = TheRig(&error);
  if (!rig) {
    state.SkipWithError(error.c_str());
    return;
  }
  const bool record_thread = state.range(0) != 0;
  RecordThreadSetting() = record_thread;
  // The first frame end takes the record thread's setting up; the first
  // frames make every shader, pipeline, texture and binding set.
  rig->UseRenderer();
  for (int i = 0; i < 3; ++i) rig->Frame();
  rig->Finish();
  if (rig->Records().thread_on() != record_thread) {
    state.SkipWithError("the record thread's setting was not taken up");
    return;
  }
  std::vector<double> capture, renderer, record, both;
  fsvbench::Alternated(state, [&](int side) {
    if (side == 0) {
      rig->UseRenderer();
      const uint64_t record_before = rig->Records().ThreadCycleTime();
      rig->Frame();
      rig->Finish();
      const double r = double(g_frame_end_ns.load() - g_first_ns.load());
      const double rec = double(rig->Records().ThreadCycleTime() - record_before);
      renderer.push_back(r / kFrameDraws);
      record.push_back(rec / kFrameDraws);
      both.push_back((r + rec) / kFrameDraws);
    } else {
      rig->UseCaptureAlone();
      rig->Frame();  // every slot's storage grown once
      const int64_t start = ThreadCpuNs();
      rig->Frame();
      capture.push_back(double(ThreadCpuNs() - start) / kFrameDraws);
    }
    return true;
  });
  rig->UseRenderer();
  state.counters["capture_ns"] = fsvbench::MedianOf(capture);
  state.counters["renderer_ns"] = fsvbench::MedianOf(renderer);
  state.counters["record_ns"] = fsvbench::MedianOf(record);
  state.counters["both_ns"] = fsvbench::MedianOf(both);
}
BENCHMARK(BM_Frame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(8);

// ---- The draw path alone ----

// Fixture-assembler microcode (host-order words): a vertex shader fetching a
// position and a colour from vertex fetch constant 3, its position moved by
// c0; a pixel shader writing the first interpolator.
constexpr uint32_t kVertex[] = {0x00000000, 0x2002C200, 0x10000005, 0x00000000, 0x2004C400, 0x20000000,
                                0x00181000, 0x00260688, 0x00000008, 0x00182000, 0x40260688, 0x00000408,
                                0xC80F803E, 0x00000000, 0x80010000, 0xC80F8000, 0x00000000, 0xC2020200};
constexpr uint32_t kPixel[] = {0x00000000, 0x1001C400, 0x20000000, 0xC80F8000, 0x00000000, 0xC2000000};
constexpr uint32_t kSize = 256;
constexpr uint32_t kVertexAddress = 0x200000;

StateTracker::Program ProgramOf(const uint32_t* words, size_t count, uint64_t hash) {
  StateTracker::Program p;
  for (size_t i = 0; i < count; ++i) p.microcode.push_back(__builtin_bswap32(words[i]));
  p.hash = hash;
  return p;
}

struct Setup {
  rex::memory::Memory memory;
  Device device;
  ResolvedTextures resolved;
  RenderTargets targets;
  std::unique_ptr<rex::graphics::RegisterFile> registers = std::make_unique<rex::graphics::RegisterFile>();
  float scale[2] = {1.0f, 1.0f};
  std::unique_ptr<DrawPath> path;
  RenderTarget* target = nullptr;
  StateTracker::Program vs = ProgramOf(kVertex, std::size(kVertex), 0x1111);
  StateTracker::Program ps = ProgramOf(kPixel, std::size(kPixel), 0x2222);

  bool Make() {
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    rex::RegisterLogCategory("core");
    rex::SetLogLevel(spdlog::level::warn);
    rex::cvar::SetFlagByName("native_x_renderer_map_guest_memory", "false");
    if (!memory.ok() || !Device::Create(device, nullptr, false, 2)) return false;
    resolved.device = device.device;
    targets.Initialize(device.device, 1.0f, 1.0f);
    GuestSurface surface;
    surface.object = 1;
    surface.surface_info = kSize;
    surface.width = surface.height = kSize;
    target = targets.Get(surface, kTargetRenderScale);
    auto& r = *registers;
    r[reg::RB_MODECONTROL] = 4;
    r[reg::RB_SURFACE_INFO] = kSize;
    r[reg::RB_COLOR_MASK] = 0xF;
    r[reg::RB_BLENDCONTROL0] = kBlendControls[0];
    r[reg::PA_CL_VTE_CNTL] = 0x43F;
    r[reg::PA_CL_VPORT_XSCALE] = r[reg::PA_CL_VPORT_XOFFSET] = Bits(kSize / 2.0f);
    r[reg::PA_CL_VPORT_YSCALE] = Bits(-(kSize / 2.0f));
    r[reg::PA_CL_VPORT_YOFFSET] = Bits(kSize / 2.0f);
    r[reg::PA_CL_VPORT_ZSCALE] = Bits(1.0f);
    r[reg::PA_SC_WINDOW_SCISSOR_TL] = 0x80000000u;
    r[reg::PA_SC_WINDOW_SCISSOR_BR] = r[reg::PA_SC_SCREEN_SCISSOR_BR] = (kSize << 16) | kSize;
    r[reg::SQ_PROGRAM_CNTL] = 2 | (1u << 8);
    r[reg::VGT_DRAW_INITIATOR] = 4 | (2u << 6) | (3u << 16);
    r[reg::VGT_MAX_VTX_INDX] = 0xFFFFFF;
    r[reg::SHADER_CONSTANT_FETCH_00_0 + 6] = kVertexAddress | 3;
    r[reg::SHADER_CONSTANT_FETCH_00_0 + 7] = ((3 * 8) << 2) | 2;
    // A small triangle (texture coordinates as its colour).
    const float triangle[3][8] = {
        {-0.1f, 0.1f, 0, 1, 0, 0, 0, 1}, {0.1f, 0.1f, 0, 1, 1, 0, 0, 1}, {-0.1f, -0.1f, 0, 1, 0, 1, 0, 1}};
    uint8_t* vertices = memory.TranslatePhysical(kVertexAddress);
    for (uint32_t v = 0; v < 3; ++v) {
      for (uint32_t k = 0; k < 8; ++k) {
        uint32_t be = __builtin_bswap32(Bits(triangle[v][k]));
        std::memcpy(vertices + (v * 8 + k) * 4, &be, 4);
      }
    }
    path = std::make_unique<DrawPath>();
    if (!target || !path->Initialize(device, *registers, memory, resolved, scale, {})) return false;
    path->wait_for_pipelines = true;
    Draw(ps);  // shaders, translations and the first pipeline
    return path->TakeStatistics().drawn == 1;
  }
  void Draw(const StateTracker::Program& pixel) {
    std::array<HostTarget*, 5> targets_used{target, nullptr, nullptr, nullptr, nullptr};
    path->Draw(vs, pixel, {}, targets_used, false);
  }
};

Setup* TheSetup() {
  static Setup* setup = [] {
    auto* s = new Setup;
    if (!s->Make()) {
      delete s;
      return static_cast<Setup*>(nullptr);
    }
    return s;
  }();
  return setup;
}

void RunDraws(benchmark::State& state, bool changing) {
  Setup* s = TheSetup();
  if (!s) {
    state.SkipWithError("no draw path on lavapipe");
    return;
  }
  RecordQueue& queue = *s->device.record_queue;
  if (changing) {
    // Both pipelines made before timing.
    s->registers->values[reg::RB_BLENDCONTROL0] = 0x00010001;
    s->Draw(s->ps);
    s->registers->values[reg::RB_BLENDCONTROL0] = 0x06050405;
    s->Draw(s->ps);
  }
  auto next = [&](uint64_t i) {
    if (changing) s->registers->values[reg::RB_BLENDCONTROL0] = (i & 1) ? 0x06050405 : 0x00010001;
    s->Draw(s->ps);
  };
  // The operations per draw, counted with the record stage deferring them.
  constexpr uint64_t kCounted = 64;
  queue.SetDelay(1 << 30);
  const size_t before = queue.current_operation_count();
  for (uint64_t i = 0; i < kCounted; ++i) next(i);
  const double operations = double(queue.current_operation_count() - before) / double(kCounted);
  queue.SetDelay(0);
  s->device.context->WaitForIdle();
  s->path->TakeStatistics();
  // The time per draw, each operation made at once.
  uint64_t draws = 0;
  for (auto _ : state) {
    next(draws);
    if ((++draws & 255) == 0) {
      state.PauseTiming();
      s->device.context->Flush();
      s->device.context->WaitForIdle();
      state.ResumeTiming();
    }
  }
  s->device.context->WaitForIdle();
  DrawPath::Statistics stats = s->path->TakeStatistics();
  state.counters["ops/draw"] = operations;
  state.counters["drawn/draw"] = draws ? double(stats.drawn) / double(draws) : 0;
  state.counters["commits/draw"] = draws ? double(stats.committed_draws) / double(draws) : 0;
}

void BM_IdenticalDraws(benchmark::State& state) { RunDraws(state, false); }
void BM_ChangingDraws(benchmark::State& state) { RunDraws(state, true); }

void BM_SystemConstantsFill(benchmark::State& state) {
  auto regs = std::make_unique<rex::graphics::RegisterFile>();
  (*regs)[reg::VGT_DRAW_INITIATOR] = 4;
  (*regs)[reg::RB_COLORCONTROL] = 0x18;
  rex::graphics::PrimitiveProcessor::ProcessingResult processing;
  rex::graphics::draw_util::ViewportInfo viewport{};
  viewport.xy_extent[0] = viewport.xy_extent[1] = kSize;
  TextureConstants textures[32] = {};
  SystemConstants image{};
  SystemConstantsInput input;
  input.registers = regs.get();
  input.processing = &processing;
  input.viewport = &viewport;
  input.textures = textures;
  input.used_texture_mask = 0xF;
  for (auto _ : state) {
    FillSystemConstants(input, image);
    benchmark::DoNotOptimize(image);
  }
}

BENCHMARK(BM_IdenticalDraws)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_ChangingDraws)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_SystemConstantsFill)->Unit(benchmark::kNanosecond);

}  // namespace

int main(int argc, char** argv) {
  const int result = fsvbench::RunWithRatios(
      argc, argv,
      {{"BM_Frame/0:renderer_ns", "BM_Frame/0:capture_ns", 8.0},
       {"BM_Frame/1:both_ns", "BM_Frame/1:capture_ns", 10.0}});
  ReleaseRig();
  return result;
}
