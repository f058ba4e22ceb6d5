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

#include "device/machine.h"
#include "record_queue.h"
#include "renderer/capture.h"
#include "renderer/core.h"
#include "renderer/kept_at_exit.h"
#include "renderer/upload_ahead.h"
#include "renderer_settings.h"
#include "rex/logging.h"

namespace native_x_renderer::renderer {
namespace {

// The draw path's statistics summed over a statistics window.
struct WindowSums {
  // Counts Add calls and so divides the sums into per-frame averages. LogWindow tests it for zero
  // before dividing.
  uint64_t frames = 0;
  uint64_t buffer_copies = 0, buffer_copies_max = 0, copies_without_barrier = 0;
  uint64_t bytes_copied = 0, bytes_requested_unchanged = 0, unwatched_bytes_compared = 0;
  uint64_t unwatched_pages = 0, cpu_copy_bytes = 0;  // as last reported
  uint64_t upload_ahead_batches = 0, upload_ahead_draws = 0;
  uint64_t shader_analyses = 0, pipelines_created = 0, translations = 0;
  double analysis_ms = 0, analysis_max_ms = 0, pipeline_ms = 0, pipeline_max_ms = 0;
  double translation_ms = 0, translation_max_ms = 0;
  uint64_t waiting_for_translation = 0, waiting_for_pipeline = 0;
  uint64_t waited_draws = 0, steady_passes_not_waiting = 0;
  double wait_ms = 0, wait_max_ms = 0;
  uint64_t matched = 0, moved = 0, motion_draws = 0, motion_draws_max = 0, moved_with_camera = 0;

