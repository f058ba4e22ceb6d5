// The Vulkan engine factory and render device: instance, adapter choice,
// device features, memory, deferred release and statistics.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "Diligent/GraphicsAccessories.h"
#include "context_vk.h"
#include "swap_chain_vk.h"

namespace Diligent {
namespace {

// Shared by the whole process and atomic, since it can be replaced while other threads are
// logging.
std::atomic<DebugMessageCallbackType> g_message_callback{nullptr};

bool HasExtension(const std::vector<VkExtensionProperties>& list, const char* name) {
  for (const auto& e : list)
    if (std::strcmp(e.extensionName, name) == 0) return true;
  return false;
}

// Asks for the count first and then for the data. The final resize drops empty entries if the
// second call returned fewer than the first announced.
std::vector<VkExtensionProperties> InstanceExtensions() {
  uint32_t n = 0;
  vkEnumerateInstanceExtensionProperties(nullptr, &n, nullptr);
  std::vector<VkExtensionProperties> list(n);
  vkEnumerateInstanceExtensionProperties(nullptr, &n, list.data());
  list.resize(n);
  return list;
}

constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";

// Both globals are set by ForceValidationLayer and apply to the whole process. The forced flag is
// read when an instance is created, so instances that already exist do not change.
std::atomic<ValidationErrorHandler> g_validation_handler{nullptr};
std::atomic<bool> g_validation_forced{false};

bool HasLayer(const char* name) {
  uint32_t n = 0;
  vkEnumerateInstanceLayerProperties(&n, nullptr);
  std::vector<VkLayerProperties> list(n);
  vkEnumerateInstanceLayerProperties(&n, list.data());
  for (uint32_t i = 0; i < n; ++i)
    if (std::strcmp(list[i].layerName, name) == 0) return true;
  return false;
}

// Validation messages: errors go to the message callback as errors and to
// the forced handler; warnings (including performance advice) as warnings.
VKAPI_ATTR VkBool32 VKAPI_CALL OnValidationMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                   VkDebugUtilsMessageTypeFlagsEXT,
                                                   const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
  // The text may be absent, and building a std::string from a null pointer is undefined, so an
  // empty string stands in.
  const char* text = data && data->pMessage ? data->pMessage : "";
  if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
    LogMessage(DEBUG_MESSAGE_SEVERITY_ERROR, std::string("Vulkan validation: ") + text, "vkValidation");
    if (auto handler = g_validation_handler.load()) handler(text);
  } else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) {
    LogMessage(DEBUG_MESSAGE_SEVERITY_WARNING, std::string("Vulkan validation: ") + text, "vkValidation");
  }
  // VK_FALSE lets the Vulkan call that triggered the message go on. VK_TRUE would make it fail
  // with a validation error.
  return VK_FALSE;
}

// Used twice by CreateInstance: chained to the instance's creation and for the lasting messenger,
// so both report the same severities and types.
VkDebugUtilsMessengerCreateInfoEXT MessengerInfo() {
  VkDebugUtilsMessengerCreateInfoEXT mi{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
  mi.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  mi.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                   VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
  mi.pfnUserCallback = OnValidationMessage;
  return mi;
}

// An instance and, when validation is on, its messenger.
struct InstanceVk {
  VkInstance instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
};

// The messenger belongs to the instance and has to go first. Its destroy function comes from an
// extension and is therefore looked up through the instance. Clearing the structure at the end
// makes a second call harmless.
void DestroyInstance(InstanceVk& i) {
  if (i.messenger) {
    auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(i.instance, "vkDestroyDebugUtilsMessengerEXT"));
    if (destroy) destroy(i.instance, i.messenger, nullptr);
  }
  if (i.instance) vkDestroyInstance(i.instance, nullptr);
  i = InstanceVk{};
}

// Without create info, as when adapters are enumerated, no caller extensions or layers are added,
// but forced validation still applies. Failure returns a structure with null handles, so callers
// test the instance.
InstanceVk CreateInstance(const EngineVkCreateInfo* ci) {
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "RizoreZAzazided";
  app.pEngineName = "FSVelvetine GPU layer";
  app.apiVersion = VK_API_VERSION_1_3;
  std::vector<const char*> exts;
  auto available = InstanceExtensions();
  // Surfaces on X11, where the windows live here.
  for (const char* e : {VK_KHR_SURFACE_EXTENSION_NAME, "VK_KHR_xlib_surface"})
    if (HasExtension(available, e)) exts.push_back(e);
  std::vector<const char*> layers;
  if (ci) {
    // Only the pointers are copied, so the caller's name strings must stay valid until
    // vkCreateInstance returns.
    for (Uint32 i = 0; i < ci->InstanceExtensionCount; ++i) exts.push_back(ci->ppInstanceExtensionNames[i]);
    for (Uint32 i = 0; i < ci->InstanceLayerCount; ++i) layers.push_back(ci->ppInstanceLayerNames[i]);
  }
  bool validation = g_validation_forced.load() || (ci && ci->EnableValidation);
  // A missing layer would make vkCreateInstance fail, so validation is dropped with a warning and
  // the instance is created without it.
  if (validation && !HasLayer(kValidationLayer)) {
    DILIGENT_WARNING("validation was asked for, but the Vulkan validation layer is not installed");
    validation = false;
  }
  // Declared outside the conditions below because ici.pNext points at it until the instance has
  // been created.
  VkDebugUtilsMessengerCreateInfoEXT messenger_info = MessengerInfo();
  if (validation) {
    layers.push_back(kValidationLayer);
    exts.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  }
  VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  // Chained, so the instance's own creation and destruction are checked too.
  if (validation) ici.pNext = &messenger_info;
  ici.pApplicationInfo = &app;
  ici.enabledExtensionCount = uint32_t(exts.size());
  ici.ppEnabledExtensionNames = exts.data();
  ici.enabledLayerCount = uint32_t(layers.size());
  ici.ppEnabledLayerNames = layers.data();
  InstanceVk out;
  if (vkCreateInstance(&ici, nullptr, &out.instance) != VK_SUCCESS) return InstanceVk{};
  if (validation) {
    // Failing to get a messenger is not fatal. The instance is still returned, and Initialize then
    // leaves object naming off because it checks the messenger handle.
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(out.instance, "vkCreateDebugUtilsMessengerEXT"));
    if (!create || create(out.instance, &messenger_info, nullptr, &out.messenger) != VK_SUCCESS)
      out.messenger = VK_NULL_HANDLE;
  }
  return out;
}

