// The native renderer's entry operations, called by the application and by
// the game fixes: start-up with the game's profile, the call names, whether the
// renderer draws, the camera widening, the main-activity flag and view marks.
//
// Initialize runs once on the UI thread before the game's code starts; the
// other operations may be called from any thread afterwards.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>

#include "call_table.h"
#include "profile.h"
#include "rex/ppc/context.h"
#include "state/lean_gate.h"

namespace rex::system {
class IGraphicsSystem;
}
namespace rex::ui {
class Window;
}

namespace native_x_renderer {

// Sets up the call trace, the draw verification and the renderer (in that
// order) and activates the wrappers when any of them is on. Returns whether the
// native renderer draws; false: the runtime's emulation draws.
bool Initialize(const Profile& profile, rex::system::IGraphicsSystem* graphics_system,
                rex::ui::Window* window, const std::filesystem::path& storage_folder);
// Stops the renderer thread and drains what it queued. Called at normal exit
// before the renderer's objects are destroyed; safe to call when nothing runs.
void Shutdown();

const char* Version();
// The Direct3D call's name for ids 0 to 39, "?" for any other.
const char* CallName(uint32_t id);
bool RendererOn();
// The factor by which the game's cameras are widened; exactly 1.0 while the
// renderer is off.
double CameraWidening();
void SetMainActivity(uint8_t active);

// View marks for games that mark their main 3D view.
void BeginView(const float* matrix16);
void EndView();
void SetJitterAllDraws(uint8_t on);
void MarkHistoryReset();

// The interception around one intercepted call (the wrappers call these).
void Enter(uint8_t id, PPCContext& ctx, uint8_t* base);
void Exit(uint8_t id, PPCContext& ctx, uint8_t* base);

// A wrapper: calls Enter, the game's recompiled function and Exit while the
// hooks are active, else only the recompiled function.
template <uint8_t Id, rex::GuestFunction Original>
void CallWrapper(PPCContext& ctx, uint8_t* base);

namespace internal {
// Set by Initialize; read by every wrapper.
extern std::atomic<bool> g_hooks_active;
// Enter, the game's function and Exit, made for one call id so that every
// test of the id folds away, in one call from the wrapper; and Exit alone.
// Made for each of the 40 ids. The wrappers call these, but for a setter on
// the lean path (interception_inl.h).
template <uint8_t Id>
void Call(PPCContext& ctx, uint8_t* base, rex::GuestFunction original);
template <uint8_t Id>
void ExitCall(PPCContext& ctx, uint8_t* base);
}  // namespace internal
// Read at every wrapped call, inline: with the hooks off a wrapper costs one
// flag test.
inline bool HooksActive() { return internal::g_hooks_active.load(std::memory_order_relaxed); }

}  // namespace native_x_renderer

#include "interception_inl.h"

namespace native_x_renderer {
class StateTracker;
namespace testing_support {
// Back to the state before Initialize.
void ResetInterceptionForTesting();
// Initialize with the renderer's start replaced by `renderer_on` (the GPU
// device is not needed to exercise the capture).
bool InitializeForTesting(const Profile& profile, rex::system::IGraphicsSystem* graphics_system,
                          bool renderer_on);
StateTracker* Tracker();
uint32_t FrameCounter();
}  // namespace testing_support
}  // namespace native_x_renderer