  // Folds one frame in, in three ways: amounts are added, the "max" fields keep the worst single
  // frame, and levels are overwritten. Frames with 4, 10 and 1 buffer copies leave a sum of 15, a
  // maximum of 10 and, over 3 frames, an average of 5.
  void Add(const DrawPathStatistics& d) {
    ++frames;
    buffer_copies += d.buffer_copies;
    buffer_copies_max = std::max(buffer_copies_max, d.buffer_copies);
    copies_without_barrier += d.copies_without_barrier;
    bytes_copied += d.bytes_copied;
    bytes_requested_unchanged += d.bytes_requested_unchanged;
    unwatched_bytes_compared += d.unwatched_bytes_compared;
    // This and the next are sizes at the moment of the report, not amounts of work. Adding them up
    // would count the same pages again for each frame of the window.
    unwatched_pages = d.unwatched_pages;
    cpu_copy_bytes = d.cpu_copy_bytes;
    upload_ahead_batches += d.upload_ahead_batches;
    upload_ahead_draws += d.upload_ahead_draws;
    shader_analyses += d.shader_analyses;
    analysis_ms += d.analysis_ms;
    analysis_max_ms = std::max(analysis_max_ms, d.analysis_max_ms);
    pipelines_created += d.pipelines_created;
    pipeline_ms += d.pipeline_ms;
    pipeline_max_ms = std::max(pipeline_max_ms, d.pipeline_max_ms);
    translations += d.translations;
    translation_ms += d.translation_ms;
    translation_max_ms = std::max(translation_max_ms, d.translation_max_ms);
    waiting_for_translation += d.waiting_for_translation;
    waiting_for_pipeline += d.waiting_for_pipeline;
    waited_draws += d.waited_draws;
    wait_ms += d.wait_ms;
    wait_max_ms = std::max(wait_max_ms, d.wait_max_ms);
    steady_passes_not_waiting += d.steady_passes_not_waiting;
    // The object motion counts are later divided by the upscaler's applications, not by `frames`,
    // because a view may be spread over two frames.
    matched += d.matched_with_last_frame;
    moved += d.moved;
    motion_draws += d.motion_draws;
    motion_draws_max = std::max(motion_draws_max, d.motion_draws);
    moved_with_camera += d.moved_with_camera;
  }
};

// What has to survive from one FrameEnd command to the next. ResetFrameEndForTesting replaces it
// as a whole, so a new field needs a default that is right for a renderer that has ended no frame.
struct FrameEndState {
  // Counts the FrameEnd commands executed here and sets the rhythm of the statistics windows. It
  // is separate from the command's own `frame`, which goes into the log lines.
  uint32_t frame_number = 0;
  // The value last written to the log, kept so that a line appears on a change and not every
  // frame. It starts at 0, so a run without a delay logs nothing about it.
  int32_t logged_record_delay = 0;
  bool record_thread_note_logged = false;
  bool device_lost_logged = false;
  bool display_queue_drain = false;
  DrawPathStatistics frame;  // this frame's
  WindowSums window;
  // Samples at the previous window's end.
  uint64_t sample_clock_ns = 0;
  // In the samples, 0 stands for "none taken yet": LogMeasured then gives a difference of 0
  // instead of the whole time since the counter began.
  uint64_t sample_process_ns = 0;
  uint64_t sample_thread_ns = 0;
  uint64_t sample_record_ns = 0;
  uint64_t sample_texture_loads = 0;
  // Set by LogWindow when the record thread is on and frames were presented, then taken and zeroed
  // by LogMeasured. A window without them therefore reports 0, not the previous window's number.
  uint64_t record_idle_sleeps = 0;  // of the window, for the measured line
};
KeptAtExit<FrameEndState> g_end_kept;  // kept while a renderer thread left running may use it
// Bound once to the kept object. A reset has to assign through this reference, as
// ResetFrameEndForTesting does, so that the object itself stays in place.
FrameEndState& g_end = *g_end_kept;

constexpr double kMiB = 1024.0 * 1024.0;

// Whole units of 1048576 bytes, rounded down: 1572864 bytes give 1, and anything below 1048576
// gives 0.
uint64_t Mb(uint64_t bytes) { return bytes >> 20; }

// What the present path gathered in the window, copied under the mutex.
struct PresentWindow {
  double wait_sum = 0, wait_max = 0, interval_sum = 0, interval_max = 0;
  uint32_t count = 0;
  std::vector<float> intervals;
  uint32_t main_activity_frames = 0;
  uint32_t shown_at_swap = 0, shown_before_swap = 0, shown_after_waiting = 0, frames_passed_over = 0;
  uint64_t frames_not_shown = 0;
};

// Leaves everything but frames_not_shown in place. ResetFrameStatistics clears the rest after the
// logging, so this has to run before it in the same FrameEnd.
PresentWindow TakePresentWindow() {
  FrameStatistics& st = G().statistics;
  std::lock_guard lock(st.mutex);
  PresentWindow w;
  w.wait_sum = st.wait_sum;
  w.wait_max = st.wait_max;
  w.interval_sum = st.interval_sum;
  w.interval_max = st.interval_max;
  w.count = st.interval_count;
  // The whole list is copied so that the percentile can be worked out after the mutex is released,
  // without holding up the present path.
  w.intervals = st.intervals;
  w.main_activity_frames = st.main_activity_frames;
  w.shown_at_swap = st.shown_at_swap;
  w.shown_before_swap = st.shown_before_swap;
  w.shown_after_waiting = st.shown_after_waiting;
  w.frames_passed_over = st.frames_passed_over;
  // Read and zeroed in one atomic step, because ResetFrameStatistics does not touch this counter.
  w.frames_not_shown = st.frames_not_shown.exchange(0);
  return w;
}

// The executor's time of the window ending at `window_end`, inside the
// FrameEnd command that ends it: the commands before and this one so far.
double ExecutorMs(uint64_t window_end) {
  const ExecutorState& e = G().executor;
  // executor_ns has the finished commands, and the difference adds the running one up to the
  // window's end. With 4000 ms finished and a FrameEnd that began 2 ms before window_end, the
  // result is 4002 ms.
  return static_cast<double>(e.executor_ns.load() + (window_end - e.command_start_ns)) / 1e6;
}

// Starts the next window. It takes the same `window_end` as ExecutorMs, so that the time of the
// command in progress is split at one point, with nothing lost or counted in both windows.
void ResetFrameStatistics(uint64_t window_end) {
  FrameStatistics& st = G().statistics;
  std::lock_guard lock(st.mutex);
  st.wait_sum = st.wait_max = 0;
  st.interval_sum = st.interval_max = 0;
  st.interval_count = 0;
  // Swapping with an empty temporary also gives the memory back; clear() would keep the capacity.
  std::vector<float>().swap(st.intervals);
  st.smoothed_present_interval = 0;
  st.main_activity_frames = 0;
  st.shown_at_swap = st.shown_before_swap = st.shown_after_waiting = st.frames_passed_over = 0;
  // The FrameEnd command adds its whole time when it ends: the part before
  // the window's end, counted in the ended window, is taken off here.
  ExecutorState& e = G().executor;
  // The subtraction wraps around on purpose; unsigned arithmetic makes it come right. If 2 ms of
  // the command belong to the old window, 2^64 - 2000000 is stored; when the command ends after 3
  // ms and adds 3000000, the counter wraps to 1000000, the 1 ms that belongs to the new window.
  // Until that addition the value is huge and must not be read as a time.
  e.executor_ns.store(0 - (window_end - e.command_start_ns));
}

// Brings the record queue in line with the settings once a frame, so a setting changed while
// running takes effect at the next FrameEnd. The log lines appear on changes only. It needs
// G().device, which ExecuteFrameEnd checks first.
void ApplyRecordModes() {
  Globals& g = G();
  RecordQueue& rq = *g.device->record_queue;
  // A negative setting counts as no delay.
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
  // Measuring the GPU passes wins over the record thread: while it is on, the thread stays off
  // whatever its own setting says.
  const bool wanted = setting && !GpuPassesEnabled().load();
  // The flag is not cleared when the measuring stops, so the explanation is given once, however
  // often the settings change.
  if (setting && GpuPassesEnabled().load() && !g_end.record_thread_note_logged) {
    g_end.record_thread_note_logged = true;
    CORE_LOG_INFO(
        "[native_x_renderer] record thread (D154): kept off while native_x_renderer_gpu_passes measures (D162)");
  }
  // Compares with the queue's actual state rather than a remembered one, so SetThread is called
  // only when there is something to change.
  if (rq.thread_on() != wanted) {
    rq.SetThread(wanted);
    CORE_LOG_INFO("[native_x_renderer] record thread (D154): {}", wanted ? "on" : "off");
  }
  // The drain depends on `wanted`, not on the record thread's setting alone. When measuring turns
  // the thread off, the drain goes off with it.
  const bool drain = wanted && DisplayQueueDrainSetting().load();
  if (drain != g_end.display_queue_drain) {
    g_end.display_queue_drain = drain;
    CORE_LOG_INFO("[native_x_renderer] display queue drain (D172): {}", drain ? "on, with V-Sync" : "off");
  }
}

// Lets both owners free what has gone unused for about a minute. They count age in frames, so the
// minute is first converted with the frame rate seen in the current window.
void FreeUnused(uint32_t frame) {
  Globals& g = G();
  // A minute at 60 frames a second. It is used as it stands while the window has no intervals, as
  // just after ResetFrameStatistics.
  uint64_t minute = 3600;
  {
    // The block ends the lock before anything is freed, so the present path does not wait for the
    // freeing.
    FrameStatistics& st = g.statistics;
    std::lock_guard lock(st.mutex);
    if (st.interval_count > 0 && st.interval_sum > 0) {
      // Frames in 60000 ms at the average interval: 240 intervals summing to 2000 ms give 240 *
      // 60000 / 2000 = 7200 frames. At 30 frames a second the result would be 1800, which the
      // maximum raises to 3600, so slow frames keep things longer than a minute, not shorter.
      minute = std::max<uint64_t>(3600, static_cast<uint64_t>(st.interval_count * 60000.0 / st.interval_sum));
    }
  }
  const RenderTargets::Freed targets = g.render_targets.FreeUnused(minute);
  // Megabytes to bytes, with a negative setting taken as 0. The cast comes before the shift
  // because 4096 MB is already 2^32 bytes and would not fit in 32 bits.
  const uint64_t budget = static_cast<uint64_t>(std::max(0, ResolvedMemoryMbSetting().load())) << 20;
  const ResolvedTextures::Freed resolved = g.resolved_textures.FreeUnused(minute, budget);
  // The usual frame ends here. The draw bindings are reset, and a line logged, only when one of
  // the two freed something.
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
  // Without this, the rank below would be 0 - 1 in an unsigned type for an empty list.
  if (list.empty()) return 0.0;
  const size_t n = list.size();
  // The rank rounded up, then turned into an index from 0: 250 intervals give ceil(247.5) = 248,
  // so index 247. A single interval gives index 0.
  const size_t k = std::min<size_t>(static_cast<size_t>(std::ceil(n * 0.99)) - 1, n - 1);
  // Puts just the k-th smallest value in its place, which is cheaper than a full sort. It reorders
  // the list, which is why the list is passed by value.
  std::nth_element(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(k), list.end());
  return list[k];
}

// What the window adds to the summaries besides its presents.
struct WindowExtras {
  // The total for the window, not per frame; LogSummaries divides the accumulated total by the
  // frames.
  double renderer_ms = 0;
  // Stays 0 when no memory statistics were read, which leaves the summary's maximum as it was.
  uint64_t device_local_mb = 0;
  uint64_t draws_skipped_compiling = 0;
};

// Measures from the previous call to this one and adds the result to the run's summaries. The
// first call has no earlier sample: it stores its samples, empties the counters and returns
// without logging. The window on the first frame thus serves as the starting point for the next.
void LogMeasured(uint32_t frame, const PresentWindow& w, const WindowExtras& x, const FrameTimer::Window& gpu) {
  Globals& g = G();
  const uint64_t clock = NowNs();
  const uint64_t process = ProcessCpuNs();
  const uint64_t thread = ThreadCpuNs();
  const uint64_t record = g.device && g.device->record_queue ? g.device->record_queue->ThreadCycleTime() : 0;
  const uint64_t loads = g.draw_path ? g.draw_path->Totals().guest_texture_loads : 0;
  // Gives 0 when there is no earlier sample or the counter has gone backwards, where the unsigned
  // difference would be enormous. From 5000000000 to 15000000000 ns it gives 10000 ms.
  auto delta_ms = [](uint64_t now, uint64_t before) {
    return before != 0 && before <= now ? static_cast<double>(now - before) / 1e6 : 0.0;
  };
  const double t = delta_ms(clock, g_end.sample_clock_ns);
  const double process_ms = t > 0 ? delta_ms(process, g_end.sample_process_ns) : 0.0;
  const double thread_ms = t > 0 ? delta_ms(thread, g_end.sample_thread_ns) : 0.0;
  const double record_ms = t > 0 ? delta_ms(record, g_end.sample_record_ns) : 0.0;
  const uint64_t new_loads = loads >= g_end.sample_texture_loads ? loads - g_end.sample_texture_loads : 0;
  // The samples are stored, and the counters below emptied, before the early return. A window that
  // logs nothing then still ends here and does not run into the next one.
  g_end.sample_clock_ns = clock;
  g_end.sample_process_ns = process;
  g_end.sample_thread_ns = thread;
  g_end.sample_record_ns = record;
  g_end.sample_texture_loads = loads;
  const DrawPathGuestMemory memory = g.draw_path ? g.draw_path->TakeGuestMemoryStatistics() : DrawPathGuestMemory{};
  const uint64_t sleeps = Queue().sleeps().exchange(0);
  const uint64_t record_sleeps = std::exchange(g_end.record_idle_sleeps, 0);
  const uint32_t p = w.count;
  // Both are divisors below: no presented frames, or no time since an earlier sample, leaves
  // nothing to report or to add to the summaries.
  if (p == 0 || t <= 0) return;
  const double q = Percentile99(w.intervals);
  uint64_t mask = 0;
  const int processors = ProcessAffinity(mask);
  const int parked = ParkedProcessors(mask);
  // A negative number means that the parked processors could not be counted.
  const std::string parked_text = parked < 0 ? std::string("unknown how many") : std::to_string(parked);
  // CPU time over elapsed time gives cores: 24000 ms of process time in 10000 ms are 2.40 cores.
  // The "1 % low" is the 99th percentile turned into a rate, so 20 ms become 50 FPS.
  CORE_LOG_INFO(
      "[native_x_renderer] renderer: frame {}: measured (D181): frame interval {:.2f} ms at the 99th percentile (1 % "
      "low {:.1f} FPS), {} of {} frames in the game's main activity; the process {:.2f} cores, on {} logical "
      "processors (mask {:#x}, {} parked now); the renderer's thread {:.1f} % of a core, the record thread {:.1f} %; "
      "per frame, the renderer's thread went to sleep {:.2f} times, the record thread {:.2f} times; per frame, {:.1f} "
      "invalidations of mirrored pages by the CPU ({:.1f} pages), {:.1f} protections again ({:.1f} pages); the "
      "mirror used up to {} MB",
      frame, q, q > 0 ? 1000.0 / q : 0.0, w.main_activity_frames, p, process_ms / t, processors, mask, parked_text,
      thread_ms * 100.0 / t, record_ms * 100.0 / t, static_cast<double>(sleeps) / p,
      static_cast<double>(record_sleeps) / p, static_cast<double>(memory.cpu_invalidations) / p,
      static_cast<double>(memory.cpu_invalidated_pages) / p, static_cast<double>(memory.protections) / p,
      static_cast<double>(memory.protected_pages) / p, Mb(memory.peak_bytes));
  FrameStatistics& st = g.statistics;
  std::lock_guard lock(st.mutex);
  // Adds this window to one summary. The record's frames, interval_sum, longest and histogram are
  // not touched here, so `window_frames` is kept separately as the divisor for what is added.
  auto add = [&](SummaryRecord& r) {
    ++r.windows;
    r.window_frames += p;
    r.renderer_ms += x.renderer_ms;
    r.record_thread_ms += record_ms;
    // The average is weighted by its frames, so that windows of unequal size count correctly. 500
    // frames at 10 ms and 100 at 20 ms add up to 7000 ms over 600 frames, 11.67 ms, where
    // averaging the two averages would give 15.
    r.gpu_ms += gpu.average_ms * gpu.frames_read;
    r.gpu_frames += gpu.frames_read;
    r.process_ms += process_ms;
    r.elapsed_ms += t;
    r.frames_not_shown += w.frames_not_shown;
    r.draws_skipped_compiling += x.draws_skipped_compiling;
    r.guest_texture_loads += new_loads;
    r.device_memory_max_mb = std::max(r.device_memory_max_mb, x.device_local_mb);
  };
  add(st.all_frames);
  // A window goes to the main activity's summary as a whole, and only with more than half its
  // frames there: 301 of 600 count, 300 do not.
  if (w.main_activity_frames * 2 > p) add(st.main_activity);
}

// The percentile of a fraction of a summary's frames, from its histogram.
double SummaryPercentile(const SummaryRecord& r, double fraction) {
  // The rank of the wanted frame, rounded up and at least 1: for 10050 frames and 0.99 it is
  // ceil(9949.5) = 9950. With a rank of 0 the first bucket would match even when empty.
  const uint64_t j = std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(r.frames * fraction)));
  uint64_t sum = 0;
  for (uint32_t b = 0; b < 1000; ++b) {
    sum += r.histogram[b];
    // Each bucket covers 0.1 ms and answers with its upper edge, so bucket 166 means 16.7 ms. The
    // minimum keeps the answer from exceeding the longest interval really seen.
    if (sum >= j) return std::min((b + 1) * 0.1, r.longest);
  }
  // Reached when the 1000 buckets, which go up to 100 ms, hold fewer frames than the rank asks
  // for.
  return r.longest;
}

