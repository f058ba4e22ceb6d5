// One slot of the command queue: an intercepted Direct3D call turned into a
// fixed-size record on the game's render thread and executed on the renderer
// thread. A slot is reused every 4096 commands and keeps the capacity of its
// two growable arrays, so steady operation allocates nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "profile.h"
#include "state/state_tracker.h"

namespace native_x_renderer {

enum CommandType : uint8_t {
  kCommandNone = 0,
  kCommandDraw = 1,
  kCommandClear = 2,
  kCommandResolve = 3,
  kCommandBeginTiling = 4,
  kCommandEndTiling = 5,
  kCommandOcclusionQuery = 6,
  kCommandPresent = 7,
  kCommandFrameEnd = 8,
  kCommandViewBegin = 9,
  kCommandViewEnd = 10,
  kCommandJitterAllDraws = 11,
  kCommandReadBack = 12,
};

// A guest render surface as a command carries it. object 0: no surface.
struct GuestSurface {
  uint32_t object = 0;
  uint32_t surface_info = 0;
  uint32_t format_info = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t depth = 0;
  bool operator==(const GuestSurface&) const = default;
};

// Reads a Direct3D surface object of guest memory into `out` (a command's
// own field: written in place, not copied in from a returned value); an
// address of 0 gives an empty surface. Reads guest memory only.
void ReadGuestSurface(const uint8_t* base, uint32_t object, bool depth, const Profile& layout, GuestSurface& out);

struct InlineCopy {
  uint32_t address = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
};

// The fields are ordered by use: every acquisition resets the first group and
// every draw writes the second, so that, a slot starting a cache line, a draw
// touches the slot's first three cache lines alone (the ring is larger than
// the caches: each line a command touches is a miss). What other commands
// carry comes last, the inline copies of the draws that have them first.
struct alignas(64) Command {
  // Reset at every acquisition.
  uint8_t type = 0;
  uint8_t call_id = 0;
  uint8_t has_color = 0;
  uint8_t has_rect = 0;
  uint8_t has_texture = 0;
  uint8_t has_source_rect = 0;
  uint8_t has_dest_point = 0;
  uint8_t scene_resolve = 0;
  uint8_t view_matrix_present = 0;
  uint8_t type_flag = 0;
  uint8_t history_reset = 0;
  uint32_t copy_count = 0;
  uint32_t depth_clear_low = 0;
  uint32_t return_address = 0;
  uint32_t caller_return_address = 0;
  // Written by draws (and by some other commands).
  RunWords register_writes;
  const StateTracker::Program* vertex_program = nullptr;
  const StateTracker::Program* pixel_program = nullptr;
  GuestSurface surfaces[5];
  // The inline copies of DrawVerticesUP and EndVertices: copy_data is read
  // only as far as copy_count says, and emptied by the draw that copies.
  std::vector<uint8_t> copy_data;
  InlineCopy copies[2];
  // The other commands' fields.
  uint64_t swap = 0;  // written by every Present
  uint32_t args[8] = {};
  double z = 0.0;
  uint32_t color[4] = {};
  uint32_t rect[4] = {};
  uint32_t texture_fetch[6] = {};
  uint32_t source_rect[4] = {};
  uint32_t dest_point[2] = {};
  uint32_t copy_dest_info = 0;
  uint32_t tile_count = 0;
  uint32_t tile_extent[2] = {};
  uint32_t sample_count_address = 0;
  uint32_t frame = 0;
  float view_matrix[16] = {};
  uint32_t frame_command_count = 0;

  // Clears the fields a freshly acquired slot must not carry over.
  void ResetForAcquire() {
    type = 0;
    register_writes.clear();
    copy_count = 0;
    vertex_program = nullptr;
    pixel_program = nullptr;
    has_color = 0;
    has_rect = 0;
    depth_clear_low = 0;
    return_address = 0;
    caller_return_address = 0;
    view_matrix_present = 0;
    type_flag = 0;
    history_reset = 0;
    has_texture = 0;
    has_source_rect = 0;
    has_dest_point = 0;
    scene_resolve = 0;
  }
};
// What a draw touches, in bytes from the slot's start (see the order above).
inline constexpr size_t kCommandDrawBytes = offsetof(Command, surfaces) + sizeof(Command::surfaces);
static_assert(kCommandDrawBytes <= 3 * 64, "a draw touches three cache lines of its slot");
// Lines of a slot's run storage fetched ahead: a draw's usual runs.
inline constexpr size_t kRunsPrefetchLines = 4;

}  // namespace native_x_renderer
