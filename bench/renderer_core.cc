// bench-links: native_x_renderer diligent rex
// The renderer core's own cost per command on lavapipe in a window (needs a
// display: run under xvfb-run): a Draw through the executor with a draw path
// that does nothing (the executor's share alone), a Present of a resolved
// front buffer into the window, and a FrameEnd on a frame that logs nothing.
// Each reports the heap allocations per call after warm-up ("allocs"),
// counted by this program's operator new.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "count_allocations.h"
#include "fsv_test/counting_new.h"
#include "renderer/command.h"
#include "renderer/core.h"
#include "renderer/draw_path_port.h"
#include "renderer/renderer.h"
#include "renderer_settings.h"
#include "rex/cvar.h"
#include "rex/logging.h"
#include "rex/memory.h"
#include "rex/system/graphics_system.h"
#include "rex/system/kernel_state.h"
#include "rex/ui/presenter.h"
#include "rex/ui/window.h"
#include "rex/ui/windowed_app_context.h"

namespace {

using namespace native_x_renderer;

// A draw path that draws nothing: what is measured is the executor's own work.
class IdleDrawPath : public DrawPathPort {
 public:
  bool Initialize(Device&, rex::graphics::RegisterFile&, rex::memory::Memory&, ResolvedTextures&,
                  const float (&)[2], const std::filesystem::path&) override {
    return true;
  }
  void Draw(const StateTracker::Program&, const StateTracker::Program&, const InlineEntry*, uint32_t,
            RenderTarget* const[5], bool) override {
    ++draws;
  }
  uint32_t TakeResolvedSource() override { return 0; }
  void ForgetTargetBinding() override {}
  void ResetBindings() override {}
  void SetUploadAheadCallback(void (*)()) override {}
  bool CollectUploadRanges(const StateTracker::Program&, const rex::graphics::RegisterFile&,
                           std::vector<AheadRange>&) override {
    return false;
  }
  void UploadAhead(const std::vector<AheadRange>&, uint32_t) override {}
  void FinishUploadAhead() override {}
  DrawPathStatistics TakeStatistics() override { return {}; }
  void EndFrame(bool) override {}
  uint64_t draws = 0;
};

struct Gs : rex::system::IGraphicsSystem {
  struct P : rex::ui::Presenter {} p;
  rex::ui::Presenter* presenter() override { return &p; }
  bool SetHostRendering(bool) override { return true; }
};

// The renderer started in a 1280x720 window with the game's output size.
struct Renderer {
  Renderer() {
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    rex::RegisterLogCategory("core");
    rex::SetLogLevel(spdlog::level::warn);
    if (!memory.ok() || !app.Initialize()) return;
    kernel = std::make_unique<rex::system::KernelState>(&memory);
    rex::system::SetKernelState(kernel.get());
    RendererEnabled() = true;
    ThreadSetting() = false;
    RecordThreadSetting() = false;
    SetDrawPathFactory([]() -> std::unique_ptr<DrawPathPort> { return std::make_unique<IdleDrawPath>(); });
    window = std::make_unique<rex::ui::Window>(app, "renderer bench", 1280, 720);
    if (!window->Open()) return;
    profile.render_targets = 0;
    profile.output_width = 1280;
    profile.output_height = 720;
    FillProfile();
    ok = renderer::Initialize(profile, &gs, window.get(), {});
  }
  ~Renderer() {
    renderer::ResetForTesting();
    window.reset();
    rex::system::SetKernelState(nullptr);
  }
  // Every device and object offset the start checks, at made-up places.
  void FillProfile() {
    int32_t* fields[] = {&profile.vs_constants_dirty, &profile.ps_constants_dirty, &profile.fetch_constants_dirty,
                         &profile.command_buffer_write, &profile.fetch_constants, &profile.vs_float_constants,
                         &profile.ps_float_constants, &profile.bool_loop_constants, &profile.spare_offset_1,
                         &profile.spare_offset_2, &profile.draw_flags, &profile.vertex_declaration,
                         &profile.index_buffer, &profile.render_targets, &profile.depth_stencil,
                         &profile.spare_offset_3, &profile.spare_offset_4, &profile.spare_offset_5,
                         &profile.pixel_shader, &profile.vertex_shader, &profile.predication,
                         &profile.spare_offset_6, &profile.spare_offset_7, &profile.command_buffer_mark,
                         &profile.texture_fetch_constant, &profile.surface_info, &profile.surface_color_depth_info,
                         &profile.surface_size};
    int32_t offset = 0;
    for (int32_t* f : fields) *f = (offset += 4);
    profile.fetch_dirty_slot0_bit = 32;
    profile.surface_width_bits = 14;
    profile.surface_height_bits = 15;
  }
  rex::memory::Memory memory;
  std::unique_ptr<rex::system::KernelState> kernel;
  rex::ui::WindowedAppContext app;
  std::unique_ptr<rex::ui::Window> window;
  Gs gs;
  Profile profile;
  bool ok = false;
};

GuestSurface Surface() {
  GuestSurface s;
  s.object = 0x40001000;
  s.surface_info = 1280;
  s.width = 1280;
  s.height = 720;
  return s;
}

void Fetch(uint32_t w[6]) {
  std::memset(w, 0, 6 * sizeof(uint32_t));
  w[0] = 40u << 22;
  w[1] = 0x00100000u | 6;
  w[2] = 1279u | (719u << 13);
  w[3] = 0x688u << 1;
  w[5] = 1u << 9;
}

template <typename Call>
void Measure(benchmark::State& state, Call&& call) {
  for (int i = 0; i < 16; ++i) call();
  fsvbench::CountAllocations(state, call, [] {});
}

void BM_ExecutorDraw(benchmark::State& state) {
  Renderer r;
  if (!r.ok) return state.SkipWithError("the renderer did not start (no display or no lavapipe)");
  Command draw;
  draw.type = kCommandDraw;
  draw.surfaces[0] = Surface();
  Measure(state, [&] { renderer::RunCommand(draw); });
}
BENCHMARK(BM_ExecutorDraw)->Iterations(20000);

void BM_Present(benchmark::State& state) {
  Renderer r;
  if (!r.ok) return state.SkipWithError("the renderer did not start (no display or no lavapipe)");
  Command clear;
  clear.type = kCommandClear;
  clear.args[1] = 1;
  clear.surfaces[0] = Surface();
  clear.has_color = 1;
  Command resolve;
  resolve.type = kCommandResolve;
  resolve.surfaces[0] = Surface();
  resolve.has_texture = 1;
  Fetch(resolve.texture_fetch);
  renderer::RunCommand(clear);
  renderer::RunCommand(resolve);
  Command present;
  present.type = kCommandPresent;
  present.has_texture = 1;
  Fetch(present.texture_fetch);
  Measure(state, [&] { renderer::RunCommand(present); });
}
BENCHMARK(BM_Present)->Iterations(300)->Unit(benchmark::kMicrosecond);

void BM_FrameEndNotLogging(benchmark::State& state) {
  Renderer r;
  if (!r.ok) return state.SkipWithError("the renderer did not start (no display or no lavapipe)");
  Command end;
  end.type = kCommandFrameEnd;
  // The first frame end logs; the next 599 do not, and the warm-up and the
  // 500 iterations stay within them.
  end.frame = 1;
  renderer::RunCommand(end);
  Measure(state, [&] {
    ++end.frame;
    renderer::RunCommand(end);
  });
}
BENCHMARK(BM_FrameEndNotLogging)->Iterations(500);

}  // namespace
