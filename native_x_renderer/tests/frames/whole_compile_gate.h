// Holds the whole compiles behind the renderer's linked pipelines at a gate,
// so that a test draws with the linked form for as long as it wants and then
// lets the whole pipelines be built and swapped in. The compiles that link
// pipelines from their parts pass.
#pragma once
#include "fsv_test/gate.h"
#include "renderer/core.h"
#include "vk_internal.h"

namespace frames {

class WholeCompileGate {
 public:
  WholeCompileGate() : device_(Device()) {
    device_->before_compile_for_testing = [this](Diligent::IPipelineState* p) {
      if (static_cast<Diligent::PipelineStateVkImpl*>(p)->linked()) gate_.Arrive();
    };
  }
  // Opens, and leaves the pool alone from then on.
  ~WholeCompileGate() {
    Open();
    if (!device_) return;
    device_->GetShaderCompilationThreadPool()->WaitForAllTasks();
    device_->before_compile_for_testing = nullptr;
  }
  // The renderer stopped: its device went, and the hook with it.
  void Forget() { device_ = nullptr; }
  void Open() { gate_.Open(); }
  // Opens and waits for every compile on the pool to finish.
  void OpenAndFinish() {
    Open();
    device_->GetShaderCompilationThreadPool()->WaitForAllTasks();
  }
  int held() { return gate_.arrived(); }

  static Diligent::RenderDeviceVkImpl* Device() {
    return static_cast<Diligent::RenderDeviceVkImpl*>(
        native_x_renderer::renderer::G().device->device.RawPtr<Diligent::IRenderDeviceVk>());
  }

 private:
  Diligent::RenderDeviceVkImpl* device_;
  fsvtest::Gate gate_;
};

}  // namespace frames
