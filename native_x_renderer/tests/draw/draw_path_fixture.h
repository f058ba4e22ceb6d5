// The draw path on validated lavapipe, as the draw tests drive it: a device,
// guest memory holding four coloured quadrants (or texture coordinates) and
// a tiled texture, registers for a 64x64 RGBA8 target, programs from the
// fixture assembler, and the target read back as pixels (also written as
// PNG files under test-artifacts/renderer/).
#pragma once
#include "draw/draw_path.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../fixtures/scoped_flag.h"
#include "../guest_textures/guest_textures_fixture.h"
#include "device/device.h"
#include "fsv/file_write.h"
#include "fsv/xxh3.h"
#include "fsv_test/temp_folder.h"
#include "guest_memory/guest_memory.h"
#include "record_queue.h"
#include "rex/cvar.h"
#include "rex/graphics/registers.h"
#include "rex/logging.h"
#include "rex/memory.h"
#include "targets/render_targets.h"
#include "rex/graphics/texture_address.h"
#include "targets/resolved_textures.h"
#include "quadrant_programs.h"
#include "ucode_test/ucode_fixture.h"
#include "vulkan_test/readback.h"
#include "vulkan_test/vulkan_test.h"

namespace native_x_renderer::draw_test {

namespace reg = rex::graphics::reg;

inline constexpr uint32_t kSize = 64;  // target width and height
inline constexpr uint32_t kVertexAddress = 0x200000;
// The four quadrants' colours as the RGBA8 target holds them, and as the
// vertices carry them.
inline constexpr uint32_t kQuadrants[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFF00FFFFu};
inline constexpr float kQuadrantColors[4][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}};
inline constexpr uint32_t kVertexCount = 24;  // four quads of two triangles

inline const std::map<std::string, ucode_test::Program>& Programs() {
  static const auto programs = ucode_test::Assemble(std::string(test::kQuadrantPrograms) + R"(
program vs_moving vertex
  alloc position
  exec
    vfetch r1.xyzw, r0.x, vf3 fmt=32_32_32_32_float stride=8
    vfetch_mini r2.xyzw fmt=32_32_32_32_float offset=4
  alloc interpolators
  exec_end
    add oPos, r1, c0
    max o0, r2, r2
program ps_texel_constants pixel
  exec
    tfetch2D r1.xyzw, r0.xy, tf0 mag=point min=point mip=point
  alloc colors
  exec_end
    mul r2.xyz, c0.xyz, c1.xyz
    mul r2.w, c2.w, c1.w
    max oC0, r2, r2
program ps_textured pixel
  exec
    tfetch2D r1.xyzw, r0.xy, tf0 mag=point min=point mip=point
  alloc colors
  exec_end
    max oC0, r1, r1
)");
  return programs;
}

inline StateTracker::Program ProgramOf(const std::string& name) {
  StateTracker::Program p;
  const auto& program = Programs().at(name);
  p.microcode = program.dwords;
  p.hash = fsv::Xxh3(p.microcode.data(), p.microcode.size() * 4);
  static const std::map<std::string, uint32_t> addresses = {
      {"vs", 0x300000}, {"ps", 0x301000}, {"ps_textured", 0x302000}, {"vs_moving", 0x303000}, {"ps_texel_constants", 0x304000}};
  p.address = addresses.at(name);
  return p;
}

inline uint32_t FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

class DrawPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rex::RegisterLogCategory("core");
    ASSERT_TRUE(vulkan_test::UseValidatedLavapipe());
    ASSERT_TRUE(memory_.ok());
    ASSERT_TRUE(Device::Create(device_, nullptr, false, 0));
    resolved_.device = device_.device;
    targets_.Initialize(device_.device, 1.0f, 1.0f);
    registers_ = std::make_unique<rex::graphics::RegisterFile>();
    WriteGuestData();
    SetRegisters();
    GuestSurface surface;
    surface.object = 1;
    surface.surface_info = kSize;
    surface.format_info = 0;  // k_8_8_8_8 at EDRAM base 0
    surface.width = kSize;
    surface.height = kSize;
    target_ = targets_.Get(surface, kTargetRenderScale);
    ASSERT_NE(target_, nullptr);
  }
  void TearDown() override { path_.reset(); }

  std::unique_ptr<DrawPath> MakePath(const std::filesystem::path& storage = {}) {
    auto path = std::make_unique<DrawPath>();
    EXPECT_TRUE(path->Initialize(device_, *registers_, memory_, resolved_, scale_, storage));
    path->wait_for_pipelines = true;  // offscreen: the draw waits for its pipeline
    return path;
  }

  void WriteGuestData() {
    for (uint32_t q = 0; q < 4; ++q) WriteQuadrant(q, kQuadrantColors[q]);
  }
  // Quadrant q (0 top left, 1 top right, 2 bottom left, 3 bottom right) as two
  // triangles: position then colour, big-endian floats. Guest NDC y = +1 is
  // the top row. Without a colour the second attribute is the texture
  // coordinate of the corner, (0, 0) at the top left of the target and (1, 1)
  // at its bottom right.
  void WriteQuadrant(uint32_t q, const float* color) {
    const float x0 = (q % 2) ? 0.0f : -1.0f, y0 = (q / 2) ? 0.0f : 1.0f;
    const float corners[6][2] = {{x0, y0}, {x0 + 1, y0}, {x0, y0 - 1}, {x0 + 1, y0}, {x0 + 1, y0 - 1}, {x0, y0 - 1}};
    uint8_t* vertices = memory_.TranslatePhysical(kVertexAddress) + q * 6 * 32;
    for (uint32_t v = 0; v < 6; ++v) {
      const float uv[4] = {(corners[v][0] + 1) / 2, (1 - corners[v][1]) / 2, 0, 1};
      const float* a = color ? color : uv;
      const float values[8] = {corners[v][0], corners[v][1], 0, 1, a[0], a[1], a[2], a[3]};
      for (uint32_t k = 0; k < 8; ++k) {
        uint32_t be = __builtin_bswap32(FloatBits(values[k]));
        std::memcpy(vertices + (v * 8 + k) * 4, &be, 4);
      }
    }
  }

  void SetRegisters() {
    auto& r = *registers_;
    r[reg::RB_MODECONTROL] = 4;
    r[reg::RB_SURFACE_INFO] = kSize;
    r[reg::RB_COLOR_INFO] = 0;
    r[reg::RB_COLOR_MASK] = 0xF;
    r[reg::RB_BLENDCONTROL0] = 0x00010001;  // one, zero, add
    r[reg::RB_DEPTHCONTROL] = 0;
    r[reg::PA_SU_SC_MODE_CNTL] = 0;
    r[reg::PA_CL_CLIP_CNTL] = 0;
    r[reg::PA_CL_VTE_CNTL] = 0x43F;  // viewport scale and offset, w not reciprocal
    r[reg::PA_CL_VPORT_XSCALE] = FloatBits(kSize / 2.0f);
    r[reg::PA_CL_VPORT_XOFFSET] = FloatBits(kSize / 2.0f);
    r[reg::PA_CL_VPORT_YSCALE] = FloatBits(-(kSize / 2.0f));
    r[reg::PA_CL_VPORT_YOFFSET] = FloatBits(kSize / 2.0f);
    r[reg::PA_CL_VPORT_ZSCALE] = FloatBits(1.0f);
    r[reg::PA_CL_VPORT_ZOFFSET] = 0;
    r[reg::PA_SC_WINDOW_OFFSET] = 0;
    r[reg::PA_SC_WINDOW_SCISSOR_TL] = 0x80000000u;
    r[reg::PA_SC_WINDOW_SCISSOR_BR] = (kSize << 16) | kSize;
    r[reg::PA_SC_SCREEN_SCISSOR_TL] = 0;
    r[reg::PA_SC_SCREEN_SCISSOR_BR] = (kSize << 16) | kSize;
    r[reg::SQ_PROGRAM_CNTL] = 2 | (1u << 8);
    r[reg::SQ_CONTEXT_MISC] = 0;
    r[reg::VGT_DRAW_INITIATOR] = 4 | (2u << 6) | (kVertexCount << 16);  // triangle list, auto indices
    r[reg::VGT_MAX_VTX_INDX] = 0xFFFFFF;
    // Vertex fetch constant 3: the first pair of fetch constant 1.
    r[reg::SHADER_CONSTANT_FETCH_00_0 + 6] = kVertexAddress | 3;
    r[reg::SHADER_CONSTANT_FETCH_00_0 + 7] = ((kVertexCount * 8) << 2) | 2;  // dwords, 8-in-32
  }

  void DrawOnce(DrawPath& path) { DrawWith(path, ps_); }

  // A first run that draws once and ends its frame, so its shaders,
  // translations and the one pipeline are stored under `base`; gives the
  // storage file and that pipeline as the storage holds it.
  std::filesystem::path StoreOneDraw(const std::filesystem::path& base, StoredPipeline* pipeline) {
    path_ = MakePath(base);
    DrawOnce(*path_);
    path_->EndFrame(false);
    path_.reset();
    std::filesystem::path storage_file = base;
    storage_file += ".pipelines";
    std::vector<StoredShader> shaders;
    std::vector<StoredTranslation> translations;
    std::vector<StoredPipeline> pipelines;
    EXPECT_TRUE(ReadPipelineStorage(storage_file, &shaders, &translations, &pipelines));
    EXPECT_EQ(shaders.size(), 2u);
    EXPECT_EQ(translations.size(), 2u);
    EXPECT_EQ(pipelines.size(), 1u);
    if (!pipelines.empty()) *pipeline = pipelines[0];
    return storage_file;
  }
  void DrawWith(DrawPath& path, const StateTracker::Program& ps, const StateTracker::Program* vs = nullptr) {
    std::array<HostTarget*, 5> targets{target_, nullptr, nullptr, nullptr, depth_target_};
    path.Draw(vs ? *vs : vs_, ps, {}, targets, false);
  }

  // A tiled k_8_8_8_8 texture of kTexels x kTexels at kTextureAddress whose
  // texel (x, y) is TexelColor(x, y), stored as the game stores it (8-in-32
  // endianness), and fetch constant `slot` describing it.
  static constexpr uint32_t kTexels = 8;
  static constexpr uint32_t kTextureAddress = 0x400000;
  static uint32_t TexelColor(uint32_t x, uint32_t y) { return 0xFF800000u | (y * 32 + 16) << 8 | (x * 32 + 16); }
  // `address` and `tint` place a second texture elsewhere, its texels with
  // the tint's bits in the blue byte.
  void WriteTexture(uint32_t slot, uint32_t address = kTextureAddress, uint32_t tint = 0) {
    uint8_t* base = memory_.TranslatePhysical(address);
    for (uint32_t y = 0; y < kTexels; ++y) {
      for (uint32_t x = 0; x < kTexels; ++x) {
        const uint32_t be = __builtin_bswap32(TexelColor(x, y) ^ tint);  // R in the lowest byte once swapped
        std::memcpy(base + rex::graphics::texture_address::Tiled2D(x, y, 32, 2), &be, 4);
      }
    }
    guest_textures_fixture::Fetch f;
    f.width = f.height = kTexels;
    f.endian = 2;
    f.base = address;
    const auto words = f.Words();
    for (uint32_t i = 0; i < 6; ++i) (*registers_)[reg::SHADER_CONSTANT_FETCH_00_0 + 6 * slot + i] = words[i];
  }
  // The target as the textured screen gives it: each texel covers a square
  // of kSize / kTexels pixels.
  static uint32_t TexturedPixel(uint32_t x, uint32_t y) {
    return TexelColor(x / (kSize / kTexels), y / (kSize / kTexels));
  }

  std::vector<uint32_t> ReadTarget(const std::string& png_name) {
    device_.record_queue->Flush();
    std::vector<uint32_t> texels = test_readback::ReadTexels(device_.device, device_.context, target_->texture);
    const std::filesystem::path folder = std::filesystem::path(FSV_BINARY_DIR) / "test-artifacts" / "renderer";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (texels.size() == size_t(kSize) * kSize) {
      stbi_write_png((folder / (png_name + ".png")).string().c_str(), kSize, kSize, 4, texels.data(), kSize * 4);
    }
    return texels;
  }

  void ExpectQuadrants(const std::vector<uint32_t>& texels, const char* what) {
    ExpectPixels(texels, what, [](uint32_t x, uint32_t y) { return kQuadrants[(y / (kSize / 2)) * 2 + x / (kSize / 2)]; });
  }
  template <typename Expected>
  void ExpectPixels(const std::vector<uint32_t>& texels, const char* what, Expected pixel) {
    ASSERT_EQ(texels.size(), size_t(kSize) * kSize) << what;
    int wrong = 0;
    for (uint32_t y = 0; y < kSize; ++y) {
      for (uint32_t x = 0; x < kSize; ++x) {
        uint32_t expected = pixel(x, y);
        if (texels[y * kSize + x] != expected && wrong++ < 5) {
          ADD_FAILURE() << what << ": pixel " << x << "," << y << " is " << std::hex << texels[y * kSize + x]
                        << ", not " << expected;
        }
      }
    }
    EXPECT_EQ(wrong, 0) << what;
  }

  // The map-ahead thread would touch all 512 MiB of the mirror.
  ScopedFlag no_map_ahead_{"native_x_renderer_map_guest_memory", "false"};
  rex::memory::Memory memory_;
  Device device_;
  ResolvedTextures resolved_;
  RenderTargets targets_;
  std::unique_ptr<rex::graphics::RegisterFile> registers_;
  RenderTarget* target_ = nullptr;
  RenderTarget* depth_target_ = nullptr;  // none unless a test makes one
  float scale_[2] = {1.0f, 1.0f};
  std::unique_ptr<DrawPath> path_;
  StateTracker::Program vs_ = ProgramOf("vs");
  StateTracker::Program ps_ = ProgramOf("ps");
};

}  // namespace native_x_renderer::draw_test
