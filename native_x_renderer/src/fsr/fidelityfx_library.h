// What the two FidelityFX bindings (the upscaler's and the frame
// generator's) share: loading the runtime from the executable's folder with
// its entry points and the Vulkan loader's vkGetDeviceProcAddr, the device
// function lookup the runtime is handed, the message callback's text and its
// limit, and the description of a texture as a FidelityFX resource. Each
// binding keeps its own handle, pointer and counter and words its own lines
// with its subject ("FSR 3.1", "frame generation").
#pragma once
#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "Diligent/Interfaces.h"
#include "fsr/fidelityfx_api.h"
#include "os/library.h"

namespace native_x_renderer {

struct FidelityFxEntryPoints {
  ffx::PfnCreateContext create_context = nullptr;
  ffx::PfnDestroyContext destroy_context = nullptr;
  ffx::PfnConfigure configure = nullptr;
  ffx::PfnQuery query = nullptr;
  ffx::PfnDispatch dispatch = nullptr;
};

// Loads the runtime beside the executable into `library` and resolves the
// entry points (ffxConfigure only when `with_configure`) and the Vulkan
// loader's vkGetDeviceProcAddr (the loader taken as already loaded when it
// is, else loaded), which goes into `device_proc_addr`. True at once when
// `library` is loaded already. False, with the library unloaded,
// `device_proc_addr` left as it was and a warning that begins
// "[native_x_renderer] <subject>: ", when any of them is missing.
bool LoadFidelityFx(const char* subject, bool with_configure, os::Library& library, FidelityFxEntryPoints& entry,
                    std::atomic<PFN_vkGetDeviceProcAddr>& device_proc_addr);

// Destroys `context` when there is one (after the device went idle, since
// the runtime's work may still be in flight) and clears it.
void DestroyFidelityFxContext(Diligent::IRenderDevice* device, const FidelityFxEntryPoints& entry,
                              ffx::Context& context);

// The device function `name` through `get`; a name of four characters or
// more ending in "KHR" or "EXT" that `get` does not know is asked again
// without those three letters (a promoted extension's core name).
PFN_vkVoidFunction DeviceProcAddrThrough(PFN_vkGetDeviceProcAddr get, VkDevice device, const char* name);

// The runtime's wide text as 8-bit characters, every character of 128 or
// above replaced by "?". Works on whatever width wchar_t has.
std::string NarrowMessage(const wchar_t* text);

// Logs one runtime message as "[native_x_renderer] <subject>: <text>", an
// error for type 0 and a warning otherwise, unless `counter` (incremented for
// every message) shows that 32 were given already.
void LogFidelityFxMessage(std::atomic<uint32_t>& counter, const char* subject, uint32_t type, const wchar_t* text);

// A texture as a FidelityFX 2-D texture resource: its Vulkan image, the
// given format code, its size, one level, usage 2 when unordered access is
// asked for (else 0) and the given state.
ffx::Resource DescribeTexture(Diligent::ITexture* texture, uint32_t format_code, uint32_t state,
                              bool unordered_access);

// Milliseconds between two steady-clock readings in nanoseconds, clamped to
// 1 to 100; 16.7 when there is no earlier reading (0).
float FrameTimeMilliseconds(int64_t previous_ns, int64_t now_ns);

// Nanoseconds of the steady clock, or of the clock a test installed.
int64_t SteadyNanoseconds();
// Replaces the clock of both bindings (null restores the steady clock). For
// tests, which must not sleep to make time pass.
void SetFidelityFxClockForTesting(int64_t (*clock)());

}  // namespace native_x_renderer
