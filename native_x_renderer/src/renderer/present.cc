// The last leg of a frame: the Present command composes the game's front
// buffer into the window's image (through the display gamma ramp and the
// scaling into the window, letterboxed), the overlay draws the SDK's dialogs
// over it and the device presents it; frames shown with the guest's swaps
// wait in frame images until the command processor executes their swap. The
// ReadBack command copies a resolved texture back into guest memory for the
// game's lock.
//
// Threads: the thread that executes commands, except PresentOperation and
// what it calls, which run on the record thread when recorded.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "record_queue.h"
#include "renderer/capture.h"
#include "renderer/core.h"
#include "renderer/graphics_link.h"
#include "renderer/renderer.h"
#include "renderer/resolve_geometry.h"
#include "renderer_settings.h"
#include "rex/graphics/texture_address.h"
#include "rex/graphics/texture_util.h"
#include "rex/graphics/xenos.h"
#include "rex/logging.h"

namespace native_x_renderer::renderer {
namespace {

using Diligent::ITexture;
using Diligent::ITextureView;
using Diligent::RefCntAutoPtr;

std::atomic<PresentObserver> g_present_observer{nullptr};
std::atomic<FrameFenceReader> g_fence_reader{nullptr};
std::atomic<GpuFrameTimeReader> g_gpu_time_reader{nullptr};

// A present record: what PresentOperation needs, copied into the record
// queue's arena.
struct PresentRecord {
  RefCntAutoPtr<ITexture> hold;  // keeps the front buffer alive until it is shown
  ITextureView* view = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t format = 0;
  uint32_t swizzle = kIdentitySwizzle;
  bool display_queue_drain = false;  // taken when recorded: the frame end may change it meanwhile
};

void Flush() {
  Globals& g = G();
  if (g.device && g.device->record_queue && !RecordQueue::OnRecordThread()) g.device->record_queue->Flush();
}

Diligent::IDeviceContext* Context() { return G().device->context; }

bool EnsureFrameImage(FrameImage& image) {
  Globals& g = G();
  const Diligent::SwapChainDesc& sc = g.device->swap_chain->GetDesc();
  if (image.texture) {
    const Diligent::TextureDesc& d = image.texture->GetDesc();
    if (d.Width == sc.Width && d.Height == sc.Height) return true;
  }
  image = FrameImage{};
  image.texture = MakeColourTexture("RizoreZAzazided frame image", sc.Width, sc.Height, sc.ColorBufferFormat);
  if (!image.texture) return false;
  image.target_view = image.texture->GetDefaultView(Diligent::TEXTURE_VIEW_RENDER_TARGET);
  image.shader_resource_view = image.texture->GetDefaultView(Diligent::TEXTURE_VIEW_SHADER_RESOURCE);
  return true;
}

// Draws a front buffer into a target: cleared to black, letterboxed,
// through the gamma ramp and the scaling into the window.
void ComposeFrame(ITextureView* source, uint32_t w, uint32_t h, uint32_t format, uint32_t swizzle,
                  ITextureView* target) {
  Globals& g = G();
  Flush();
  Diligent::IDeviceContext* ctx = Context();
  const Diligent::SwapChainDesc& sc = g.device->swap_chain->GetDesc();
  const uint32_t W = sc.Width, H = sc.Height;
  if (source && w == W && h == H && !g.window_scaling.active() && PresentOnePassSetting().load()) {
    if (g.display_gamma.ApplyToWindow(ctx, g.blitter, source, w, h, format, static_cast<int32_t>(swizzle), target)) {
      g.frame_rectangle[0] = g.frame_rectangle[1] = 0;
      g.frame_rectangle[2] = w;
      g.frame_rectangle[3] = h;
      return;
    }
  }
  BlitOptions options;
  bool gamma_applied = false;
  if (source) {
    options.swizzle = static_cast<int32_t>(swizzle);
    if (ITextureView* ramped =
            g.display_gamma.ApplyToTexture(ctx, g.blitter, source, w, h, format, static_cast<int32_t>(swizzle))) {
      source = ramped;
      options.swizzle = kIdentitySwizzle;
      gamma_applied = true;
    }
  }
  ITextureView* rtv[1] = {target};
  ctx->SetRenderTargets(1, rtv, nullptr, Diligent::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  ctx->ClearRenderTarget(target, black, Diligent::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  if (!source || w == 0 || h == 0) return;
  const BlitTargetRect rect = LetterboxRect(W, H, w, h);
  g.frame_rectangle[0] = static_cast<uint32_t>(rect.x);
  g.frame_rectangle[1] = static_cast<uint32_t>(rect.y);
  g.frame_rectangle[2] = rect.width;
  g.frame_rectangle[3] = rect.height;
  if (gamma_applied && g.window_scaling.Apply(ctx, g.blitter, source, w, h, target, rect)) return;
  g.blitter.Blit(ctx, source, kScaled, {0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)}, target, rect,
                 options);
}

// The front buffer a Present names, marked used in this frame; null when
// it has none or it was never resolved.
ResolvedTexture* FrontBuffer(const Command& c) {
  if (!c.has_texture) return nullptr;
  ResolvedTexture* t = G().resolved_textures.FindAt(FetchPhysicalBase(c.texture_fetch[1]));
  if (t && !t->sampling_view) return nullptr;
  if (t) t->last_use = G().resolved_textures.frame.load();
  return t;
}

void ComposeFromCommand(const Command& c, ITextureView* target) {
  Globals& g = G();
  ResetDrawBindings();
  ResolvedTexture* t = FrontBuffer(c);
  const Diligent::SwapChainDesc& sc = g.device->swap_chain->GetDesc();
  g.frame_rectangle[0] = g.frame_rectangle[1] = 0;
  g.frame_rectangle[2] = sc.Width;
  g.frame_rectangle[3] = sc.Height;
  const ResolveFetch f = ParseResolveFetch(c.texture_fetch);
  ComposeFrame(t ? t->sampling_view : nullptr, t ? t->host_width : 0, t ? t->host_height : 0, f.format, f.swizzle,
               target);
  // The HUD-less scene of this frame, composed the same way for frame
  // generation.
  if (t && Start().frame_generation_on && g.executor.hudless_ready && g.hudless_scene &&
      EnsureFrameImage(g.hudless_image)) {
    const Diligent::TextureDesc& d = g.hudless_scene->GetDesc();
    ComposeFrame(g.hudless_scene->GetDefaultView(Diligent::TEXTURE_VIEW_SHADER_RESOURCE), d.Width, d.Height, f.format,
                 f.swizzle, g.hudless_image.target_view);
  } else {
    g.executor.hudless_ready = false;
  }
}

void DrawOverlay(ITextureView* target, uint32_t W, uint32_t H) {
  Globals& g = G();
  if (!g.overlay) return;
  Flush();
  g.overlay->Present(Context(), target, W, H, Start().window);
}

void ResetAtFrameBoundary() {
  Globals& g = G();
  ExecutorState& e = g.executor;
  e.jitter_all_draws = false;
  FlushReducedCopies(nullptr);
  e.in_view = false;
  bool carried;
  if (e.paused) {
    e.paused = false;
    ++e.pause_count;
    if (e.pause_count < 3) {
      e.view_continues = true;
      carried = e.pause_continues;
    } else {
      e.pause_count = 0;
      e.view_continues = false;
      carried = false;
      e.view_seen = false;
    }
  } else {
    e.pause_count = 0;
    e.view_continues = false;
    carried = e.view_done;
    e.view_seen = carried;
  }
  e.continuing_view_reduced = Start().reduced_targets ? carried : false;
  e.after_upscale_point = false;
  e.view_done = false;
  e.scene_antialiased = false;
  g.upscale.view_antialiased = false;
  e.jitter_given = false;
  // A view carried into the next frame keeps its jitter.
  if (!e.view_continues && Start().upscaler_on) g.upscaler.NextJitter();
}

// An upscaler evaluation left for the start of this frame
// (native_x_renderer_upscale_late: evaluated a frame late, off the frame's
// critical path).
void RunDeferredUpscale() {
  Globals& g = G();
  if (!Start().upscaler_on) return;
  PassScope pass(g.pass_timer, Context(), kPassUpscaler);
  Flush();
  g.upscaler.RunDeferredEvaluation(Context());
}

// The game's frame through frame generation: a generated frame
// between the last picture and this one, then this one. False when the
// generation image cannot be made (the frame is then shown as usual).
bool PresentWithFrameGeneration(const Command& c, const Diligent::SwapChainDesc& sc) {
  Globals& g = G();
  UpscalePointState& u = g.upscale;
  const Profile& p = *Start().profile;
  if (!EnsureFrameImage(g.generation_image)) return false;
  if (u.camera_mark) {
    if (p.track_2d_layer) {
      g.overlay_motion.Draw(g.device->device, Context(), u.frame_generation_inputs.motion_vectors,
                            u.frame_generation_inputs.depth, p.output_width, p.output_height, p.layer_2d_callback);
    }
    const FrameGenerationInputs inputs = u.frame_generation_inputs;
    g.frame_generation.Prepare(Context(), inputs, sc.Width, sc.Height);
  } else {
    g.overlay_motion.Reset();
  }
  u.camera_mark = false;
  ComposeFromCommand(c, g.generation_image.target_view);
  // The game's frame interval, from one frame through the generation to the
  // next (a gap of 100 ms or more is a pause, not a frame time).
  const uint64_t now = NowNs();
  if (u.generation_frame_ns != 0) {
    const double interval = static_cast<double>(static_cast<int64_t>(now - u.generation_frame_ns)) / 1e6;
    double& smoothed = g.executor.smoothed_frame_interval;
    if (interval >= 0.0 && interval < 100.0) smoothed += (interval - smoothed) / 10.0;
  }
  u.generation_frame_ns = now;
  const FrameGeneration::PictureRect rect{int32_t(g.frame_rectangle[0]), int32_t(g.frame_rectangle[1]),
                                          int32_t(g.frame_rectangle[2]), int32_t(g.frame_rectangle[3])};
  Diligent::ITexture* hudless = g.executor.hudless_ready ? g.hudless_image.texture.RawPtr() : nullptr;
  g.executor.hudless_ready = false;
  Flush();
  const bool generated = g.frame_generation.Generate(Context(), g.generation_image.texture, hudless, rect);
  auto show = [&](ITextureView* view) {
    ITextureView* back = g.device->swap_chain->GetCurrentBackBufferRTV();
    if (!back || !view) return;
    g.blitter.Blit(Context(), view, kColor, {0, 0, int32_t(sc.Width), int32_t(sc.Height)}, back,
                   {0, 0, sc.Width, sc.Height}, BlitOptions{});
    DrawOverlay(back, sc.Width, sc.Height);
    FinishFrame(false, true);
  };
  if (generated) show(g.frame_generation.generated_view());
  show(g.generation_image.shader_resource_view);
  g.frame_generation.NoteFrameWithoutGeneration();
  return true;
}

// Time the thread that executes commands waited for the GPU or the swap
// chain: the statistics take it off the renderer's CPU time.
void AddWaitLocked(FrameStatistics& st, double ms) {
  st.wait_sum += ms;
  st.wait_max = std::max(st.wait_max, ms);
}

void AddIntervalLocked(FrameStatistics& st, SummaryRecord& r, double i) {
  ++r.frames;
  r.interval_sum += i;
  r.longest = std::max(r.longest, i);
  const double bucket = std::trunc(std::max(i, 0.0) / 0.1);
  ++r.histogram[static_cast<size_t>(std::min(1000.0, bucket))];
  (void)st;
}

void ShowFrameImage(uint32_t k);

}  // namespace

Diligent::RefCntAutoPtr<Diligent::ITexture> MakeColourTexture(const char* name, uint32_t width, uint32_t height,
                                                              Diligent::TEXTURE_FORMAT format) {
  Diligent::TextureDesc desc;
  desc.Name = name;
  desc.Type = Diligent::RESOURCE_DIM_TEX_2D;
  desc.Width = width;
  desc.Height = height;
  desc.Format = format;
  desc.MipLevels = 1;
  desc.BindFlags = Diligent::BIND_RENDER_TARGET | Diligent::BIND_SHADER_RESOURCE;
  Diligent::RefCntAutoPtr<Diligent::ITexture> texture;
  G().device->device->CreateTexture(desc, nullptr, &texture);
  return texture;
}

void SetPresentObserverForTesting(PresentObserver observer) { g_present_observer.store(observer); }

void SetFrameFenceReaderForTesting(FrameFenceReader reader) { g_fence_reader.store(reader); }

void SetGpuFrameTimeReaderForTesting(GpuFrameTimeReader reader) { g_gpu_time_reader.store(reader); }

// The device's present with everything counted around it.
void FinishFrame(bool queued, bool show) {
  Globals& g = G();
  Device& d = *g.device;
  if (!queued) d.present_commands.fetch_add(1);
  if (g.pass_timer.on()) {
    double wait_sum = 0.0;
    {
      std::lock_guard lock(g.statistics.mutex);
      wait_sum = g.statistics.wait_sum;
    }
    const double cpu_ms = static_cast<double>(g.executor.executor_ns.load()) / 1e6 - wait_sum;
    Flush();
    g.pass_timer.EndFrame(Context(), cpu_ms, g.pass_timer.present_interval_ms);
  }
  Flush();
  g.frame_timer.End(Context());
  if (show && d.swap_chain) {
    if (PresentObserver observer = g_present_observer.load()) {
      if (ITextureView* rtv = d.swap_chain->GetCurrentBackBufferRTV()) observer(d, rtv->GetTexture());
    }
  }
  const double waited = d.Present(!queued, show);
  Flush();
  g.frame_timer.Begin(Context());
  if (g.pass_timer.on()) {
    Flush();
    g.pass_timer.Collect(Context());
  }
  RunDeferredUpscale();
  if (!queued) ResetDrawBindings();
  FrameStatistics& st = g.statistics;
  std::lock_guard lock(st.mutex);
  // The waits are taken off the time of the commands, which the record
  // thread's do not count in: its waits are its own.
  if (!RecordQueue::OnRecordThread()) AddWaitLocked(st, waited);
  const uint64_t now = NowNs();
  if (st.last_present_ns != 0) {
    const double i = static_cast<double>(static_cast<int64_t>(now - st.last_present_ns)) / 1e6;
    st.interval_sum += i;
    st.interval_max = std::max(st.interval_max, i);
    ++st.interval_count;
    st.intervals.push_back(static_cast<float>(i));
    AddIntervalLocked(st, st.all_frames, i);
    if (MainActivity()) {
      ++st.main_activity_frames;
      AddIntervalLocked(st, st.main_activity, i);
    }
    double& smoothed = st.smoothed_present_interval;
    if (i < 100.0) smoothed = smoothed <= 0 ? i : smoothed + (i - smoothed) / 10;
  }
  st.last_present_ns = now;
}

namespace {

uint64_t FrameFenceCompleted(Device& d) {
  if (FrameFenceReader reader = g_fence_reader.load()) return reader(d);
  return d.frame_fence ? d.frame_fence->GetCompletedValue() : 0;
}

// The display queue drain. With V-Sync and the record thread, the
// display's queue can hold a frame more than it needs: the frame before is
// still unfinished at every present, which adds a frame of latency and makes
// frame times uneven. When that lasts 16 presents while the GPU has room
// (under 80 % of the interval), one frame is ended without being shown, and
// the queue is a frame shorter. True when this frame was ended so.
bool DrainDisplayQueue() {
  Globals& g = G();
  Device& d = *g.device;
  const bool vsync = d.vsync_forced || (d.present_mode_applied && d.applied_present_mode == "vsync");
  if (!vsync) {
    g.late_presents_in_a_row = 0;
    return false;
  }
  if (FrameFenceCompleted(d) >= d.frames_presented.load()) {
    g.late_presents_in_a_row = 0;
    return false;
  }
  if (++g.late_presents_in_a_row < 16) return false;
  g.late_presents_in_a_row = 0;
  double interval = 0.0;
  {
    std::lock_guard lock(g.statistics.mutex);
    interval = g.statistics.smoothed_present_interval;
  }
  const GpuFrameTimeReader gpu_reader = g_gpu_time_reader.load();
  const double gpu = gpu_reader ? gpu_reader() : g.frame_timer.Smoothed();
  if (!(interval > 0.0 && gpu > 0.0 && gpu < 0.8 * interval)) return false;
  g.statistics.frames_not_shown.fetch_add(1);
  FinishFrame(true, false);
  return true;
}

void PresentOperation(const PresentRecord& r) {
  Globals& g = G();
  Device& d = *g.device;
  if (r.display_queue_drain && DrainDisplayQueue()) return;
  ITextureView* back = d.swap_chain->GetCurrentBackBufferRTV();
  const Diligent::SwapChainDesc& sc = d.swap_chain->GetDesc();
  g.frame_rectangle[0] = g.frame_rectangle[1] = 0;
  g.frame_rectangle[2] = sc.Width;
  g.frame_rectangle[3] = sc.Height;
  if (back) {
    ComposeFrame(r.view, r.width, r.height, r.format, r.swizzle, back);
    DrawOverlay(back, sc.Width, sc.Height);
  }
  FinishFrame(true, true);
}

void ShowFrameImage(uint32_t k) {
  Globals& g = G();
  const uint64_t start = NowNs();
  RecordQueue::ImmediateScope scope(*g.device->record_queue);
  FrameImage& image = g.swap_images[g.waiting[k].image];
  ITextureView* back = g.device->swap_chain->GetCurrentBackBufferRTV();
  const Diligent::SwapChainDesc& sc = g.device->swap_chain->GetDesc();
  if (image.shader_resource_view && back) {
    const Diligent::TextureDesc& d = image.texture->GetDesc();
    const BlitKind kind = d.Width == sc.Width && d.Height == sc.Height ? kColor : kScaled;
    g.blitter.Blit(Context(), image.shader_resource_view, kind,
                   {0, 0, static_cast<int32_t>(d.Width), static_cast<int32_t>(d.Height)}, back,
                   {0, 0, sc.Width, sc.Height}, BlitOptions{});
  }
  FinishFrame(false, true);
  const uint32_t rest = g.waiting_count - (k + 1);
  for (uint32_t i = 0; i < rest; ++i) g.waiting[i] = g.waiting[k + 1 + i];
  g.waiting_count = rest;
  Link().awaited_swap.store(rest ? g.waiting[0].swap : 0);
  // Inside a command its time is the command's; when idle it counts here.
  if (!g.executor.in_command) g.executor.executor_ns.fetch_add(NowNs() - start, std::memory_order_relaxed);
}

}  // namespace

void PollFrameImages(bool at_present, bool may_time_out) {
  Globals& g = G();
  if (g.waiting_count == 0 || !g.device) return;
  const uint64_t executed = Link().executed_swaps.load();
  FrameStatistics& st = g.statistics;
  for (int32_t i = static_cast<int32_t>(g.waiting_count) - 1; i >= 0; --i) {
    if (g.waiting[i].swap <= executed) {
      {
        std::lock_guard lock(st.mutex);
        ++st.shown_at_swap;
        st.frames_passed_over += static_cast<uint32_t>(i);
      }
      ShowFrameImage(static_cast<uint32_t>(i));
      return;
    }
  }
  if (at_present && g.waiting_count == 2) {
    {
      std::lock_guard lock(st.mutex);
      ++st.shown_before_swap;
    }
    ShowFrameImage(0);
    return;
  }
  if (may_time_out && NowNs() - g.waiting[0].queued_ns > 100000000ull) {
    {
      std::lock_guard lock(st.mutex);
      ++st.shown_after_waiting;
    }
    ShowFrameImage(0);
  }
}

void ExecutePresent(const Command& c) {
  Globals& g = G();
  if (!g.device || !g.device->swap_chain) return;
  Device& d = *g.device;
  RecordQueue& rq = *d.record_queue;
  const StartState& s = Start();
  const bool with_swap = s.swap_counting && c.swap != 0;
  if (g.pass_timer.on()) {
    const uint64_t now = NowNs();
    ExecutorState& e = g.executor;
    g.pass_timer.present_interval_ms =
        e.present_command_ns != 0 ? static_cast<double>(static_cast<int64_t>(now - e.present_command_ns)) / 1e6 : 0.0;
    e.present_command_ns = now;
  }
  // On the record thread: the composition and the present run there while
  // this thread goes on with the next frame's commands.
  if (rq.thread_on() && !s.frame_generation_on && !with_swap && g.waiting_count == 0 && d.WindowSizeMatches()) {
    ResetAtFrameBoundary();
    PresentRecord record;
    if (ResolvedTexture* t = FrontBuffer(c)) {
      record.hold = t->texture;
      record.view = t->sampling_view;
      record.width = t->host_width;
      record.height = t->host_height;
    }
    const ResolveFetch f = ParseResolveFetch(c.texture_fetch);
    record.format = f.format;
    record.swizzle = f.swizzle;
    record.display_queue_drain = DisplayQueueDrain();
    ResetDrawBindings();
    d.present_commands.fetch_add(1);
    rq.Record([record](Diligent::IDeviceContext*) { PresentOperation(record); });
    rq.Kick();
    const double waited = d.WaitForGpu();
    std::lock_guard lock(g.statistics.mutex);
    AddWaitLocked(g.statistics, waited);
    return;
  }
  RecordQueue::ImmediateScope scope(rq);
  if (with_swap) PollFrameImages(true, true);
  ResetAtFrameBoundary();
  if (!d.ResizeToWindow()) {
    // An empty client area (minimised): the frame is counted, not shown.
    g.pass_timer.EndFrame(Context(), 0.0, 0.0, false);
    Flush();
    g.frame_timer.End(Context());
    d.present_commands.fetch_add(1);
    const double waited = d.SkipPresent();
    {
      std::lock_guard lock(g.statistics.mutex);
      AddWaitLocked(g.statistics, waited);
    }
    g.frame_timer.Begin(Context());
    g.pass_timer.Collect(Context());
    RunDeferredUpscale();
    ResetDrawBindings();
    return;
  }
  const Diligent::SwapChainDesc& sc = d.swap_chain->GetDesc();
  if (!with_swap && s.frame_generation_on && PresentWithFrameGeneration(c, sc)) return;
  if (with_swap) {
    const uint32_t index = g.next_swap_image;
    g.next_swap_image = (g.next_swap_image + 1) % 3;
    FrameImage& image = g.swap_images[index];
    if (EnsureFrameImage(image)) {
      if (g.pass_timer.on()) g.pass_timer.Switch(Context(), g.pass_timer.Label(kPassPresent, 0, 0, 0, 0, 0));
      ComposeFromCommand(c, image.target_view);
      DrawOverlay(image.target_view, sc.Width, sc.Height);
      if (g.waiting_count == 2) ShowFrameImage(0);  // never more than two wait
      g.waiting[g.waiting_count++] = {c.swap, index, NowNs()};
      Link().awaited_swap.store(g.waiting[0].swap);
      PollFrameImages(false, true);
      return;
    }
  }
  ITextureView* back = d.swap_chain->GetCurrentBackBufferRTV();
  if (!back) return;
  // A frame shown at once must not overtake older frames still waiting for
  // their swaps: they are shown first, oldest first.
  while (g.waiting_count > 0) ShowFrameImage(0);
  back = d.swap_chain->GetCurrentBackBufferRTV();
  if (g.pass_timer.on()) g.pass_timer.Switch(Context(), g.pass_timer.Label(kPassPresent, 0, 0, 0, 0, 0));
  ComposeFromCommand(c, back);
  DrawOverlay(back, sc.Width, sc.Height);
  FinishFrame(false, true);
}

void ExecuteReadBack(const Command& c) {
  Globals& g = G();
  if (!g.device) return;
  const ResolveFetch f = ParseResolveFetch(c.texture_fetch);
  if (f.dimension != 1) return;
  ResolvedTexture* t = g.resolved_textures.FindAtOfKind(c.sample_count_address, false);
  if (!t || !t->texture || t->guest_format != f.format || t->guest_width != f.width || t->guest_height != f.height) {
    return;
  }
  if (t->host_format != Diligent::TEX_FORMAT_RGBA8_UNORM) {
    static bool logged = false;
    if (!logged) {
      logged = true;
      CORE_LOG_WARN(
          "[native_x_renderer] a resolved texture of guest format {} locked by the game: not read back (RGBA8 only, "
          "D171)",
          f.format);
    }
    return;
  }
  uint8_t* guest = g.resolved_textures.GuestPointer(c.sample_count_address);
  if (!guest) return;
  const auto layout = rex::graphics::texture_util::GetGuestTextureLayout(
      rex::graphics::xenos::DataDimension::k2DOrStacked, f.pitch, f.width, f.height, 1, f.tiled,
      static_cast<rex::graphics::xenos::TextureFormat>(f.format), f.packed_mips, 0);
  if (!layout.valid) return;
  // Never past the end of guest physical memory.
  const uint64_t room = 0x20000000ull - std::min<uint64_t>(c.sample_count_address, 0x20000000ull);
  const uint64_t size = std::min<uint64_t>(layout.base.level_data_extent_bytes, room);
  const uint64_t start = NowNs();
  Diligent::TextureDesc desc;
  desc.Name = "RizoreZAzazided read-back";
  desc.Type = Diligent::RESOURCE_DIM_TEX_2D;
  desc.Width = t->host_width;
  desc.Height = t->host_height;
  desc.Format = Diligent::TEX_FORMAT_RGBA8_UNORM;
  desc.MipLevels = 1;
  desc.Usage = Diligent::USAGE_STAGING;
  desc.CPUAccessFlags = Diligent::CPU_ACCESS_READ;
  RefCntAutoPtr<ITexture> staging;
  g.device->device->CreateTexture(desc, nullptr, &staging);
  if (!staging) return;
  if (!CopyReadBack(*t, staging, f.height, f.width, f.endian, f.tiled, f.pitch, layout.base.row_pitch_bytes, size,
                    guest)) {
    return;
  }
  t->data_hash = g.resolved_textures.HashGuestData(*t);
  ForgetTargetBinding();
  static uint32_t logged = 0;
  if (logged < 16) {
    ++logged;
    CORE_LOG_INFO("[native_x_renderer] read back for the game's lock (D171): {:#x} {}x{} guest format {} ({}), {:.2f} "
                  "ms{}",
                  c.sample_count_address, f.width, f.height, f.format, f.tiled ? "tiled" : "linear",
                  static_cast<double>(NowNs() - start) / 1e6, logged == 16 ? " (not logged again)" : "");
  }
}

bool CopyReadBack(ResolvedTexture& source, ITexture* staging, uint32_t rows, uint32_t columns, uint32_t endian,
                  bool tiled, uint32_t pitch, uint32_t row_pitch, uint64_t size, uint8_t* guest) {
  Globals& g = G();
  RecordQueue::ImmediateScope scope(*g.device->record_queue);
  Diligent::IDeviceContext* ctx = Context();
  ctx->SetRenderTargets(0, nullptr, nullptr, Diligent::RESOURCE_STATE_TRANSITION_MODE_NONE);
  Diligent::CopyTextureAttribs copy;
  copy.pSrcTexture = source.texture;
  copy.pDstTexture = staging;
  copy.SrcTextureTransitionMode = Diligent::RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
  copy.DstTextureTransitionMode = Diligent::RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
  ctx->CopyTexture(copy);
  ctx->WaitForIdle();
  Diligent::MappedTextureSubresource mapped;
  ctx->MapTextureSubresource(staging, 0, 0, Diligent::MAP_READ, Diligent::MAP_FLAG_DO_NOT_WAIT, nullptr, mapped);
  if (!mapped.pData) return false;
  const uint32_t Ws = source.host_width, Hs = source.host_height;
  const auto* base = static_cast<const uint8_t*>(mapped.pData);
  for (uint32_t y = 0; y < rows; ++y) {
    const uint32_t sy = std::min<uint64_t>(Hs - 1, ((2ull * y + 1) * Hs) / (2ull * rows));
    for (uint32_t x = 0; x < columns; ++x) {
      const uint32_t sx = std::min<uint64_t>(Ws - 1, ((2ull * x + 1) * Ws) / (2ull * columns));
      uint32_t texel;
      std::memcpy(&texel, base + uint64_t(sy) * mapped.Stride + uint64_t(sx) * 4, 4);
      switch (endian) {
        case 1: texel = ((texel & 0x00FF00FFu) << 8) | ((texel >> 8) & 0x00FF00FFu); break;
        case 2: texel = __builtin_bswap32(texel); break;
        case 3: texel = (texel << 16) | (texel >> 16); break;
        default: break;
      }
      const uint64_t offset = tiled ? rex::graphics::texture_address::Tiled2D(x, y, pitch * 32, 2)
                                    : uint64_t(y) * row_pitch + uint64_t(x) * 4;
      if (offset + 4 > size) continue;
      std::memcpy(guest + offset, &texel, 4);
    }
  }
  ctx->UnmapTextureSubresource(staging, 0, 0);
  return true;
}

}  // namespace native_x_renderer::renderer
