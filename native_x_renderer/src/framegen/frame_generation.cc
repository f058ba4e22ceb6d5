/*
 * Drives the FidelityFX frame interpolation for one frame at a time. Load fills the entry points,
 * Prepare feeds depth, motion vectors and camera to the runtime, Generate turns the finished
 * picture into an interpolated texture, and NoteFrameWithoutGeneration closes the frame. The steps
 * share frame_id_, which ties the passes of one frame together, and prepared_, which lets Generate
 * run only after a prepare pass that succeeded. The FidelityFX context is fixed to one display
 * size and one depth size, so Prepare remakes it when either changes. A new context or a failed
 * frame costs one hidden frame, dispatched with reset, before frames are shown again.
 */
#include "framegen/frame_generation.h"

#include <atomic>

#include "Diligent/Vulkan.h"
#include "post/pass.h"
#include "rex/logging.h"
#include "upscaler/upscaler.h"

namespace native_x_renderer {

using namespace Diligent;

namespace {

constexpr const char* kSubject = "frame generation";

// File-level and atomic because the runtime calls back through plain function pointers that carry
// no object, and the message callback may run on any thread.
std::atomic<PFN_vkGetDeviceProcAddr> g_device_proc_addr{nullptr};
std::atomic<uint32_t> g_messages{0};

}  // namespace

// The body runs before the members are destroyed, so the library and the device reference are
// still held while the context goes.
FrameGeneration::~FrameGeneration() {
  DestroyFidelityFxContext(device_, entry_, context_);
}

bool FrameGeneration::Load(IRenderDevice* device) {
  device_ = device;
  return LoadFidelityFx(kSubject, true, library_, entry_, g_device_proc_addr);
}

// Handed to the runtime as its device_proc_addr; it forwards to the pointer that Load had stored.
PFN_vkVoidFunction VKAPI_CALL FrameGeneration::DeviceProcAddr(VkDevice device, const char* name) {
  return DeviceProcAddrThrough(g_device_proc_addr.load(), device, name);
}

void FrameGeneration::Message(uint32_t type, const wchar_t* text) {
  LogFidelityFxMessage(g_messages, kSubject, type, text);
}

// 0 doubles as "not taken", and Generate refuses a picture with it: a BGRA8 picture gives 14 and
// goes on, an R32_UINT one gives 0 and is turned away.
uint32_t FrameGeneration::SurfaceFormat(TEXTURE_FORMAT format) {
  switch (format) {
    case TEX_FORMAT_RGBA8_UNORM: return 10;
    case TEX_FORMAT_RG16_FLOAT: return 18;
    case TEX_FORMAT_R32_FLOAT: return 28;
    case TEX_FORMAT_BGRA8_UNORM: return 14;
    default: return 0;
  }
}

// Each count is handed out once: after 3 generated frames the first call returns 3 and an
// immediate second call returns 0.
FrameGeneration::Counters FrameGeneration::TakeCounters() {
  const Counters c = counters_;
  counters_ = {};
  return c;
}

// Replaces the current context, if there is one. The sizes are stored only once the new context
// exists, since Prepare compares against them to decide whether to remake it.
bool FrameGeneration::CreateContext(uint32_t display_width, uint32_t display_height, uint32_t render_width,
                                    uint32_t render_height) {
  if (!entry_.create_context) return false;
  DestroyFidelityFxContext(device_, entry_, context_);
  RefCntAutoPtr<IRenderDeviceVk> vk_device(device_, IID_RenderDeviceVk);
  if (!vk_device) return false;
  ffx::CreateBackendVk backend;
  backend.device = vk_device->GetVkDevice();
  backend.physical_device = vk_device->GetVkPhysicalDevice();
  backend.device_proc_addr = &FrameGeneration::DeviceProcAddr;
  ffx::CreateFrameGeneration create;
  // The backend descriptor travels as the next link of the creation chain. Both structures are
  // locals, so they must stay in scope until create_context returns.
  create.header.next = &backend.header;
  create.flags = 0;
  create.display_size = {display_width, display_height};
  create.max_render_size = {render_width, render_height};
  create.back_buffer_format = SurfaceFormat(TEX_FORMAT_RGBA8_UNORM);
  ffx::Context made = nullptr;
  const ffx::ReturnCode code = entry_.create_context(&made, &create.header, nullptr);
  if (code != ffx::kOk || !made) {
    CORE_LOG_ERROR("[native_x_renderer] frame generation: the context could not be created (FidelityFX error {})",
                   code);
    return false;
  }
  context_ = made;
  display_width_ = display_width;
  display_height_ = display_height;
  render_width_ = render_width;
  render_height_ = render_height;
  ffx::ConfigureGlobalDebug debug;
  debug.message = &FrameGeneration::Message;
  debug.debug_level = 2;
  entry_.configure(&context_, &debug.header);
  // A resize remakes the context, but the version is logged for the first one only.
  if (!version_logged_) {
    version_logged_ = true;
    ffx::QueryProviderVersion version;
    entry_.query(&context_, &version.header);
    CORE_LOG_INFO(
        "[native_x_renderer] frame generation: AMD's {} frame interpolation, the view {}x{}, the picture {}x{} (D123)",
        version.version_name ? version.version_name : "?", render_width, render_height, display_width,
        display_height);
  }
  return true;
}

// Must come before Generate in a frame. Every early return leaves prepared_ false, so Generate
// then declines the frame.
void FrameGeneration::Prepare(IDeviceContext* context, const FrameGenerationInputs& inputs, uint32_t display_width,
                              uint32_t display_height) {
  prepared_ = false;
  if (!library_.loaded() || !context || !inputs.depth || !inputs.motion_vectors) return;
  const TextureDesc& dd = inputs.depth->GetDesc();
  bool reset = inputs.reset;
  // The render size is that of the depth texture. With a context made for a 1920x1080 display and
  // 1280x720 depth, a depth texture of 1600x900 forces a new context, and with it a reset, as the
  // new one has no history.
  if (!context_ || display_width_ != display_width || display_height_ != display_height ||
      render_width_ != dd.Width || render_height_ != dd.Height) {
    if (!CreateContext(display_width, display_height, dd.Width, dd.Height)) return;
    last_generation_succeeded_ = false;
    reset = true;
  }
  const StateTransitionDesc barriers[2] = {
      {inputs.depth, RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_SHADER_RESOURCE, STATE_TRANSITION_FLAG_UPDATE_STATE},
      {inputs.motion_vectors, RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_SHADER_RESOURCE,
       STATE_TRANSITION_FLAG_UPDATE_STATE},
  };
  // Recorded before the native command buffer is fetched, so the barriers precede the runtime's
  // pass.
  context->TransitionResourceStates(2, barriers);
  RefCntAutoPtr<IDeviceContextVk> vk_context(context, IID_DeviceContextVk);
  if (!vk_context) return;
  const int64_t now = SteadyNanoseconds();
  const float frame_time = FrameTimeMilliseconds(last_prepare_ns_, now);
  last_prepare_ns_ = now;

  ffx::DispatchFrameGenerationPrepare d;
  d.frame_id = frame_id_;
  d.flags = 0;
  d.command_list = reinterpret_cast<void*>(vk_context->GetVkCommandBuffer());
  d.render_size = {dd.Width, dd.Height};
  d.jitter_offset = {inputs.jitter_x, inputs.jitter_y};
  d.motion_vector_scale = {1.0f, 1.0f};
  d.frame_time_delta = frame_time;
  d.camera_near = inputs.camera_near;
  d.camera_far = inputs.camera_far;
  d.camera_fov_vertical = inputs.fov_y;
  d.view_space_to_meters = 1.0f;
  d.depth = DescribeTexture(inputs.depth, SurfaceFormat(dd.Format), ffx::kStateComputeRead, false);
  d.motion_vectors = DescribeTexture(inputs.motion_vectors, SurfaceFormat(inputs.motion_vectors->GetDesc().Format),
                                     ffx::kStateComputeRead, false);
  const ffx::ReturnCode code = entry_.dispatch(&context_, &d.header);
  // The runtime recorded its own Vulkan commands behind the engine's back, so the state the
  // context has cached no longer holds and must be set again.
  context->InvalidateState();
  if (code == ffx::kOk) {
    prepared_ = true;
    prepare_reset_ = reset;
  } else if (!prepare_failure_logged_) {
    prepare_failure_logged_ = true;
    CORE_LOG_ERROR("[native_x_renderer] frame generation: the prepare pass failed (FidelityFX error {})", code);
  }
}

bool FrameGeneration::Generate(IDeviceContext* context, ITexture* picture, ITexture* hudless,
                               const PictureRect& rect) {
  // Taken and cleared at once, so one prepare pass serves at most one Generate, whichever way this
  // call ends.
  const bool was_prepared = prepared_;
  prepared_ = false;
  // Clearing the success flag makes the next dispatch a reset: if frame 10 fails, frame 11 is
  // generated but hidden, and frame 12 is the first that can be shown.
  auto without = [&] {
    last_generation_succeeded_ = false;
    ++counters_.without_generation;
    return false;
  };
  if (!context || !picture || !context_ || !was_prepared || picture->GetDesc().Width != display_width_ ||
      picture->GetDesc().Height != display_height_)
    return without();
  const TextureDesc& pd = picture->GetDesc();
  const uint32_t picture_format = SurfaceFormat(pd.Format);
  const uint32_t hudless_format = hudless ? SurfaceFormat(hudless->GetDesc().Format) : 0;
  if (picture_format == 0 || (hudless && hudless_format == 0)) {
    // Refused every frame, logged once: the picture's format does not change
    // from one frame to the next.
    if (!format_refusal_logged_) {
      format_refusal_logged_ = true;
      CORE_LOG_ERROR("[native_x_renderer] frame generation: a format it does not take (picture {}, without 2D {})",
                     int(pd.Format), hudless ? int(hudless->GetDesc().Format) : 0);
    }
    return without();
  }
  if (!generated_ || generated_->GetDesc().Width != pd.Width || generated_->GetDesc().Height != pd.Height) {
    // The view belongs to the texture and is held as a plain pointer, so it is dropped before the
    // texture is replaced.
    generated_view_ = nullptr;
    generated_ = MakeTexture2D(device_, "RizoreZAzazided generated frame", pd.Width, pd.Height, TEX_FORMAT_RGBA8_UNORM,
                               BIND_SHADER_RESOURCE | BIND_UNORDERED_ACCESS);
    if (!generated_) {
      last_generation_succeeded_ = false;
      return false;
    }
    generated_view_ = generated_->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
  }
  ffx::ConfigureFrameGeneration configure;
  configure.frame_generation_enabled = true;
  if (hudless) configure.hudless_color = DescribeTexture(hudless, hudless_format, ffx::kStateComputeRead, false);
  configure.flags = ffx::kFrameGenerationNoSwapChainContext;
  configure.generation_rect = {rect.left, rect.top, rect.width, rect.height};
  // The same id as in this frame's prepare pass and in the dispatch below.
  configure.frame_id = frame_id_;
  entry_.configure(&context_, &configure.header);

  StateTransitionDesc barriers[3] = {
      {picture, RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_SHADER_RESOURCE, STATE_TRANSITION_FLAG_UPDATE_STATE},
      {generated_, RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_UNORDERED_ACCESS, STATE_TRANSITION_FLAG_UPDATE_STATE},
      {hudless, RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_SHADER_RESOURCE, STATE_TRANSITION_FLAG_UPDATE_STATE},
  };
  // The third entry is the picture without its 2D layer; a count of 2 leaves it out when that is
  // null.
  context->TransitionResourceStates(hudless ? 3 : 2, barriers);
  RefCntAutoPtr<IDeviceContextVk> vk_context(context, IID_DeviceContextVk);
  if (!vk_context) return false;
  const bool reset = prepare_reset_ || !last_generation_succeeded_;

  ffx::DispatchFrameGeneration d;
  d.command_list = reinterpret_cast<void*>(vk_context->GetVkCommandBuffer());
  d.present_color = DescribeTexture(picture, picture_format, ffx::kStateComputeRead, false);
  d.outputs[0] = DescribeTexture(generated_, SurfaceFormat(TEX_FORMAT_RGBA8_UNORM), ffx::kStateUnorderedAccess, true);
  d.generated_frames = 1;
  d.reset = reset;
  d.back_buffer_transfer_function = 0;
  d.min_max_luminance[0] = 0.0f;
  d.min_max_luminance[1] = 1.0f;
  d.generation_rect = {rect.left, rect.top, rect.width, rect.height};
  d.frame_id = frame_id_;
  const ffx::ReturnCode code = entry_.dispatch(&context_, &d.header);
  context->InvalidateState();
  if (code != ffx::kOk) {
    if (!dispatch_failure_logged_) {
      dispatch_failure_logged_ = true;
      CORE_LOG_ERROR("[native_x_renderer] frame generation: the dispatch failed (FidelityFX error {})", code);
    }
    return without();
  }
  // Set for a reset frame too, which gives the next frame its history: a first dispatch has reset
  // true and returns false, the second has reset false and returns true.
  last_generation_succeeded_ = true;
  if (reset) {
    // Made without a history: not a frame to show.
    ++counters_.without_generation;
    return false;
  }
  ++counters_.generated;
  return true;
}

// The only place the frame id advances, so it must follow Generate; called between Prepare and
// Generate, it would discard the prepare pass.
void FrameGeneration::NoteFrameWithoutGeneration() {
  ++frame_id_;
  prepared_ = false;
}

}  // namespace native_x_renderer
