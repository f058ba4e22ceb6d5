// What the native renderer must know about one particular game: where its
// Direct3D device keeps its state, how its texture, surface and buffer objects
// are laid out, the output size, the resolves that mark the scene's end and a
// few per-game switches. The application fills one record once and every
// renderer part keeps a const reference to it for the life of the program.
//
// Offsets are signed byte offsets into the game's structures, -1 when the game
// gives none; guest addresses are unsigned; all reads through them are of
// big-endian guest memory.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "overlay_motion/sprite_report.h"

namespace native_x_renderer {

// A block of GPU registers of which the D3D device keeps a copy at an offset.
struct RegisterBlock {
  uint32_t device_offset = 0;
  uint16_t first_register = 0;
  uint16_t register_count = 0;  // 0: the entry is empty
};

// A float constant that holds the size of a texture; the draw path gives it the
// host texture's size instead of the game's.
struct TexelConstant {
  uint8_t stage = 0;          // 0 vertex, 1 pixel
  uint32_t constant = 0;      // float constant index, below 256
  uint32_t fetch_slot = 0;    // below 32
};

// Float constants holding a filter's sample offsets in texels of the texture at
// a fetch slot.
struct TexelConstantRange {
  uint8_t stage = 0;
  uint32_t first_constant = 0;
  uint32_t count = 0;  // 1 to 8, first + count at most 256
  uint32_t fetch_slot = 0;
};

// The game's hook over the 2D layer's sprites before their motion is drawn
// for frame generation (sprite_report.h); none for most games.
using Layer2dCallback = SpriteHook;
// Reads shader containers out of the game's archives for the pipeline list
// tool: appends each container's bytes; false when the archives cannot be read.
using ArchiveReader = bool (*)(const std::filesystem::path& game_data_root,
                               std::vector<std::vector<uint8_t>>* containers);

struct Profile {
  const char* title = nullptr;
  const char* xdk_version = nullptr;

  // Device layout.
  int32_t vs_constants_dirty = -1;
  int32_t ps_constants_dirty = -1;
  int32_t fetch_constants_dirty = -1;
  int32_t fetch_dirty_slot0_bit = -1;  // valid 31 to 63
  int32_t command_buffer_write = -1;
  int32_t fetch_constants = -1;
  int32_t vs_float_constants = -1;
  int32_t ps_float_constants = -1;
  int32_t bool_loop_constants = -1;
  RegisterBlock register_blocks[8] = {};
  int32_t spare_offset_1 = -1;
  int32_t spare_offset_2 = -1;
  int32_t draw_flags = -1;
  int32_t vertex_declaration = -1;
  int32_t index_buffer = -1;
  int32_t render_targets = -1;  // colour target 0; 1 to 3 follow at +4, +8, +12
  int32_t depth_stencil = -1;
  int32_t spare_offset_3 = -1;
  int32_t spare_offset_4 = -1;
  int32_t spare_offset_5 = -1;
  int32_t pixel_shader = -1;
  int32_t vertex_shader = -1;
  int32_t predication = -1;
  int32_t spare_offset_6 = -1;
  int32_t spare_offset_7 = -1;
  int32_t command_buffer_mark = -1;

  // Object layout.
  int32_t texture_fetch_constant = -1;
  int32_t surface_info = -1;
  int32_t surface_color_depth_info = -1;
  int32_t surface_size = -1;
  uint8_t surface_width_shift = 0;
  uint8_t surface_width_bits = 0;
  uint8_t surface_height_shift = 0;
  uint8_t surface_height_bits = 0;
  int32_t buffer_base = -1;
  int32_t buffer_size = -1;

  uint32_t output_width = 0;
  uint32_t output_height = 0;
  uint32_t scene_resolve_return = 0;
  uint32_t scene_resolve_caller = 0;
  uint8_t antialias_once = 0;
  uint8_t views_from_hooks = 0;
  uint32_t upscale_resolve_caller = 0;
  uint32_t upscale_resolve_caller2 = 0;
  uint32_t pause_resolve_caller = 0;
  uint8_t track_2d_layer = 0;
  Layer2dCallback layer_2d_callback = nullptr;
  uint8_t hooks_widen_cameras = 0;
  uint8_t reduced_copies_unscaled = 0;
  uint8_t jitter_late_perspective_draws = 0;
  float ao_radius = 0.0f;
  uint8_t float_7e3_full_alpha = 0;
  const TexelConstant* texel_constants = nullptr;
  uint32_t texel_constant_count = 0;
  const TexelConstantRange* texel_constant_ranges = nullptr;
  uint32_t texel_constant_range_count = 0;
  uint32_t title_id = 0;
  const char* const* shader_files = nullptr;
  uint32_t shader_file_count = 0;
  ArchiveReader archive_reader = nullptr;
};

// The names of the device-layout fields that are missing (-1, or a fetch dirty
// bit outside 31 to 63), in field order. Empty when the layout is complete.
std::vector<std::string> MissingDeviceLayoutFields(const Profile& profile);
// The texture fetch-constant offset and the three surface offsets are given and
// both surface bit counts are non-zero.
bool ObjectLayoutComplete(const Profile& profile);

}  // namespace native_x_renderer
