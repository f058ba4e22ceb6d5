// bench-links: native_x_renderer rex
// Cost of an intercepted Direct3D call through the interception, the state
// tracker and the command ring, against a memcpy of the packets it writes;
// and commands per second through the ring between two threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "../native_x_renderer/tests/capture/fake_d3d.cc"
#include "fake_capture.h"
#include "renderer/capture.h"
#include "renderer/command_queue.h"
#include "rex/cvar.h"
#include "rex/logging.h"
#include "ratios.h"

namespace {

using namespace native_x_renderer;

// Calls per timed batch of the alternated measures.
constexpr int kBatch = 64;

void Discard(Command&) {}

struct Setup : fsvbench::FakeCapture {
  explicit Setup(bool lean) : FakeCapture(lean) {
    for (int v = 0; v < 2; ++v) {
      viewport[v] = device.Alloc(24);
      for (uint32_t i = 0; i < 6; ++i) guest.SetWord(viewport[v] + 4 * i, 0x3F800000 + v + i);
    }
  }
  uint32_t viewport[2] = {};
};

// A setter that writes its 7 packet words each call (the viewport changes).
void Setter(benchmark::State& state, bool lean) {
  Setup s(lean);
  StateTracker* tracker = testing_support::Tracker();
  RunWords taken;
  uint64_t n = 0;
  for (auto _ : state) {
    s.Call(kSetViewport, {s.device.address, s.viewport[n & 1]});
    // Every 64 setters their runs are taken, as the next draw's command takes
    // them, by exchange with storage that keeps its capacity: the runs stay
    // small and no timer is paused, so the loop measures the setter's capture
    // alone (neither a draw, nor fresh buffers faulted in, nor the clock).
    if ((++n & 63) == 0) {
      tracker->TakeRuns(taken);
      s.Rewind();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_SetterLeanPath(benchmark::State& state) { Setter(state, true); }
// The same setter with the hooks inactive: the game's function alone.
void BM_SetterHooksOff(benchmark::State& state) {
  Setup s(true);
  testing_support::ResetInterceptionForTesting();
  uint64_t n = 0;
  for (auto _ : state) {
    s.Call(kSetViewport, {s.device.address, s.viewport[n & 1]});
    if ((++n & 1023) == 0) s.Rewind();
  }
}
BENCHMARK(BM_SetterHooksOff);
void BM_SetterFullPath(benchmark::State& state) { Setter(state, false); }
BENCHMARK(BM_SetterLeanPath);
BENCHMARK(BM_SetterFullPath);

// Runs `batch` (64 calls) with the hooks on and off by turns inside one loop,
// the side that goes first changing each time, so both sides see the same
// load; `after` follows every batch, untimed in effect (the same for both).
// Reports each side's median time per call over all batches, what the hooks
// add to a call and the ratio.
template <typename Batch, typename After>
void AgainstHooksOff(benchmark::State& state, Batch&& batch, After&& after) {
  std::vector<double> ns[2];  // [0] hooks on, [1] hooks off
  fsvbench::Alternated(state, [&](int side) {
    internal::g_hooks_active.store(side == 0);
    const auto start = std::chrono::steady_clock::now();
    batch();
    ns[side].push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                       kBatch);
    after();
    return true;
  });
  internal::g_hooks_active.store(true);
  const double on = fsvbench::MedianOf(ns[0]), off = fsvbench::MedianOf(ns[1]);
  state.counters["hooks_on_ns"] = on;
  state.counters["hooks_off_ns"] = off;
  state.counters["added_ns"] = on - off;
  state.counters["ratio"] = off > 0 ? on / off : 0;
}

// The lean setter against the same setter with the hooks off.
void BM_SetterLeanAgainstHooksOff(benchmark::State& state) {
  Setup s(true);
  StateTracker* tracker = testing_support::Tracker();
  RunWords taken;
  uint64_t n = 0;
  AgainstHooksOff(
      state, [&] { for (int i = 0; i < kBatch; ++i) s.Call(kSetViewport, {s.device.address, s.viewport[n++ & 1]}); },
      [&] {
        tracker->TakeRuns(taken);
        s.Rewind();
      });
}
BENCHMARK(BM_SetterLeanAgainstHooksOff);

// A setter that writes nothing (the lean path's common case: same state again).
void SetterNoPackets(benchmark::State& state, bool lean) {
  Setup s(lean);
  for (auto _ : state) s.Call(kSetStreamSource, {s.device.address, 0, 0, 0, 0});
}
void BM_SetterNoPacketsLean(benchmark::State& state) { SetterNoPackets(state, true); }
void BM_SetterNoPacketsFull(benchmark::State& state) { SetterNoPackets(state, false); }
BENCHMARK(BM_SetterNoPacketsLean);
BENCHMARK(BM_SetterNoPacketsFull);

// The reference: copying the 7 packet words the setter writes.
void BM_MemcpyOfSetterPackets(benchmark::State& state) {
  uint32_t src[7] = {1, 2, 3, 4, 5, 6, 7}, dst[7];
  for (auto _ : state) {
    benchmark::DoNotOptimize(src);
    std::memcpy(dst, src, sizeof(src));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MemcpyOfSetterPackets);

// A draw: packets of one dirty constant block, the draw packet, the shadow
// merge and a Draw command in the ring.
void DrawCall(benchmark::State& state, bool hooks) {
  Setup s(true);
  if (!hooks) testing_support::ResetInterceptionForTesting();
  uint32_t constants = s.device.Alloc(16);
  uint64_t n = 0;
  for (auto _ : state) {
    s.guest.SetWord(constants, static_cast<uint32_t>(n));
    s.Call(kSetVertexShaderConstantF, {s.device.address, 0, constants, 1});
    s.Call(kDrawVertices, {s.device.address, 4, 0, 3});
    if ((++n & 1023) == 0) s.Rewind();
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_DrawCall(benchmark::State& state) { DrawCall(state, true); }
// The same two calls with the hooks inactive: the game's functions alone.
void BM_DrawCallHooksOff(benchmark::State& state) { DrawCall(state, false); }
BENCHMARK(BM_DrawCall);
BENCHMARK(BM_DrawCallHooksOff);

// The draw against the same two calls with the hooks off, alternated.
void BM_DrawAgainstHooksOff(benchmark::State& state) {
  Setup s(true);
  uint32_t constants = s.device.Alloc(16);
  uint64_t n = 0;
  AgainstHooksOff(
      state,
      [&] {
        for (int i = 0; i < kBatch; ++i) {
          s.guest.SetWord(constants, static_cast<uint32_t>(n++));
          s.Call(kSetVertexShaderConstantF, {s.device.address, 0, constants, 1});
          s.Call(kDrawVertices, {s.device.address, 4, 0, 3});
        }
      },
      [&] { s.Rewind(); });
}
BENCHMARK(BM_DrawAgainstHooksOff);

void BM_RingBetweenTwoThreads(benchmark::State& state) {
  CommandQueue q;
  q.Start(true, &Discard, nullptr);
  std::vector<uint32_t> runs(48, 7);
  for (auto _ : state) {
    Command& c = q.Acquire();
    c.type = kCommandDraw;
    c.register_writes.assign(runs.begin(), runs.end());
    q.Push(false);
  }
  q.Drain();
  state.SetItemsProcessed(state.iterations());
  q.Stop();
}
BENCHMARK(BM_RingBetweenTwoThreads);

}  // namespace

int main(int argc, char** argv) {
  // The goals are held against the alternated measures: both sides under the
  // same load (the separate benchmarks' medians move with what else runs).
  return fsvbench::RunWithRatios(
      argc, argv,
      {{"BM_SetterLeanAgainstHooksOff:hooks_on_ns", "BM_SetterLeanAgainstHooksOff:hooks_off_ns", 2.0, 20, "ns"},
       {"BM_DrawAgainstHooksOff:hooks_on_ns", "BM_DrawAgainstHooksOff:hooks_off_ns", 2.5, -1, "ns"}});
}