std::vector<VkPhysicalDevice> PhysicalDevices(VkInstance instance) {
  uint32_t n = 0;
  vkEnumeratePhysicalDevices(instance, &n, nullptr);
  std::vector<VkPhysicalDevice> list(n);
  vkEnumeratePhysicalDevices(instance, &n, list.data());
  list.resize(n);
  return list;
}

// Adds heap sizes onto the fields of info, so it expects a freshly constructed structure. Filling
// the same one twice would double its memory figures.
void FillAdapterInfo(VkPhysicalDevice pd, GraphicsAdapterInfo& info) {
  VkPhysicalDeviceProperties p{};
  vkGetPhysicalDeviceProperties(pd, &p);
  // The engine's description holds 127 characters of the device name.
  const size_t length = strnlen(p.deviceName, sizeof(info.Description) - 1);
  std::memcpy(info.Description, p.deviceName, length);
  info.Description[length] = 0;
  info.VendorId = p.vendorID;
  info.DeviceId = p.deviceID;
  VkPhysicalDeviceFeatures features{};
  vkGetPhysicalDeviceFeatures(pd, &features);
  // A device without the feature reports 1, which means no anisotropic filtering.
  info.Sampler.MaxAnisotropy = features.samplerAnisotropy ? Uint32(p.limits.maxSamplerAnisotropy) : 1;
  switch (p.deviceType) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: info.Type = ADAPTER_TYPE_DISCRETE; break;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: info.Type = ADAPTER_TYPE_INTEGRATED; break;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: info.Type = ADAPTER_TYPE_SOFTWARE; break;
    // Virtual GPUs and devices of the type "other" end up here.
    default: info.Type = ADAPTER_TYPE_UNKNOWN; break;
  }
  VkPhysicalDeviceMemoryProperties mp{};
  vkGetPhysicalDeviceMemoryProperties(pd, &mp);
  // Each heap counts towards exactly one total. With a device-local heap of 8 GiB and another heap
  // of 16 GiB, LocalMemory grows by 8 GiB and HostVisibleMemory by 16 GiB.
  for (uint32_t i = 0; i < mp.memoryHeapCount; ++i) {
    if (mp.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT)
      info.Memory.LocalMemory += mp.memoryHeaps[i].size;
    else
      info.Memory.HostVisibleMemory += mp.memoryHeaps[i].size;
  }
}

// Resolves a feature request against what the device supports; false when a
// required feature is missing.
bool Resolve(DEVICE_FEATURE_STATE& state, VkBool32 supported, VkBool32& enable, const char* name) {
  // A disabled feature leaves enable untouched, so it stays off in the device's creation structure
  // even if the hardware has it.
  if (state == DEVICE_FEATURE_STATE_DISABLED) return true;
  // Of the remaining requests, one that must be enabled fails here, while an optional one is
  // turned into DISABLED so that the caller can read what it got.
  if (!supported) {
    if (state == DEVICE_FEATURE_STATE_ENABLED) {
      DILIGENT_ERROR(std::string("the device does not support the required feature ") + name);
      return false;
    }
    state = DEVICE_FEATURE_STATE_DISABLED;
    return true;
  }
  state = DEVICE_FEATURE_STATE_ENABLED;
  enable = VK_TRUE;
  return true;
}

// There is a single static factory, so the reference counts are constant and Release destroys
// nothing. QueryInterface hands out the same object without counting.
class EngineFactoryVkImpl final : public IEngineFactoryVk {
 public:
  void QueryInterface(const INTERFACE_ID& iid, IObject** pp) override {
    *pp = nullptr;
    if (iid == IID_Unknown || iid == IID_EngineFactory || iid == IID_EngineFactoryVk) *pp = this;
  }
  ReferenceCounterValueType AddRef() override { return 1; }
  ReferenceCounterValueType Release() override { return 1; }

  void SetMessageCallback(DebugMessageCallbackType cb) const override { g_message_callback.store(cb); }

