// The Vulkan swap chain on an SDL2 window (X11 surface), with a preferred
// present-mode list set from outside, image acquisition deferred until the
// back buffer is first asked for (polled with a zero timeout and a 0.2 ms
// high-resolution sleep between tries), and frames in flight bounded by the
// swap chain's own frame-complete fence.
#include "swap_chain_vk.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>
#include <vulkan/vulkan_xlib.h>
// Xlib's macros collide with ordinary names.
#undef Bool
#undef None
#undef Success
#undef Status
#undef Always

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>

namespace Diligent {
namespace {

// One high-resolution timer per thread, closed when the thread exits.
struct ThreadTimer {
  int fd = -1;
  // Set before the first timerfd_create, so a thread whose timer could not be made goes straight
  // to nanosleep from then on instead of retrying at each poll.
  bool tried = false;
  ~ThreadTimer() {
    if (fd >= 0) close(fd);
  }
};
thread_local ThreadTimer t_timer;

// Null means no hook. Atomic, so a test may swap it while another thread is inside a wait.
std::atomic<SwapChainWaitHook> g_wait_hook{nullptr};

// A blocking wait of the swap chain: its time is added to `blocked` when it
// ends; the tests' hook runs inside it.
class BlockedSpan {
 public:
  // The clock starts before the hook runs, so time spent in the hook counts as blocked time.
  // `blocked` is held by reference and must outlive the span.
  BlockedSpan(std::atomic<uint64_t>& blocked, SwapChainWait wait)
      : blocked_(blocked), start_(std::chrono::steady_clock::now()) {
    if (SwapChainWaitHook hook = g_wait_hook.load()) hook(wait);
  }
  ~BlockedSpan() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_);
    // Relaxed is enough: the total is a plain counter and no other data is published through it.
    // The destructor also runs on an early return, so a wait that ends in failure is counted too.
    blocked_.fetch_add(uint64_t(ns.count()), std::memory_order_relaxed);
  }
  // A copy would add the same stretch of time a second time when it is destroyed.
  BlockedSpan(const BlockedSpan&) = delete;
  BlockedSpan& operator=(const BlockedSpan&) = delete;

 private:
  std::atomic<uint64_t>& blocked_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

void SetSwapChainWaitHookForTesting(SwapChainWaitHook Hook) { g_wait_hook.store(Hook); }

// Arms the thread's one-shot timer and blocks in read until it expires. If the timer is missing,
// cannot be armed or gives no full 8-byte count, nanosleep does the waiting. Waking early does no
// harm, since the caller polls again.
void SleepBetweenAcquireTries() {
  if (!t_timer.tried) {
    t_timer.tried = true;
    t_timer.fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  }
  if (t_timer.fd >= 0) {
    itimerspec spec{};
    spec.it_value.tv_nsec = 200000;  // 0.2 ms, no period
    if (timerfd_settime(t_timer.fd, 0, &spec, nullptr) == 0) {
      uint64_t expirations = 0;
      ssize_t n;
      // A signal can interrupt the read before the timer fires; the timer stays armed, so reading
      // again waits only for the rest of the interval.
      do {
        n = read(t_timer.fd, &expirations, sizeof(expirations));
      } while (n < 0 && errno == EINTR);
      if (n == sizeof(expirations)) return;
    }
  }
  timespec ts{0, 200000};
  nanosleep(&ts, nullptr);
}

namespace {

const char* PresentModeName(VkPresentModeKHR m) {
  switch (m) {
    case VK_PRESENT_MODE_IMMEDIATE_KHR: return "VK_PRESENT_MODE_IMMEDIATE_KHR";
    case VK_PRESENT_MODE_MAILBOX_KHR: return "VK_PRESENT_MODE_MAILBOX_KHR";
    case VK_PRESENT_MODE_FIFO_KHR: return "VK_PRESENT_MODE_FIFO_KHR";
    case VK_PRESENT_MODE_FIFO_RELAXED_KHR: return "VK_PRESENT_MODE_FIFO_RELAXED_KHR";
    default: return "VK_PRESENT_MODE_UNKNOWN";
  }
}

}  // namespace

// Only stores its arguments. Init has to succeed before the object can present.
SwapChainVkImpl::SwapChainVkImpl(RenderDeviceVkImpl* device, DeviceContextVkImpl* context, const SwapChainDesc& desc,
                                 const NativeWindow& window)
    : device_(device), desc_(desc), window_(window) {}

bool SwapChainVkImpl::CreateSurface() {
  SDL_SysWMinfo info;
  // SDL reads the version from the struct to learn which layout the caller was built with, so it
  // must be filled in before the query.
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(static_cast<SDL_Window*>(window_.pSDLWindow), &info)) {
    DILIGENT_ERROR(std::string("SDL has no system information about the window: ") + SDL_GetError());
    return false;
  }
  if (info.subsystem != SDL_SYSWM_X11) {
    DILIGENT_ERROR("the window is not an X11 window");
    return false;
  }
  // The entry point belongs to an instance extension, so it is looked up at run time; a null
  // result means the instance was created without that extension.
  auto create = reinterpret_cast<PFN_vkCreateXlibSurfaceKHR>(
      vkGetInstanceProcAddr(device_->GetVkInstance(), "vkCreateXlibSurfaceKHR"));
  if (!create) {
    DILIGENT_ERROR("the Vulkan instance has no X11 surfaces");
    return false;
  }
  VkXlibSurfaceCreateInfoKHR ci{VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR};
  ci.dpy = info.info.x11.display;
  ci.window = info.info.x11.window;
  if (create(device_->GetVkInstance(), &ci, nullptr, &surface_) != VK_SUCCESS) {
    surface_ = VK_NULL_HANDLE;
    return false;
  }
  VkBool32 supported = VK_FALSE;
  // Presentation support depends on the pair of queue family and surface, so it can be checked
  // only once the surface exists. On refusal surface_ stays set and the destructor destroys it.
  vkGetPhysicalDeviceSurfaceSupportKHR(device_->GetVkPhysicalDevice(), device_->queue_family(), surface_, &supported);
  if (!supported) {
    DILIGENT_ERROR("the queue cannot present to the window");
    return false;
  }
  return true;
}

