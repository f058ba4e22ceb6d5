/*
 * Runs FSR 3.1 upscaling on Diligent's Vulkan device by recording the runtime's work into the
 * immediate context's command buffer. Load must succeed before Dispatch does anything; Dispatch
 * then checks the textures, derives the context flags from the colour format and depth direction,
 * and calls CreateContext whenever the sizes or flags differ from those stored. After that it
 * moves the textures to the states the runtime is told about and issues the upscale. The runtime
 * calls back through two static functions, which is why the device lookup pointer and the message
 * count are process-wide atomics rather than members.
 */
#include "fsr/fsr.h"

#include <cmath>

#include "Diligent/Vulkan.h"
#include "rex/logging.h"

namespace native_x_renderer {

using namespace Diligent;

namespace {

constexpr const char* kSubject = "FSR 3.1";

// The Vulkan loader's vkGetDeviceProcAddr for DeviceProcAddr, which the
// runtime calls without a context of ours.
std::atomic<PFN_vkGetDeviceProcAddr> g_device_proc_addr{nullptr};
// The runtime's messages logged so far in the process.
std::atomic<uint32_t> g_messages{0};

}  // namespace

Fsr::~Fsr() {
  // Done in the destructor body, while the library, entry points and device reference held as
  // members still exist.
  DestroyFidelityFxContext(device_, entry_, context_);
}

bool Fsr::Load(IRenderDevice* device) {
  device_ = device;
  // This binding makes no ffxConfigure call, so that entry point is not requested and its absence
  // does not fail the load.
  return LoadFidelityFx(kSubject, false, library_, entry_, g_device_proc_addr);
}

void Fsr::RenderSize(uint32_t width, uint32_t height, int quality, uint32_t& render_width, uint32_t& render_height) {
  static constexpr float kFactors[5] = {1.0f, 1.5f, 1.7f, 2.0f, 3.0f};
  // An out-of-range quality takes the nearest end of the table. Quality 2 divides by 1.7, so
  // 1920x1080 renders at 1129x635 after truncation.
  const float f = kFactors[quality < 0 ? 0 : quality > 4 ? 4 : quality];
  const auto axis = [f](uint32_t v) {
    const float r = std::trunc(float(v) / f);
    // A tiny output still gets one pixel per axis, as a texture cannot have a zero size.
    return r < 1.0f ? 1u : uint32_t(r);
  };
  render_width = axis(width);
  render_height = axis(height);
}

uint32_t Fsr::JitterPhaseCount(uint32_t render_width, uint32_t display_width) {
  // The phase count grows with the square of the upscale ratio: 960 to 1920 is a ratio of 2 and
  // gives 8 * 4 = 32 phases, while native size gives 8. A zero render width counts as 1 to avoid
  // dividing by zero.
  const float ratio = float(display_width) / float(render_width == 0 ? 1 : render_width);
  const float n = std::trunc(8.0f * ratio * ratio);
  return n < 2.0f ? 1u : uint32_t(n);
}

uint32_t Fsr::SurfaceFormat(TEXTURE_FORMAT format) {
  // Zero doubles as the refusal value that Dispatch tests for colour and output, so a newly
  // supported format needs a nonzero code here.
  switch (format) {
    case TEX_FORMAT_RGBA32_FLOAT: return 3;
    case TEX_FORMAT_RGBA16_FLOAT: return 4;
    case TEX_FORMAT_RGB10A2_UNORM: return 17;
    case TEX_FORMAT_R11G11B10_FLOAT: return 16;
    case TEX_FORMAT_RGBA8_UNORM: return 10;
    case TEX_FORMAT_RGBA8_UNORM_SRGB: return 12;
    case TEX_FORMAT_RG16_FLOAT: return 18;
    case TEX_FORMAT_R32_FLOAT: return 28;
    case TEX_FORMAT_BGRA8_UNORM: return 14;
    case TEX_FORMAT_BGRA8_UNORM_SRGB: return 15;
    default: return 0;
  }
}

bool Fsr::HighDynamicRange(TEXTURE_FORMAT format) {
  // Only these floating-point colour formats count as HDR. RGB10A2 does not, despite its 10 bits,
  // so Dispatch handles it as non-linear colour.
  return format == TEX_FORMAT_RGBA32_FLOAT || format == TEX_FORMAT_RGBA16_FLOAT || format == TEX_FORMAT_R11G11B10_FLOAT;
}

PFN_vkVoidFunction VKAPI_CALL Fsr::DeviceProcAddr(VkDevice device, const char* name) {
  return DeviceProcAddrThrough(g_device_proc_addr.load(), device, name);
}

void Fsr::Message(uint32_t type, const wchar_t* text) { LogFidelityFxMessage(g_messages, kSubject, type, text); }

bool Fsr::CreateContext(uint32_t render_width, uint32_t render_height, uint32_t upscale_width,
                        uint32_t upscale_height, uint32_t flags) {
  if (!entry_.create_context) return false;
  // The old context goes before anything below can fail, so after a failure context_ is null and
  // the next Dispatch tries to create one again.
  DestroyFidelityFxContext(device_, entry_, context_);
  RefCntAutoPtr<IRenderDeviceVk> vk_device(device_, IID_RenderDeviceVk);
  if (!vk_device) return false;
  ffx::CreateBackendVk backend;
  backend.device = vk_device->GetVkDevice();
  backend.physical_device = vk_device->GetVkPhysicalDevice();
  backend.device_proc_addr = &Fsr::DeviceProcAddr;
  ffx::CreateUpscale create;
  // The Vulkan backend description is chained to the upscale description through the header, so a
  // single create call receives both. Both are locals and only need to last until that call
  // returns.
  create.header.next = &backend.header;
  create.flags = flags;
  create.max_render_size = {render_width, render_height};
  create.max_upscale_size = {upscale_width, upscale_height};
  create.message = &Fsr::Message;
  // The handle goes into a local first, so context_ and the recorded sizes change only after a
  // confirmed success.
  ffx::Context made = nullptr;
  const ffx::ReturnCode code = entry_.create_context(&made, &create.header, nullptr);
  if (code != ffx::kOk || !made) {
    CORE_LOG_ERROR("[native_x_renderer] FSR 3.1: the context could not be created (FidelityFX error {})", code);
    return false;
  }
  context_ = made;
  // Dispatch compares these values with each frame's textures to decide whether this context still
  // fits.
  render_width_ = render_width;
  render_height_ = render_height;
  upscale_width_ = upscale_width;
  upscale_height_ = upscale_height;
  flags_ = flags;
  // Zero means no earlier dispatch, so the first frame on a new context reports 16.7 ms instead of
  // the time since the old context was used.
  last_dispatch_ns_ = 0;
  if (!version_logged_) {
    version_logged_ = true;
    ffx::QueryProviderVersion version;
    entry_.query(&context_, &version.header);
    CORE_LOG_INFO("[native_x_renderer] FSR 3.1: AMD's {} upscaler, {}x{} to {}x{}{}{}",
                  version.version_name ? version.version_name : "?", render_width, render_height, upscale_width,
                  upscale_height, (flags & ffx::kUpscaleHighDynamicRange) ? ", HDR" : ", LDR",
                  (flags & ffx::kUpscaleDepthInverted) ? ", inverted depth" : "");
  }
  return true;
}

bool Fsr::Dispatch(IDeviceContext* context, const FsrDispatchInput& in) {
  if (!library_.loaded() || !context || !in.colour || !in.depth || !in.motion_vectors || !in.output) return false;
  const TextureDesc& cd = in.colour->GetDesc();
  const TextureDesc& od = in.output->GetDesc();
  const uint32_t colour_format = SurfaceFormat(cd.Format);
  const uint32_t output_format = SurfaceFormat(od.Format);
  if (colour_format == 0 || output_format == 0) {
    // Refused every time, logged once: the caller stops using FSR 3.1 at
    // the first refusal, another caller must not fill the log.
    if (!format_refusal_logged_) {
      format_refusal_logged_ = true;
      CORE_LOG_ERROR("[native_x_renderer] FSR 3.1: a format it does not take (color {}, output {})", int(cd.Format),
                     int(od.Format));
    }
    return false;
  }
  const bool hdr = HighDynamicRange(cd.Format);
  // The flags are fixed when the context is created, so going from an RGBA8 to an RGBA16 float
  // colour texture rebuilds the context even at equal sizes.
  uint32_t flags = hdr ? (ffx::kUpscaleHighDynamicRange | ffx::kUpscaleAutoExposure) : ffx::kUpscaleNonLinearColourSpace;
  if (in.inverted_depth) flags |= ffx::kUpscaleDepthInverted;
  bool reset = in.reset;
  if (!context_ || render_width_ != cd.Width || render_height_ != cd.Height || upscale_width_ != od.Width ||
      upscale_height_ != od.Height || flags_ != flags) {
    if (!CreateContext(cd.Width, cd.Height, od.Width, od.Height, flags)) return false;
    // A new context has no history from earlier frames, so the reset is forced whatever the caller
    // asked for.
    reset = true;
  }
  // The runtime records straight into the Vulkan command buffer, outside Diligent's state
  // tracking, so the transitions are made here. The unknown old state makes Diligent use the state
  // it tracks. The new states must agree with those passed to DescribeTexture below: compute read
  // for the three inputs, unordered access for the output.
  const StateTransitionDesc barriers[4] = {
      {in.colour, RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_SHADER_RESOURCE, STATE_TRANSITION_FLAG_UPDATE_STATE},
      {in.depth, RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_SHADER_RESOURCE, STATE_TRANSITION_FLAG_UPDATE_STATE},
      {in.motion_vectors, RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_SHADER_RESOURCE, STATE_TRANSITION_FLAG_UPDATE_STATE},
      {in.output, RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_UNORDERED_ACCESS, STATE_TRANSITION_FLAG_UPDATE_STATE},
  };
  context->TransitionResourceStates(4, barriers);
  RefCntAutoPtr<IDeviceContextVk> vk_context(context, IID_DeviceContextVk);
  if (!vk_context) return false;
  const int64_t now = SteadyNanoseconds();
  const float frame_time = FrameTimeMilliseconds(last_dispatch_ns_, now);
  // Stored before the dispatch, so a frame whose upscale fails still counts as the previous
  // reading.
  last_dispatch_ns_ = now;

  ffx::DispatchUpscale d;
  d.command_list = reinterpret_cast<void*>(vk_context->GetVkCommandBuffer());
  d.color = DescribeTexture(in.colour, colour_format, ffx::kStateComputeRead, false);
  d.depth = DescribeTexture(in.depth, SurfaceFormat(in.depth->GetDesc().Format), ffx::kStateComputeRead, false);
  d.motion_vectors = DescribeTexture(in.motion_vectors, SurfaceFormat(in.motion_vectors->GetDesc().Format),
                                     ffx::kStateComputeRead, false);
  d.output = DescribeTexture(in.output, output_format, ffx::kStateUnorderedAccess, true);
  d.jitter_offset = {in.jitter_x, in.jitter_y};
  // A scale of 1 passes the motion vectors on as stored in the texture.
  d.motion_vector_scale = {1.0f, 1.0f};
  d.render_size = {cd.Width, cd.Height};
  d.upscale_size = {od.Width, od.Height};
  d.enable_sharpening = false;
  d.sharpness = 0.0f;
  d.frame_time_delta = frame_time;
  d.pre_exposure = 1.0f;
  d.reset = reset;
  d.camera_near = in.camera_near;
  d.camera_far = in.camera_far;
  d.camera_fov_vertical = in.fov_y;
  d.view_space_to_meters = 1.0f;
  // Has to agree with the context flags chosen above: non-HDR colour was declared non-linear there
  // and is named as sRGB here.
  d.flags = hdr ? 0 : ffx::kUpscaleDispatchNonLinearSrgb;
  const ffx::ReturnCode code = entry_.dispatch(&context_, &d.header);
  if (code != ffx::kOk)
    CORE_LOG_ERROR("[native_x_renderer] FSR 3.1: the upscale failed (FidelityFX error {})", code);
  return code == ffx::kOk;
}

}  // namespace native_x_renderer
