/*
 * Builds one constant record of offsets, bit positions, sizes and switches that describes this
 * game to the native renderer. MakeProfile fills the record, and RendererProfile runs it on the
 * first call and then hands out the same object by reference. The code here does not check the
 * numbers, so a wrong one shows only where the renderer uses it.
 */
#include "renderer_profile.h"

namespace fsvelvetine {
namespace {

// The profile stores a pointer to this array, not a copy, so the array must have static storage.
// Keep shader_file_count in step when adding an entry.
constexpr const char* kShaderFiles[] = {"DATA/FXFILES/MaterialLibrary.bin.xen"};

native_x_renderer::Profile MakeProfile() {
  native_x_renderer::Profile p;
  p.title = "Fretstar: Velvetine (5D3A0C72)";
  p.xdk_version = "2.0.6683";

  p.vs_constants_dirty = 0;
  p.ps_constants_dirty = 8;
  p.fetch_constants_dirty = 24;
  p.fetch_dirty_slot0_bit = 31;
  p.command_buffer_write = 48;
  p.fetch_constants = 0x480;
  p.vs_float_constants = 0x780;
  p.ps_float_constants = 0x1780;
  p.bool_loop_constants = 0x2780;
  p.register_blocks[0] = {0x2880, 0x2000, 16};
  // From this block to block 6, each first value is the previous one plus four times the previous
  // third value: 0x28CC + 21 * 4 = 0x2920. This is a quick check after editing an entry. Block 0
  // does not follow the pattern, as 0x2880 + 16 * 4 is 0x28C0.
  p.register_blocks[1] = {0x28CC, 0x2100, 21};
  p.register_blocks[2] = {0x2920, 0x2180, 5};
  p.register_blocks[3] = {0x2934, 0x2200, 12};
  p.register_blocks[4] = {0x2964, 0x2280, 21};
  p.register_blocks[5] = {0x29B8, 0x2300, 38};
  p.register_blocks[6] = {0x2A50, 0x2380, 8};
  p.register_blocks[7] = {0, 0, 0};
  p.spare_offset_1 = 0x2A9C;
  p.spare_offset_2 = 0x2A90;
  p.draw_flags = 0x2ABC;
  p.vertex_declaration = 0x2E2C;
  p.index_buffer = 0x3094;
  p.render_targets = 0x3098;
  p.depth_stencil = 0x30A8;
  p.spare_offset_3 = 0x30AC;
  p.spare_offset_4 = 0x3100;
  p.spare_offset_5 = 0x3168;
  p.pixel_shader = 0x3194;
  p.vertex_shader = 0x3198;
  p.predication = 0x31A4;
  p.spare_offset_6 = 0x31CC;
  p.spare_offset_7 = 0x31D0;
  p.command_buffer_mark = -1;  // this game's state tracker never needs it

  p.texture_fetch_constant = 0x1C;
  p.surface_info = 0x18;
  p.surface_color_depth_info = 0x1C;
  p.surface_size = 0x24;
  // The two shift and bit-count pairs describe neighbouring fields that do not overlap: height
  // takes bits 3 to 17 and width bits 18 to 31, which ends exactly at the top of a 32-bit word.
  // Changing one pair means checking the other.
  p.surface_width_shift = 18;
  p.surface_width_bits = 14;
  p.surface_height_shift = 3;
  p.surface_height_bits = 15;
  p.buffer_base = 0x18;
  p.buffer_size = 0x1C;

  p.output_width = 1280;
  p.output_height = 720;
  p.scene_resolve_return = 0x823BF160;
  p.scene_resolve_caller = 0;
  p.antialias_once = 1;
  p.views_from_hooks = 0;
  p.upscale_resolve_caller = 0;
  p.upscale_resolve_caller2 = 0;
  p.pause_resolve_caller = 0;
  p.track_2d_layer = 0;
  p.layer_2d_callback = nullptr;
  p.hooks_widen_cameras = 1;
  p.reduced_copies_unscaled = 1;
  p.jitter_late_perspective_draws = 0;
  p.ao_radius = 0.0f;
  p.float_7e3_full_alpha = 0;
  // Each null table here goes with a count of zero. Set pointer and count together, or a reader
  // that trusts the count would follow a null pointer.
  p.texel_constants = nullptr;
  p.texel_constant_count = 0;
  p.texel_constant_ranges = nullptr;
  p.texel_constant_range_count = 0;
  // The same number appears as text in the title above; change both together.
  p.title_id = 0x5D3A0C72;
  p.shader_files = kShaderFiles;
  p.shader_file_count = 1;
  p.archive_reader = nullptr;
  return p;
}

}  // namespace

// The record is const and shared by all callers, so a value is changed in MakeProfile and not at
// run time.
const native_x_renderer::Profile& RendererProfile() {
  static const native_x_renderer::Profile profile = MakeProfile();
  return profile;
}

}  // namespace fsvelvetine
