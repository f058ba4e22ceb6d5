// The FrameEnd command: once a frame the record stage's modes are applied,
// targets and resolved textures unused for a minute are freed, the occlusion
// queries collected and the draw path's statistics summed; on the first
// frame and every 600th the renderer's statistics are logged, every 3000th
// with the summary of the run so far.
//
// Threads: the thread that executes commands. The present path, which may run
// on the record thread, shares the frame statistics under their mutex.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "record_queue.h"
#include "renderer/capture.h"
#include "renderer/core.h"
#include "renderer/upload_ahead.h"
#include "renderer_settings.h"
#include "rex/logging.h"

namespace native_x_renderer::renderer {
namespace {

struct FrameEndState {
  uint32_t frame_number = 0;
  int32_t logged_record_delay = 0;
  bool record_thread_note_logged = false;
  bool device_lost_logged = false;
  bool display_queue_drain = false;
  uint64_t window_frames = 0;
  DrawPathStatistics draw;  // summed over the window
  // Samples at the previous window's end.
  uint64_t sample_clock_ns = 0;
  uint64_t sample_process_ns = 0;
  uint64_t sample_thread_ns = 0;
  uint64_t sample_record_ns = 0;
};
FrameEndState g_end;

constexpr double kMiB = 1024.0 * 1024.0;

uint64_t Mb(uint64_t bytes) { return bytes >> 20; }

// What the present path gathered in the window, copied under the mutex.
struct PresentWindow {
  double wait_sum = 0, wait_max = 0, interval_sum = 0, interval_max = 0;
  uint32_t count = 0;
  std::vector<float> intervals;
  uint32_t main_activity_frames = 0;
  uint32_t shown_at_swap = 0, shown_before_swap = 0, shown_after_waiting = 0, frames_passed_over = 0;
};

PresentWindow TakePresentWindow() {
  FrameStatistics& st = G().statistics;
  std::lock_guard lock(st.mutex);
  PresentWindow w;
  w.wait_sum = st.wait_sum;
  w.wait_max = st.wait_max;
  w.interval_sum = st.interval_sum;
  w.interval_max = st.interval_max;
  w.count = st.interval_count;
  w.intervals = st.intervals;
  w.main_activity_frames = st.main_activity_frames;
  w.shown_at_swap = st.shown_at_swap;
  w.shown_before_swap = st.shown_before_swap;
  w.shown_after_waiting = st.shown_after_waiting;
  w.frames_passed_over = st.frames_passed_over;
  return w;
}

void ResetFrameStatistics() {
  FrameStatistics& st = G().statistics;
  std::lock_guard lock(st.mutex);
  st.wait_sum = st.wait_max = 0;
  st.interval_sum = st.interval_max = 0;
  st.interval_count = 0;
  std::vector<float>().swap(st.intervals);
  st.smoothed_interval = 0;
  st.main_activity_frames = 0;
  st.shown_at_swap = st.shown_before_swap = st.shown_after_waiting = st.frames_passed_over = 0;
  G().executor.executor_ns.store(0);
}

void ApplyRecordModes() {
  Globals& g = G();
  RecordQueue& rq = *g.device->record_queue;
  const int32_t delay = std::max(0, RecordDelaySetting().load());
  if (delay != g_end.logged_record_delay) {
    g_end.logged_record_delay = delay;
    CORE_LOG_INFO(
        "[native_x_renderer] record queue: DiligentCore operations run every {} commands (a test of the record "
        "stage)",
        delay);
  }
  rq.SetDelay(delay);
  const bool setting = RecordThreadSetting().load();
  const bool wanted = setting && !GpuPassesEnabled().load();
  if (setting && GpuPassesEnabled().load() && !g_end.record_thread_note_logged) {
    g_end.record_thread_note_logged = true;
    CORE_LOG_INFO(
        "[native_x_renderer] record thread (D154): kept off while native_x_renderer_gpu_passes measures (D162)");
  }
  if (rq.thread_on() != wanted) {
    rq.SetThread(wanted);
    CORE_LOG_INFO("[native_x_renderer] record thread (D154): {}", wanted ? "on" : "off");
  }
  const bool drain = wanted && DisplayQueueDrainSetting().load();
  if (drain != g_end.display_queue_drain) {
    g_end.display_queue_drain = drain;
    CORE_LOG_INFO("[native_x_renderer] display queue drain (D172): {}", drain ? "on, with V-Sync" : "off");
  }
}

void FreeUnused(uint32_t frame) {
  Globals& g = G();
  uint64_t minute = 3600;
  {
    FrameStatistics& st = g.statistics;
    std::lock_guard lock(st.mutex);
    if (st.interval_count > 0 && st.interval_sum > 0) {
      minute = std::max<uint64_t>(3600, static_cast<uint64_t>(st.interval_count * 60000.0 / st.interval_sum));
    }
  }
  const RenderTargets::Freed targets = g.render_targets.FreeUnused(minute);
  const uint64_t budget = static_cast<uint64_t>(std::max(0, ResolvedMemoryMbSetting().load())) << 20;
  const ResolvedTextures::Freed resolved = g.resolved_textures.FreeUnused(minute, budget);
  if (targets.count == 0 && resolved.count == 0) return;
  ResetDrawBindings();
  CORE_LOG_INFO(
      "[native_x_renderer] renderer: frame {}: freed after a minute unused: {} render targets ({} MB), {} resolved "
      "textures ({} MB); {} and {} left",
      frame, targets.count, Mb(targets.bytes), resolved.count, Mb(resolved.bytes), g.render_targets.count(),
      g.resolved_textures.count());
}

// The 99th percentile of the window's intervals.
double Percentile99(std::vector<float> list) {
  if (list.empty()) return 0.0;
  const size_t n = list.size();
  const size_t k = std::min<size_t>(static_cast<size_t>(std::ceil(n * 0.99)) - 1, n - 1);
  std::nth_element(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(k), list.end());
  return list[k];
}

void LogMeasured(uint32_t frame, const PresentWindow& w, double renderer_ms, const FrameTimer::Window& gpu) {
  Globals& g = G();
  const uint64_t clock = NowNs();
  const uint64_t process = ProcessCpuNs();
  const uint64_t thread = ThreadCpuNs();
  const uint64_t record = g.device && g.device->record_queue ? g.device->record_queue->ThreadCycleTime() : 0;
  auto delta_ms = [](uint64_t now, uint64_t before) {
    return before != 0 && before <= now ? static_cast<double>(now - before) / 1e6 : 0.0;
  };
  const double t = delta_ms(clock, g_end.sample_clock_ns);
  const double process_ms = t > 0 ? delta_ms(process, g_end.sample_process_ns) : 0.0;
  const double thread_ms = t > 0 ? delta_ms(thread, g_end.sample_thread_ns) : 0.0;
  const double record_ms = t > 0 ? delta_ms(record, g_end.sample_record_ns) : 0.0;
  g_end.sample_clock_ns = clock;
  g_end.sample_process_ns = process;
  g_end.sample_thread_ns = thread;
  g_end.sample_record_ns = record;
  const uint64_t sleeps = Queue().sleeps().exchange(0);
  const uint32_t p = w.count;
  if (p == 0 || t <= 0) return;
  const double q = Percentile99(w.intervals);
  CORE_LOG_INFO(
      "[native_x_renderer] renderer: frame {}: measured (D181): frame interval {:.2f} ms at the 99th percentile (1 % "
      "low {:.1f} FPS), {} of {} frames in the game's main activity; the process {:.2f} cores; the renderer's thread "
      "{:.1f} % of a core, the record thread {:.1f} %; per frame, the renderer's thread went to sleep {:.2f} times",
      frame, q, q > 0 ? 1000.0 / q : 0.0, w.main_activity_frames, p, process_ms / t, thread_ms * 100.0 / t,
      record_ms * 100.0 / t, static_cast<double>(sleeps) / p);
  FrameStatistics& st = g.statistics;
  std::lock_guard lock(st.mutex);
  auto add = [&](SummaryRecord& r) {
    ++r.windows;
    r.window_frames += p;
    r.renderer_ms += renderer_ms;
    r.record_thread_ms += record_ms;
    r.gpu_ms += gpu.average_ms * gpu.frames_read;
    r.gpu_frames += gpu.frames_read;
    r.process_ms += process_ms;
    r.elapsed_ms += t;
  };
  add(st.all_frames);
  if (w.main_activity_frames * 2 > p) add(st.main_activity);
}

// The percentile of a fraction of a summary's frames, from its histogram.
double SummaryPercentile(const SummaryRecord& r, double fraction) {
  const uint64_t j = std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(r.frames * fraction)));
  uint64_t sum = 0;
  for (uint32_t b = 0; b < 1000; ++b) {
    sum += r.histogram[b];
    if (sum >= j) return std::min((b + 1) * 0.1, r.longest);
  }
  return r.longest;
}

