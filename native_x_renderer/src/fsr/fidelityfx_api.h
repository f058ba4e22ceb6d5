// The C interface of the FidelityFX API runtime for Vulkan, as far as the
// upscaler and the frame generator use it: five entry points that each take a
// chain of descriptors, every descriptor beginning with a 64-bit type code and
// a pointer to the next one. The structures below are laid out as the
// runtime reads them (plain C layout, natural alignment); the field meanings
// are the runtime's.
//
// The runtime is a shared library loaded at run time beside the executable;
// nothing here links against it.
#pragma once
#include <vulkan/vulkan.h>

#include <cstdint>

namespace native_x_renderer::ffx {

// The runtime's file name, the same for both bindings.
#if defined(_WIN32)
inline constexpr const char* kLibraryName = "amd_fidelityfx_vk.dll";
#else
inline constexpr const char* kLibraryName = "libamd_fidelityfx_vk.so";
#endif

using ReturnCode = uint32_t;
inline constexpr ReturnCode kOk = 0;
using Context = void*;

// Descriptor type codes.
inline constexpr uint64_t kCreateBackendVk = 0x00000003;
inline constexpr uint64_t kConfigureGlobalDebug = 0x00000001;
inline constexpr uint64_t kQueryProviderVersion = 0x00000006;
inline constexpr uint64_t kCreateUpscale = 0x00010000;
inline constexpr uint64_t kDispatchUpscale = 0x00010001;
inline constexpr uint64_t kCreateFrameGeneration = 0x00020001;
inline constexpr uint64_t kConfigureFrameGeneration = 0x00020002;
inline constexpr uint64_t kDispatchFrameGeneration = 0x00020003;
inline constexpr uint64_t kDispatchFrameGenerationPrepare = 0x00020004;

// Message types of the message callback.
inline constexpr uint32_t kMessageError = 0;
inline constexpr uint32_t kMessageWarning = 1;

// Upscale context flags.
inline constexpr uint32_t kUpscaleHighDynamicRange = 1u << 0;
inline constexpr uint32_t kUpscaleDepthInverted = 1u << 3;
inline constexpr uint32_t kUpscaleAutoExposure = 1u << 5;
inline constexpr uint32_t kUpscaleNonLinearColourSpace = 1u << 8;
// Upscale dispatch flags.
inline constexpr uint32_t kUpscaleDispatchNonLinearSrgb = 1u << 1;
// Frame-generation configuration flags.
inline constexpr uint32_t kFrameGenerationNoSwapChainContext = 1u << 3;

// Resources.
inline constexpr uint32_t kResourceTexture2D = 2;
inline constexpr uint32_t kUsageReadOnly = 0;
inline constexpr uint32_t kUsageUnorderedAccess = 2;
inline constexpr uint32_t kStateUnorderedAccess = 2;
inline constexpr uint32_t kStateComputeRead = 4;

// The text the runtime hands to the message callback is wide characters of
// the platform (16 bits on Windows, 32 here).
using MessageCallback = void (*)(uint32_t type, const wchar_t* message);

struct Header {
  uint64_t type = 0;
  Header* next = nullptr;
};

struct ResourceDescription {
  uint32_t type = 0;
  uint32_t format = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth = 0;
  uint32_t mip_count = 0;
  uint32_t flags = 0;
  uint32_t usage = 0;
};

struct Resource {
  void* resource = nullptr;  // the VkImage
  ResourceDescription description;
  uint32_t state = 0;
};

struct Dimensions2D {
  uint32_t width = 0, height = 0;
};
struct FloatCoords2D {
  float x = 0, y = 0;
};
struct Rect2D {
  int32_t left = 0, top = 0, width = 0, height = 0;
};

struct CreateBackendVk {
  Header header{kCreateBackendVk, nullptr};
  VkDevice device = VK_NULL_HANDLE;
  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
  PFN_vkGetDeviceProcAddr device_proc_addr = nullptr;
};

struct ConfigureGlobalDebug {
  Header header{kConfigureGlobalDebug, nullptr};
  MessageCallback message = nullptr;
  uint32_t debug_level = 0;
};

struct QueryProviderVersion {
  Header header{kQueryProviderVersion, nullptr};
  uint64_t version_id = 0;
  const char* version_name = nullptr;
};

struct CreateUpscale {
  Header header{kCreateUpscale, nullptr};
  uint32_t flags = 0;
  Dimensions2D max_render_size;
  Dimensions2D max_upscale_size;
  MessageCallback message = nullptr;
};

struct DispatchUpscale {
  Header header{kDispatchUpscale, nullptr};
  void* command_list = nullptr;  // the VkCommandBuffer
  Resource color;
  Resource depth;
  Resource motion_vectors;
  Resource exposure;
  Resource reactive;
  Resource transparency_and_composition;
  Resource output;
  FloatCoords2D jitter_offset;
  FloatCoords2D motion_vector_scale;
  Dimensions2D render_size;
  Dimensions2D upscale_size;
  bool enable_sharpening = false;
  float sharpness = 0;
  float frame_time_delta = 0;  // milliseconds
  float pre_exposure = 0;
  bool reset = false;
  float camera_near = 0;
  float camera_far = 0;
  float camera_fov_vertical = 0;  // radians
  float view_space_to_meters = 0;
  uint32_t flags = 0;
};

struct CreateFrameGeneration {
  Header header{kCreateFrameGeneration, nullptr};
  uint32_t flags = 0;
  Dimensions2D display_size;
  Dimensions2D max_render_size;
  uint32_t back_buffer_format = 0;
};

using PresentCallback = ReturnCode (*)(void* params, void* user);
using FrameGenerationCallback = ReturnCode (*)(void* params, void* user);

struct ConfigureFrameGeneration {
  Header header{kConfigureFrameGeneration, nullptr};
  void* swap_chain = nullptr;
  PresentCallback present_callback = nullptr;
  void* present_callback_user = nullptr;
  FrameGenerationCallback frame_generation_callback = nullptr;
  void* frame_generation_callback_user = nullptr;
  bool frame_generation_enabled = false;
  bool allow_async_workloads = false;
  Resource hudless_color;  // the picture without its 2D layer, or none
  uint32_t flags = 0;
  bool only_present_generated = false;
  Rect2D generation_rect;
  uint64_t frame_id = 0;
};

struct DispatchFrameGenerationPrepare {
  Header header{kDispatchFrameGenerationPrepare, nullptr};
  uint64_t frame_id = 0;
  uint32_t flags = 0;
  void* command_list = nullptr;
  Dimensions2D render_size;
  FloatCoords2D jitter_offset;
  FloatCoords2D motion_vector_scale;
  float frame_time_delta = 0;
  bool unused_reset = false;
  float camera_near = 0;
  float camera_far = 0;
  float camera_fov_vertical = 0;
  float view_space_to_meters = 0;
  Resource depth;
  Resource motion_vectors;
};

struct DispatchFrameGeneration {
  Header header{kDispatchFrameGeneration, nullptr};
  void* command_list = nullptr;
  Resource present_color;
  Resource outputs[4];
  uint32_t generated_frames = 0;
  bool reset = false;
  uint32_t back_buffer_transfer_function = 0;  // 0: sRGB
  float min_max_luminance[2] = {0, 0};
  Rect2D generation_rect;
  uint64_t frame_id = 0;
};

// The entry points.
using PfnCreateContext = ReturnCode (*)(Context* context, Header* desc, const void* allocation_callbacks);
using PfnDestroyContext = ReturnCode (*)(Context* context, const void* allocation_callbacks);
using PfnConfigure = ReturnCode (*)(Context* context, const Header* desc);
using PfnQuery = ReturnCode (*)(Context* context, Header* desc);
using PfnDispatch = ReturnCode (*)(Context* context, const Header* desc);

}  // namespace native_x_renderer::ffx
