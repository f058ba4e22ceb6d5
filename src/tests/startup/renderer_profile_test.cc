/*
 * Checks that the renderer's profile record for this game is filled in completely, holds the
 * expected constants and is handed out as the same object on a second call.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "renderer_profile.h"

namespace fsvelvetine {
namespace {

TEST(RendererProfile, OneCompleteRecordForTheGame) {
  const native_x_renderer::Profile& p = RendererProfile();
  EXPECT_EQ(&p, &RendererProfile()) << "filled once, the same record afterwards";
  EXPECT_TRUE(native_x_renderer::MissingDeviceLayoutFields(p).empty());
  EXPECT_TRUE(native_x_renderer::ObjectLayoutComplete(p));
  EXPECT_STREQ(p.title, "Fretstar: Velvetine (5D3A0C72)");
  EXPECT_STREQ(p.xdk_version, "2.0.6683");
  EXPECT_EQ(p.title_id, 0x5D3A0C72u);
  // An ASSERT, because the next line reads element 0 and must not run if the table is empty.
  ASSERT_EQ(p.shader_file_count, 1u);
  EXPECT_STREQ(p.shader_files[0], "DATA/FXFILES/MaterialLibrary.bin.xen");
  EXPECT_EQ(p.command_buffer_mark, -1);
  EXPECT_EQ(p.register_blocks[5].device_offset, 0x29B8u);
  EXPECT_EQ(p.register_blocks[5].first_register, 0x2300);
  EXPECT_EQ(p.register_blocks[5].register_count, 38);
  EXPECT_EQ(p.register_blocks[7].register_count, 0) << "the last block is empty";
  EXPECT_EQ(p.output_width, 1280u);
  EXPECT_EQ(p.output_height, 720u);
  EXPECT_EQ(p.scene_resolve_return, 0x823BF160u);
  // No upscale point and no views from hooks: the view features stay off.
  EXPECT_EQ(p.upscale_resolve_caller, 0u);
  EXPECT_EQ(p.views_from_hooks, 0);
  EXPECT_EQ(p.ao_radius, 0.0f);
  EXPECT_EQ(p.layer_2d_callback, nullptr);
  EXPECT_EQ(p.archive_reader, nullptr);
  // The size word's fields: width 14 bits at 18, height 15 bits at 3.
  const uint32_t word = (1279u << 18) | (719u << 3);
  // Both sizes are stored less one: 1279 sits in bits 18 to 31 and 719 in bits 3 to 17. Shifting
  // by 18 and masking with 2^14 - 1 gives 1279, and adding one gives 1280.
  EXPECT_EQ(((word >> p.surface_width_shift) & ((1u << p.surface_width_bits) - 1)) + 1, 1280u);
  EXPECT_EQ(((word >> p.surface_height_shift) & ((1u << p.surface_height_bits) - 1)) + 1, 720u);
}

}  // namespace
}  // namespace fsvelvetine