void LogSummaries(uint32_t frame) {
  SummaryRecord records[2];
  {
    FrameStatistics& st = G().statistics;
    std::lock_guard lock(st.mutex);
    records[0] = st.main_activity;
    records[1] = st.all_frames;
  }
  const char* names[2] = {"the game's main activity", "all frames"};
  for (int i = 0; i < 2; ++i) {
    const SummaryRecord& r = records[i];
    if (r.frames == 0 || r.window_frames == 0) continue;
    const double p99 = SummaryPercentile(r, 0.99), p999 = SummaryPercentile(r, 0.999);
    CORE_LOG_INFO(
        "[native_x_renderer] renderer: frame {}: summary so far (D181), {}: {} frames, {:.1f} FPS average, 1 % low "
        "{:.1f} FPS, 0.1 % low {:.1f} FPS (frame intervals of {:.2f} and {:.2f} ms at the 99th and 99.9th "
        "percentiles), the longest {:.1f} ms; per frame (over {} windows of {} frames), the renderer's work {:.2f} "
        "ms, the record thread {:.2f} ms, the GPU {:.2f} ms; the process {:.2f} cores",
        frame, names[i], r.frames, r.interval_sum > 0 ? r.frames * 1000.0 / r.interval_sum : 0.0,
        p99 > 0 ? 1000.0 / p99 : 0.0, p999 > 0 ? 1000.0 / p999 : 0.0, p99, p999, r.longest, r.windows,
        r.window_frames, r.renderer_ms / r.window_frames, r.record_thread_ms / r.window_frames,
        r.gpu_frames ? r.gpu_ms / static_cast<double>(r.gpu_frames) : 0.0, r.elapsed_ms > 0 ? r.process_ms / r.elapsed_ms : 0.0);
  }
}

