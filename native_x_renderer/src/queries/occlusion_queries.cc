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

void OcclusionQueries::Begin(IDeviceContext* context) {
  if (!context || !breaker_) return;
  if (active_) {
    // Begun again without an end: the open query's result is never read.
    FlipBreaker(context);
    context->EndQuery(active_);
    pool_.push_back(std::move(active_));
    active_.Release();
  }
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

void OcclusionQueries::End(IDeviceContext* context, uint32_t address) {
  if (!active_ || !context) return;
  FlipBreaker(context);
  context->EndQuery(active_);
  pending_.push_back({std::move(active_), address, active_divisor_});
  active_.Release();
  if (pending_.size() > kMaxPending) {
    pool_.push_back(std::move(pending_.front().query));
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
    QueryDataOcclusion data;
    data.Type = QUERY_TYPE_OCCLUSION;
    data.NumSamples = 0;
    // Strictly in the order they ended: a result not ready holds back the rest.
    if (!p.query->GetData(&data, sizeof(data), true)) break;
    uint64_t samples = data.NumSamples;
    if (p.divisor != 1.0) samples = static_cast<uint64_t>(std::llround(static_cast<double>(samples) / p.divisor));
    {
      std::lock_guard lock(mutex_);
      results_[p.address] = samples;
      ++counters_.results_arrived;
      uint64_t& most = counters_.most_samples[p.address];
      most = std::max(most, samples);
    }
    pool_.push_back(std::move(p.query));
    pending_.pop_front();
  }
}

bool OcclusionQueries::Answer(void* user, uint32_t address, uint64_t* samples) {
  auto* self = static_cast<OcclusionQueries*>(user);
  if (!self || !samples) return false;
  std::lock_guard lock(self->mutex_);
  auto it = self->results_.find(address);
  if (it == self->results_.end()) {
    ++self->counters_.answered_before_result;
    return false;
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
