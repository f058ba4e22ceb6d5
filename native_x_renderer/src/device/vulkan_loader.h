// The system's Vulkan loader, reached by name for the queries the renderer
// makes itself (the graphics-pipeline-library probe before the device
// exists, driver and limit queries after). Tests put a scripted loader in its
// place.
#pragma once
#include <vulkan/vulkan.h>

namespace native_x_renderer {

class VulkanLoader {
 public:
  virtual ~VulkanLoader() = default;
  // Loads the module once (it stays loaded); false when there is none.
  virtual bool Load() = 0;
  // True when the module is loaded already (no loading here).
  virtual bool Loaded() const = 0;
  // An exported entry point, or null.
  virtual PFN_vkVoidFunction Symbol(const char* name) const = 0;

  template <typename T>
  T Get(const char* name) const {
    return reinterpret_cast<T>(Symbol(name));
  }
};

// The loader the renderer uses: libvulkan.so.1 through dlopen, unless a test
// installed another.
VulkanLoader& ActiveVulkanLoader();
// Installs a loader (null restores the system's). For tests.
void SetVulkanLoaderForTesting(VulkanLoader* loader);

}  // namespace native_x_renderer
