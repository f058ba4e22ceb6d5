// The "xenos" GPU plugin: the graphics system that executes the game's command
// buffers on the command processor. Loading this library beside the main
// program offers it to the runtime under that name.
#include <memory>

#include "rex/gpu_plugin.h"
#include "rex/graphics/command_processor.h"
#include "rex/logging.h"
#include "rex/status.h"

namespace {

std::shared_ptr<rex::system::IGraphicsSystem> MakeXenos(const rex::GpuPluginRequest& request, uint32_t* status) {
  if (request.backend != "any" && request.backend != "vulkan" && !request.backend.empty()) {
    CORE_LOG_WARN("GPU plugin 'xenos': backend '{}' is not available here; using vulkan", request.backend);
  }
  // Guest memory does not exist yet; the command processor binds it when the
  // runtime's kernel state is up.
  auto system = std::make_shared<rex::graphics::XenosGraphicsSystem>(nullptr);
  system->command_processor().Start();
  if (status) *status = rex::X_STATUS_SUCCESS;
  return system;
}

struct Registration {
  Registration() { rex::RegisterGpuPlugin("xenos", &MakeXenos); }
  ~Registration() { rex::UnregisterGpuPlugin("xenos"); }
} registration;

}  // namespace