// Logs the run so far from copies, so that the percentiles and the formatting are done without the
// mutex. The order of `records` has to match that of `names`.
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
    // Skips a summary that has no frames or no measured window yet, for example when no window was
    // mostly main activity. The per-frame figures below divide by window_frames without a further
    // test.
    if (r.frames == 0 || r.window_frames == 0) continue;
    const double p99 = SummaryPercentile(r, 0.99), p999 = SummaryPercentile(r, 0.999);
    CORE_LOG_INFO(
        "[native_x_renderer] renderer: frame {}: summary so far (D181), {}: {} frames, {:.1f} FPS average, 1 % low "
        "{:.1f} FPS, 0.1 % low {:.1f} FPS (frame intervals of {:.2f} and {:.2f} ms at the 99th and 99.9th "
        "percentiles), the longest {:.1f} ms; per frame (over {} windows of {} frames), the renderer's work {:.2f} "
        "ms, the record thread {:.2f} ms, the GPU {:.2f} ms; the process {:.2f} cores; {} frames not shown (D172), {} "
        "draws skipped while their pipeline compiled, {} guest texture loads; device memory up to {} MB",
        frame, names[i], r.frames, r.interval_sum > 0 ? r.frames * 1000.0 / r.interval_sum : 0.0,
        p99 > 0 ? 1000.0 / p99 : 0.0, p999 > 0 ? 1000.0 / p999 : 0.0, p99, p999, r.longest, r.windows,
        r.window_frames, r.renderer_ms / r.window_frames, r.record_thread_ms / r.window_frames,
        r.gpu_frames ? r.gpu_ms / static_cast<double>(r.gpu_frames) : 0.0, r.elapsed_ms > 0 ? r.process_ms / r.elapsed_ms : 0.0, r.frames_not_shown, r.draws_skipped_compiling,
        r.guest_texture_loads, r.device_memory_max_mb);
  }
}

