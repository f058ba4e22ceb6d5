// Creation of the renderer's device: adapter choice, the probe of whether
// game pipelines can be linked from graphics-pipeline-library parts, the
// engine's create info, device, context, record queue, frame fence and swap
// chain, and the machine and GPU lines of the measurement logs.
#include "device/device.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "device/machine.h"
#include "record_queue.h"
#include "renderer_settings.h"
#include "rex/cvar.h"
#include "rex/logging.h"

namespace native_x_renderer {

using namespace Diligent;

// Create installs this on the factory before it lists adapters, so messages from adapter choice
// and device creation reach the log too. Info lines leave out the function name; a severity other
// than info or warning, fatal errors included, is logged as an error.
void OnDiligentMessage(DEBUG_MESSAGE_SEVERITY severity, const char* message, const char* function, const char*,
                       int) {
  // Either pointer may be null, and a null string must not reach the formatter.
  const char* m = message ? message : "";
  const char* f = function ? function : "";
  switch (severity) {
    case DEBUG_MESSAGE_SEVERITY_INFO:
      CORE_LOG_INFO("[native_x_renderer] DiligentCore: {}", m);
      break;
    case DEBUG_MESSAGE_SEVERITY_WARNING:
      CORE_LOG_WARN("[native_x_renderer] DiligentCore: {} ({})", m, f);
      break;
    default:
      CORE_LOG_ERROR("[native_x_renderer] DiligentCore: {} ({})", m, f);
      break;
  }
}

// Runs before the engine's device exists, so it makes a bare Vulkan instance of its own, looks
// through the physical devices and destroys the instance again. Each refused candidate overwrites
// `reason`, so with several GPUs the text tells about the last one refused. `reason` means nothing
// when the result is true.
bool ProbePipelineLibrary(VulkanLoader& loader, bool auto_mode, const ChosenAdapter& adapter, std::string& reason) {
  if (!loader.Load()) {
    reason = "no Vulkan loader";
    return false;
  }
  auto create_instance = loader.Get<PFN_vkCreateInstance>("vkCreateInstance");
  auto destroy_instance = loader.Get<PFN_vkDestroyInstance>("vkDestroyInstance");
  auto enumerate = loader.Get<PFN_vkEnumeratePhysicalDevices>("vkEnumeratePhysicalDevices");
  auto properties = loader.Get<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties");
  auto properties2 = loader.Get<PFN_vkGetPhysicalDeviceProperties2>("vkGetPhysicalDeviceProperties2");
  auto features2 = loader.Get<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2");
  auto extensions = loader.Get<PFN_vkEnumerateDeviceExtensionProperties>("vkEnumerateDeviceExtensionProperties");
  // The two queries ending in 2 are core only since Vulkan 1.1, so one missing entry point is
  // taken as the sign of an old loader.
  if (!create_instance || !destroy_instance || !enumerate || !properties || !properties2 || !features2 ||
      !extensions) {
    reason = "an old Vulkan loader";
    return false;
  }
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  // The major version sits from bit 22 and the minor from bit 12: 0x400000 is 1.0, and 3 << 12 =
  // 0x3000 adds the minor version 3.
  app.apiVersion = 0x403000;  // 1.3
  VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  ici.pApplicationInfo = &app;
  VkInstance instance = VK_NULL_HANDLE;
  if (create_instance(&ici, nullptr, &instance) != VK_SUCCESS || !instance) {
    reason = "no Vulkan 1.3 instance";
    return false;
  }
  // This text stands when the loop below finds no candidate at all, an empty device list included.
  reason = auto_mode ? "no NVIDIA GPU" : "no GPU";
  uint32_t count = 0;
  enumerate(instance, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  if (count) enumerate(instance, &count, devices.data());
  // The second call writes back how many handles it filled. Cutting the list to that number keeps
  // null handles out of the loop if a device went away between the calls.
  devices.resize(count);
  bool passed = false;
  for (VkPhysicalDevice pd : devices) {
    VkPhysicalDeviceProperties p{};
    properties(pd, &p);
    // With an adapter chosen, only its ids match. Otherwise a lone GPU counts whatever its type,
    // and among several only discrete ones do: beside a discrete card, an integrated GPU is passed
    // over.
    bool candidate;
    if (adapter.chosen)
      candidate = p.vendorID == adapter.vendor && p.deviceID == adapter.device;
    else
      candidate = devices.size() == 1 || p.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
    // 0x10DE is NVIDIA's vendor id. The "auto" setting narrows the choice further, even when the
    // user named another vendor's adapter.
    if (auto_mode && p.vendorID != 0x10DE) candidate = false;
    if (!candidate) continue;
    // A 1.3 instance may still list devices with an older version, so each device is asked for its
    // own.
    if (p.apiVersion < 0x403000) {
      reason = "Vulkan 1.3 missing";
      continue;
    }
    uint32_t n = 0;
    extensions(pd, nullptr, &n, nullptr);
    std::vector<VkExtensionProperties> list(n);
    if (n) extensions(pd, nullptr, &n, list.data());
    list.resize(n);
    bool has_library = false, has_gpl = false;
    for (const auto& e : list) {
      if (std::strcmp(e.extensionName, "VK_KHR_pipeline_library") == 0) has_library = true;
      if (std::strcmp(e.extensionName, "VK_EXT_graphics_pipeline_library") == 0) has_gpl = true;
    }
    if (!has_library || !has_gpl) {
      reason = "the driver has no graphics pipeline libraries";
      continue;
    }
    // The driver fills structs chained through pNext. These two belong to
    // VK_EXT_graphics_pipeline_library, so they are chained only after the extension was found
    // above.
    VkPhysicalDeviceGraphicsPipelineLibraryFeaturesEXT gf{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GRAPHICS_PIPELINE_LIBRARY_FEATURES_EXT};
    VkPhysicalDeviceFeatures2 f2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    f2.pNext = &gf;
    features2(pd, &f2);
    VkPhysicalDeviceGraphicsPipelineLibraryPropertiesEXT gp{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GRAPHICS_PIPELINE_LIBRARY_PROPERTIES_EXT};
    VkPhysicalDeviceProperties2 p2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
    p2.pNext = &gp;
    properties2(pd, &p2);
    // The feature says that parts can be linked, the property that linking them is quick. Both are
    // needed, since the link happens when a draw first needs the pipeline.
    if (!gf.graphicsPipelineLibrary || !gp.graphicsPipelineLibraryFastLinking) {
      reason = "the driver's graphics pipeline libraries have no fast linking";
      continue;
    }
    passed = true;
    break;
  }
  // Once the instance exists, every path leads here: the loop leaves a device with continue or
  // break and never returns. A return added above would leak the instance.
  destroy_instance(instance, nullptr);
  return passed;
}

// The cheap checks come first, so the loader is loaded and an instance made only when both
// settings allow it. "on" is probed just like "auto"; it only lifts the limit to NVIDIA GPUs.
bool RequestPipelineLibrary(const std::string& setting, bool dynamic_rendering_setting, VulkanLoader& loader,
                            const ChosenAdapter& adapter, std::string& reason) {
  reason = "native_x_renderer_pipeline_library off";
  if (setting == "off") return false;
  if (!dynamic_rendering_setting) {
    reason = "dynamic rendering off (D130)";
    return false;
  }
  return ProbePipelineLibrary(loader, setting == "auto", adapter, reason);
}

// `reason` is replaced only when the request had passed. A request refused earlier keeps its first
// cause, such as the setting being off, even if the device lacks dynamic rendering as well.
bool ConfirmPipelineLibrary(bool requested, bool device_dynamic_rendering, std::string& reason) {
  if (requested && !device_dynamic_rendering) reason = "the device has no dynamic rendering (D130)";
  return requested && device_dynamic_rendering;
}

namespace {

// Parses "vendor:device" in hexadecimal with nothing after it.
bool ParseAdapter(const std::string& text, uint32_t& vendor, uint32_t& device) {
  // The %c catches trailing text: "10de:1234" converts two fields and passes, "10de:1234x"
  // converts three and "10de" one, and both are refused. Vendor 0 is refused too. The outputs are
  // written only on success.
  unsigned v = 0, d = 0;
  char extra = 0;
  if (std::sscanf(text.c_str(), "%x:%x%c", &v, &d, &extra) != 2 || v == 0) return false;
  vendor = v;
  device = d;
  return true;
}

// Bit 0x80 is Vulkan's color attachment feature and 0x100 its blending on such an attachment.
// Blending is looked at only when the format can be a render target at all.
std::string SnormText(VkFormatFeatureFlags f) {
  if (!(f & 0x80)) return "no";
  return (f & 0x100) ? "yes, blended" : "yes, not blended";
}

// Writes the machine line first and the GPU line after it, so the machine is still logged when the
// loader cannot give the GPU's data.
void LogMachine(IRenderDeviceVk* vk) {
  auto* logger = rex::GetLoggerRaw("core");
  // Describing the machine reads many small system files, so nothing is gathered when the log
  // would drop the lines.
  if (!logger || !logger->should_log(spdlog::level::info)) return;
  CORE_LOG_INFO("[native_x_renderer] machine (D181): {}", DescribeMachine());
  VulkanLoader& loader = ActiveVulkanLoader();
  if (!loader.Loaded()) return;
  auto props = loader.Get<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties");
  auto memory = loader.Get<PFN_vkGetPhysicalDeviceMemoryProperties>("vkGetPhysicalDeviceMemoryProperties");
  auto features = loader.Get<PFN_vkGetPhysicalDeviceFeatures>("vkGetPhysicalDeviceFeatures");
  auto formats = loader.Get<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties");
  auto props2 = loader.Get<PFN_vkGetPhysicalDeviceProperties2>("vkGetPhysicalDeviceProperties2");
  // props2 is left out of this check on purpose: without it only the driver's name is lost, and
  // the bare version number is logged.
  if (!props || !memory || !features || !formats) return;
  VkPhysicalDevice pd = vk->GetVkPhysicalDevice();
  VkPhysicalDeviceProperties p{};
  props(pd, &p);
  std::string driver = fmt::format("driver version {:#x}", p.driverVersion);
  // 0x402000 is Vulkan 1.2, where the driver properties struct became core. On an older device the
  // struct must not be chained without its extension.
  if (props2 && p.apiVersion >= 0x402000) {
    VkPhysicalDeviceDriverProperties dp{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES};
    VkPhysicalDeviceProperties2 p2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
    p2.pNext = &dp;
    props2(pd, &p2);
    driver = fmt::format("driver {} {} ({:#x})", dp.driverName, dp.driverInfo, p.driverVersion);
  }
  VkPhysicalDeviceMemoryProperties mp{};
  memory(pd, &mp);
  std::string heaps;
  for (uint32_t h = 0; h < mp.memoryHeapCount; ++h) {
    bool local = (mp.memoryHeaps[h].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0;
    bool host_visible = false;
    // Host visibility belongs to memory types, not to heaps, so a heap counts as host-visible when
    // at least one type placed on it is. An 8 GiB heap with such a type reads "8192 MB
    // device-local (host-visible)".
    for (uint32_t t = 0; t < mp.memoryTypeCount; ++t)
      if (mp.memoryTypes[t].heapIndex == h && (mp.memoryTypes[t].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT))
        host_visible = true;
    heaps += fmt::format("{}{} MB {}{}", h ? ", " : "", mp.memoryHeaps[h].size >> 20,
                         local ? "device-local" : "system", local && host_visible ? " (host-visible)" : "");
  }
  VkPhysicalDeviceFeatures f{};
  features(pd, &f);
  VkFormatProperties rg{}, rgba{};
  formats(pd, VK_FORMAT_R16G16_SNORM, &rg);
  formats(pd, VK_FORMAT_R16G16B16A16_SNORM, &rgba);
  // The version is unpacked by its bit fields: 0x403000 gives 1 from bit 22, 3 from bit 12 and 0
  // from the low 12 bits, so "1.3.0". Sparse residency is "yes" only with both sparse features.
  CORE_LOG_INFO(
      "[native_x_renderer] GPU (D181): {} ({:04X}:{:04X}), Vulkan {}.{}.{}, {}; memory heaps: {}; a storage buffer up "
      "to {} MB, {} sampled images a stage, {} dynamic uniform buffers a set; sparse residency of buffers {}; render "
      "targets of R16G16_SNORM {}, of R16G16B16A16_SNORM {}",
      p.deviceName, p.vendorID, p.deviceID, (p.apiVersion >> 22) & 0x7F, (p.apiVersion >> 12) & 0x3FF,
      p.apiVersion & 0xFFF, driver, heaps, p.limits.maxStorageBufferRange >> 20,
      p.limits.maxPerStageDescriptorSampledImages, p.limits.maxDescriptorSetUniformBuffersDynamic,
      f.sparseBinding && f.sparseResidencyBuffer ? "yes" : "no", SnormText(rg.optimalTilingFeatures),
      SnormText(rgba.optimalTilingFeatures));
}

}  // namespace

Device::Device() = default;

Device::~Device() {
  // The record queue goes first: its destructor runs what is still recorded,
  // and recorded presents use the swap chain and the frame fence.
  record_queue.reset();
  applied_present_mode.clear();
  // These drop references: the fence, swap chain and context are let go before the device they
  // were made from.
  frame_fence = nullptr;
  swap_chain = nullptr;
  context = nullptr;
  device = nullptr;
}

// Settings, adapter and library probe come before the device, because extensions and features can
// only be asked for at its creation. What the device really got is read back afterwards. On false,
// the pieces already made stay in `d` and are released by its destructor.
bool Device::Create(Device& d, SDL_Window* window, bool wants_float16, uint32_t compile_threads) {
  d.window = window;
  IEngineFactoryVk* factory = GetEngineFactoryVk();
  if (!factory) {
    CORE_LOG_ERROR("[native_x_renderer] no DiligentCore Vulkan factory");
    return false;
  }
  factory->SetMessageCallback(OnDiligentMessage);
  EngineVkCreateInfo ci;

  ChosenAdapter adapter;
  std::string gpu_adapter = rex::cvar::Query<std::string>("gpu_adapter").value_or("");
  uint32_t vendor = 0, device_id = 0;
  // An empty or malformed setting leaves the engine's default adapter without a word. Only a
  // well-formed pair that matches no device gives the warning below.
  if (!gpu_adapter.empty() && ParseAdapter(gpu_adapter, vendor, device_id)) {
    Uint32 count = 0;
    factory->EnumerateAdapters(Version(0, 0), count, nullptr);
    std::vector<GraphicsAdapterInfo> adapters(count);
    if (count) factory->EnumerateAdapters(Version(0, 0), count, adapters.data());
    bool found = false;
    for (Uint32 i = 0; i < count; ++i) {
      if (adapters[i].VendorId == vendor && adapters[i].DeviceId == device_id) {
        // The engine wants the index in its own list, not the ids. Of two identical cards the
        // first one listed is taken.
        ci.AdapterId = i;
        CORE_LOG_INFO("[native_x_renderer] gpu_adapter {:04X}:{:04X}: {}", vendor, device_id, adapters[i].Description);
        // Passed on to the library probe, so that it judges the same model of GPU by its ids; the
        // probe lists devices by itself and has no use for the engine's index.
        adapter = {true, vendor, device_id};
        found = true;
        break;
      }
    }
    if (!found)
      CORE_LOG_WARN("[native_x_renderer] gpu_adapter {:04X}:{:04X} not found among the Vulkan devices: the default one",
                    vendor, device_id);
  }

  // Read once, so that the timestamp feature and its query pool below agree even if the flag
  // changes meanwhile.
  const bool gpu_passes = GpuPassesEnabled().load();
  const bool dynamic_setting = DynamicRenderingSetting();
  // OPTIONAL features are switched on where the device has them and are otherwise left off.
  // IndependentBlend is ENABLED, thus required: a device without it fails to be created.
  ci.Features.WireframeFill = DEVICE_FEATURE_STATE_OPTIONAL;
  ci.Features.OcclusionQueries = DEVICE_FEATURE_STATE_OPTIONAL;
  ci.Features.DurationQueries = DEVICE_FEATURE_STATE_OPTIONAL;
  ci.Features.DepthBiasClamp = DEVICE_FEATURE_STATE_OPTIONAL;
  ci.Features.DepthClamp = DEVICE_FEATURE_STATE_OPTIONAL;
  ci.Features.TextureCompressionBC = DEVICE_FEATURE_STATE_OPTIONAL;
  ci.Features.AsyncShaderCompilation = DEVICE_FEATURE_STATE_OPTIONAL;
  ci.Features.IndependentBlend = DEVICE_FEATURE_STATE_ENABLED;
  if (gpu_passes) ci.Features.TimestampQueries = DEVICE_FEATURE_STATE_OPTIONAL;
  if (wants_float16) ci.Features.ShaderFloat16 = DEVICE_FEATURE_STATE_OPTIONAL;
  // 0 means no choice by the caller and becomes 4 threads.
  ci.NumAsyncShaderCompilationThreads = compile_threads == 0 ? 4 : compile_threads;
  ci.FeaturesVk.DynamicRendering = dynamic_setting ? DEVICE_FEATURE_STATE_OPTIONAL : DEVICE_FEATURE_STATE_DISABLED;
  ci.QueryPoolSizes[QUERY_TYPE_OCCLUSION] = 4096;
  if (gpu_passes) ci.QueryPoolSizes[QUERY_TYPE_TIMESTAMP] = 4096;
  // 256 MB in pages of 1 MB, so 256 pages for the contexts to draw from.
  ci.DynamicHeapSize = 256u << 20;
  ci.DynamicHeapPageSize = 1u << 20;

  std::string reason;
  const bool requested =
      RequestPipelineLibrary(PipelineLibrarySetting(), dynamic_setting, ActiveVulkanLoader(), adapter, reason);
  static const char* const kLibraryExtensions[] = {"VK_KHR_pipeline_library", "VK_EXT_graphics_pipeline_library"};
  // Declared outside the block below because `ci` only keeps a pointer to it, and that must stay
  // valid until the device has been created. The extension names are static for the same use.
  VkPhysicalDeviceGraphicsPipelineLibraryFeaturesEXT library_features{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GRAPHICS_PIPELINE_LIBRARY_FEATURES_EXT};
  library_features.graphicsPipelineLibrary = VK_TRUE;
  if (requested) {
    ci.DeviceExtensionCount = 2;
    ci.ppDeviceExtensionNames = kLibraryExtensions;
    ci.pDeviceExtensionFeatures = &library_features;
  }

  IRenderDevice* render_device = nullptr;
  IDeviceContext* immediate = nullptr;
  factory->CreateDeviceAndContextsVk(ci, &render_device, &immediate);
  // Attach takes over the reference the factory returned. An assignment would add a second one,
  // and the object would never be freed.
  d.device.Attach(render_device);
  d.context.Attach(immediate);
  d.record_queue = std::make_unique<RecordQueue>(d.context.RawPtr());
  if (!d.device || !d.context) {
    CORE_LOG_ERROR("[native_x_renderer] could not create the Vulkan device");
    return false;
  }
  FenceDesc fd;
  fd.Name = "RizoreZAzazided frames";
  // The GPU signals this fence and only the CPU waits on it, which is all that frame pacing needs.
  fd.Type = FENCE_TYPE_CPU_WAIT_ONLY;
  d.device->CreateFence(fd, &d.frame_fence);
  if (!d.frame_fence) {
    CORE_LOG_ERROR("[native_x_renderer] could not create the frame fence");
    return false;
  }
  RefCntAutoPtr<IRenderDeviceVk> vk(d.device, IID_RenderDeviceVk);
  if (vk) {
    // Dynamic rendering was only asked for as optional, so the created device decides. The library
    // request is then checked again against that answer.
    d.dynamic_rendering = vk->GetDeviceFeaturesVk().DynamicRendering == DEVICE_FEATURE_STATE_ENABLED;
    d.pipeline_library = ConfirmPipelineLibrary(requested, d.dynamic_rendering, reason);
  }
  CORE_LOG_INFO("[native_x_renderer] game pipelines linked from parts (graphics pipeline libraries, D132): {}",
                d.pipeline_library ? std::string("on") : "off: " + reason);
  CORE_LOG_INFO("[native_x_renderer] drawing with {} (D130)",
                d.dynamic_rendering ? "dynamic rendering"
                : dynamic_setting   ? "render passes: the device has no dynamic rendering"
                                    : "render passes (native_x_renderer_dynamic_rendering off)");
  VulkanLoader& loader = ActiveVulkanLoader();
  auto props = loader.Loaded() ? loader.Get<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties")
                               : nullptr;
  if (vk && props) {
    VkPhysicalDeviceProperties p{};
    props(vk->GetVkPhysicalDevice(), &p);
    // Vulkan requires at least 4096 here, so a smaller number is not believed and the default of
    // 16384 stays. A reported 32768 replaces it.
    if (p.limits.maxViewportDimensions[0] >= 4096) d.max_viewport_width = p.limits.maxViewportDimensions[0];
    if (p.limits.maxViewportDimensions[1] >= 4096) d.max_viewport_height = p.limits.maxViewportDimensions[1];
  }
  CORE_LOG_INFO("[native_x_renderer] viewports up to {}x{} host pixels (D134)", d.max_viewport_width,
                d.max_viewport_height);
  if (vk) LogMachine(vk);
  vk = nullptr;

  const char* description = d.device->GetAdapterInfo().Description;
  if (window) {
    SwapChainDesc sc;
    // No size is asked for; the size the swap chain really got is read back from it for the log
    // below.
    sc.Width = 0;
    sc.Height = 0;
    sc.ColorBufferFormat = TEX_FORMAT_RGBA8_UNORM;
    // An unknown depth format means the swap chain makes no depth buffer.
    sc.DepthBufferFormat = TEX_FORMAT_UNKNOWN;
    // Copy source: the window image can be read back (tests, screenshots).
    sc.Usage = static_cast<SWAP_CHAIN_USAGE_FLAGS>(SWAP_CHAIN_USAGE_RENDER_TARGET | SWAP_CHAIN_USAGE_COPY_SOURCE);
    sc.PreTransform = SURFACE_TRANSFORM_OPTIMAL;
    sc.BufferCount = 3;
    sc.DefaultDepthValue = 1.0f;
    sc.DefaultStencilValue = 0;
    sc.IsPrimary = true;
    factory->CreateSwapChainVk(d.device, d.context, sc, NativeWindow(window), &d.swap_chain);
    if (!d.swap_chain) {
      CORE_LOG_ERROR("[native_x_renderer] could not create the swap chain on the game window");
      return false;
    }
    d.NoteSwapChainSize();
    CORE_LOG_INFO("[native_x_renderer] Vulkan device on {}; swap chain {}x{}", description,
                  d.swap_chain->GetDesc().Width, d.swap_chain->GetDesc().Height);
  } else {
    CORE_LOG_INFO("[native_x_renderer] Vulkan device on {}, without a window", description);
  }
  return true;
}

// Asks the physical device what it can do, not what was enabled on the created device. False also
// stands for "cannot tell": no device, no Vulkan interface or no loader.
bool SampleRateShadingSupported(IRenderDevice* device) {
  if (!device) return false;
  RefCntAutoPtr<IRenderDeviceVk> vk(device, IID_RenderDeviceVk);
  if (!vk) return false;
  VulkanLoader& loader = ActiveVulkanLoader();
  auto features = loader.Loaded() ? loader.Get<PFN_vkGetPhysicalDeviceFeatures>("vkGetPhysicalDeviceFeatures") : nullptr;
  if (!features) return false;
  VkPhysicalDeviceFeatures f{};
  features(vk->GetVkPhysicalDevice(), &f);
  return f.sampleRateShading == VK_TRUE;
}

// Gives vendor, device and driver version in hexadecimal, then the 16 bytes of the pipeline cache
// UUID as 32 digits, for instance "10de 1234 00000001 " and the digits. A driver update that
// changes the version or the UUID changes the text, and so would a change of this format.
std::string Device::DriverText() const {
  if (!device) return {};
  RefCntAutoPtr<IRenderDeviceVk> vk(device.RawPtr(), IID_RenderDeviceVk);
  if (!vk) return {};
  VulkanLoader& loader = ActiveVulkanLoader();
  auto props = loader.Loaded() ? loader.Get<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties")
                               : nullptr;
  if (!props) return {};
  VkPhysicalDeviceProperties p{};
  props(vk->GetVkPhysicalDevice(), &p);
  std::string text = fmt::format("{:04x} {:04x} {:08x} ", p.vendorID, p.deviceID, p.driverVersion);
  for (uint8_t b : p.pipelineCacheUUID) text += fmt::format("{:02x}", b);
  return text;
}

}  // namespace native_x_renderer
