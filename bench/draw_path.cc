// bench-links: native_x_renderer diligent
// The draw path's per-draw cost on lavapipe: one captured draw turned into a
// host draw, run after run. "identical" repeats the same draw (every cache
// hits: key, pipeline, binding set, targets, viewport, scissor, bool/loop
// upload skipped); "changing" alternates two blend states, so each draw takes
// the other pipeline and commits its binding again. The operations each draw
// records ("ops/draw") are counted over 64 draws with the record stage
// deferring them; the timed draws make their calls at once, and the GPU work
// runs between batches of 256, outside the timing. The constant fill is the system constants block alone.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "device/device.h"
#include "draw/draw_constants.h"
#include "draw/draw_path.h"
#include "record_queue.h"
#include "rex/cvar.h"
#include "rex/graphics/registers.h"
#include "rex/memory.h"
#include "targets/render_targets.h"
#include "targets/resolved_textures.h"

namespace {

using namespace native_x_renderer;
namespace reg = rex::graphics::reg;

// Fixture-assembler microcode (big-endian words): a vertex shader fetching a
// position and a colour from vertex fetch constant 3, and a pixel shader
// writing its first interpolator.
constexpr uint32_t kVertex[] = {0x00000000, 0x2002C200, 0x10000005, 0x00000000, 0x2004C400, 0x20000000,
                                0x00181000, 0x00260688, 0x00000008, 0x00182000, 0x40260688, 0x00000408,
                                0xC80F803E, 0x00000000, 0xC2010100, 0xC80F8000, 0x00000000, 0xC2020200};
constexpr uint32_t kPixel[] = {0x00000000, 0x1001C400, 0x20000000, 0xC80F8000, 0x00000000, 0xC2000000};
constexpr uint32_t kSize = 256;
constexpr uint32_t kVertexAddress = 0x200000;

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
    r[reg::RB_BLENDCONTROL0] = 0x00010001;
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
    const float triangle[3][8] = {{-1, 1, 0, 1, 1, 0, 0, 1}, {1, 1, 0, 1, 0, 1, 0, 1}, {-1, -1, 0, 1, 0, 0, 1, 1}};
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
    Draw();  // shaders, translations and the first pipeline
    return path->TakeStatistics().drawn == 1;
  }
  void Draw() {
    std::array<HostTarget*, 5> targets_used{target, nullptr, nullptr, nullptr, nullptr};
    path->Draw(vs, ps, {}, targets_used, false);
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
    s->Draw();
    s->registers->values[reg::RB_BLENDCONTROL0] = 0x06050405;
    s->Draw();
  }
  auto next = [&](uint64_t i) {
    if (changing) s->registers->values[reg::RB_BLENDCONTROL0] = (i & 1) ? 0x06050405 : 0x00010001;
    s->Draw();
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
