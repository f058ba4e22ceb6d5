/*
 * Opens libvulkan.so.1 on demand and looks up its entry points, with one handle shared by all
 * callers under a mutex. Symbol never opens the library, so it gives null until Load or Loaded has
 * obtained a handle.
 */
#include "device/vulkan_loader.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace native_x_renderer {
namespace {

class SystemVulkanLoader final : public VulkanLoader {
 public:
  bool Load() override {
    std::lock_guard lock(mutex_);
    if (!handle_) handle_ = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    return handle_ != nullptr;
  }
  bool Loaded() const override {
    std::lock_guard lock(mutex_);
    if (handle_) return true;
    // Loaded by someone else (the GPU layer links it): take a reference.
    handle_ = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_NOLOAD);
    return handle_ != nullptr;
  }
  PFN_vkVoidFunction Symbol(const char* name) const override {
    std::lock_guard lock(mutex_);
    return handle_ ? reinterpret_cast<PFN_vkVoidFunction>(dlsym(handle_, name)) : nullptr;
  }

 private:
  mutable std::mutex mutex_;
  // Mutable because the const Loaded may fill it in.
  mutable void* handle_ = nullptr;  // never closed: the module stays loaded
};

SystemVulkanLoader& System() {
  static SystemVulkanLoader loader;
  return loader;
}

std::atomic<VulkanLoader*> g_override{nullptr};

}  // namespace

VulkanLoader& ActiveVulkanLoader() {
  // Read once, so the null test and the returned reference agree even if another thread swaps the
  // loader in between.
  VulkanLoader* o = g_override.load();
  return o ? *o : System();
}

void SetVulkanLoaderForTesting(VulkanLoader* loader) { g_override.store(loader); }

}  // namespace native_x_renderer
