// GPU timers of the renderer core, both read frames after the GPU ran the
// work so that nothing waits for it.
//
// PassTimer (for measuring, `native_x_renderer_gpu_passes`): a timestamp at
// every change of the kind of work the renderer records, the time between
// two timestamps attributed to a named pass, reported every 600 frames with
// per kind of frame the GPU time, the renderer's CPU time and the intervals
// between Presents and between frames finishing on the GPU.
//
// FrameTimer (always on when the device has duration queries): the GPU time
// of each whole frame, from its start to its Present, in a ring of 32
// duration queries.
//
// Threads: the pass timer is used only on the thread that executes commands
// (its queries are ended directly on the immediate context, which is why the
// record thread stays off while it measures). The frame timer's ring is used
// by whichever thread presents, never two at once; its sums are under its
// mutex, since the frame end takes them on the renderer's thread.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Diligent/Interfaces.h"
#include "Diligent/Object.h"

namespace native_x_renderer {
class RecordQueue;
}

namespace native_x_renderer::renderer {

enum PassKind : uint8_t {
  kPassFrameStart = 0,
  kPassDraws = 1,
  kPassClears = 2,
  kPassResolve = 3,
  kPassAntialiasing = 4,
  kPassUpscaler = 5,
  kPassUploads = 6,
  kPassPresent = 7,
  kPassMotionDraws = 8,
  kPassAmbientOcclusion = 9,
};

// Flag bits of a pass label; their meaning is the caller's.
enum PassFlag : uint8_t {
  kPassDepth = 1u << 0,
  kPassReduced = 1u << 1,
  kPassShadow = 1u << 2,
  kPassNative = 1u << 3,
  kPassRects = 1u << 4,
  kPassInView = 1u << 5,
  kPassAfterView = 1u << 6,
};

class PassTimer {
 public:
  static constexpr uint32_t kSlots = 4;
  static constexpr uint32_t kTimestamps = 384;

  struct Scope {
    bool active = false;
    uint32_t previous = 0;
  };

  // Makes the queries when `native_x_renderer_gpu_passes` is on (`wanted`)
  // and the device has timestamp queries; `queue` is flushed before each
  // timestamp of Enter and Leave (may be null).
  void Initialize(Diligent::IRenderDevice* device, bool wanted, RecordQueue* queue);
  bool on() const { return on_; }

  uint32_t Label(uint8_t kind, uint32_t width, uint32_t height, uint8_t flags, uint64_t pixel_shader_hash,
                 uint32_t format);
  void Switch(Diligent::IDeviceContext* context, uint32_t label);
  Scope Enter(Diligent::IDeviceContext* context, uint8_t kind);
  void Leave(Diligent::IDeviceContext* context, const Scope& scope);
  // A draw counted under the current label.
  void CountDraw();
  // The current frame applied the upscaler.
  void MarkHeavy();
  // Ends the frame being written. A frame not shown passes `shown` false:
  // it stores no CPU time or interval and leaves the CPU total alone.
  void EndFrame(Diligent::IDeviceContext* context, double cpu_total_ms, double present_interval_ms, bool shown = true);
  // Reads the slot written kSlots frame ends ago and opens the new frame in it.
  void Collect(Diligent::IDeviceContext* context);
  // The two lines of the 600-frame statistics.
  void Report(uint32_t frame);
  // The texts of Report without logging them (tests read them).
  std::pair<std::string, std::string> ReportTexts();

  // Reads one timestamp result; tests replace it to script the GPU's answers.
  using Reader = bool (*)(Diligent::IQuery* query, Diligent::QueryDataTimestamp& data);
  void SetReaderForTesting(Reader reader) { reader_ = reader; }

  double present_interval_ms = 0.0;  // written by the executor at each Present

 private:
  struct Slot {
    std::vector<Diligent::RefCntAutoPtr<Diligent::IQuery>> queries;
    std::vector<uint32_t> labels;
    uint32_t count = 0;
    bool too_many = false;
    uint8_t frame_kind = 0;
    double cpu_ms = 0.0;
    double present_interval_ms = 0.0;
  };
  struct KindRecord {
    uint64_t frames = 0;
    uint64_t present_intervals = 0;
    uint64_t next_intervals = 0;
    double gpu_sum = 0.0;
    double gpu_max = 0.0;
    double cpu_sum = 0.0;
    double present_sum = 0.0;
    double next_sum = 0.0;
    double next_squares = 0.0;
  };
  void Stamp(Diligent::IDeviceContext* context, uint32_t limit);
  bool ReadSlot(Slot& slot, std::vector<uint64_t>& counters, uint64_t& frequency);

  bool on_ = false;
  RecordQueue* queue_ = nullptr;
  Reader reader_ = nullptr;
  Slot slots_[kSlots];
  uint32_t current_slot_ = 0;
  uint32_t current_label_ = 0;
  uint32_t frames_read_ = 0;
  uint32_t frames_late_ = 0;
  uint32_t frames_too_many_ = 0;
  uint64_t last_frame_end_ = 0;
  uint8_t last_frame_kind_ = 0;
  double cpu_total_ms_ = 0.0;
  KindRecord kinds_[2];
  std::vector<std::string> names_;
  std::vector<double> gpu_ms_;
  std::vector<uint64_t> times_;
  std::vector<uint64_t> draws_;
  std::map<std::pair<uint64_t, uint64_t>, uint32_t> index_;
};

// Enter and Leave as a pair that also closes when an exception leaves.
class PassScope {
 public:
  PassScope(PassTimer& timer, Diligent::IDeviceContext* context, uint8_t kind)
      : timer_(timer), context_(context), scope_(timer.Enter(context, kind)) {}
  ~PassScope() { timer_.Leave(context_, scope_); }
  PassScope(const PassScope&) = delete;
  PassScope& operator=(const PassScope&) = delete;

 private:
  PassTimer& timer_;
  Diligent::IDeviceContext* context_;
  PassTimer::Scope scope_;
};

class FrameTimer {
 public:
  static constexpr uint32_t kRing = 32;

  struct Window {
    double average_ms = 0.0;
    double max_ms = 0.0;
    uint32_t frames_read = 0;
    uint32_t frames_late = 0;
  };

  void Initialize(Diligent::IRenderDevice* device);
  bool on() const { return on_; }
  void Begin(Diligent::IDeviceContext* context);
  void End(Diligent::IDeviceContext* context);
  // The window's figures since the last call; resets them (not the smoothed time).
  Window TakeWindow();
  double Smoothed();

 private:
  Diligent::RefCntAutoPtr<Diligent::IQuery> queries_[kRing];
  bool pending_[kRing] = {};
  uint32_t position_ = 0;
  bool on_ = false;
  bool running_ = false;
  std::mutex mutex_;
  double sum_ = 0.0;
  double max_ = 0.0;
  uint32_t frames_read_ = 0;
  uint32_t frames_late_ = 0;
  double smoothed_ = 0.0;
};

}  // namespace native_x_renderer::renderer