// The counters of the main view's processing, taken at every statistics
// window whether or not it is logged.
struct ViewWindow {
  Upscaler::Counters upscaler;
  FrameGeneration::Counters generation;
  OverlayMotion::Counters overlay;
  UpscalePointCounters point;
  uint32_t resumed_views = 0;
  uint64_t late_jitter_draws = 0;
  uint32_t starts_writing_depth = 0, starts_testing_depth = 0, draws_before_view = 0;
};

// Reading empties the counters, so it has to happen once per window even when the log is off;
// otherwise the next logged window would include the earlier ones. Counters of a feature that is
// not on keep their zeros.
ViewWindow TakeViewWindow() {
  Globals& g = G();
  const StartState& s = Start();
  ExecutorState& e = g.executor;
  ViewWindow v;
  if (s.upscaler_on) {
    v.upscaler = g.upscaler.TakeCounters();
    v.late_jitter_draws = std::exchange(e.late_jitter_draws, 0);
  }
  if (s.frame_generation_on) {
    v.generation = g.frame_generation.TakeCounters();
    v.overlay = g.overlay_motion.TakeCounters();
  }
  v.point = std::exchange(g.upscale.counters, {});
  v.resumed_views = std::exchange(g.upscale.resumed_views, 0);
  v.starts_writing_depth = std::exchange(e.view_starts_writing_depth, 0);
  v.starts_testing_depth = std::exchange(e.view_starts_testing_depth, 0);
  v.draws_before_view = std::exchange(e.second_frame_draws_before_view, 0);
  return v;
}

