// GPU plugins: graphics systems the runtime can be built with, found by name.
// A plugin library registers its factory from a static initialiser when it is
// loaded, so loading the library beside the executable is enough to offer it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rex::system {
class IGraphicsSystem;
}

namespace rex {

struct GpuPluginRequest {
  std::string backend;  // "any", "d3d12" or "vulkan"
};

// Makes the plugin's graphics system; on failure returns null and sets
// `*status` to the reason (an error status).
using GpuPluginFactory = std::shared_ptr<system::IGraphicsSystem> (*)(const GpuPluginRequest& request,
                                                                       uint32_t* status);

// False when a plugin of that name is registered already.
bool RegisterGpuPlugin(std::string_view name, GpuPluginFactory factory);
void UnregisterGpuPlugin(std::string_view name);
GpuPluginFactory FindGpuPluginFactory(std::string_view name);
std::vector<std::string> ListGpuPlugins();

}  // namespace rex
