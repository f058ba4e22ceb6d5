/*
 * Fills a GuestSurface from a surface object in guest memory, with word offsets and bit positions
 * taken from the profile. Object 0 resets the whole result to its defaults.
 */
#include "renderer/command.h"
#include "state/guest_reads.h"

namespace native_x_renderer {

void ReadGuestSurface(const uint8_t* base, uint32_t object, bool depth, const Profile& layout, GuestSurface& s) {
  if (object == 0) {
    s = GuestSurface{};
    return;
  }
  s.object = object;
  s.depth = depth ? 1 : 0;
  s.surface_info = GuestWord(base, object + static_cast<uint32_t>(layout.surface_info));
  s.format_info = GuestWord(base, object + static_cast<uint32_t>(layout.surface_color_depth_info));
  uint32_t size = GuestWord(base, object + static_cast<uint32_t>(layout.surface_size));
  // Sizes are stored less one: a field holding 1279 gives 1280. The tests against 32 avoid shifts
  // as wide as the word, which C++ leaves undefined.
  auto field = [size](uint8_t shift, uint8_t bits) -> uint32_t {
    uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
    uint32_t v = shift >= 32 ? 0 : (size >> shift);
    return (v & mask) + 1;
  };
  s.width = field(layout.surface_width_shift, layout.surface_width_bits);
  s.height = field(layout.surface_height_shift, layout.surface_height_bits);
}

}  // namespace native_x_renderer
