#include "queries/occlusion_queries.h"

#include <algorithm>
#include <cmath>

#include "rex/logging.h"

namespace native_x_renderer {

using namespace Diligent;

namespace {

// The render scale's area as the guest's samples are divided by it: a value
// that cannot be one (not finite, zero or negative) counts as 1.
double UsableDivisor(double divisor) { return std::isfinite(divisor) && divisor > 0 ? divisor : 1.0; }

}  // namespace

size_t OcclusionQueries::AddressHash::operator()(uint32_t address) const {
  uint32_t hash = 2166136261u;
  for (int i = 0; i < 4; ++i) {
    hash ^= (address >> (8 * i)) & 0xFF;
    hash *= 16777619u;
  }
  return hash;
}

bool OcclusionQueries::Initialize(IRenderDevice* device) {
  device_ = device;
  if (!device_ || device_->GetDeviceInfo().Features.OcclusionQueries != DEVICE_FEATURE_STATE_ENABLED) {
    CORE_LOG_WARN("[native_x_renderer] the device has no occlusion queries: the guest's get the fake sample count");
    return false;
  }
  BufferDesc desc;
  desc.Name = "RizoreZAzazided render pass breaker";
  desc.Size = 16;
  desc.BindFlags = BIND_UNIFORM_BUFFER;
  desc.Usage = USAGE_DEFAULT;
  desc.CPUAccessFlags = CPU_ACCESS_NONE;
  desc.ImmediateContextMask = 1;
  breaker_.Release();
  device_->CreateBuffer(desc, nullptr, &breaker_);
  breaker_state_ = RESOURCE_STATE_UNDEFINED;
  return breaker_ != nullptr;
}

void OcclusionQueries::FlipBreaker(IDeviceContext* context) {
  // A transition ends the context's render pass, so that every host query
  // begins and ends between render passes.
  const RESOURCE_STATE next =
      breaker_state_ == RESOURCE_STATE_COPY_SOURCE ? RESOURCE_STATE_COPY_DEST : RESOURCE_STATE_COPY_SOURCE;
  StateTransitionDesc barrier(breaker_, breaker_state_, next, STATE_TRANSITION_FLAG_UPDATE_STATE);
  barrier.TransitionType = STATE_TRANSITION_TYPE_IMMEDIATE;
  context->TransitionResourceStates(1, &barrier);
  breaker_state_ = next;
}

RefCntAutoPtr<IQuery> OcclusionQueries::TakeQuery() {
  if (!pool_.empty()) {
    RefCntAutoPtr<IQuery> q = std::move(pool_.back());
    pool_.pop_back();
    return q;
  }
  QueryDesc desc;
  desc.Name = "RizoreZAzazided occlusion query";
  desc.Type = QUERY_TYPE_OCCLUSION;
  RefCntAutoPtr<IQuery> q;
  if (device_) device_->CreateQuery(desc, &q);
  return q;
}

void OcclusionQueries::DropOpen() {
  for (auto& q : open_pieces_) pool_.push_back(std::move(q));
  open_pieces_.clear();
  suspended_ = false;
}

void OcclusionQueries::Begin(IDeviceContext* context) {
  if (!context || !breaker_) return;
  if (active_) {
    // Begun again without an end: the open query's result is never read.
    FlipBreaker(context);
    context->EndQuery(active_);
    pool_.push_back(std::move(active_));
    active_.Release();
  }
  DropOpen();
  if (begun_this_frame_ >= kFrameBudget) {
    std::lock_guard lock(mutex_);
    ++counters_.over_budget;
    return;
  }
  active_ = TakeQuery();
  if (!active_) return;
  FlipBreaker(context);
  context->BeginQuery(active_);
  ++begun_this_frame_;
  active_divisor_ = UsableDivisor(divisor);
  std::lock_guard lock(mutex_);
  ++counters_.begun;
}

void OcclusionQueries::Suspend(IDeviceContext* context) {
  if (!active_ || !context) return;
  FlipBreaker(context);
  context->EndQuery(active_);
  open_pieces_.push_back(std::move(active_));
  active_.Release();
  suspended_ = true;
}

void OcclusionQueries::Resume(IDeviceContext* context) {
  if (!suspended_ || !context) return;
  suspended_ = false;
  active_ = TakeQuery();
  if (!active_) {
    // No query for the rest: the guest gets the samples counted so far.
    active_ = std::move(open_pieces_.back());
    open_pieces_.pop_back();
    return;
  }
  FlipBreaker(context);
  context->BeginQuery(active_);
}

void OcclusionQueries::End(IDeviceContext* context, uint32_t address) {
  if (!context) return;
  if (suspended_) Resume(context);  // ended right after a submission
  if (!active_) return;
  FlipBreaker(context);
  context->EndQuery(active_);
  PendingQuery pending{std::move(active_), {}, address, active_divisor_};
  active_.Release();
  pending.earlier.swap(open_pieces_);
  pending_.push_back(std::move(pending));
  if (pending_.size() > kMaxPending) {
    PendingQuery& dropped = pending_.front();
    pool_.push_back(std::move(dropped.query));
    for (auto& q : dropped.earlier) pool_.push_back(std::move(q));
    pending_.pop_front();
  }
  std::lock_guard lock(mutex_);
  ++counters_.ended;
}

void OcclusionQueries::Collect() {
  {
    std::lock_guard lock(mutex_);
    counters_.most_begun_in_frame = std::max(counters_.most_begun_in_frame, begun_this_frame_);
  }
  begun_this_frame_ = 0;
  while (!pending_.empty()) {
    PendingQuery& p = pending_.front();
    uint64_t samples = 0;
    // Strictly in the order they ended: a result not ready holds back the rest.
    if (!ReadSamples(p, samples)) break;
    if (p.divisor != 1.0) samples = static_cast<uint64_t>(std::llround(static_cast<double>(samples) / p.divisor));
    {
      std::lock_guard lock(mutex_);
      results_[p.address] = samples;
      ++counters_.results_arrived;
      uint64_t& most = counters_.most_samples[p.address];
      most = std::max(most, samples);
    }
    pool_.push_back(std::move(p.query));
    for (auto& q : p.earlier) pool_.push_back(std::move(q));
    pending_.pop_front();
  }
}

bool OcclusionQueries::ReadSamples(PendingQuery& p, uint64_t& samples) {
  // Every piece is read before any is given up, so that a piece still on its
  // way leaves the others readable at the next collection.
  auto read = [](IQuery* q, uint64_t& sum) {
    QueryDataOcclusion data;
    data.Type = QUERY_TYPE_OCCLUSION;
    data.NumSamples = 0;
    if (!q->GetData(&data, sizeof(data), false)) return false;
    sum += data.NumSamples;
    return true;
  };
  uint64_t sum = 0;
  for (auto& q : p.earlier)
    if (!read(q, sum)) return false;
  if (!read(p.query, sum)) return false;
  for (auto& q : p.earlier) q->Invalidate();
  p.query->Invalidate();
  samples = sum;
  return true;
}

bool OcclusionQueries::Answer(void* user, uint32_t address, uint64_t* samples) {
  auto* self = static_cast<OcclusionQueries*>(user);
  if (!self || !samples) return false;
  std::lock_guard lock(self->mutex_);
  auto it = self->results_.find(address);
  if (it == self->results_.end()) {
    // Nothing measured for the address yet: 0 samples, still the host's
    // answer (the command processor's own count would mix in a fake one).
    ++self->counters_.answered_before_result;
    *samples = 0;
    return true;
  }
  ++self->counters_.answered;
  *samples = it->second;
  return true;
}

OcclusionQueries::Statistics OcclusionQueries::TakeStatistics() {
  std::lock_guard lock(mutex_);
  Statistics taken = std::move(counters_);
  counters_ = Statistics{};
  return taken;
}

}  // namespace native_x_renderer
