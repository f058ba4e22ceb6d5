// The renderer's half of the interception, on the game's render thread: turns
// intercepted Direct3D calls into commands in the command queue. Only the view
// marks and the history-reset mark may be posted from other threads.
#pragma once
#include <atomic>
#include <cstdint>
#include <utility>

#include "call_table.h"
#include "profile.h"
#include "renderer/command.h"
#include "renderer/command_queue.h"
#include "rex/ppc/context.h"
#include "state/state_tracker.h"

namespace rex::system {
class IGraphicsSystem;
}

namespace native_x_renderer::renderer {

// What the capture reads of the renderer core. Written by the renderer's
// initialisation before the game runs (and by tests).
struct CaptureLinks {
  const Profile* profile = nullptr;
  rex::system::IGraphicsSystem* graphics_system = nullptr;
  std::atomic<bool> device_ready{false};
  std::atomic<bool> occlusion_queries_on{false};
  std::atomic<bool> swap_counting{false};
  std::atomic<bool> upscaler_on{false};
};
CaptureLinks& Links();
// The renderer core's one command queue.
CommandQueue& Queue();

struct ViewMark {
  uint8_t type = 0;
  uint8_t value = 0;
  uint8_t has_matrix = 0;
  float matrix[16] = {};
};

// The calls whose exit the capture turns into a command: their entry keeps
// the call pending, and CaptureExit takes only the pending call. Every other
// call's exit is nothing to the capture.
constexpr bool CapturedAtExit(uint8_t id) {
  switch (id) {
    case kDrawIndexedVertices:
    case kDrawVertices:
    case kDrawVerticesUP:
    case kEndVertices:
    case kResolve:
    case kBeginTiling:
    case kEndTiling:
    case kQueryIssue:
    case kPresent:
      return true;
    default:
      return false;
  }
}

void CaptureEnter(uint8_t id, PPCContext& ctx, uint8_t* base, bool nested);
void CaptureExit(const StateTracker::CallRecord& record, StateTracker& tracker, PPCContext& ctx,
                 uint8_t* base);
void CaptureTextureLock(PPCContext& ctx, uint8_t* base);
// The next slot (view marks posted since the last acquisition are queued
// before it) and the kick flag to push it with.
std::pair<Command*, bool> AcquireCommand(uint8_t type, bool kick);
void OnFrameEnd(uint32_t frame);

void PostViewMark(const ViewMark& mark);
void BeginView(const float* matrix16);
void EndView();
void SetJitterAllDraws(uint8_t on);
void MarkHistoryReset();

// The swap the previous Present carried (the start value is the graphics
// system's count at renderer start).
void SetLastSwap(uint64_t swap);
// Physical bases of textures a Resolve wrote, not yet read back.
bool IsResolvedAddress(uint32_t physical);
// The physical base address of a texture fetch constant's word 1.
uint32_t FetchPhysicalBase(uint32_t word1);

// Back to the state at program start (tests).
void ResetCaptureForTesting();

}  // namespace native_x_renderer::renderer