// Builds the swap chain from desc_ and writes the values really obtained (format, size, image
// count) back into it. It appends to the semaphore lists, so on a rebuild
// ReleaseSwapChainResources must have emptied them first. Returning true does not promise images:
// with a zero extent it only sets minimized_.
bool SwapChainVkImpl::CreateVkSwapChain() {
  VkPhysicalDevice pd = device_->GetVkPhysicalDevice();
  VkDevice dev = device_->GetVkDevice();
  VkSurfaceCapabilitiesKHR caps{};
  VkResult r = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(pd, surface_, &caps);
  // A lost surface cannot be revived. The swap chain made on it has to go first, because Vulkan
  // forbids destroying a surface that still has one; then a new surface is made from the same
  // window and queried again.
  if (r == VK_ERROR_SURFACE_LOST_KHR) {
    if (swapchain_) {
      vkDestroySwapchainKHR(dev, swapchain_, nullptr);
      swapchain_ = VK_NULL_HANDLE;
    }
    vkDestroySurfaceKHR(device_->GetVkInstance(), surface_, nullptr);
    surface_ = VK_NULL_HANDLE;
    if (!CreateSurface()) return false;
    r = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(pd, surface_, &caps);
  }
  if (r != VK_SUCCESS) return false;

  // Format: the requested one, else its BGRA/RGBA counterpart (surfaces on
  // many drivers, lavapipe among them, offer only B8G8R8A8).
  uint32_t nf = 0;
  vkGetPhysicalDeviceSurfaceFormatsKHR(pd, surface_, &nf, nullptr);
  std::vector<VkSurfaceFormatKHR> formats(nf);
  vkGetPhysicalDeviceSurfaceFormatsKHR(pd, surface_, &nf, formats.data());
  VkFormat wanted = TexFormatToVkFormat(desc_.ColorBufferFormat);
  auto has = [&](VkFormat f) {
    for (auto& sf : formats)
      if (sf.format == f) return true;
    return false;
  };
  VkFormat chosen = VK_FORMAT_UNDEFINED;
  if (has(wanted)) {
    // The exact match wins. Otherwise the red/blue-swapped twin is tried, keeping UNORM or SRGB: a
    // request for R8G8B8A8_SRGB on a surface with only B8G8R8A8 formats gives B8G8R8A8_SRGB. If
    // that is missing too, the first format offered is taken.
    chosen = wanted;
  } else {
    VkFormat alt = VK_FORMAT_UNDEFINED;
    switch (wanted) {
      case VK_FORMAT_R8G8B8A8_UNORM: alt = VK_FORMAT_B8G8R8A8_UNORM; break;
      case VK_FORMAT_B8G8R8A8_UNORM: alt = VK_FORMAT_R8G8B8A8_UNORM; break;
      case VK_FORMAT_R8G8B8A8_SRGB: alt = VK_FORMAT_B8G8R8A8_SRGB; break;
      case VK_FORMAT_B8G8R8A8_SRGB: alt = VK_FORMAT_R8G8B8A8_SRGB; break;
      default: break;
    }
    if (alt != VK_FORMAT_UNDEFINED && has(alt)) {
      chosen = alt;
      DILIGENT_INFO(std::string("the surface has not the requested format; using ") +
                    (alt == VK_FORMAT_B8G8R8A8_UNORM || alt == VK_FORMAT_B8G8R8A8_SRGB ? "BGRA8" : "RGBA8"));
    } else if (!formats.empty()) {
      chosen = formats[0].format;
    }
  }
  if (chosen == VK_FORMAT_UNDEFINED) return false;
  vk_format_ = chosen;
  // Written back so that the back buffer textures below, and whoever reads the description, use
  // the format the images really have.
  desc_.ColorBufferFormat = VkFormatToTexFormat(chosen);

  // Present mode: the preferred list, else the engine's own by V-Sync.
  uint32_t nm = 0;
  vkGetPhysicalDeviceSurfacePresentModesKHR(pd, surface_, &nm, nullptr);
  std::vector<VkPresentModeKHR> modes(nm);
  vkGetPhysicalDeviceSurfacePresentModesKHR(pd, surface_, &nm, modes.data());
  std::vector<VkPresentModeKHR> candidates = preferred_present_modes_;
  if (candidates.empty()) {
    if (vsync_)
      candidates = {VK_PRESENT_MODE_FIFO_RELAXED_KHR, VK_PRESENT_MODE_FIFO_KHR};
    else
      candidates = {VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_FIFO_KHR};
  }
  // FIFO is the one mode Vulkan requires of every surface that can present, so it stands when no
  // candidate matches. The first candidate offered wins: without V-Sync, on a surface offering
  // IMMEDIATE and FIFO, MAILBOX is passed over and IMMEDIATE is chosen.
  present_mode_ = VK_PRESENT_MODE_FIFO_KHR;
  for (VkPresentModeKHR c : candidates)
    if (std::find(modes.begin(), modes.end(), c) != modes.end()) {
      present_mode_ = c;
      break;
    }
  DILIGENT_INFO(std::string("Using ") + PresentModeName(present_mode_) + " swap chain present mode");

  VkExtent2D extent = caps.currentExtent;
  // This special value means that the surface has no size of its own and takes that of the swap
  // chain, so the window is asked instead.
  if (extent.width == 0xFFFFFFFFu) {
    int w = 0, h = 0;
    SDL_GetWindowSize(static_cast<SDL_Window*>(window_.pSDLWindow), &w, &h);
    extent = {uint32_t(w), uint32_t(h)};
  }
  // A size set in desc_ beats the surface's, but the clamp has the last word: 1920x1080 asked of a
  // surface whose minimum and maximum are both 1280x720 gives 1280x720.
  if (desc_.Width && desc_.Height) extent = {desc_.Width, desc_.Height};
  extent.width = std::clamp(extent.width, caps.minImageExtent.width, caps.maxImageExtent.width);
  extent.height = std::clamp(extent.height, caps.minImageExtent.height, caps.maxImageExtent.height);
  // Vulkan does not allow a zero-sized swap chain. This counts as success without images;
  // swapchain_ keeps its old handle, and a later Resize to a real size builds a new one.
  if (extent.width == 0 || extent.height == 0) {
    minimized_ = true;
    return true;
  }
  // Raised to the surface's minimum, then capped. A maximum of 0 means no limit, hence the test:
  // with 2 requested, a minimum of 3 and a maximum of 0, the count is 3.
  uint32_t count = std::max(desc_.BufferCount, caps.minImageCount);
  if (caps.maxImageCount) count = std::min(count, caps.maxImageCount);

  VkSwapchainCreateInfoKHR ci{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  ci.surface = surface_;
  ci.minImageCount = count;
  ci.imageFormat = chosen;
  ci.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  ci.imageExtent = extent;
  ci.imageArrayLayers = 1;
  ci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if (desc_.Usage & SWAP_CHAIN_USAGE_SHADER_RESOURCE) ci.imageUsage |= VK_IMAGE_USAGE_SAMPLED_BIT;
  if (desc_.Usage & SWAP_CHAIN_USAGE_COPY_SOURCE) ci.imageUsage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  // Drops usages the surface does not support, as they would make the creation invalid. Color
  // attachment use is kept in any case, because the back buffers are render targets.
  ci.imageUsage &= caps.supportedUsageFlags | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ci.preTransform = (caps.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR)
                        ? VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR
                        : caps.currentTransform;
  // Opaque is preferred. Failing that, x & -x isolates the lowest supported bit, since exactly one
  // must be passed: 0xC gives 0x4.
  ci.compositeAlpha = (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
                          ? VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR
                          : VkCompositeAlphaFlagBitsKHR(caps.supportedCompositeAlpha & -caps.supportedCompositeAlpha);
  ci.presentMode = present_mode_;
  ci.clipped = VK_TRUE;
  ci.oldSwapchain = swapchain_;
  VkSwapchainKHR created = VK_NULL_HANDLE;
  r = vkCreateSwapchainKHR(dev, &ci, nullptr, &created);
  // Passing the old swap chain as oldSwapchain retires it even if the creation fails, so it is
  // destroyed on both paths and the member cleared before the result is checked.
  if (swapchain_) vkDestroySwapchainKHR(dev, swapchain_, nullptr);
  swapchain_ = VK_NULL_HANDLE;
  if (r != VK_SUCCESS) {
    DILIGENT_ERROR("vkCreateSwapchainKHR failed: " + std::to_string(int(r)));
    return false;
  }
  swapchain_ = created;
  minimized_ = false;
  desc_.Width = extent.width;
  desc_.Height = extent.height;
  desc_.PreTransform = SURFACE_TRANSFORM_IDENTITY;

  uint32_t n = 0;
  vkGetSwapchainImagesKHR(dev, swapchain_, &n, nullptr);
  std::vector<VkImage> images(n);
  vkGetSwapchainImagesKHR(dev, swapchain_, &n, images.data());
  // The driver may create more images than asked for. The real count sizes the semaphore lists and
  // sets how many frames WaitFramesInFlight lets run.
  desc_.BufferCount = n;
  back_buffers_.clear();
  // False marks an image that has not been cleared yet; AcquireNextImage clears it the first time
  // it comes up.
  initialized_images_.assign(n, false);
  VkSemaphoreCreateInfo sci{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  for (uint32_t i = 0; i < n; ++i) {
    TextureDesc td;
    std::string name = "Main back buffer " + std::to_string(i);
    td.Name = name.c_str();
    td.Type = RESOURCE_DIM_TEX_2D;
    td.Width = extent.width;
    td.Height = extent.height;
    td.Format = desc_.ColorBufferFormat;
    td.BindFlags = BIND_RENDER_TARGET;
    RefCntAutoPtr<TextureVkImpl> tex;
    tex.Attach(MakeObject<TextureVkImpl>(device_.RawPtr(), td, images[i]));
    TextureViewDesc vd;
    vd.ViewType = TEXTURE_VIEW_RENDER_TARGET;
    RefCntAutoPtr<ITextureView> rtv;
    tex->CreateView(vd, &rtv);
    (void)rtv;
    if (!tex->CreateDefaultViews()) return false;
    back_buffers_.push_back(tex);
    VkSemaphore a = VK_NULL_HANDLE, d = VK_NULL_HANDLE;
    const bool made = vkCreateSemaphore(dev, &sci, nullptr, &a) == VK_SUCCESS &&
                      vkCreateSemaphore(dev, &sci, nullptr, &d) == VK_SUCCESS;
    if (!made) {
      if (a) vkDestroySemaphore(dev, a, nullptr);
      DILIGENT_ERROR("vkCreateSemaphore failed for the swap chain's image " + std::to_string(i));
      return false;
    }
    device_->SetObjectName(VK_OBJECT_TYPE_SEMAPHORE, uint64_t(a), "Swap chain image acquired semaphore " + std::to_string(i));
    device_->SetObjectName(VK_OBJECT_TYPE_SEMAPHORE, uint64_t(d), "Swap chain draw complete semaphore " + std::to_string(i));
    image_acquired_semaphores_.push_back(a);
    draw_complete_semaphores_.push_back(d);
  }
  // Counts each completed build, the first one included; a minimized or failed attempt does not
  // reach this line.
  ++recreate_count_;
  return true;
}

// Keeps the CPU from running ahead of the GPU by more than the buffer count. Present signals the
// counter's value and then raises it, so with 3 buffers and a counter of 5, frames 1 to 4 were
// enqueued and the wait is for 2: frames 3 and 4 may still be running while the fifth is prepared.
// The test also keeps the unsigned subtraction from wrapping.
void SwapChainVkImpl::WaitFramesInFlight() {
  if (frame_counter_ > desc_.BufferCount && frame_complete_fence_)
    frame_complete_fence_->Wait(frame_counter_ - desc_.BufferCount);
}

// Acquires an image, makes the context's next submission wait for it and clears it on first use.
// The caller has to react to a result other than success; the function itself does not rebuild the
// swap chain.
VkResult SwapChainVkImpl::AcquireNextImage(DeviceContextVkImpl* ctx) {
  VkResult r;
  VkSemaphore sem = VK_NULL_HANDLE;
  {
    BlockedSpan blocked(blocked_ns_, SwapChainWait::Acquire);
    WaitFramesInFlight();
    if (!swapchain_ || image_acquired_semaphores_.empty()) {
      image_acquired_ = false;
      return VK_ERROR_OUT_OF_DATE_KHR;
    }
    VkDevice dev = device_->GetVkDevice();
    // The index of the coming image is not known before the call, so acquire semaphores rotate by
    // semaphore_index_, while draw-complete semaphores go by back_buffer_index_.
    sem = image_acquired_semaphores_[semaphore_index_];
    r = vkAcquireNextImageKHR(dev, swapchain_, 0, sem, VK_NULL_HANDLE, &back_buffer_index_);
    // With a zero timeout the call returns at once when no image is free. It then leaves the
    // semaphore unsignaled, so the same one can be passed again. Any other result, errors
    // included, ends the loop.
    while (r == VK_NOT_READY || r == VK_TIMEOUT) {
      SleepBetweenAcquireTries();
      r = vkAcquireNextImageKHR(dev, swapchain_, 0, sem, VK_NULL_HANDLE, &back_buffer_index_);
    }
  }
  // A suboptimal result still hands over an image and signals the semaphore, so that semaphore
  // must be waited on like any other.
  image_acquired_ = r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR;
  if (!image_acquired_) return r;
  // Only color output and transfers wait for the image, the clear below among them; earlier stages
  // of the frame may start before it is available.
  ctx->AddWaitSemaphore(sem, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT);
  TextureVkImpl* bb = back_buffers_[back_buffer_index_].RawPtr();
  if (!initialized_images_[back_buffer_index_]) {
    // First use: the image starts cleared rather than undefined.
    static const float black[4] = {0, 0, 0, 1};
    ctx->ClearRenderTarget(bb->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), black,
                           RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    initialized_images_[back_buffer_index_] = true;
  }
  ctx->UnbindTexture(bb);
  return r;
}

// Takes down all that hangs on the images, in an order that matters: unbind and flush, so no
// recorded work still needs them; wait for the GPU; drop the textures; then destroy the
// semaphores, which submitted work may no longer use. With false the swap chain handle survives,
// to be passed as oldSwapchain by CreateVkSwapChain.
void SwapChainVkImpl::ReleaseSwapChainResources(bool destroy_vk_swap_chain) {
  VkDevice dev = device_->GetVkDevice();
  if (auto ctx = device_->LockImmediateContext()) {
    for (auto& bb : back_buffers_) ctx->UnbindTexture(bb);
    ctx->Flush();
  }
  device_->IdleGPU();
  // The counter names the next frame, so the last value enqueued is one less. At 1 nothing has
  // been presented and there is nothing to wait for.
  if (frame_counter_ >= 2 && frame_complete_fence_) frame_complete_fence_->Wait(frame_counter_ - 1);
  back_buffers_.clear();
  initialized_images_.clear();
  device_->ReleaseStaleResources(false);
  for (VkSemaphore s : image_acquired_semaphores_) vkDestroySemaphore(dev, s, nullptr);
  for (VkSemaphore s : draw_complete_semaphores_) vkDestroySemaphore(dev, s, nullptr);
  image_acquired_semaphores_.clear();
  draw_complete_semaphores_.clear();
  semaphore_index_ = 0;
  image_acquired_ = false;
  if (destroy_vk_swap_chain && swapchain_) {
    vkDestroySwapchainKHR(dev, swapchain_, nullptr);
    swapchain_ = VK_NULL_HANDLE;
  }
}

bool SwapChainVkImpl::RecreateVkSwapChain() {
  ReleaseSwapChainResources(false);
  return CreateVkSwapChain();
}

bool SwapChainVkImpl::Init() {
  if (!CreateSurface() || !CreateVkSwapChain()) return false;
  // frame_counter is 1, so the first acquisition waits for nothing.
  FenceDesc fd;
  fd.Name = "Swap chain frame complete fence";
  fd.Type = FENCE_TYPE_CPU_WAIT_ONLY;
  device_->CreateFence(fd, &frame_complete_fence_);
  if (!frame_complete_fence_) return false;
  // A window that starts without a size has no image to acquire; Resize does that later. A failed
  // acquisition here does not fail Init: Present finds image_acquired_ false and rebuilds.
  if (!minimized_) {
    auto ctx = device_->LockImmediateContext();
    if (!ctx) return false;
    AcquireNextImage(ctx);
  }
  return true;
}

// Images and swap chain go before the surface, as Vulkan requires.
SwapChainVkImpl::~SwapChainVkImpl() {
  ReleaseSwapChainResources(true);
  if (surface_) vkDestroySurfaceKHR(device_->GetVkInstance(), surface_, nullptr);
}

// Only records the list; Present rebuilds the swap chain with it after showing the current frame.
// Order counts, so the same modes in another order are a change, while an identical list costs
// nothing. Null or a zero count empties the list and brings back the choice by V-Sync.
void SwapChainVkImpl::SetPreferredPresentModes(const VkPresentModeKHR* modes, Uint32 count) {
  std::vector<VkPresentModeKHR> list;
  if (modes && count) list.assign(modes, modes + count);
  if (list != preferred_present_modes_) {
    preferred_present_modes_ = std::move(list);
    present_modes_changed_ = true;
  }
}

// Does the acquisition that Present put off. The flag is cleared first, so a failure is not
// retried by each later call within the frame.
void SwapChainVkImpl::AcquirePendingImage() {
  acquire_pending_ = false;
  auto ctx = device_->LockImmediateContext();
  if (!ctx) return;
  VkResult r = AcquireNextImage(ctx);
  // Even a usable suboptimal image is given up here, as nothing has been drawn to it yet. The
  // flush in the release consumes its semaphore wait. There is one retry on the new swap chain; if
  // that fails as well, Present rebuilds.
  if (r == VK_SUBOPTIMAL_KHR || r == VK_ERROR_OUT_OF_DATE_KHR) {
    RecreateVkSwapChain();
    // Present steps this index on after the frame, so starting from the last semaphore makes the
    // next frame use the first: with 3 buffers, 2 becomes 0.
    semaphore_index_ = desc_.BufferCount ? desc_.BufferCount - 1 : 0;
    if (!minimized_) AcquireNextImage(ctx);
  }
}

// The first call after Present may block here until an image is free. Returns null while there are
// no back buffers, as after a rebuild with a zero extent.
ITextureView* SwapChainVkImpl::GetCurrentBackBufferRTV() {
  if (acquire_pending_) AcquirePendingImage();
  if (back_buffers_.empty() || back_buffer_index_ >= back_buffers_.size()) return nullptr;
  return back_buffers_[back_buffer_index_]->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
}

void SwapChainVkImpl::Present(Uint32 sync_interval) {
  if (sync_interval > 1 && !warned_interval_) {
    warned_interval_ = true;
    DILIGENT_WARNING("Vulkan only supports 0 and 1 present intervals");
  }
  auto ctx = device_->LockImmediateContext();
  if (!ctx) {
    DILIGENT_ERROR("Immediate context has been released");
    return;
  }
  // A frame that never asked for the back buffer still needs an image to present, so the
  // acquisition is made up for here.
  if (acquire_pending_) AcquirePendingImage();
  TextureVkImpl* bb = back_buffers_.empty() ? nullptr : back_buffers_[back_buffer_index_].RawPtr();
  if (bb) ctx->UnbindTexture(bb);
  if (image_acquired_ && !minimized_ && bb) {
    // The layout change and the semaphore must be queued before the flush below, because the
    // present waits on that semaphore and needs the image in this layout.
    ctx->TransitionImageLayout(bb, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    ctx->AddSignalSemaphore(draw_complete_semaphores_[back_buffer_index_]);
  }
  // Done for minimized frames too, so the fence keeps advancing and WaitFramesInFlight can
  // throttle them.
  const uint32_t v = frame_counter_++;
  ctx->EnqueueSignal(frame_complete_fence_, v);
  ctx->Flush();

  if (!minimized_) {
    bool recreate = !image_acquired_;
    if (image_acquired_) {
      VkPresentInfoKHR pi{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
      pi.waitSemaphoreCount = 1;
      pi.pWaitSemaphores = &draw_complete_semaphores_[back_buffer_index_];
      pi.swapchainCount = 1;
      pi.pSwapchains = &swapchain_;
      pi.pImageIndices = &back_buffer_index_;
      VkResult r;
      {
        BlockedSpan blocked(blocked_ns_, SwapChainWait::Present);
        // Vulkan requires access to a queue to be externally synchronized, so the present holds
        // the same mutex as other users of the queue. The two locks are released in reverse order.
        ctx->LockCommandQueue();
        {
          std::lock_guard lock(device_->queue_mutex());
          r = vkQueuePresentKHR(device_->queue(), &pi);
        }
        ctx->UnlockCommandQueue();
      }
      image_acquired_ = false;
      if (r == VK_SUBOPTIMAL_KHR || r == VK_ERROR_OUT_OF_DATE_KHR) recreate = true;
    }
    if (recreate) {
      RecreateVkSwapChain();
      semaphore_index_ = desc_.BufferCount ? desc_.BufferCount - 1 : 0;
    }
  }
  if (desc_.IsPrimary) {
    ctx->FinishFrame();
    device_->ReleaseStaleResources(false);
  }
  // No image is acquired while minimized, so this wait is what holds the caller to the pace of the
  // GPU.
  if (minimized_) {
    BlockedSpan blocked(blocked_ns_, SwapChainWait::Acquire);
    WaitFramesInFlight();
    return;
  }
  if (desc_.BufferCount) semaphore_index_ = (semaphore_index_ + 1) % desc_.BufferCount;
  const bool vsync = sync_interval != 0;
  // The present mode is fixed when a swap chain is created, so a change of V-Sync or of the
  // preferred list needs a new one, whose first image is acquired at once. Otherwise acquisition
  // is left to the next use of the back buffer, which moves the wait out of Present.
  if (vsync != vsync_ || present_modes_changed_) {
    vsync_ = vsync;
    present_modes_changed_ = false;
    RecreateVkSwapChain();
    if (!minimized_) AcquireNextImage(ctx);
  } else {
    acquire_pending_ = true;
  }
}

void SwapChainVkImpl::Resize(Uint32 w, Uint32 h, SURFACE_TRANSFORM) {
  // The minimized test matters when a window returns to its old size: going from 800x600 to zero
  // leaves desc_ at 800x600, so on the way back the sizes match although a rebuild is needed.
  if (w == desc_.Width && h == desc_.Height && !minimized_) return;
  // An acquisition still pending runs first: its semaphore is then waited by
  // the context's next submission before the images are released.
  if (acquire_pending_) AcquirePendingImage();
  if (w == 0 || h == 0) {
    minimized_ = true;
    return;
  }
  acquire_pending_ = false;
  // Set before the rebuild, because CreateVkSwapChain prefers this size to the surface's own. It
  // stores the clamped result back, so the final size can differ from the one passed in.
  desc_.Width = w;
  desc_.Height = h;
  if (!RecreateVkSwapChain()) {
    DILIGENT_ERROR("Failed to resize the swap chain");
    return;
  }
  if (!minimized_) {
    if (auto ctx = device_->LockImmediateContext()) AcquireNextImage(ctx);
  }
}

}  // namespace Diligent