void LogWindow(const Command& c, const FrameTimer::Window& gpu) {
  Globals& g = G();
  ExecutorState& e = g.executor;
  const uint32_t frame = c.frame;
  CORE_LOG_INFO(
      "[native_x_renderer] renderer: frame {}: {} clears, {} resolves ({} skipped); {} render targets, {} resolve "
      "targets ({} invalidated by guest memory changes, {} kept with their memory unchanged; {} fetches in 600 frames "
      "read guest memory a resolve had written)",
      frame, e.clears, e.resolves, e.resolves_skipped, g.render_targets.count(), g.resolved_textures.count(),
      std::exchange(g.resolved_textures.invalidated_count, 0), std::exchange(g.resolved_textures.kept_count, 0),
      std::exchange(g.resolved_textures.resolved_memory_reads, 0));
  const DrawPathStatistics& d = g_end.draw;
  CORE_LOG_INFO(
      "[native_x_renderer] renderer: frame {}: {} draw calls, {} drawn, {} without targets, {} failed, {} waiting for "
      "their pipeline; {} KB uploaded in {} copies; GPU {:.2f} ms average, {:.2f} ms max over {} frames ({} more than "
      "32 frames late)",
      frame, d.draw_calls, d.drawn, d.without_targets, d.failed, d.waiting_for_pipeline, d.bytes_copied / 1024,
      d.buffer_copies, gpu.average_ms, gpu.max_ms, gpu.frames_read, gpu.frames_late);
  g.pass_timer.Report(frame);
  if (Start().scene_antialiasing_on) {
    CORE_LOG_INFO("[native_x_renderer] renderer: frame {}: antialiasing ({}) applied {} times in {} frames", frame,
                  Antialiasing::ModeName(g.scene_antialiasing.mode()), g.scene_antialiasing.TakeApplications(),
                  g_end.window_frames);
  }
  if (g.window_scaling.active()) {
    CORE_LOG_INFO("[native_x_renderer] renderer: frame {}: scaling into the window applied {} times in {} frames",
                  frame, g.window_scaling.TakeApplications(), g_end.window_frames);
  }
  // Device memory.
  if (g.device && g.device->device) {
    Diligent::RefCntAutoPtr<Diligent::IRenderDeviceVk> vk(g.device->device, Diligent::IID_RenderDeviceVk);
    if (vk) {
      Diligent::Uint64 local_used = 0, local_allocated = 0, host_used = 0, host_allocated = 0;
      Diligent::Uint32 pages = 0;
      vk->GetMemoryStatistics(&local_used, &local_allocated, &host_used, &host_allocated, &pages);
      CORE_LOG_INFO(
          "[native_x_renderer] renderer: frame {}: device memory {} MB used in {} MB of pages ({} pages), "
          "host-visible {} MB in {} MB; of it: render targets {} MB ({}), resolved textures {} MB ({})",
          frame, Mb(local_used), Mb(local_allocated), pages, Mb(host_used), Mb(host_allocated),
          Mb(g.render_targets.MemoryBytes()), g.render_targets.count(), Mb(g.resolved_textures.MemoryBytes()),
          g.resolved_textures.count());
    }
  }
  const PresentWindow w = TakePresentWindow();
  const double executor_ms = static_cast<double>(e.executor_ns.load()) / 1e6;
  const double renderer_ms = executor_ms - w.wait_sum;
  if (w.count > 0) {
    const double p = w.count;
    CORE_LOG_INFO(
        "[native_x_renderer] renderer: frame {}: frame interval {:.2f} ms average, {:.2f} ms max; renderer CPU {:.2f} "
        "ms per frame; waiting for the GPU {:.2f} ms per frame, {:.2f} ms max",
        frame, w.interval_sum / p, w.interval_max, renderer_ms / p, w.wait_sum / p, w.wait_max);
    if (Start().swap_counting) {
      CORE_LOG_INFO(
          "[native_x_renderer] renderer: frame {}: shown with the guest's swaps (D86): {} at their swap, {} before it "
          "(two newer frames waiting), {} after waiting {} ms for it; {} skipped (a newer one's swap had executed too)",
          frame, w.shown_at_swap, w.shown_before_swap, w.shown_after_waiting, 100, w.frames_passed_over);
    }
    if (Queue().threaded()) {
      CommandQueue& q = Queue();
      const CommandQueue::Taken full = CommandQueue::TakeStatistics(q.full_waits(), q.full_wait_ns());
      const CommandQueue::Taken drain = CommandQueue::TakeStatistics(q.drain_waits(), q.drain_wait_ns());
      const uint64_t early = q.early_drains().exchange(0);
      const uint64_t spared = q.commands_spared().exchange(0);
      CORE_LOG_INFO(
          "[native_x_renderer] renderer: frame {}: on its own thread (D71): {} commands in the last frame; per frame, "
          "the game's thread waited {:.2f} ms for room in the queue ({:.1f} times), the command processor {:.2f} ms "
          "at its signals ({:.1f} times; {:.1f} of its signals spared {:.1f} commands queued after their submission, "
          "D142); {} inline draws' data restored",
          frame, c.frame_command_count, full.milliseconds / p, full.count / p, drain.milliseconds / p,
          drain.count / p, early / p, early ? static_cast<double>(spared) / early : 0.0, d.inline_restored);
    }
    if (g.device && g.device->record_queue && g.device->record_queue->thread_on()) {
      const RecordQueue::Statistics r = g.device->record_queue->TakeStatistics();
      CORE_LOG_INFO(
          "[native_x_renderer] renderer: frame {}: record thread (D154): per frame, {:.1f} batches of {:.1f} "
          "operations; the renderer's thread waited for it {:.1f} times, {:.3f} ms (at its synchronization points), "
          "and {:.2f} times for room",
          frame, r.batches / p, r.batches ? static_cast<double>(r.operations) / r.batches : 0.0, r.sync_waits / p,
          r.sync_wait_ms / p, r.room_waits / p);
    }
  }
  if (g.device) {
    const FenceCounters f = g.device->FenceStatistics();
    CORE_LOG_INFO(
        "[native_x_renderer] renderer: frame {}: frames presented {}, completed {}; DiligentCore queue fence next {}, "
        "completed {}",
        frame, f.frames_presented, f.frames_completed, f.queue_next_value, f.queue_completed_value);
    if (!g_end.device_lost_logged && f.queue_next_value > f.queue_completed_value + 64) {
      g_end.device_lost_logged = true;
      CORE_LOG_ERROR(
          "[native_x_renderer] DiligentCore's command queue is {} submissions behind while frames complete: the Vulkan "
          "device is probably lost (DiligentCore does not report it in release builds)",
          f.queue_next_value - f.queue_completed_value);
    }
  }
  LogMeasured(frame, w, renderer_ms, gpu);
  if (g_end.frame_number % 3000 == 0) LogSummaries(frame);
  g_end.draw = {};
  g_end.window_frames = 0;
}

}  // namespace

