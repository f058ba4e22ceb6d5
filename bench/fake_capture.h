// The capture as the benchmarks drive it: the capture tests' fake guest
// device registered at the game's addresses, the interception and the state
// tracker started with the game's profile, and the commands taken on a
// renderer thread of their own, as in the game, by a consumer that reads
// what the renderer reads of each (its fields, and its register writes
// applied to a register file) and draws nothing: a benchmark measures the
// capture alone, its slots and run storage passing between two cores as
// they do in a game.
#pragma once
#include <cstdint>
#include <initializer_list>

#include <benchmark/benchmark.h>

#include "../native_x_renderer/tests/capture/fake_d3d.h"
#include "renderer/capture.h"
#include "renderer/command_queue.h"
#include "rex/cvar.h"

namespace fsvbench {

struct FakeCapture {
  // `lean`: the value of native_x_renderer_lean_setters, read as the capture starts.
  explicit FakeCapture(bool lean) {
    rex::cvar::SetFlagByName("native_x_renderer_lean_setters", lean ? "true" : "false");
    fake::RegisterWrappers();
    fake::D3D::dev = &device;
    native_x_renderer::testing_support::ResetInterceptionForTesting();
    native_x_renderer::renderer::ResetCaptureForTesting();
    native_x_renderer::renderer::Links().device_ready = true;
    native_x_renderer::renderer::Queue().Start(true, &Consume, nullptr);
    native_x_renderer::testing_support::InitializeForTesting(profile, nullptr, true);
    stack = guest.memory.AllocVirtual(0x1000) + 0x800;
    ctx.r[1].u64 = stack;
    for (uint8_t id = 0; id < native_x_renderer::kCallCount; ++id) {
      functions[id] = fake::Table().Find(fake::AddressOf(id));
    }
  }
  // Calls a wrapper as the recompiled code does: one context kept for the
  // thread, the wrapper's address resolved once (a direct call in the game).
  void Call(uint8_t id, std::initializer_list<uint32_t> args) {
    uint32_t i = 0;
    for (uint32_t a : args) ctx.r[3 + i++].u64 = a;
    functions[id](ctx, guest.base);
  }
  ~FakeCapture() {
    native_x_renderer::renderer::Queue().Drain();
    native_x_renderer::renderer::Queue().Stop();
  }
  FakeCapture(const FakeCapture&) = delete;
  FakeCapture& operator=(const FakeCapture&) = delete;
  // The command buffer from its start again.
  void Rewind() { device.SetWritePointer(device.cb_start); }

  // What the renderer thread reads of every command before it draws.
  static void Consume(native_x_renderer::Command& c) {
    static uint32_t registers[native_x_renderer::kRegisterCount];
    if (!c.register_writes.empty()) {
      native_x_renderer::ApplyRegisterWrites(c.register_writes.data(), c.register_writes.size(), registers);
    }
    uint32_t seen = c.type + c.call_id;
    for (const native_x_renderer::GuestSurface& s : c.surfaces) seen += s.object + s.surface_info + s.format_info;
    seen += c.vertex_program != nullptr;
    seen += c.pixel_program != nullptr;
    benchmark::DoNotOptimize(seen);
  }

  fake::Guest guest;
  native_x_renderer::Profile profile = fake::GameProfile();
  fake::Device device{guest, profile};
  uint32_t stack = 0;
  PPCContext ctx{};
  rex::GuestFunction functions[native_x_renderer::kCallCount] = {};
};

}  // namespace fsvbench