// Logs lines only for the features that are on. The lines on frame generation and the camera vote
// are inside the upscaler's branch and do not appear without it.
void LogViewLines(uint32_t frame, const ViewWindow& v, const WindowSums& ws) {
  Globals& g = G();
  const StartState& s = Start();
  const UpscalePointCounters& u = v.point;
  if (s.upscaler_on) {
    const char* name = g.upscaler.ModeName();
    if (v.upscaler.deferred || v.upscaler.at_once_after_gap) {
      CORE_LOG_INFO(
          "[native_x_renderer] renderer: frame {}: {} evaluated {} times first thing in the next frame, {} at once "
          "after a frame without the view (native_x_renderer_upscale_late, D164)",
          frame, name, v.upscaler.deferred, v.upscaler.at_once_after_gap);
    }
    // Object motion is given per application, not per frame: 60000 matched draws with 300
    // applications in 600 frames print as 200. With no application the divisor is 1 and the plain
    // sums are printed.
    const double per = std::max<uint32_t>(v.upscaler.applied, 1);
    CORE_LOG_INFO(
        "[native_x_renderer] renderer: frame {}: {} applied {} times in {} frames, its history started again {} "
        "times ({} asked for by the game, D158); object motion (D48), per application: {:.0f} draws matched with the "
        "last frame's, {:.0f} moved, {:.0f} motion draws ({} max), {:.0f} with the camera's motion (D120)",
        frame, name, v.upscaler.applied, ws.frames, v.upscaler.history_resets, v.upscaler.resets_requested,
        ws.matched / per, ws.moved / per, ws.motion_draws / per, ws.motion_draws_max, ws.moved_with_camera / per);
    if (s.late_jitter) {
      CORE_LOG_INFO(
          "[native_x_renderer] renderer: frame {}: {} draws after the upscale point given the view's jitter for "
          "their depth test (D161)",
          frame, v.late_jitter_draws);
    }
    if (s.frame_generation_on) {
      const double smoothed = g.executor.smoothed_frame_interval;
      CORE_LOG_INFO(
          "[native_x_renderer] renderer: frame {}: frame generation (D123): {} frames generated, {} game frames "
          "without one; the game's frames {:.2f} ms apart; the 2D layer's motion (D124): {} draws, {} matched with "
          "the last frame's",
          frame, v.generation.generated, v.generation.without_generation, smoothed, v.overlay.tracked,
          v.overlay.matched);
    }
    if (s.camera_vote_on) {
      // Offers and votes are averaged over the views that found a winner, not over all the views
      // counted; at least 1 avoids a division by zero.
      const double winners = std::max<uint32_t>(u.vote_winners, 1);
      CORE_LOG_INFO(
          "[native_x_renderer] renderer: frame {}: camera vote (D118): {} of {} views voted, {:.0f} offers and {:.0f} "
          "votes for the winner per view; its difference from the view hook's: {:.3f} px average, {:.3f} px max ({} "
          "views compared)",
          frame, u.vote_winners, u.vote_frames, u.vote_offers / winners, u.vote_votes / winners,
          u.vote_views_compared ? u.vote_difference_sum / u.vote_views_compared : 0.0, u.vote_difference_max,
          u.vote_views_compared);
    }
  }
  if (s.ao_on) {
    CORE_LOG_INFO(
        "[native_x_renderer] renderer: frame {}: ambient occlusion (D178) applied {} times in {} frames ({} with the "
        "last view's camera, {} views without one)",
        frame, u.ao_applied, ws.frames, u.ao_saved_projection, u.ao_without_camera);
  }
  if (s.scene_scale_on) {
    CORE_LOG_INFO("[native_x_renderer] renderer: frame {}: the 3D view scaled up on its own (D174) {} times in {} frames",
                  frame, u.scene_scalings, ws.frames);
  }
  if (s.pause_view) {
    // The first feature that is on, in this order, gives its name to the second frame's work in
    // the line below.
    const char* name = s.upscaler_on     ? g.upscaler.ModeName()
                       : s.scene_scale_on ? "the 3D view's scaling (D174)"
                                          : "the ambient occlusion (D178)";
    CORE_LOG_INFO(
        "[native_x_renderer] renderer: frame {}: the view over two frames (D159): paused {} times at the first "
        "frame's copy, {} applied {} times in the second frame of a pair ({} of them taken up at its copy, the second "
        "frame having drawn nothing of the view) and {} times within one frame (a frame the game drew whole)",
        frame, u.pauses, name, u.second_frame_views, v.resumed_views, u.first_frame_views);
    CORE_LOG_INFO(
        "[native_x_renderer] renderer: frame {}: the second frames' views (D159) started at a draw that wrote depth {} "
        "times and at one that only tested it {} times; {} 3D draws into the scene before them{}",
        frame, v.starts_writing_depth, v.starts_testing_depth, v.draws_before_view,
        s.upscaler_on ? ", without jitter" : "");
  }
}

