// The interception with the renderer's capture on, over the fake device: the
// commands the capture pushes are copied out by a recording run callback.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "fake_d3d.h"
#include "native_x_renderer.h"
#include "observer/observer.h"
#include "renderer/capture.h"
#include "renderer/command_queue.h"
#include "rex/logging.h"
#include "state/state_tracker.h"
#include "trace/trace.h"

namespace fake {

inline std::vector<native_x_renderer::Command>& Recorded() {
  static std::vector<native_x_renderer::Command> commands;
  return commands;
}
inline void RecordCommand(native_x_renderer::Command& c) { Recorded().push_back(c); }

class CaptureFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    rex::RegisterLogCategory("core");
    RegisterWrappers();
    D3D::dev = &device;
    namespace nxr = native_x_renderer;
    nxr::testing_support::ResetInterceptionForTesting();
    nxr::renderer::ResetCaptureForTesting();
    nxr::trace::ResetForTesting();
    nxr::observer::ResetForTesting();
    nxr::renderer::Links().device_ready = true;
    nxr::renderer::Links().occlusion_queries_on = true;
    nxr::renderer::Links().swap_counting = false;
    nxr::renderer::Links().upscaler_on = false;
    nxr::renderer::Queue().Start(false, &RecordCommand, nullptr);
    Recorded().clear();
    stack = guest.memory.AllocVirtual(0x1000) + 0x800;
    // The caller's frame: back chain at r1, its saved return address 8 below.
    guest.SetWord(stack, stack + 0x100);
    guest.SetWord(stack + 0x100 - 8, 0x82001234);
  }
  void StartCapture(rex::system::IGraphicsSystem* gs = nullptr) {
    native_x_renderer::testing_support::InitializeForTesting(profile, gs, true);
  }

  // Calls the D3D function `id` through its wrapper's guest address.
  void Call(uint8_t id, std::initializer_list<uint32_t> args, double f1 = 0.0, uint32_t lr = 0x82100000) {
    ctx = PPCContext{};
    ctx.r[1].u64 = stack;
    uint32_t i = 0;
    for (uint32_t a : args) ctx.r[3 + i++].u64 = a;
    ctx.f[1].f64 = f1;
    ctx.lr.u64 = lr;
    Table().Call(AddressOf(id), ctx, guest.base);
  }
  std::vector<uint8_t> Types() const {
    std::vector<uint8_t> t;
    for (const auto& c : Recorded()) t.push_back(c.type);
    return t;
  }

  Guest guest;
  native_x_renderer::Profile profile = GameProfile();
  Device device{guest, profile};
  PPCContext ctx{};
  uint32_t stack = 0;
};

}  // namespace fake