uint32_t FrameNumber() { return g_end.frame_number; }

void ExecuteFrameEnd(const Command& c) {
  Globals& g = G();
  ExecutorState& e = g.executor;
  const uint32_t n = ++g_end.frame_number;
  SetUploadLimit(UploadAheadSetting().load());
  if (g.device) ApplyRecordModes();
  FreeUnused(c.frame);
  if (Start().occlusion_queries_on) g.occlusion_queries.Collect();
  if (g.draw_path) {
    const DrawPathStatistics d = g.draw_path->TakeStatistics();
    g_end.draw.draw_calls += d.draw_calls;
    g_end.draw.drawn += d.drawn;
    g_end.draw.without_targets += d.without_targets;
    g_end.draw.failed += d.failed;
    g_end.draw.waiting_for_pipeline += d.waiting_for_pipeline;
    g_end.draw.bytes_copied += d.bytes_copied;
    g_end.draw.buffer_copies += d.buffer_copies;
    g_end.draw.inline_restored = d.inline_restored;
  }
  ++g_end.window_frames;
  if (n == 1 || n % 600 == 0) {
    // Built only when someone reads it.
    const FrameTimer::Window gpu = g.frame_timer.TakeWindow();
    spdlog::logger* core = rex::GetLoggerRaw("core");
    if (core && core->should_log(spdlog::level::info)) LogWindow(c, gpu);
    else g.pass_timer.Report(c.frame);  // its sums still start again
    ResetFrameStatistics();
  }
  g.resolved_textures.frame.fetch_add(1);
  if (g.draw_path) g.draw_path->EndFrame(e.view_continues);
  e.clears = e.resolves = e.resolves_skipped = 0;
}

bool DisplayQueueDrain() { return g_end.display_queue_drain; }

void ResetFrameEndForTesting() {
  g_end = FrameEndState{};
  ResetUploadAheadForTesting();
}

}  // namespace native_x_renderer::renderer