  // With a null Adapters it returns only the number of matches. Otherwise NumAdapters is the
  // array's capacity on entry and the number written on return: 4 places and 2 matches give 2,
  // while 1 place and 2 matches give 1.
  void EnumerateAdapters(Version MinVersion, Uint32& NumAdapters, GraphicsAdapterInfo* Adapters) const override {
    // A temporary instance is enough, because the results are copied into found before it is
    // destroyed.
    InstanceVk created = CreateInstance(nullptr);
    VkInstance instance = created.instance;
    if (!instance) {
      NumAdapters = 0;
      return;
    }
    std::vector<GraphicsAdapterInfo> found;
    for (VkPhysicalDevice pd : PhysicalDevices(instance)) {
      VkPhysicalDeviceProperties p{};
      vkGetPhysicalDeviceProperties(pd, &p);
      // Compares the major version first and the minor only when the majors are equal, so a 1.3
      // device passes a minimum of 1.2 but not one of 2.0.
      if (VK_API_VERSION_MAJOR(p.apiVersion) < MinVersion.Major ||
          (VK_API_VERSION_MAJOR(p.apiVersion) == MinVersion.Major &&
           VK_API_VERSION_MINOR(p.apiVersion) < MinVersion.Minor))
        continue;
      GraphicsAdapterInfo info;
      FillAdapterInfo(pd, info);
      found.push_back(info);
    }
    DestroyInstance(created);
    if (!Adapters) {
      NumAdapters = Uint32(found.size());
      return;
    }
    NumAdapters = std::min<Uint32>(NumAdapters, Uint32(found.size()));
    for (Uint32 i = 0; i < NumAdapters; ++i) Adapters[i] = found[i];
  }

  void CreateDeviceAndContextsVk(const EngineVkCreateInfo& ci, IRenderDevice** ppDevice,
                                 IDeviceContext** ppContexts) override {
    *ppDevice = nullptr;
    // The outputs are cleared before any work and set only once both objects are ready, so a
    // caller sees either a device with its context or two nulls.
    ppContexts[0] = nullptr;
    auto* device = MakeObject<RenderDeviceVkImpl>();
    if (!device->Initialize(ci)) {
      device->Release();
      return;
    }
    auto* context = MakeObject<DeviceContextVkImpl>(device);
    // The context goes first because its destructor calls into the device. The second Release then
    // gives up the reference from the device's creation.
    if (!context->Init()) {
      context->Release();
      device->Release();
      return;
    }
    *ppDevice = device;
    ppContexts[0] = context;
  }

  void CreateSwapChainVk(IRenderDevice* pDevice, IDeviceContext* pContext, const SwapChainDesc& desc,
                         const NativeWindow& window, ISwapChain** ppSwapChain) override {
    *ppSwapChain = nullptr;
    // A null device, context or window leaves the output null without logging anything.
    if (!pDevice || !pContext || !window.pSDLWindow) return;
    auto* sc = MakeObject<SwapChainVkImpl>(static_cast<RenderDeviceVkImpl*>(pDevice),
                                           static_cast<DeviceContextVkImpl*>(pContext), desc, window);
    if (!sc->Init()) {
      sc->Release();
      return;
    }
    *ppSwapChain = sc;
  }
};

}  // namespace

void LogMessage(DEBUG_MESSAGE_SEVERITY severity, const std::string& message, const char* function) {
  // Loads the pointer once, so it cannot become null between the test and the call. With no
  // callback set, the message is dropped.
  if (auto cb = g_message_callback.load()) cb(severity, message.c_str(), function, __FILE__, __LINE__);
}

// Reports a fault found by the layer itself in the same way as a validation error, so a handler
// set by ForceValidationLayer receives both kinds.
void ReportLayerFault(const std::string& message) {
  LogMessage(DEBUG_MESSAGE_SEVERITY_ERROR, message, "GPU layer");
  if (auto handler = g_validation_handler.load()) handler(message.c_str());
}

// Returns false and changes nothing when the layer is not installed. The handler is stored before
// the flag, so no instance is forced into validation before its handler is in place.
bool ForceValidationLayer(ValidationErrorHandler handler) {
  if (!HasLayer(kValidationLayer)) return false;
  g_validation_handler.store(handler);
  g_validation_forced.store(true);
  return true;
}

IEngineFactoryVk* GetEngineFactoryVk() {
  // Constructed at the first call, which C++ makes safe between threads, and kept until the
  // process ends.
  static EngineFactoryVkImpl factory;
  return &factory;
}

