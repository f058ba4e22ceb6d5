// The guest's sample-count queries measured on the host. The game brackets
// draws with a begin and an end and later reads the samples that passed from
// a guest address; the emulation still runs the game's command buffer and
// answers those reads, from here: one host occlusion query per guest query,
// each finished result filed under the address the guest reads it from, and
// divided by the render scale's area so that the guest sees its own count.
//
// Threads: Begin, End, Collect and TakeStatistics on the renderer thread;
// Answer on the emulation's command-processor thread. The results, counters
// and most-samples map are under the mutex; the rest is the renderer
// thread's.
#pragma once
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "Diligent/Interfaces.h"
#include "Diligent/Object.h"

namespace native_x_renderer {

class OcclusionQueries {
 public:
  static constexpr uint32_t kFrameBudget = 2048;
  static constexpr size_t kMaxPending = 1024;

  struct PendingQuery {
    Diligent::RefCntAutoPtr<Diligent::IQuery> query;
    // Host queries of the same guest query ended before a submission
    // (Suspend); their samples add to the last one's.
    std::vector<Diligent::RefCntAutoPtr<Diligent::IQuery>> earlier;
    uint32_t address = 0;
    double divisor = 1.0;
  };
  // Results are looked up by the FNV-1a hash of the address's four bytes.
  struct AddressHash {
    size_t operator()(uint32_t address) const;
  };
  using SampleMap = std::unordered_map<uint32_t, uint64_t, AddressHash>;
  struct Statistics {
    uint32_t begun = 0;
    uint32_t ended = 0;
    uint32_t results_arrived = 0;
    uint32_t answered = 0;
    uint32_t answered_before_result = 0;
    uint32_t over_budget = 0;
    uint32_t most_begun_in_frame = 0;
    SampleMap most_samples;  // per address, since the last statistics
  };

  OcclusionQueries() = default;
  ~OcclusionQueries() = default;
  OcclusionQueries(const OcclusionQueries&) = delete;
  OcclusionQueries& operator=(const OcclusionQueries&) = delete;

  // False, with a warning, when the device has no occlusion queries; false
  // when the render pass breaker cannot be made.
  bool Initialize(Diligent::IRenderDevice* device);
  // A guest query begins (within the frame's budget of 2048).
  void Begin(Diligent::IDeviceContext* context);
  // The open query ends; its result is to be filed under `address`.
  void End(Diligent::IDeviceContext* context, uint32_t address);
  // Around a submission of the context's commands: a Vulkan query cannot stay
  // active from one command buffer into the next, so the open guest query's
  // host query ends before the submission (Suspend) and a new one begins
  // after it (Resume); the guest's result is the sum of the pieces. Both do
  // nothing when no guest query is open.
  void Suspend(Diligent::IDeviceContext* context);
  void Resume(Diligent::IDeviceContext* context);
  // At the frame end: files the results that arrived, in the order the
  // queries ended.
  void Collect();
  // The graphics system's occlusion-query answer: the newest result for the
  // address, 0 samples when none has arrived yet; false (the command
  // processor keeps its own count) only without a queries object. The
  // renderer core installs it only once Initialize succeeded.
  static bool Answer(void* user, uint32_t address, uint64_t* samples);
  // Takes the counters and the most-samples map and resets them; the results
  // stay.
  Statistics TakeStatistics();

  bool query_open() const { return active_ != nullptr || suspended_; }
  bool suspended() const { return suspended_; }
  size_t pending_count() const { return pending_.size(); }
  // The product of the render-scale factors in force, set before each begin.
  double divisor = 1.0;

 private:
  Diligent::RefCntAutoPtr<Diligent::IQuery> TakeQuery();
  void FlipBreaker(Diligent::IDeviceContext* context);
  // Gives the open guest query's host queries back to the pool, unread.
  void DropOpen();
  // The summed samples of a pending query, when every piece has arrived.
  static bool ReadSamples(PendingQuery& pending, uint64_t& samples);

  Diligent::IRenderDevice* device_ = nullptr;
  Diligent::RefCntAutoPtr<Diligent::IBuffer> breaker_;
  Diligent::RESOURCE_STATE breaker_state_ = Diligent::RESOURCE_STATE_UNDEFINED;
  Diligent::RefCntAutoPtr<Diligent::IQuery> active_;
  std::vector<Diligent::RefCntAutoPtr<Diligent::IQuery>> open_pieces_;  // ended at a Suspend
  bool suspended_ = false;
  std::vector<Diligent::RefCntAutoPtr<Diligent::IQuery>> pool_;
  std::deque<PendingQuery> pending_;
  uint32_t begun_this_frame_ = 0;
  double active_divisor_ = 1.0;
  std::mutex mutex_;
  SampleMap results_;
  Statistics counters_;
};

}  // namespace native_x_renderer
