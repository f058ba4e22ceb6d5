// bench-links: native_x_renderer diligent rex
// The draw path's cost per draw on lavapipe against the capture's own.
//
// A frame of 3,000 draws with the game's usual changes (the pipeline every 16
// draws: four blend states in turn; the texture every 4: eight guest textures
// in turn; the vertex shader's constants every draw):
// - BM_FrameCapture: the game's calls of that frame through the capture (the
//   capture tests' fake guest device): "ns/draw" is the capture's CPU time a
//   draw.
// - BM_FrameDrawPath/0 and /1: the same draws through the draw path with the
//   record thread off (every call on the renderer thread) and on: "ns/draw"
//   is the renderer thread's CPU time a draw (its thread clock), the GPU's
//   work and the record thread's left out; "sets_written/draw" and
//   "pipelines_bound/draw" what the GPU layer wrote and bound.
// The ratios of the two are printed after the table with their goal (at most
// 10 times the capture).
//
// Also: "identical" repeats one draw (every cache hits), "changing" takes the
// other of two pipelines every draw; "ops/draw" counts the operations each
// records. The constant fill is the system constants block alone.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "../native_x_renderer/tests/capture/fake_d3d.cc"
#include "../platform/diligent/src/vk_internal.h"
#include "device/device.h"
#include "draw/draw_constants.h"
#include "draw/draw_path.h"
#include "fake_capture.h"
#include "ratios.h"
#include "record_queue.h"
#include "rex/cvar.h"
#include "rex/graphics/registers.h"
#include "rex/logging.h"
#include "rex/memory.h"
#include "targets/render_targets.h"
#include "targets/resolved_textures.h"