// Builds the device in the order Vulkan demands: instance, physical device, queue family,
// features, extensions, logical device. When it returns false, the handles made so far stay in
// their fields, and releasing the object lets the destructor clean them up.
bool RenderDeviceVkImpl::Initialize(const EngineVkCreateInfo& ci) {
  InstanceVk created = CreateInstance(&ci);
  instance_ = created.instance;
  messenger_ = created.messenger;
  if (!instance_) {
    DILIGENT_ERROR("failed to create the Vulkan instance");
    return false;
  }
  auto devices = PhysicalDevices(instance_);
  // Keep only Vulkan 1.3 devices, in the order EnumerateAdapters lists them.
  std::vector<VkPhysicalDevice> usable;
  for (auto pd : devices) {
    VkPhysicalDeviceProperties p{};
    vkGetPhysicalDeviceProperties(pd, &p);
    if (p.apiVersion >= VK_API_VERSION_1_3) usable.push_back(pd);
  }
  if (usable.empty()) {
    DILIGENT_ERROR("no Vulkan 1.3 device");
    return false;
  }
  if (ci.AdapterId != DEFAULT_ADAPTER_ID) {
    // AdapterId indexes the filtered list and not the raw list of physical devices.
    if (ci.AdapterId >= usable.size()) {
      DILIGENT_ERROR("adapter " + std::to_string(ci.AdapterId) + " does not exist");
      return false;
    }
    physical_device_ = usable[ci.AdapterId];
  } else {
    // The engine's own choice: a discrete GPU, else an integrated one, else the first.
    int best = -1;
    for (size_t i = 0; i < usable.size(); ++i) {
      VkPhysicalDeviceProperties p{};
      vkGetPhysicalDeviceProperties(usable[i], &p);
      int score = p.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU ? 2
                  : p.deviceType == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU ? 1 : 0;
      // Only a strictly higher score replaces the choice, so the first of equals stays. For an
      // integrated GPU followed by two discrete ones the scores are 1, 2, 2, and the first
      // discrete GPU is taken.
      if (best < 0 || score > best) {
        best = score;
        physical_device_ = usable[i];
      }
    }
  }
  vkGetPhysicalDeviceProperties(physical_device_, &properties_);
  vkGetPhysicalDeviceMemoryProperties(physical_device_, &memory_properties_);
  api_version_ = properties_.apiVersion;
  FillAdapterInfo(physical_device_, adapter_info_);

  uint32_t qn = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(physical_device_, &qn, nullptr);
  std::vector<VkQueueFamilyProperties> families(qn);
  vkGetPhysicalDeviceQueueFamilyProperties(physical_device_, &qn, families.data());
  bool found = false;
  for (uint32_t i = 0; i < qn; ++i) {
    // Takes the first family that can do both graphics and compute, since draws and dispatches are
    // recorded into the same command buffer and go to one queue.
    if ((families[i].queueFlags & (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT)) ==
        (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT)) {
      queue_family_ = i;
      found = true;
      break;
    }
  }
  if (!found) {
    DILIGENT_ERROR("the device has no graphics queue");
    return false;
  }

  // Supported features.
  VkPhysicalDeviceVulkan13Features s13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  VkPhysicalDeviceVulkan12Features s12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  // The two version structures hang off the features query, so a single call fills all three with
  // what the device supports.
  s12.pNext = &s13;
  VkPhysicalDeviceFeatures2 sf{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  sf.pNext = &s12;
  vkGetPhysicalDeviceFeatures2(physical_device_, &sf);

  // The structures beginning with e hold what will be enabled, and those beginning with s what is
  // supported. Everything in the former starts as false, so a feature is on only if a line below
  // sets it.
  VkPhysicalDeviceVulkan13Features e13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  VkPhysicalDeviceVulkan12Features e12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  VkPhysicalDeviceFeatures2 ef{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  ef.pNext = &e12;
  e12.pNext = &e13;
  // The layer's own needs: timeline semaphores for fences, dynamic rendering
  // for drawing (used inside the layer even when the caller asks for render
  // passes: only the reported state follows the request).
  if (!s12.timelineSemaphore || !s13.dynamicRendering) {
    DILIGENT_ERROR("the device lacks timeline semaphores or dynamic rendering");
    return false;
  }
  e12.timelineSemaphore = VK_TRUE;
  e13.dynamicRendering = VK_TRUE;
  // Not required by the check above, so these are simply enabled wherever the device has them.
  e13.synchronization2 = s13.synchronization2;
  e12.hostQueryReset = s12.hostQueryReset;

  DeviceFeatures f = ci.Features;
  // Gathers the results instead of returning at the first failure, so every missing required
  // feature is logged in one run.
  bool ok = true;
  ok &= Resolve(f.WireframeFill, sf.features.fillModeNonSolid, ef.features.fillModeNonSolid, "WireframeFill");
  // Takes the enable flag of features that have no switch of their own in Vulkan's feature
  // structures. Its value is never read.
  VkBool32 dummy = VK_FALSE;
  ok &= Resolve(f.OcclusionQueries, VK_TRUE, dummy, "OcclusionQueries");
  // Without the precise feature Vulkan only promises that a count is zero or nonzero. BeginQuery
  // reads occlusion_precise_ before asking for exact counts, because requesting them without the
  // feature is invalid.
  if (f.OcclusionQueries == DEVICE_FEATURE_STATE_ENABLED && sf.features.occlusionQueryPrecise) {
    ef.features.occlusionQueryPrecise = VK_TRUE;
    occlusion_precise_ = true;
  }
  ok &= Resolve(f.BinaryOcclusionQueries, VK_TRUE, dummy, "BinaryOcclusionQueries");
  // The device limit states whether all graphics and compute queues support timestamps, so it
  // stands in for a feature bit for both query types that write them.
  ok &= Resolve(f.TimestampQueries, properties_.limits.timestampComputeAndGraphics, dummy, "TimestampQueries");
  ok &= Resolve(f.DurationQueries, properties_.limits.timestampComputeAndGraphics, dummy, "DurationQueries");
  ok &= Resolve(f.DepthBiasClamp, sf.features.depthBiasClamp, ef.features.depthBiasClamp, "DepthBiasClamp");
  ok &= Resolve(f.DepthClamp, sf.features.depthClamp, ef.features.depthClamp, "DepthClamp");
  ok &= Resolve(f.IndependentBlend, sf.features.independentBlend, ef.features.independentBlend, "IndependentBlend");
  ok &= Resolve(f.DualSourceBlend, sf.features.dualSrcBlend, ef.features.dualSrcBlend, "DualSourceBlend");
  ok &= Resolve(f.TextureCompressionBC, sf.features.textureCompressionBC, ef.features.textureCompressionBC,
                "TextureCompressionBC");
  ok &= Resolve(f.ShaderFloat16, s12.shaderFloat16, e12.shaderFloat16, "ShaderFloat16");
  ok &= Resolve(f.SampleRateShading, sf.features.sampleRateShading, ef.features.sampleRateShading,
                "SampleRateShading");
  ok &= Resolve(f.GeometryShaders, sf.features.geometryShader, ef.features.geometryShader, "GeometryShaders");
  ok &= Resolve(f.Tessellation, sf.features.tessellationShader, ef.features.tessellationShader, "Tessellation");
  ok &= Resolve(f.MultiViewport, sf.features.multiViewport, ef.features.multiViewport, "MultiViewport");
  ok &= Resolve(f.VertexPipelineUAVWritesAndAtomics, sf.features.vertexPipelineStoresAndAtomics,
                ef.features.vertexPipelineStoresAndAtomics, "VertexPipelineUAVWritesAndAtomics");
  ok &= Resolve(f.PixelUAVWritesAndAtomics, sf.features.fragmentStoresAndAtomics,
                ef.features.fragmentStoresAndAtomics, "PixelUAVWritesAndAtomics");
  // Pipelines compile on threads of the layer's own whenever it is asked for.
  ok &= Resolve(f.AsyncShaderCompilation, VK_TRUE, dummy, "AsyncShaderCompilation");
  if (!ok) return false;
  // These features are not part of the caller's request. They are enabled whenever supported, and
  // their absence is not an error.
  ef.features.shaderClipDistance = sf.features.shaderClipDistance;
  ef.features.samplerAnisotropy = sf.features.samplerAnisotropy;
  // Samplers of the "mirror once" address mode need this (core since 1.2).
  e12.samplerMirrorClampToEdge = s12.samplerMirrorClampToEdge;
  mirror_clamp_to_edge_ = s12.samplerMirrorClampToEdge == VK_TRUE;
  anisotropy_ = sf.features.samplerAnisotropy == VK_TRUE;
  ef.features.imageCubeArray = sf.features.imageCubeArray;
  // Stores the resolved states, not the request. AsyncShaderCompilation is corrected further down,
  // once it is known whether a thread pool exists.
  device_info_.Features = f;
  device_info_.APIVersion = Version(VK_API_VERSION_MAJOR(api_version_), VK_API_VERSION_MINOR(api_version_));
  adapter_info_.Features = f;

  features_vk_ = ci.FeaturesVk;
  // Support for dynamic rendering was checked above, so an optional request can be reported as
  // enabled outright.
  if (features_vk_.DynamicRendering != DEVICE_FEATURE_STATE_DISABLED)
    features_vk_.DynamicRendering = DEVICE_FEATURE_STATE_ENABLED;
  features_vk_.HostImageCopy = DEVICE_FEATURE_STATE_DISABLED;

  // Extensions: the swap chain's when the device offers it, then the caller's.
  uint32_t en = 0;
  vkEnumerateDeviceExtensionProperties(physical_device_, nullptr, &en, nullptr);
  std::vector<VkExtensionProperties> dev_exts(en);
  vkEnumerateDeviceExtensionProperties(physical_device_, nullptr, &en, dev_exts.data());
  std::vector<const char*> exts;
  if (HasExtension(dev_exts, VK_KHR_SWAPCHAIN_EXTENSION_NAME)) exts.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  for (Uint32 i = 0; i < ci.DeviceExtensionCount; ++i) {
    // Checked by name beforehand, so the log can say which extension is missing. vkCreateDevice
    // would only return an error code.
    if (!HasExtension(dev_exts, ci.ppDeviceExtensionNames[i])) {
      DILIGENT_ERROR(std::string("the device does not support the extension ") + ci.ppDeviceExtensionNames[i]);
      return false;
    }
    exts.push_back(ci.ppDeviceExtensionNames[i]);
    // Remembers only that the extension was asked for. Whether linked pipelines are used is
    // decided after device creation, when the feature and the pool are known too.
    if (std::strcmp(ci.ppDeviceExtensionNames[i], "VK_EXT_graphics_pipeline_library") == 0)
      pipeline_library_requested_ = true;
  }
  // The caller's feature chain goes after ours.
  if (ci.pDeviceExtensionFeatures) e13.pNext = ci.pDeviceExtensionFeatures;

  float priority = 1.0f;
  VkDeviceQueueCreateInfo qci{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  qci.queueFamilyIndex = queue_family_;
  // There is a single queue for everything, which is why each use of it goes through queue_mutex_.
  qci.queueCount = 1;
  qci.pQueuePriorities = &priority;
  VkDeviceCreateInfo dci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  // The core features travel in this chain as VkPhysicalDeviceFeatures2. Vulkan then requires
  // pEnabledFeatures to stay null, so it is not set.
  dci.pNext = &ef;
  dci.queueCreateInfoCount = 1;
  dci.pQueueCreateInfos = &qci;
  dci.enabledExtensionCount = uint32_t(exts.size());
  dci.ppEnabledExtensionNames = exts.data();
  VkResult r = vkCreateDevice(physical_device_, &dci, nullptr, &device_);
  if (r != VK_SUCCESS) {
    // The handle is not defined after a failure, and the destructor decides by it whether there is
    // a device to tear down.
    device_ = VK_NULL_HANDLE;
    DILIGENT_ERROR("vkCreateDevice failed: " + std::to_string(int(r)));
    return false;
  }
  // The messenger exists only with the debug-utils extension on.
  if (messenger_) {
    set_object_name_ = reinterpret_cast<PFN_vkSetDebugUtilsObjectNameEXT>(
        vkGetInstanceProcAddr(instance_, "vkSetDebugUtilsObjectNameEXT"));
  }
  vkGetDeviceQueue(device_, queue_family_, 0, &queue_);
  // The compile pool: the engine's default is one thread less than the
  // machine's processors, at least one.
  Uint32 threads = ci.NumAsyncShaderCompilationThreads;
  if (threads == 0xFFFFFFFFu) threads = std::max(1u, std::thread::hardware_concurrency() - 1);
  // A thread count of 0 creates no pool, and the feature is then reported as disabled below even
  // if it was resolved as enabled.
  if (threads > 0 && f.AsyncShaderCompilation != DEVICE_FEATURE_STATE_DISABLED) {
    ThreadPoolCreateInfo pool;
    pool.NumThreads = threads;
    compile_pool_ = CreateThreadPool(pool);
  }
  device_info_.Features.AsyncShaderCompilation =
      compile_pool_ ? DEVICE_FEATURE_STATE_ENABLED : DEVICE_FEATURE_STATE_DISABLED;
  adapter_info_.Features.AsyncShaderCompilation = device_info_.Features.AsyncShaderCompilation;
  // Pipelines linked from parts want the extension with its feature on,
  // dynamic rendering and the pool for the whole pipelines behind them.
  bool library_feature = false;
  // Walks the caller's feature chain. Every Vulkan structure that can be chained begins with sType
  // and pNext, so the base type can step through structures it does not know.
  for (auto* p = static_cast<const VkBaseInStructure*>(ci.pDeviceExtensionFeatures); p; p = p->pNext)
    if (p->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GRAPHICS_PIPELINE_LIBRARY_FEATURES_EXT)
      library_feature =
          reinterpret_cast<const VkPhysicalDeviceGraphicsPipelineLibraryFeaturesEXT*>(p)->graphicsPipelineLibrary;
  // All four conditions are needed. For example, asking for the extension without chaining its
  // feature structure leaves linking off.
  pipeline_library_enabled_ = pipeline_library_requested_ && library_feature &&
                              features_vk_.DynamicRendering == DEVICE_FEATURE_STATE_ENABLED && compile_pool_;
  memory_.Initialize(device_, memory_properties_, ci.DeviceLocalMemoryPageSize, ci.HostVisibleMemoryPageSize);
  dynamic_heap_page_size_ = ci.DynamicHeapPageSize;
  DILIGENT_INFO(std::string("created the Vulkan device on ") + properties_.deviceName);
  return true;
}

// Tears down in reverse order of dependency: worker threads, GPU work, objects, memory, device,
// instance. It also runs after a failed Initialize, so each stage checks whether its handle
// exists.
RenderDeviceVkImpl::~RenderDeviceVkImpl() {
  if (compile_pool_) {
    // Comes first because the compile threads may still be creating pipelines with this device.
    compile_pool_->StopThreads();
    compile_pool_ = nullptr;
  }
  if (device_) {
    vkDeviceWaitIdle(device_);
    // Forced, so everything queued is released whatever the timeline says. The wait above has made
    // sure that the GPU uses none of it any more.
    ReleaseStaleResources(true);
    // Parts live as long as the device.
    for (auto& kind : parts_)
      for (auto& [key, part] : kind)
        if (part->pipeline) vkDestroyPipeline(device_, part->pipeline, nullptr);
    if (orphan_timeline_) vkDestroySemaphore(device_, orphan_timeline_, nullptr);
    // Memory goes after the objects bound to it and before the device that it was allocated from.
    memory_.ReleaseAll();
    vkDestroyDevice(device_, nullptr);
  }
  InstanceVk created{instance_, messenger_};
  DestroyInstance(created);
}

// The device does not own the context, which itself holds a reference to the device. Owning each
// other would keep both alive forever. OnContextDestroyed clears the pointer again.
void RenderDeviceVkImpl::SetImmediateContext(DeviceContextVkImpl* ctx) {
  std::lock_guard lock(context_mutex_);
  context_ = ctx;
}

// Returns a counted reference, so the context cannot be destroyed while the caller uses it. The
// result is null when there is no context or when it is already being destroyed.
RefCntAutoPtr<DeviceContextVkImpl> RenderDeviceVkImpl::LockImmediateContext() {
  std::lock_guard lock(context_mutex_);
  RefCntAutoPtr<DeviceContextVkImpl> ref;
  // A context whose count already reached 0 is being destroyed.
  if (context_ && context_->GetReferenceCount() > 0) ref = context_;
  return ref;
}

// The device takes over the timeline and the last value submitted, so release entries that are
// still waiting can be checked without a context. The destructor destroys the semaphore.
void RenderDeviceVkImpl::OnContextDestroyed(Uint64 last_value, VkSemaphore timeline) {
  std::lock_guard lock(context_mutex_);
  context_ = nullptr;
  orphan_last_value_ = last_value;
  orphan_timeline_ = timeline;
}

// Asks the living context, or else the timeline it left behind. When neither exists nothing was
// submitted that could still be running, so the highest value marks every entry as completed.
Uint64 RenderDeviceVkImpl::CompletedSubmission() {
  std::lock_guard lock(context_mutex_);
  if (context_) return context_->GetCompletedFenceValue();
  if (orphan_timeline_) {
    uint64_t v = 0;
    vkGetSemaphoreCounterValue(device_, orphan_timeline_, &v);
    return v;
  }
  return UINT64_MAX;
}

Uint64 RenderDeviceVkImpl::NextSubmission() {
  std::lock_guard lock(context_mutex_);
  // Submission values start at 1, so 0 is free to mean that there is no context.
  return context_ ? context_->GetNextFenceValue() : 0;
}

// Defers a release until the GPU has passed the submission now being recorded, since that one may
// still refer to the object. If the next submission is 7, the entry is tagged 7 and runs once the
// timeline has reached 7.
void RenderDeviceVkImpl::SafeRelease(std::function<void()> release) {
  Uint64 value = NextSubmission();
  if (value == 0) {
    // No context records: nothing can use the object after what was submitted.
    value = orphan_last_value_;
    // Nothing was ever submitted, so there is nothing to wait for.
    if (value == 0) {
      release();
      return;
    }
  }
  std::lock_guard lock(release_mutex_);
  release_queue_.emplace_back(value, std::move(release));
}

// Runs the releases whose submission has finished, from the front of the queue up to the first
// that has not. With tags 3, 4, 6 and 4 completed, the first two run and the third stays. With
// force set, the whole queue is taken.
void RenderDeviceVkImpl::ReleaseStaleResources(bool force) {
  Uint64 completed = force ? UINT64_MAX : CompletedSubmission();
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard lock(release_mutex_);
    while (!release_queue_.empty() && release_queue_.front().first <= completed) {
      ready.push_back(std::move(release_queue_.front().second));
      release_queue_.pop_front();
    }
  }
  // Runs outside the lock because a release function may drop the last reference to another
  // object, whose destructor calls SafeRelease and takes the same mutex.
  for (auto& f : ready) f();
}

void RenderDeviceVkImpl::IdleGPU() {
  // Flushing first makes the wait cover commands that are only recorded so far. It must happen
  // before the lock below, because Flush locks the same mutex for its submission.
  if (auto ctx = LockImmediateContext()) ctx->Flush();
  std::lock_guard lock(queue_mutex_);
  vkQueueWaitIdle(queue_);
}

void RenderDeviceVkImpl::GetMemoryStatistics(Uint64* dl_used, Uint64* dl_alloc, Uint64* hv_used,
                                             Uint64* hv_alloc, Uint32* pages) {
  // A count below zero (a fault, reported when it happened) reads as 0.
  const MemoryAllocatorVk::Statistics s = memory_.GetStatistics();
  // Each output is optional, and a null pointer skips it.
  if (dl_used) *dl_used = s.device_local_used.Read();
  if (dl_alloc) *dl_alloc = s.device_local_allocated.Read();
  if (hv_used) *hv_used = s.host_visible_used.Read();
  if (hv_alloc) *hv_alloc = s.host_visible_allocated.Read();
  // Clamped, because the counter has 64 bits and a plain cast would wrap large values to small
  // ones.
  if (pages) *pages = Uint32(std::min<uint64_t>(s.allocations.Read(), UINT32_MAX));
}

void RenderDeviceVkImpl::SetObjectName(VkObjectType type, uint64_t handle, const std::string& name) {
  // Called before the early return, so an observer sees names even when debug utils are off.
  if (name_observer_for_testing) name_observer_for_testing(type, handle, name);
  if (!set_object_name_ || !handle) return;
  VkDebugUtilsObjectNameInfoEXT info{VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT};
  info.objectType = type;
  info.objectHandle = handle;
  info.pObjectName = name.c_str();
  set_object_name_(device_, &info);
}

void RenderDeviceVkImpl::GetPipelineLibraryStatistics(native_x_renderer::PipelineLibraryCounters& c) {
  // Each counter is read atomically but separately, so while other threads build pipelines the
  // five numbers need not belong to the same instant.
  c.parts_made = library_counters[0].load();
  c.parts_reused = library_counters[1].load();
  c.linked = library_counters[2].load();
  c.replaced = library_counters[3].load();
  c.whole_for_want_of_parts = library_counters[4].load();
}

// Queries the driver once per format and then serves the stored entry. call_once makes concurrent
// first calls wait for a single query, and the returned reference points into the device's own
// table, so it must not outlive the device.
const TextureFormatInfoExt& RenderDeviceVkImpl::GetTextureFormatInfoExt(TEXTURE_FORMAT format) {
  // Keeps the index inside the table: values outside the range of formats share the entry for
  // UNKNOWN.
  if (format >= TEX_FORMAT_NUM_FORMATS) format = TEX_FORMAT_UNKNOWN;
  FormatSupport& entry = format_support_[format];
  std::call_once(entry.once, [&] {
    TextureFormatInfoExt& info = entry.info;
    static_cast<TextureFormatAttribs&>(info) = GetTextureFormatAttribs(format);
    const VkFormat vk = TexFormatToVkFormat(format);
    // Leaves only the lambda. The entry counts as done and keeps its general attributes, with
    // nothing marked as supported by this query.
    if (vk == VK_FORMAT_UNDEFINED) return;
    VkFormatProperties fp{};
    vkGetPhysicalDeviceFormatProperties(physical_device_, vk, &fp);
    // Only optimal tiling is looked at, so the flags say nothing about linear images.
    const VkFormatFeatureFlags f = fp.optimalTilingFeatures;
    Uint32 bind = BIND_NONE;
    if (f & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) bind |= BIND_SHADER_RESOURCE;
    if (f & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT) bind |= BIND_RENDER_TARGET | BIND_INPUT_ATTACHMENT;
    if (f & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) bind |= BIND_DEPTH_STENCIL | BIND_INPUT_ATTACHMENT;
    if (f & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT) bind |= BIND_UNORDERED_ACCESS;
    info.BindFlags = BIND_FLAGS(bind);
    info.Filterable = (f & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) != 0;
    info.Supported = f != 0;
    if (!info.Supported) return;
    // Texture kinds and sample counts the device can make of it.
    const VkImageUsageFlags usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    // Each row pairs one query to the driver with the dimension flags that its success adds. Cubes
    // are 2D images with an extra creation flag and so need a query of their own.
    struct Kind {
      VkImageType type;
      VkImageCreateFlags flags;
      Uint32 dims;
    } kinds[] = {
        {VK_IMAGE_TYPE_1D, 0, RESOURCE_DIMENSION_SUPPORT_TEX_1D | RESOURCE_DIMENSION_SUPPORT_TEX_1D_ARRAY},
        {VK_IMAGE_TYPE_2D, 0, RESOURCE_DIMENSION_SUPPORT_TEX_2D | RESOURCE_DIMENSION_SUPPORT_TEX_2D_ARRAY},
        {VK_IMAGE_TYPE_3D, 0, RESOURCE_DIMENSION_SUPPORT_TEX_3D},
        {VK_IMAGE_TYPE_2D, VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT,
         RESOURCE_DIMENSION_SUPPORT_TEX_CUBE | RESOURCE_DIMENSION_SUPPORT_TEX_CUBE_ARRAY},
    };
    for (const Kind& k : kinds) {
      VkImageFormatProperties ip{};
      if (vkGetPhysicalDeviceImageFormatProperties(physical_device_, vk, k.type, VK_IMAGE_TILING_OPTIMAL, usage,
                                                   k.flags, &ip) != VK_SUCCESS)
        continue;
      info.Dimensions |= k.dims;
      // Sample counts come from the plain 2D query alone. The cube row has the same image type,
      // and without the flag test it would overwrite them.
      if (k.type == VK_IMAGE_TYPE_2D && !k.flags) info.SampleCounts = ip.sampleCounts;
    }
  });
  return entry.info;
}

void RenderDeviceVkImpl::CreateFence(const FenceDesc& desc, IFence** pp) {
  *pp = nullptr;
  auto* f = MakeObject<FenceVkImpl>(this, desc);
  // The constructor cannot return an error, so a failed semaphore shows up here. The half-made
  // fence is released and the caller gets null.
  if (!f->valid()) {
    f->Release();
    return;
  }
  *pp = f;
}

// Fences are timeline semaphores.
FenceVkImpl::FenceVkImpl(RenderDeviceVkImpl* device, const FenceDesc& desc) : DeviceObjectVk(device, desc) {
  VkSemaphoreTypeCreateInfo type{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
  type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  type.initialValue = 0;
  VkSemaphoreCreateInfo sci{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  sci.pNext = &type;
  if (vkCreateSemaphore(device->GetVkDevice(), &sci, nullptr, &semaphore_) != VK_SUCCESS)
    semaphore_ = VK_NULL_HANDLE;
}

FenceVkImpl::~FenceVkImpl() {
  // There is no semaphore when creation failed.
  if (!semaphore_) return;
  VkDevice dev = device_->GetVkDevice();
  VkSemaphore s = semaphore_;
  // A submission may still be going to signal the semaphore, so its destruction is deferred. The
  // lambda copies the handles, because this object will be gone when it runs.
  device_->SafeRelease([dev, s] { vkDestroySemaphore(dev, s, nullptr); });
}

Uint64 FenceVkImpl::GetCompletedValue() {
  uint64_t v = 0;
  vkGetSemaphoreCounterValue(device_->GetVkDevice(), semaphore_, &v);
  return v;
}

// Signals from the CPU. Vulkan requires each new value of a timeline to be greater than the
// current one, so a value already reached is ignored: with the fence at 5, signalling 5 or 3 does
// nothing and 6 moves it on.
void FenceVkImpl::Signal(Uint64 value) {
  if (value <= GetCompletedValue()) return;
  VkSemaphoreSignalInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO};
  si.semaphore = semaphore_;
  si.value = value;
  vkSignalSemaphore(device_->GetVkDevice(), &si);
}

// Blocks without a timeout until the fence reaches the value. A signal queued with EnqueueSignal
// is only submitted by Flush, so waiting for it before the flush would never return unless
// something else signals the fence.
void FenceVkImpl::Wait(Uint64 value) {
  VkSemaphoreWaitInfo wi{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
  wi.semaphoreCount = 1;
  wi.pSemaphores = &semaphore_;
  wi.pValues = &value;
  vkWaitSemaphores(device_->GetVkDevice(), &wi, UINT64_MAX);
}

}  // namespace Diligent
