/*
 * Tells which displays and graphics adapters the machine has. Displays are gathered from SDL2 and
 * then passed through display_server::Apply, which settles the rates and the primary one; adapters
 * come from a Vulkan instance that lives for one call. Both public lists first look for a
 * replacement source under a shared mutex and, if one is set, return its answer instead. When
 * SDL2's video or Vulkan cannot be started, the list is empty and no error is reported.
 */
#include "os/displays.h"

#include <SDL2/SDL.h>
#include <vulkan/vulkan.h>

#include <cmath>
#include <mutex>
#include <string_view>

#include "display_server.h"
#include "os/library.h"

namespace os {
namespace {

std::mutex g_seam_mutex;
std::function<std::vector<DisplayInfo>()> g_display_source;
std::function<std::vector<GraphicsAdapter>()> g_adapter_source;

std::vector<DisplayInfo> ListSdlDisplays() {
  std::vector<DisplayInfo> out;
  // Remembers whether video was already running, so that the end of this function shuts down only
  // what it started itself.
  const bool started_here = SDL_WasInit(SDL_INIT_VIDEO) == 0;
  if (started_here && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return out;
  // Negative on failure, in which case the loop does not run and the list stays empty.
  const int count = SDL_GetNumVideoDisplays();
  for (int i = 0; i < count; ++i) {
    DisplayInfo d;
    if (const char* name = SDL_GetDisplayName(i)) d.name = name;
    SDL_Rect bounds{}, usable{};
    // A display without bounds is left out, so places in the result can differ from SDL2's
    // indices.
    if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
    d.left = bounds.x;
    d.top = bounds.y;
    d.width = bounds.w;
    d.height = bounds.h;
    if (SDL_GetDisplayUsableBounds(i, &usable) != 0) usable = bounds;
    d.work_left = usable.x;
    d.work_top = usable.y;
    // Right and bottom are exclusive edges: x 1920 with width 1920 gives 3840.
    d.work_right = usable.x + usable.w;
    d.work_bottom = usable.y + usable.h;
    SDL_DisplayMode current{};
    if (SDL_GetCurrentDisplayMode(i, &current) == 0) {
      // The mode's size replaces that of the bounds, and is what Apply later compares with the
      // outputs.
      d.width = current.w;
      d.height = current.h;
      d.refresh = current.refresh_rate;
      // Apply may put an exact rate in refresh_hz; `refresh` keeps SDL2's whole number.
      d.refresh_hz = current.refresh_rate > 0 ? current.refresh_rate : 0.0;
    } else {
      d.current_mode_known = false;
    }
    float ddpi = 0, hdpi = 0, vdpi = 0;
    // The horizontal figure, rounded; 0 stands for unknown, which WindowFrameSize treats as 96.
    d.dpi = SDL_GetDisplayDPI(i, &ddpi, &hdpi, &vdpi) == 0 && hdpi > 0
                ? static_cast<int32_t>(std::lround(hdpi))
                : 0;
    const int modes = SDL_GetNumDisplayModes(i);
    for (int m = 0; m < modes; ++m) {
      SDL_DisplayMode mode{};
      if (SDL_GetDisplayMode(i, m, &mode) != 0) continue;
      // A format with 24 colour bits, such as XRGB8888, is listed as 32; others keep their figure,
      // so RGB565 stays 16.
      d.modes.push_back({mode.w, mode.h, static_cast<int32_t>(SDL_BITSPERPIXEL(mode.format)) == 24
                                             ? 32
                                             : static_cast<int32_t>(SDL_BITSPERPIXEL(mode.format)),
                         mode.refresh_rate});
    }
    out.push_back(std::move(d));
  }
  // SDL2 rounds refresh rates to whole hertz and tells no primary display;
  // the X server's RandR tells both.
  const char* driver = SDL_GetCurrentVideoDriver();
  const bool x11 = driver && std::string_view(driver) == "x11";
  // Called on other drivers too, with no outputs, because Apply also marks the primary display.
  display_server::Apply(out, x11 ? display_server::ListXrandrOutputs() : std::vector<display_server::Output>{});
  // Comes last: the driver's name and the displays can be asked for only while video is running.
  if (started_here) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return out;
}

std::vector<GraphicsAdapter> ListVulkanAdapters() {
  std::vector<GraphicsAdapter> out;
  Library vulkan;
  // The system's loader, never a copy beside the executable.
  if (!vulkan.Load("libvulkan.so.1", LibraryPlace::kSystem)) return out;
  auto get_proc = reinterpret_cast<PFN_vkGetInstanceProcAddr>(vulkan.Symbol("vkGetInstanceProcAddr"));
  if (!get_proc) return out;
  // vkCreateInstance is one of the few calls that can be looked up without an instance; those
  // below need the one it creates.
  auto create = reinterpret_cast<PFN_vkCreateInstance>(get_proc(nullptr, "vkCreateInstance"));
  if (!create) return out;
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.apiVersion = VK_API_VERSION_1_0;
  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  info.pApplicationInfo = &app;
  VkInstance instance = VK_NULL_HANDLE;
  if (create(&info, nullptr, &instance) != VK_SUCCESS) return out;
  auto destroy = reinterpret_cast<PFN_vkDestroyInstance>(get_proc(instance, "vkDestroyInstance"));
  auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(
      get_proc(instance, "vkEnumeratePhysicalDevices"));
  auto properties = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(
      get_proc(instance, "vkGetPhysicalDeviceProperties"));
  // Tested here without returning, so that the instance is still destroyed below when a call is
  // lacking.
  if (enumerate && properties) {
    uint32_t count = 0;
    if (enumerate(instance, &count, nullptr) == VK_SUCCESS && count > 0) {
      std::vector<VkPhysicalDevice> devices(count);
      // VK_INCOMPLETE is positive and errors are negative, so a list cut short because a device
      // appeared between the two calls is still used.
      if (enumerate(instance, &count, devices.data()) >= 0) {
        // The second call rewrites `count` with the number filled in; trimming drops handles left
        // null if a device has gone.
        devices.resize(count);
        for (VkPhysicalDevice dev : devices) {
          VkPhysicalDeviceProperties p{};
          properties(dev, &p);
          GraphicsAdapter a;
          a.description = p.deviceName;
          a.vendor_id = p.vendorID;
          a.device_id = p.deviceID;
          a.software = p.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
          out.push_back(std::move(a));
        }
      }
    }
  }
  // Must run while `vulkan` is still loaded, as the call lives in that library.
  if (destroy) destroy(instance, nullptr);
  return out;
}

}  // namespace

std::vector<DisplayInfo> ListDisplays() {
  {
    std::lock_guard lock(g_seam_mutex);
    // Runs with the lock held, so a source must not call the list functions or the setters:
    // std::mutex is not recursive and would deadlock.
    if (g_display_source) return g_display_source();
  }
  return ListSdlDisplays();
}

std::vector<GraphicsAdapter> ListGraphicsAdapters() {
  {
    std::lock_guard lock(g_seam_mutex);
    if (g_adapter_source) return g_adapter_source();
  }
  return ListVulkanAdapters();
}

// The results are totals for both sides: 16 is two borders, 39 the title bar and two borders. At
// 144 DPI they become 24 and 59 (58.5 rounded up).
void WindowFrameSize(int32_t dpi, int32_t* width, int32_t* height) {
  // A decorated window's frame at 96 DPI: 8 px borders and a 23 px title bar
  // (the common desktop default); scaled with the DPI.
  if (dpi <= 0) dpi = 96;
  *width = static_cast<int32_t>(std::lround(16.0 * dpi / 96.0));
  *height = static_cast<int32_t>(std::lround(39.0 * dpi / 96.0));
}

// An empty function brings the system's own list back. The call waits for a source that is still
// running.
void SetDisplaySourceForTests(std::function<std::vector<DisplayInfo>()> source) {
  std::lock_guard lock(g_seam_mutex);
  g_display_source = std::move(source);
}

void SetAdapterSourceForTests(std::function<std::vector<GraphicsAdapter>()> source) {
  std::lock_guard lock(g_seam_mutex);
  g_adapter_source = std::move(source);
}

}  // namespace os