namespace {

using namespace native_x_renderer;
namespace reg = rex::graphics::reg;

// Fixture-assembler microcode (host-order words): a vertex shader fetching a
// position and a colour from vertex fetch constant 3, its position moved by
// c0; a pixel shader writing the texel of tf0 at the first interpolator; and
// one writing the first interpolator.
constexpr uint32_t kVertex[] = {0x00000000, 0x2002C200, 0x10000005, 0x00000000, 0x2004C400, 0x20000000,
                                0x00181000, 0x00260688, 0x00000008, 0x00182000, 0x40260688, 0x00000408,
                                0xC80F803E, 0x00000000, 0x80010000, 0xC80F8000, 0x00000000, 0xC2020200};
constexpr uint32_t kTexturedPixel[] = {0x00011002, 0x00001000, 0xC4000000, 0x00001003, 0x00002000, 0x00000000,
                                       0x10001001, 0x101C0688, 0x00004000, 0xC80F8000, 0x00000000, 0xC2010100};
constexpr uint32_t kPixel[] = {0x00000000, 0x1001C400, 0x20000000, 0xC80F8000, 0x00000000, 0xC2000000};
constexpr uint32_t kSize = 256;
constexpr uint32_t kVertexAddress = 0x200000;
constexpr uint32_t kTextureAddress = 0x400000;  // eight 4 KiB textures from here

// The frame.
constexpr uint32_t kFrameDraws = 3000;
constexpr uint32_t kPipelineEvery = 16, kTextureEvery = 4;
constexpr uint32_t kBlendStates = 4, kTextures = 8;
constexpr uint32_t kBlendControls[kBlendStates] = {0x00010001, 0x06050405, 0x00010101, 0x07040704};

uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

StateTracker::Program ProgramOf(const uint32_t* words, size_t count, uint64_t hash) {
  StateTracker::Program p;
  for (size_t i = 0; i < count; ++i) p.microcode.push_back(__builtin_bswap32(words[i]));
  p.hash = hash;
  return p;
}

int64_t ThreadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// An 8x8 k_8_8_8_8 texture's fetch constant (tiled, 8-in-32).
void TextureFetch(uint32_t address, uint32_t words[6]) {
  words[0] = 2u | 1u << 22 | 1u << 31;
  words[1] = 6u | 2u << 6 | (address & ~0xFFFu);
  words[2] = 7u | 7u << 13;
  words[3] = 0x688u << 1;
  words[4] = 0;
  words[5] = 1u << 9;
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
  StateTracker::Program textured = ProgramOf(kTexturedPixel, std::size(kTexturedPixel), 0x3333);
  uint32_t texture_fetch[kTextures][6] = {};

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
    for (uint32_t t = 0; t < kTextures; ++t) {
      const uint32_t address = kTextureAddress + t * 0x1000;
      std::memset(memory.TranslatePhysical(address), int(0x20 * t + 0x10), 0x1000);
      TextureFetch(address, texture_fetch[t]);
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
  // Draw i of the frame: its constants, and its texture and blend state when
  // they change there.
  void FrameDraw(uint32_t i) {
    auto& r = *registers;
    r[reg::SHADER_CONSTANT_000_X] = Bits(float(i % 16) * 0.05f - 0.4f);
    r[reg::SHADER_CONSTANT_000_X + 1] = Bits(float(i % 13) * 0.05f - 0.3f);
    if (i % kTextureEvery == 0) {
      const uint32_t* fetch = texture_fetch[(i / kTextureEvery) % kTextures];
      for (uint32_t k = 0; k < 6; ++k) r.values[reg::SHADER_CONSTANT_FETCH_00_0 + k] = fetch[k];
    }
    if (i % kPipelineEvery == 0) r.values[reg::RB_BLENDCONTROL0] = kBlendControls[(i / kPipelineEvery) % kBlendStates];
    Draw(textured);
  }
  void FinishFrame() {
    device.record_queue->Flush();
    device.context->Flush();
    device.context->WaitForIdle();
    device.context->FinishFrame();
    device.present_commands += 1;
    path->EndFrame(false);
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

void BM_FrameDrawPath(benchmark::State& state) {
  Setup* s = TheSetup();
  if (!s) {
    state.SkipWithError("no draw path on lavapipe");
    return;
  }
  RecordQueue& queue = *s->device.record_queue;
  const bool record_thread = state.range(0) != 0;
  // A whole frame first: every pipeline, texture and binding made.
  for (uint32_t i = 0; i < kFrameDraws; ++i) s->FrameDraw(i);
  s->FinishFrame();
  s->path->TakeStatistics();
  queue.SetThread(record_thread);
  Diligent::RefCntAutoPtr<Diligent::IDeviceContextVk> vk(s->device.context, Diligent::IID_DeviceContextVk);
  const auto& binding = static_cast<Diligent::DeviceContextVkImpl*>(vk.RawPtr())->binding_counters;
  const auto binding_before = binding;
  int64_t cpu_ns = 0;
  uint64_t frames = 0, drawn = 0;
  for (auto _ : state) {
    const int64_t start = ThreadCpuNs();
    for (uint32_t i = 0; i < kFrameDraws; ++i) {
      s->FrameDraw(i);
      queue.EndCommand();  // as the renderer core does after each command
    }
    cpu_ns += ThreadCpuNs() - start;
    state.PauseTiming();
    s->FinishFrame();
    drawn += s->path->TakeStatistics().drawn;
    ++frames;
    state.ResumeTiming();
  }
  queue.SetThread(false);
  const double draws = double(frames) * kFrameDraws;
  state.counters["ns/draw"] = draws ? double(cpu_ns) / draws : 0;
  state.counters["drawn/draw"] = draws ? double(drawn) / draws : 0;
  // What the GPU layer bound and wrote a draw (a set written for each new
  // binding set or submission, a pipeline bound at each change).
  state.counters["sets_written/draw"] = draws ? double(binding.sets_written - binding_before.sets_written) / draws : 0;
  state.counters["pipelines_bound/draw"] =
      draws ? double(binding.pipelines_bound - binding_before.pipelines_bound) / draws : 0;
}
// A fixed number of frames: the GPU works through each frame between them.
BENCHMARK(BM_FrameDrawPath)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(12);

// The capture of the same frame: the game's calls through the fake device,
// with the lean setters of the default settings.
struct CaptureSetup : fsvbench::FakeCapture {
  CaptureSetup() : FakeCapture(true) {
    for (uint32_t c = 0; c < 2; ++c) {
      constants[c] = device.Alloc(16);
      for (uint32_t k = 0; k < 4; ++k) guest.SetWord(constants[c] + 4 * k, Bits(0.1f * float(c + k)));
    }
    for (uint32_t t = 0; t < kTextures; ++t) {
      uint32_t fetch[6];
      TextureFetch(kTextureAddress + t * 0x1000, fetch);
      textures[t] = device.MakeTexture(fetch);
    }
    // Two pixel shaders of the textured program's size, loaded inline.
    for (uint32_t p = 0; p < 2; ++p) {
      const uint32_t code = device.Alloc(4 * std::size(kTexturedPixel));
      for (size_t k = 0; k < std::size(kTexturedPixel); ++k) {
        guest.SetWord(code + 4 * uint32_t(k), kTexturedPixel[k] ^ (k == 0 ? p : 0));
      }
      pixel_shaders[p] = device.Alloc(8);
      guest.SetWord(pixel_shaders[p], code & 0x1FFFFFFF);
      guest.SetWord(pixel_shaders[p] + 4, uint32_t(std::size(kTexturedPixel)));
    }
  }
  uint32_t constants[2] = {};
  uint32_t textures[kTextures] = {};
  uint32_t pixel_shaders[2] = {};
};

void BM_FrameCapture(benchmark::State& state) {
  CaptureSetup s;
  int64_t cpu_ns = 0;
  uint64_t frames = 0;
  for (auto _ : state) {
    const int64_t start = ThreadCpuNs();
    for (uint32_t i = 0; i < kFrameDraws; ++i) {
      s.Call(kSetVertexShaderConstantF, {s.device.address, 0, s.constants[i & 1], 1});
      if (i % kTextureEvery == 0) s.Call(kSetTexture, {s.device.address, 0, s.textures[(i / kTextureEvery) % kTextures]});
      if (i % kPipelineEvery == 0) s.Call(kSetPixelShader, {s.device.address, s.pixel_shaders[(i / kPipelineEvery) & 1]});
      s.Call(kDrawVertices, {s.device.address, 4, 0, 3});
      // The command buffer is taken from its start again now and then, as
      // the console's library wraps it (outside the count it barely costs).
      if ((i & 255) == 255) s.Rewind();
    }
    cpu_ns += ThreadCpuNs() - start;
    ++frames;
    s.Rewind();
  }
  renderer::Queue().Drain();
  const double draws = double(frames) * kFrameDraws;
  state.counters["ns/draw"] = draws ? double(cpu_ns) / draws : 0;
}
BENCHMARK(BM_FrameCapture)->Unit(benchmark::kMillisecond)->Iterations(100);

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
  return fsvbench::RunWithRatios(argc, argv,
                                 {{"BM_FrameDrawPath/0:ns/draw", "BM_FrameCapture:ns/draw", 10.0},
                                  {"BM_FrameDrawPath/1:ns/draw", "BM_FrameCapture:ns/draw", 10.0}});
}