// The occlusion queries' line: the first eight addresses with the most
// samples each, " ..." when there are more.
void LogOcclusionQueries(uint32_t frame) {
  const OcclusionQueries::Statistics q = G().occlusion_queries.TakeStatistics();
  std::string most;
  size_t listed = 0;
  // Nothing is sorted here: the addresses come in the container's own order, and the number is
  // each one's sample count. With ten addresses, eight are listed and " ..." follows, while the
  // line still gives the full count of ten.
  for (const auto& [address, samples] : q.most_samples) {
    if (listed == 8) break;
    most += fmt::format(" {:#x}: {}", address, samples);
    ++listed;
  }
  if (q.most_samples.empty()) most = " none";
  CORE_LOG_INFO(
      "[native_x_renderer] renderer: frame {}: occlusion queries: {} begun ({} most in a frame, {} over the frame's "
      "budget), {} ended, {} results arrived for {} addresses (most samples per query:{}{}); {} answered to the "
      "command processor, {} before any result",
      frame, q.begun, q.most_begun_in_frame, q.over_budget, q.ended, q.results_arrived, q.most_samples.size(), most,
      q.most_samples.size() > 8 ? " ..." : "", q.answered, q.answered_before_result);
}

// Writes the window's lines and on the way collects `extras` for LogMeasured at the end. Several
// counters are emptied by being read, and others are cleared by ExecuteFrameEnd afterwards, so
// this has to run once per window and before ResetFrameStatistics.
void LogWindow(const Command& c, uint64_t window_end, const FrameTimer::Window& gpu, const ViewWindow& view) {
  Globals& g = G();
  ExecutorState& e = g.executor;
  const uint32_t frame = c.frame;
  // Clears and resolves are those of the last frame alone, since ExecuteFrameEnd zeroes them every
  // frame. The counts taken with std::exchange run since the last time this line was logged.
  CORE_LOG_INFO(
      "[native_x_renderer] renderer: frame {}: {} clears, {} resolves ({} skipped); {} render targets, {} resolve "
      "targets ({} invalidated by guest memory changes, {} kept with their memory unchanged; {} fetches in 600 frames "
      "read guest memory a resolve had written)",
      frame, e.clears, e.resolves, e.resolves_skipped, g.render_targets.count(), g.resolved_textures.count(),
      std::exchange(g.resolved_textures.invalidated_count, 0), std::exchange(g.resolved_textures.kept_count, 0),
      std::exchange(g.resolved_textures.resolved_memory_reads, 0));
  // `d` describes just the frame that ends the window, `totals` the whole run, and `ws` below the
  // sums of the window. Mixing them up would give wrong figures without any error.
  const DrawPathStatistics& d = g_end.frame;
  const DrawPathTotals totals = g.draw_path ? g.draw_path->Totals() : DrawPathTotals{};
  CORE_LOG_INFO(
      "[native_x_renderer] renderer: frame {}: {} draw calls, {} drawn, {} without targets, {} failed, {} waiting for "
      "their pipeline; {} KB uploaded in {} copies; textures: {} resolved, {} guest, {} placeholders (and {} for the "
      "other dimension); {} texture and sampler bindings set, shader resources committed in {} draws (binding sets: "
      "{} created, {} kept, D111); {} shaders, {} pipelines; specialized (D146): {} of {} draws, {} pipelines from {} "
      "shaders; GPU {:.2f} ms average, {:.2f} ms max over {} frames ({} more than 32 frames late)",
      frame, d.draw_calls, d.drawn, d.without_targets, d.failed, d.waiting_for_pipeline, d.bytes_copied / 1024,
      d.buffer_copies, d.textures_by_kind[0], d.textures_by_kind[1], d.textures_by_kind[2], d.textures_by_kind[3],
      d.bindings_set, d.committed_draws, d.binding_sets_created, d.binding_sets_kept, totals.shaders,
      totals.pipelines, d.specialized_draws, d.draw_calls, totals.specialized_pipelines, totals.specialized_shaders,
      gpu.average_ms, gpu.max_ms, gpu.frames_read, gpu.frames_late);
  g.pass_timer.Report(frame);
  if (Start().scene_antialiasing_on) {
    CORE_LOG_INFO("[native_x_renderer] renderer: frame {}: antialiasing ({}) applied {} times in {} frames", frame,
                  Antialiasing::ModeName(g.scene_antialiasing.mode()), g.scene_antialiasing.TakeApplications(),
                  g_end.window.frames);
  }
  if (g.window_scaling.active()) {
    CORE_LOG_INFO("[native_x_renderer] renderer: frame {}: scaling into the window applied {} times in {} frames",
                  frame, g.window_scaling.TakeApplications(), g_end.window.frames);
  }
  const WindowSums& ws = g_end.window;
  LogViewLines(frame, view, ws);
  if (ws.frames > 0) {
    const double n = static_cast<double>(ws.frames);
    // Draws per batch is a ratio of the two sums and does not involve the frames: 600 batches with
    // 3000 draws are 5.0 each. It is tested separately because a window may have no batches.
    CORE_LOG_INFO(
        "[native_x_renderer] renderer: frame {}: per frame, {:.1f} buffer copies average, {} max ({:.1f} with no "
        "barrier before them, D149); guest memory {:.0f} KB copied, {:.0f} KB requested again but unchanged (not "
        "copied); {} pages rewritten every frame left unwatched (D97), {:.0f} KB of them compared per frame (their "
        "copy on the CPU {} MB, D110); uploads ahead (D98): {:.1f} batches per frame, {:.1f} draws each",
        frame, ws.buffer_copies / n, ws.buffer_copies_max, ws.copies_without_barrier / n, ws.bytes_copied / n / 1024,
        ws.bytes_requested_unchanged / n / 1024, ws.unwatched_pages, ws.unwatched_bytes_compared / n / 1024,
        Mb(ws.cpu_copy_bytes), ws.upload_ahead_batches / n,
        ws.upload_ahead_batches ? static_cast<double>(ws.upload_ahead_draws) / ws.upload_ahead_batches : 0.0);
  }
  if (g.draw_path) {
    CORE_LOG_INFO(
        "[native_x_renderer] renderer: frame {}: since the start, {} guest texture loads ({} MB), {} skipped (data "
        "unchanged), {} textures not created (unsupported format); {} guest textures on the host ({} MB)",
        frame, totals.guest_texture_loads, Mb(totals.guest_texture_load_bytes), totals.guest_texture_loads_skipped,
        totals.guest_textures_not_created, totals.guest_textures_on_host, Mb(totals.guest_texture_bytes_on_host));
  }
  // Device memory.
  WindowExtras extras;
  if (g.device && g.device->device) {
    // Asks the device for its Vulkan interface. The pointer stays null if the device does not
    // offer it, and the memory line is then left out.
    Diligent::RefCntAutoPtr<Diligent::IRenderDeviceVk> vk(g.device->device, Diligent::IID_RenderDeviceVk);
    if (vk) {
      Diligent::Uint64 local_used = 0, local_allocated = 0, host_used = 0, host_allocated = 0;
      Diligent::Uint32 pages = 0;
      vk->GetMemoryStatistics(&local_used, &local_allocated, &host_used, &host_allocated, &pages);
      CORE_LOG_INFO(
          "[native_x_renderer] renderer: frame {}: device memory {} MB used in {} MB of pages ({} pages), "
          "host-visible {} MB in {} MB; of it: guest textures {} MB, render targets {} MB ({}), resolved textures {} "
          "MB ({})",
          frame, Mb(local_used), Mb(local_allocated), pages, Mb(host_used), Mb(host_allocated),
          Mb(totals.guest_texture_bytes_on_host), Mb(g.render_targets.MemoryBytes()), g.render_targets.count(), Mb(g.resolved_textures.MemoryBytes()),
          g.resolved_textures.count());
      extras.device_local_mb = Mb(local_used);
    }
  }
  const PresentWindow w = TakePresentWindow();
  RecordQueue* record_queue = g.device ? g.device->record_queue.get() : nullptr;
  const bool record_thread = record_queue && record_queue->thread_on();
  // Taken whether or not the record thread is on, because sync_wait_ms is needed for the
  // renderer's CPU time below.
  const RecordQueue::Statistics r = record_queue ? record_queue->TakeStatistics() : RecordQueue::Statistics{};
  // The renderer's CPU: its commands' time without what it spent waiting,
  // for the GPU and the swap chain, and for the record thread at its
  // synchronisation points (its present among what it waited for; the
  // renderer's thread reaches those only inside commands, or while it shows
  // a frame between them, which counts as a command's time).
  const double renderer_ms = ExecutorMs(window_end) - w.wait_sum - r.sync_wait_ms;
  // For example, 4000 ms of commands with 1000 ms waiting for the GPU and 600 ms for the record
  // thread leave 2400 ms, printed as 4.00 ms per frame over 600 presents.
  extras.renderer_ms = renderer_ms;
  if (w.count > 0) {
    // The per-frame figures in this block divide by the presents counted, not by the FrameEnd
    // commands in `ws.frames`; the two may differ.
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
      // The commands in the last frame and the restored inline draws are for one frame, the waits
      // are window sums divided by the presents. Commands spared are given per early signal, with
      // 0 when there was none.
      CORE_LOG_INFO(
          "[native_x_renderer] renderer: frame {}: on its own thread (D71): {} commands in the last frame; per frame, "
          "the game's thread waited {:.2f} ms for room in the queue ({:.1f} times), the command processor {:.2f} ms "
          "at its signals ({:.1f} times; {:.1f} of its signals spared {:.1f} commands queued after their submission, "
          "D142); {} inline draws' data restored",
          frame, c.frame_command_count, full.milliseconds / p, full.count / p, drain.milliseconds / p,
          drain.count / p, early / p, early ? static_cast<double>(spared) / early : 0.0, d.inline_restored);
    }
    if (record_thread) {
      CORE_LOG_INFO(
          "[native_x_renderer] renderer: frame {}: record thread (D154): per frame, {:.1f} batches of {:.1f} "
          "operations; the renderer's thread waited for it {:.1f} times, {:.3f} ms (at its synchronization points), "
          "and {:.2f} times for room; {} frames not shown, the display's queue a frame too deep (D172)",
          frame, r.batches / p, r.batches ? static_cast<double>(r.operations) / r.batches : 0.0, r.sync_waits / p,
          r.sync_wait_ms / p, r.room_waits / p, w.frames_not_shown);
      // Handed on through g_end because the record queue's statistics have already been taken
      // above; LogMeasured picks the number up at the end of this function.
      g_end.record_idle_sleeps = r.idle_sleeps;
    }
  }
  // These are totals for the window, not per frame, as single long compilations are what matters
  // here.
  CORE_LOG_INFO(
      "[native_x_renderer] renderer: frame {}: created on the render thread: {} shader analyses ({:.1f} ms, max "
      "{:.1f}), {} pipelines ({:.1f} ms, max {:.1f}); on worker threads: {} translations ({:.1f} ms, max {:.1f}); "
      "draws skipped: {} while a shader was translated, {} while their pipeline compiled; offscreen draws that waited "
      "for theirs (D101): {} ({:.1f} ms, max {:.1f}), of steady passes that did not (D126): {}",
      frame, ws.shader_analyses, ws.analysis_ms, ws.analysis_max_ms, ws.pipelines_created, ws.pipeline_ms,
      ws.pipeline_max_ms, ws.translations, ws.translation_ms, ws.translation_max_ms, ws.waiting_for_translation,
      ws.waiting_for_pipeline, ws.waited_draws, ws.wait_ms, ws.wait_max_ms, ws.steady_passes_not_waiting);
  extras.draws_skipped_compiling = ws.waiting_for_pipeline;
  if (g.device && g.device->pipeline_library) {
    const PipelineLibraryCounters l = g.device->PipelineLibraryStatistics();
    CORE_LOG_INFO(
        "[native_x_renderer] renderer: frame {}: pipelines linked from parts (D132), since the start: {} parts made, "
        "{} reused, {} pipelines linked, {} replaced by their whole pipeline, {} made whole for want of parts",
        frame, l.parts_made, l.parts_reused, l.linked, l.replaced, l.whole_for_want_of_parts);
  }
  if (Start().occlusion_queries_on) LogOcclusionQueries(frame);
  if (g.device) {
    const FenceCounters f = g.device->FenceStatistics();
    CORE_LOG_INFO(
        "[native_x_renderer] renderer: frame {}: frames presented {}, completed {}; DiligentCore queue fence next {}, "
        "completed {}",
        frame, f.frames_presented, f.frames_completed, f.queue_next_value, f.queue_completed_value);
    // More than 64 submissions behind counts as lost: next 1065 with completed 1000 reports it,
    // next 1064 does not. Adding to the completed value, instead of subtracting it from the next,
    // avoids a wrap-around if the completed one is ahead. The flag limits this to one error per
    // run.
    if (!g_end.device_lost_logged && f.queue_next_value > f.queue_completed_value + 64) {
      g_end.device_lost_logged = true;
      CORE_LOG_ERROR(
          "[native_x_renderer] DiligentCore's command queue is {} submissions behind while frames complete: the Vulkan "
          "device is probably lost (DiligentCore does not report it in release builds)",
          f.queue_next_value - f.queue_completed_value);
    }
  }
  // Has to come after `extras` is filled and record_idle_sleeps is set, since it uses both.
  LogMeasured(frame, w, extras, gpu);
  // 3000 is a multiple of 600, so this falls on every fifth regular window. Coming after
  // LogMeasured, the summary already includes the window that ends here.
  if (g_end.frame_number % 3000 == 0) LogSummaries(frame);
}

}  // namespace

