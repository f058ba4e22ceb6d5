/*
 * Measures GPU time with queries that are read back only when their place in a ring comes round
 * again. PassTimer ends a timestamp whenever the current label changes and adds the time between
 * neighbouring timestamps to the label that was current until the later one. EndFrame closes a
 * slot and moves to the next, and Collect must follow it to read that slot's old results and open
 * the new frame there. Sums build up per label and per kind of frame until Report logs and clears
 * them. FrameTimer measures whole frames between Begin and End in a ring of its own.
 */
#include "renderer/pass_timer.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "Diligent/GraphicsAccessories.h"
#include "record_queue.h"
#include "rex/logging.h"

namespace native_x_renderer::renderer {
namespace {

using Diligent::IDeviceContext;
using Diligent::IQuery;
using Diligent::QueryDataTimestamp;

// Indexed by PassKind, so the order must follow that enum.
constexpr const char* kPassNames[] = {"frame start", "draws",   "clears",  "resolve",
                                      "antialiasing", "upscaler", "uploads", "present",
                                      "upscaler's motion draws", "ambient occlusion"};
// Indexed by a slot's frame_kind: 0 unless MarkHeavy set it to 1.
constexpr const char* kFrameKindNames[] = {"light", "heavy (upscaler applied)"};

bool ReadTimestamp(IQuery* query, QueryDataTimestamp& data) {
  return query && query->GetData(&data, sizeof(data), true);
}

// Timestamps are ended directly on the context, so work still waiting in the record queue has to
// go out first or it would be timed under the wrong pass. On the record thread itself this does
// nothing.
void FlushQueue(RecordQueue* queue) {
  if (queue && !RecordQueue::OnRecordThread()) queue->Flush();
}

// For example, 25,000 ticks at 10,000,000 ticks a second are 2.5 ms.
double Milliseconds(uint64_t ticks, uint64_t frequency) {
  return static_cast<double>(ticks) * 1000.0 / static_cast<double>(frequency);
}

}  // namespace

void PassTimer::Initialize(Diligent::IRenderDevice* device, bool wanted, RecordQueue* queue) {
  if (!wanted || !device) return;
  if (device->GetDeviceInfo().Features.TimestampQueries != Diligent::DEVICE_FEATURE_STATE_ENABLED) {
    CORE_LOG_WARN("[native_x_renderer] native_x_renderer_gpu_passes: the device has no timestamp queries");
    return;
  }
  Diligent::QueryDesc desc;
  desc.Name = "RizoreZAzazided pass time";
  desc.Type = Diligent::QUERY_TYPE_TIMESTAMP;
  for (Slot& slot : slots_) {
    slot.queries.assign(kTimestamps, {});
    slot.labels.assign(kTimestamps, 0);
    for (auto& query : slot.queries) {
      device->CreateQuery(desc, &query);
      // One failed query leaves the timer off, since on_ is set only once every slot is complete.
      if (!query) return;
    }
  }
  queue_ = queue;
  on_ = true;
  // This has to come after on_ is set, because Label returns 0 without registering a name while
  // the timer is off.
  current_label_ = Label(kPassFrameStart, 0, 0, 0, 0, 0);
  CORE_LOG_INFO(
      "[native_x_renderer] GPU time per pass on (native_x_renderer_gpu_passes): up to {} timestamps a frame, read {} "
      "frames later; the DiligentCore calls recorded on the renderer's thread (no record thread, D154)",
      kTimestamps, kSlots);
}

// Returns a stable index for a combination of properties, building its name only the first time.
// The first key word holds kind, flags, width and height in 8, 8, 24 and 24 bits: kind 1, flags 1
// and 1280x720 give 0x01010005000002D0.
uint32_t PassTimer::Label(uint8_t kind, uint32_t width, uint32_t height, uint8_t flags, uint64_t hash,
                          uint32_t format) {
  if (!on_) return 0;
  const uint64_t word1 = (uint64_t{kind} << 56) | (uint64_t{flags} << 48) | (uint64_t{width & 0xFFFFFFu} << 24) |
                         (height & 0xFFFFFFu);
  const uint64_t word2 = hash ^ (uint64_t{format} << 56);
  const auto key = std::make_pair(word1, word2);
  if (auto it = index_.find(key); it != index_.end()) return it->second;
  std::string name = kind < std::size(kPassNames) ? kPassNames[kind] : fmt::format("kind {}", kind);
  if (width != 0 && height != 0) name += fmt::format(" {}x{}", width, height);
  static constexpr const char* kFlagWords[] = {" depth", " reduced", " shadow", " native", " rects", " in-view"};
  for (uint32_t bit = 0; bit < std::size(kFlagWords); ++bit) {
    if (flags & (1u << bit)) name += kFlagWords[bit];
  }
  // Either of the two top bits adds the same word to the name, though the key still keeps them
  // apart as separate labels.
  if (flags & 0xC0) name += " after-view";
  if (format != 0) {
    name += ' ';
    name += Diligent::GetTextureFormatAttribs(static_cast<Diligent::TEXTURE_FORMAT>(format)).Name;
  }
  if (hash != 0) name += fmt::format(" ps {:016x}", hash);
  // The index is the position in four parallel vectors, which must grow together. Entries are
  // never removed, so an index held by a slot or a Scope stays valid.
  const uint32_t index = static_cast<uint32_t>(names_.size());
  names_.push_back(std::move(name));
  gpu_ms_.push_back(0.0);
  times_.push_back(0);
  draws_.push_back(0);
  index_.emplace(key, index);
  return index;
}

// Ends the timestamp at the slot's count when it is below `limit`: the
// pass that ends there is the current label.
void PassTimer::Stamp(IDeviceContext* context, uint32_t limit) {
  Slot& slot = slots_[current_slot_];
  if (slot.count < limit) {
    context->EndQuery(slot.queries[slot.count]);
    slot.labels[slot.count] = current_label_;
    ++slot.count;
  } else {
    slot.too_many = true;
  }
}

// Staying on the same label costs no timestamp. The limit keeps the last of the 384 for EndFrame;
// once the others are used up the label still changes, but the time up to the frame's end goes to
// the label current at that end.
void PassTimer::Switch(IDeviceContext* context, uint32_t label) {
  if (!on_ || label == current_label_) return;
  Stamp(context, kTimestamps - 1);
  current_label_ = label;
}

PassTimer::Scope PassTimer::Enter(IDeviceContext* context, uint8_t kind) {
  // The label is saved before the switch, so that nested scopes each return to the one around
  // them.
  Scope scope{on_, current_label_};
  if (!on_) return scope;
  const uint32_t label = Label(kind, 0, 0, 0, 0, 0);
  FlushQueue(queue_);
  Switch(context, label);
  return scope;
}

void PassTimer::Leave(IDeviceContext* context, const Scope& scope) {
  if (!scope.active || !on_) return;
  FlushQueue(queue_);
  Switch(context, scope.previous);
}

void PassTimer::CountDraw() {
  // The bounds test covers a current label that has no entry in the counters.
  if (on_ && current_label_ < draws_.size()) ++draws_[current_label_];
}

void PassTimer::MarkHeavy() {
  if (on_) slots_[current_slot_].frame_kind = 1;
}

void PassTimer::EndFrame(IDeviceContext* context, double cpu_total_ms, double present_interval, bool shown) {
  if (!on_) return;
  Slot& slot = slots_[current_slot_];
  if (shown) {
    // The caller passes a running total, so the frame's share is the difference from the last
    // shown frame: 900 then 912 gives 12. A total that went down has started again and is taken as
    // it is.
    const double cpu = cpu_total_ms - cpu_total_ms_;
    slot.cpu_ms = cpu < 0 ? cpu_total_ms : cpu;
    slot.present_interval_ms = present_interval;
  } else {
    slot.cpu_ms = 0.0;
    slot.present_interval_ms = 0.0;
  }
  // Only here may the reserved last timestamp be used, so a frame that ran out of timestamps still
  // gets its end.
  Stamp(context, kTimestamps);
  current_slot_ = (current_slot_ + 1) % kSlots;
  // A frame not shown leaves the total as it was, so its CPU time falls into the next shown frame.
  if (shown) cpu_total_ms_ = cpu_total_ms;
}

// Reads every timestamp of the slot; false when one has not arrived, has no
// frequency, or lies before the one ahead of it (a counter that goes back is
// no measurement: the frame counts as late rather than as a huge pass).
bool PassTimer::ReadSlot(Slot& slot, std::vector<uint64_t>& counters, uint64_t& frequency) {
  Reader read = reader_ ? reader_ : &ReadTimestamp;
  counters.resize(slot.count);
  frequency = 0;
  for (uint32_t i = 0; i < slot.count; ++i) {
    QueryDataTimestamp data;
    // A failure leaves counters partly filled, so the caller must use them only when the result is
    // true.
    if (!read(slot.queries[i], data) || data.Frequency == 0) return false;
    if (i > 0 && data.Counter < counters[i - 1]) return false;
    counters[i] = data.Counter;
    frequency = data.Frequency;
  }
  return true;
}

void PassTimer::Collect(IDeviceContext* context) {
  if (!on_) return;
  Slot& slot = slots_[current_slot_];
  // One timestamp makes no interval. A slot not yet used since the start has none at all.
  if (slot.count >= 2) {
    thread_local std::vector<uint64_t> counters;
    uint64_t frequency = 0;
    if (ReadSlot(slot, counters, frequency)) {
      // Timestamp 0 only opens the frame; each later one closes a pass. Counters 1000, 4000 and
      // 9000 at 1,000,000 ticks a second give 3 ms to labels[1], 5 ms to labels[2] and 8 ms to the
      // frame.
      for (uint32_t i = 1; i < slot.count; ++i) {
        const uint32_t label = slot.labels[i];
        gpu_ms_[label] += Milliseconds(counters[i] - counters[i - 1], frequency);
        ++times_[label];
      }
      ++frames_read_;
      frames_too_many_ += slot.too_many ? 1 : 0;
      const uint64_t first = counters[0], last = counters[slot.count - 1];
      KindRecord& kind = kinds_[slot.frame_kind & 1];
      ++kind.frames;
      const double gpu = Milliseconds(last - first, frequency);
      kind.gpu_sum += gpu;
      kind.gpu_max = std::max(kind.gpu_max, gpu);
      kind.cpu_sum += slot.cpu_ms;
      // Zero stands for no interval, as EndFrame stores for a frame not shown, and must not pull
      // the average down.
      if (slot.present_interval_ms > 0) {
        kind.present_sum += slot.present_interval_ms;
        ++kind.present_intervals;
      }
      // The gap between two frame ends is credited to the kind of the earlier frame, which shows
      // how long the GPU took to finish the next frame after a heavy or a light one.
      if (last_frame_end_ != 0 && last_frame_end_ < last) {
        KindRecord& previous = kinds_[last_frame_kind_ & 1];
        const double interval = Milliseconds(last - last_frame_end_, frequency);
        ++previous.next_intervals;
        previous.next_sum += interval;
        previous.next_squares += interval * interval;
      }
      last_frame_end_ = last;
      last_frame_kind_ = slot.frame_kind;
    } else {
      // Forgetting the last end breaks the chain, so the next frame read is not measured across
      // the gap this one leaves.
      last_frame_end_ = 0;
      ++frames_late_;
    }
  } else {
    last_frame_end_ = 0;
  }
  slot.count = 0;
  slot.too_many = false;
  slot.frame_kind = 0;
  current_label_ = Label(kPassFrameStart, 0, 0, 0, 0, 0);
  // With the count back at 0, this writes timestamp 0, the start of the new frame, over the
  // results just read.
  Stamp(context, kTimestamps - 1);
}

std::pair<std::string, std::string> PassTimer::ReportTexts() {
  // At least 1, so that a report with no frames read divides safely and prints zeros.
  const double f = std::max<uint32_t>(frames_read_, 1);
  double total = 0.0;
  std::vector<uint32_t> listed;
  for (uint32_t i = 0; i < gpu_ms_.size(); ++i) {
    total += gpu_ms_[i];
    // Passes under 0.05 ms a frame are left out of the list but stay in the total: 24 ms over 600
    // frames is 0.04 and is not listed.
    if (gpu_ms_[i] / f >= 0.05) listed.push_back(i);
  }
  std::sort(listed.begin(), listed.end(), [&](uint32_t a, uint32_t b) { return gpu_ms_[a] > gpu_ms_[b]; });
  std::string passes = fmt::format("{} frames read ({} late, {} with too many passes), {:.2f} ms a frame measured:",
                                   frames_read_, frames_late_, frames_too_many_, total / f);
  for (uint32_t i : listed) {
    passes += fmt::format(" {} {:.2f} ({:.1f}x, {:.1f} draws);", names_[i], gpu_ms_[i] / f,
                          static_cast<double>(times_[i]) / f, static_cast<double>(draws_[i]) / f);
  }
  std::string kinds;
  for (int k : {1, 0}) {
    const KindRecord& r = kinds_[k];
    const double n = std::max<uint64_t>(r.frames, 1);
    const double m = std::max<uint64_t>(r.next_intervals, 1);
    const double mean = r.next_sum / m;
    // The deviation comes from the running sums alone: intervals of 10 and 14 ms have a mean of 12
    // and a mean square of 148, so the variance is 4 and the deviation 2. The clamp stops rounding
    // from putting a negative number under the root.
    const double sd = std::sqrt(std::max(0.0, r.next_squares / m - mean * mean));
    kinds += fmt::format(
        " {} {} frames: GPU {:.2f} ms average, {:.2f} max; renderer CPU {:.2f}; present commands {:.2f} ms apart; the "
        "next frame done on the GPU {:.2f} ms after it (sd {:.2f}, {} intervals);",
        kFrameKindNames[k], r.frames, r.gpu_sum / n, r.gpu_max, r.cpu_sum / n,
        r.present_intervals ? r.present_sum / static_cast<double>(r.present_intervals) : 0.0, mean, sd,
        r.next_intervals);
  }
  return {std::move(passes), std::move(kinds)};
}

void PassTimer::Report(uint32_t frame) {
  if (!on_) return;
  auto [passes, kinds] = ReportTexts();
  CORE_LOG_INFO("[native_x_renderer] renderer: frame {}: [gpu passes] {}", frame, passes);
  CORE_LOG_INFO("[native_x_renderer] renderer: frame {}: [frame kinds]{}", frame, kinds);
  // Only the figures are cleared. Names and index stay, because slots not yet read still refer to
  // their labels.
  std::fill(gpu_ms_.begin(), gpu_ms_.end(), 0.0);
  std::fill(times_.begin(), times_.end(), 0);
  std::fill(draws_.begin(), draws_.end(), 0);
  frames_too_many_ = frames_read_ = frames_late_ = 0;
  kinds_[0] = kinds_[1] = KindRecord{};
}

// ---------------------------------------------------------------- frame timer

void FrameTimer::Initialize(Diligent::IRenderDevice* device) {
  // Without duration queries, or if one cannot be made, on_ stays false and Begin and End do
  // nothing.
  if (!device || device->GetDeviceInfo().Features.DurationQueries != Diligent::DEVICE_FEATURE_STATE_ENABLED) return;
  Diligent::QueryDesc desc;
  desc.Name = "RizoreZAzazided frame time";
  desc.Type = Diligent::QUERY_TYPE_DURATION;
  for (auto& query : queries_) {
    device->CreateQuery(desc, &query);
    if (!query) return;
  }
  on_ = true;
}

void FrameTimer::Begin(IDeviceContext* context) {
  if (!on_) return;
  // The query here was last ended a full ring of 32 frames ago. Its result must be taken before
  // BeginQuery reuses it; one that is still missing is counted as late and dropped rather than
  // waited for.
  if (pending_[position_]) {
    Diligent::QueryDataDuration data;
    const bool read = queries_[position_]->GetData(&data, sizeof(data), true) && data.Frequency != 0;
    std::lock_guard lock(mutex_);
    if (read) {
      const double ms = Milliseconds(data.Duration, data.Frequency);
      sum_ += ms;
      max_ = std::max(max_, ms);
      ++frames_read_;
      // The first measurement is taken whole, and each later one moves the value a tenth of the
      // way: 10 ms followed by 20 ms gives 11.
      smoothed_ = smoothed_ <= 0 ? ms : smoothed_ + (ms - smoothed_) * 0.1;
    } else {
      ++frames_late_;
    }
    pending_[position_] = false;
  }
  context->BeginQuery(queries_[position_]);
  running_ = true;
}

void FrameTimer::End(IDeviceContext* context) {
  // An End without a Begin is ignored. The ring advances only here, so each position holds a query
  // that was both begun and ended.
  if (!running_) return;
  context->EndQuery(queries_[position_]);
  pending_[position_] = true;
  position_ = (position_ + 1) % kRing;
  running_ = false;
}

FrameTimer::Window FrameTimer::TakeWindow() {
  // Reading and resetting under one lock keeps a frame added by the presenting thread from being
  // lost between the two.
  std::lock_guard lock(mutex_);
  Window w{frames_read_ ? sum_ / frames_read_ : 0.0, max_, frames_read_, frames_late_};
  sum_ = max_ = 0.0;
  frames_read_ = frames_late_ = 0;
  return w;
}

double FrameTimer::Smoothed() {
  std::lock_guard lock(mutex_);
  return smoothed_;
}

}  // namespace native_x_renderer::renderer
