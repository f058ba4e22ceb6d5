/*
 * Loads the FidelityFX runtime, resolves its functions, and supplies the helpers a binding needs
 * around it: context destruction, device function lookup, message logging, texture description and
 * frame timing. LoadFidelityFx has to succeed first, because DestroyFidelityFxContext works
 * through the entry points it fills and device lookups go through the pointer it publishes.
 * Callers pass in their own library handle, entry table, atomic pointer and message counter, so
 * the only state kept here is the replaceable clock behind SteadyNanoseconds.
 */
#include "fsr/fidelityfx_library.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "Diligent/Vulkan.h"
#include "device/vulkan_loader.h"
#include "rex/logging.h"

namespace native_x_renderer {

using namespace Diligent;

bool LoadFidelityFx(const char* subject, bool with_configure, os::Library& library, FidelityFxEntryPoints& entry,
                    std::atomic<PFN_vkGetDeviceProcAddr>& device_proc_addr) {
  // The earlier load already filled the entry points, so they must survive this call; clearing
  // them would leave a live context without its destroy function.
  if (library.loaded()) return true;
  entry = {};
  PFN_vkGetDeviceProcAddr proc = nullptr;
  if (!library.Load(ffx::kLibraryName, os::LibraryPlace::kExecutableFolder)) {
    CORE_LOG_WARN("[native_x_renderer] {}: {} is not next to the game's executable", subject, ffx::kLibraryName);
    // A file that is there but does not load says why (another architecture,
    // a missing dependency), which the line above cannot.
    std::error_code ec;
    if (std::filesystem::exists(os::ExecutableFolder() / ffx::kLibraryName, ec))
      CORE_LOG_WARN("[native_x_renderer] {}: {} does not load: {}", subject, ffx::kLibraryName, library.error());
    return false;
  }
  // proc stays null when the loader cannot be loaded, and the combined check below then fails the
  // whole load.
  VulkanLoader& loader = ActiveVulkanLoader();
  if (loader.Loaded() || loader.Load())
    proc = loader.Get<PFN_vkGetDeviceProcAddr>("vkGetDeviceProcAddr");
  entry.create_context = reinterpret_cast<ffx::PfnCreateContext>(library.Symbol("ffxCreateContext"));
  entry.destroy_context = reinterpret_cast<ffx::PfnDestroyContext>(library.Symbol("ffxDestroyContext"));
  if (with_configure) entry.configure = reinterpret_cast<ffx::PfnConfigure>(library.Symbol("ffxConfigure"));
  entry.dispatch = reinterpret_cast<ffx::PfnDispatch>(library.Symbol("ffxDispatch"));
  entry.query = reinterpret_cast<ffx::PfnQuery>(library.Symbol("ffxQuery"));
  if (!entry.create_context || !entry.destroy_context || (with_configure && !entry.configure) || !entry.dispatch ||
      !entry.query || !proc) {
    CORE_LOG_WARN("[native_x_renderer] {}: {} or the Vulkan loader lacks an entry point", subject, ffx::kLibraryName);
    // These pointers lead into the library, so they are cleared along with unloading it. A null
    // destroy_context also turns DestroyFidelityFxContext into a no-op.
    entry = {};
    library.Unload();
    return false;
  }
  device_proc_addr.store(proc);
  return true;
}

void DestroyFidelityFxContext(Diligent::IRenderDevice* device, const FidelityFxEntryPoints& entry,
                              ffx::Context& context) {
  if (!context || !entry.destroy_context) return;
  if (device) device->IdleGPU();
  entry.destroy_context(&context, nullptr);
  context = nullptr;
}

PFN_vkVoidFunction DeviceProcAddrThrough(PFN_vkGetDeviceProcAddr get, VkDevice device, const char* name) {
  if (!get || !name) return nullptr;
  // The exact name wins. If vkCmdPipelineBarrier2KHR is unknown, for example, the code below asks
  // for vkCmdPipelineBarrier2 instead.
  if (PFN_vkVoidFunction f = get(device, name)) return f;
  const size_t n = std::strlen(name);
  if (n < 4) return nullptr;
  const char* suffix = name + n - 3;
  if (std::strcmp(suffix, "KHR") != 0 && std::strcmp(suffix, "EXT") != 0) return nullptr;
  char shorter[256];
  // At most 255 characters may remain after the cut, which leaves one byte for the terminator.
  if (n - 3 >= sizeof(shorter)) return nullptr;
  std::memcpy(shorter, name, n - 3);
  shorter[n - 3] = '\0';
  return get(device, shorter);
}

std::string NarrowMessage(const wchar_t* text) {
  std::string out;
  if (!text) return out;
  for (const wchar_t* p = text; *p; ++p) {
    // wchar_t may be signed: compare its value as a code, not as a char.
    const auto code = static_cast<unsigned long>(*p);
    // One output character per wchar_t: where wchar_t is 16 bits, a surrogate pair becomes two
    // question marks.
    out.push_back(code < 128 ? char(code) : '?');
  }
  return out;
}

void LogFidelityFxMessage(std::atomic<uint32_t>& counter, const char* subject, uint32_t type, const wchar_t* text) {
  // fetch_add returns the count before this message, so 0 to 31 are logged and the 33rd message is
  // the first one dropped. The atomic step keeps the limit exact when callbacks arrive on several
  // threads.
  if (counter.fetch_add(1) >= 32) return;
  const std::string line = NarrowMessage(text);
  if (type == ffx::kMessageError)
    CORE_LOG_ERROR("[native_x_renderer] {}: {}", subject, line);
  else
    CORE_LOG_WARN("[native_x_renderer] {}: {}", subject, line);
}

ffx::Resource DescribeTexture(ITexture* texture, uint32_t format_code, uint32_t state, bool unordered_access) {
  ffx::Resource r;
  // A null texture gives the default-constructed resource, with no size or state filled in.
  if (!texture) return r;
  RefCntAutoPtr<ITextureVk> vk(texture, IID_TextureVk);
  if (vk) r.resource = reinterpret_cast<void*>(vk->GetVkImage());
  const TextureDesc& d = texture->GetDesc();
  r.description.type = ffx::kResourceTexture2D;
  r.description.format = format_code;
  r.description.width = d.Width;
  r.description.height = d.Height;
  r.description.depth = 1;
  r.description.mip_count = 1;
  r.description.flags = 0;
  r.description.usage = unordered_access ? ffx::kUsageUnorderedAccess : ffx::kUsageReadOnly;
  r.state = state;
  return r;
}

float FrameTimeMilliseconds(int64_t previous_ns, int64_t now_ns) {
  if (previous_ns == 0) return 16.7f;
  const double ms = double(now_ns - previous_ns) / 1e6;
  // A pause of 250,000,000 ns is 250 ms and is reported as 100; equal or backward readings are
  // reported as 1, so the result is never zero or negative.
  return float(std::clamp(ms, 1.0, 100.0));
}

namespace {
std::atomic<int64_t (*)()> g_test_clock{nullptr};
}  // namespace

void SetFidelityFxClockForTesting(int64_t (*clock)()) { g_test_clock.store(clock); }

int64_t SteadyNanoseconds() {
  if (auto clock = g_test_clock.load()) return clock();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace native_x_renderer