// The number of FrameEnd commands begun so far: 0 before the first one, and during a frame's draws
// the number of the frame before.
uint32_t FrameNumber() { return g_end.frame_number; }

// Runs the end of a frame in a fixed order: settings, freeing, collecting, logging, then clearing.
// The clearing comes last because the log lines read what it resets.
void ExecuteFrameEnd(const Command& c) {
  Globals& g = G();
  ExecutorState& e = g.executor;
  const uint32_t n = ++g_end.frame_number;
  // Read again every frame, so that a change to the setting takes effect while running.
  SetUploadLimit(UploadAheadSetting().load());
  if (g.device) ApplyRecordModes();
  FreeUnused(c.frame);
  if (Start().occlusion_queries_on) g.occlusion_queries.Collect();
  // Taking the statistics starts the draw path's next frame of counting, so they are kept in
  // g_end.frame for LogWindow. Without a draw path the frame still counts, with zeros.
  g_end.frame = g.draw_path ? g.draw_path->TakeStatistics() : DrawPathStatistics{};
  g_end.window.Add(g_end.frame);
  // The first window is one frame long, the second has the 599 frames from 2 to 600, and later
  // ones have 600 each.
  if (n == 1 || n % 600 == 0) {
    // Built only when someone reads it.
    const uint64_t window_end = NowNs();
    // Taken outside the test of the log level, as the view's counters are, so that unlogged
    // windows do not pile up in the next logged one.
    const FrameTimer::Window gpu = g.frame_timer.TakeWindow();
    spdlog::logger* core = rex::GetLoggerRaw("core");
    const ViewWindow view = TakeViewWindow();
    // The logger may be missing, hence the test for null before its level is asked.
    if (core && core->should_log(spdlog::level::info)) LogWindow(c, window_end, gpu, view);
    else g.pass_timer.Report(c.frame);  // its sums still start again
    ResetFrameStatistics(window_end);
    g_end.window = {};  // whether or not logged
  }
  // The resolved textures' frame counter has one owner, their FreeUnused
  // above, so that its every 600th frame comes round.
  if (g.draw_path) g.draw_path->EndFrame(e.view_continues);
  e.clears = e.resolves = e.resolves_skipped = 0;
}

// The state ApplyRecordModes last put into effect, not the setting itself: it is false while the
// record thread is not wanted, even if the setting is on.
bool DisplayQueueDrain() { return g_end.display_queue_drain; }

// Sets the frame number back to 0, so the next FrameEnd counts as the first and ends a window at
// once. The statistics held in G() are not reset here.
void ResetFrameEndForTesting() {
  g_end = FrameEndState{};
  ResetUploadAheadForTesting();
}

}  // namespace native_x_renderer::renderer
