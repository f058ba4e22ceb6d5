/*
 * Checks whether a game's profile gives the offsets the renderer needs, taking -1 as not given:
 * one check names the missing device fields, the other gives a yes or no for the object layout.
 */
#include "profile.h"

namespace native_x_renderer {

std::vector<std::string> MissingDeviceLayoutFields(const Profile& p) {
  struct Field {
    const char* name;
    int32_t value;
  };
  // The dirty bit joins the same -1 test through its range: 31 or 63 becomes 0 and passes, 30 or
  // 64 becomes -1 and is reported.
  const Field fields[] = {
      {"vs_constants_dirty", p.vs_constants_dirty},
      {"ps_constants_dirty", p.ps_constants_dirty},
      {"fetch_constants_dirty", p.fetch_constants_dirty},
      {"fetch_dirty_slot0_bit",
       (p.fetch_dirty_slot0_bit >= 31 && p.fetch_dirty_slot0_bit <= 63) ? 0 : -1},
      {"command_buffer_write", p.command_buffer_write},
      {"fetch_constants", p.fetch_constants},
      {"vs_float_constants", p.vs_float_constants},
      {"ps_float_constants", p.ps_float_constants},
      {"bool_loop_constants", p.bool_loop_constants},
      {"draw_flags", p.draw_flags},
      {"vertex_declaration", p.vertex_declaration},
      {"index_buffer", p.index_buffer},
      {"render_targets", p.render_targets},
      {"depth_stencil", p.depth_stencil},
      {"pixel_shader", p.pixel_shader},
      {"vertex_shader", p.vertex_shader},
      {"predication", p.predication},
  };
  std::vector<std::string> missing;
  for (const Field& f : fields) {
    if (f.value == -1) missing.emplace_back(f.name);
  }
  return missing;
}

// A bit count of 0 means not given; the shifts are not tested, since 0 is an ordinary shift.
bool ObjectLayoutComplete(const Profile& p) {
  return p.texture_fetch_constant != -1 && p.surface_info != -1 &&
         p.surface_color_depth_info != -1 && p.surface_size != -1 &&
         p.surface_width_bits != 0 && p.surface_height_bits != 0;
}

}  // namespace native_x_renderer
