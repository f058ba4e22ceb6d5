// What every class of the layer's Vulkan implementation uses: its messages,
// the image layouts and accesses of resource states, the query-interface
// macro, object creation, and Vulkan's names of the engine's enums.
#pragma once
#include <string>
#include <utility>

#include "Diligent/Vulkan.h"

namespace Diligent {

// Reports through the factory's message callback (no-op without one).
void LogMessage(DEBUG_MESSAGE_SEVERITY severity, const std::string& message, const char* function);
#define DILIGENT_INFO(msg) ::Diligent::LogMessage(::Diligent::DEBUG_MESSAGE_SEVERITY_INFO, (msg), __func__)
#define DILIGENT_WARNING(msg) ::Diligent::LogMessage(::Diligent::DEBUG_MESSAGE_SEVERITY_WARNING, (msg), __func__)
#define DILIGENT_ERROR(msg) ::Diligent::LogMessage(::Diligent::DEBUG_MESSAGE_SEVERITY_ERROR, (msg), __func__)

// A fault of this layer's own bookkeeping (not the driver's): logged as an
// error and handed to the validation error handler, so that a test fails.
void ReportLayerFault(const std::string& message);

// The image layout of a texture state, the state of a layout, and the
// accesses a state stands for.
VkImageLayout LayoutForState(RESOURCE_STATE s);
RESOURCE_STATE StateForLayout(VkImageLayout l);
VkAccessFlags AccessForState(RESOURCE_STATE s);

class RenderDeviceVkImpl;
class DeviceContextVkImpl;

// Implements QueryInterface for an object whose interfaces are listed.
#define DILIGENT_QUERY_INTERFACE(...)                                              \
  void QueryInterface(const INTERFACE_ID& iid, IObject** pp) override {            \
    *pp = nullptr;                                                                 \
    const INTERFACE_ID ids[] = {IID_Unknown, __VA_ARGS__};                         \
    for (const auto& id : ids)                                                     \
      if (id == iid) {                                                             \
        *pp = this;                                                                \
        AddRef();                                                                  \
        return;                                                                    \
      }                                                                            \
  }

template <typename T, typename... Args>
T* MakeObject(Args&&... args) {
  T* p = new T(std::forward<Args>(args)...);
  p->AddRef();
  return p;
}

// Vulkan conversions.
VkCompareOp ToVkCompareOp(COMPARISON_FUNCTION f);
VkImageAspectFlags FormatAspect(TEXTURE_FORMAT f);
bool IsDepthFormat(TEXTURE_FORMAT f);

}  // namespace Diligent
