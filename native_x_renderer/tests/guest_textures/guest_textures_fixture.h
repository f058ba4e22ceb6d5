// The guest texture cache over real guest memory and the guest memory mirror
// on validated lavapipe (the record queue runs every operation at once), with
// fetch constants written into a register file as the game writes them, and
// read-backs of host texture levels.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "../fixtures/mirror_fixture.h"
#include "guest_textures/guest_textures.h"
#include "rex/graphics/register_file.h"
#include "rex/graphics/registers.h"
#include "targets/resolved_textures.h"
#include "vulkan_test/readback.h"

namespace guest_textures_fixture {

using native_x_renderer::GuestTextures;
namespace xenos = rex::graphics::xenos;

// A guest texture as a fetch constant describes it.
struct Fetch {
  uint32_t format = 6;
  xenos::DataDimension dimension = xenos::DataDimension::k2DOrStacked;
  uint32_t width = 16, height = 16, depth = 1;  // depth: 3D depth or array layers
  bool tiled = true;
  uint32_t endian = 0;
  bool packed = false;
  uint32_t levels = 1;
  uint32_t pitch = 0;  // 32-texel units; 0: the width's
  uint32_t base = 0, mips = 0;  // guest physical addresses, 4 KiB aligned
  uint32_t swizzle = 0x688;
  uint32_t signs = 0;

  std::array<uint32_t, 6> Words() const {
    std::array<uint32_t, 6> w{};
    const uint32_t p = pitch ? pitch : (width + 31) / 32;
    w[0] = 2u | (signs & 0xFF) << 2 | (p & 0x1FF) << 22 | uint32_t(tiled) << 31;
    w[1] = (format & 0x3F) | (endian & 3) << 6 | (base & ~0xFFFu);
    switch (dimension) {
      case xenos::DataDimension::k1D: w[2] = width - 1; break;
      case xenos::DataDimension::k3D: w[2] = (width - 1) | (height - 1) << 11 | (depth - 1) << 22; break;
      default: w[2] = (width - 1) | (height - 1) << 13 | (depth - 1) << 26; break;
    }
    w[3] = (swizzle & 0xFFF) << 1;
    w[4] = (levels - 1) << 6;
    w[5] = uint32_t(dimension) << 9 | uint32_t(packed) << 11 | (mips & ~0xFFFu);
    return w;
  }
};

class GuestTexturesTest : public mirror_fixture::MirrorTest {
 protected:
  // Whether the device offers BC formats (required when true).
  virtual bool WithBc() const { return true; }
  void Configure(Diligent::EngineVkCreateInfo& ci) override {
    ci.Features.TextureCompressionBC =
        WithBc() ? Diligent::DEVICE_FEATURE_STATE_ENABLED : Diligent::DEVICE_FEATURE_STATE_DISABLED;
  }
  void SetUp() override {
    MirrorTest::SetUp();
    if (HasFatalFailure()) return;
    resolved_ = std::make_unique<native_x_renderer::ResolvedTextures>();
    resolved_->device = device_;
    textures_ = std::make_unique<GuestTextures>(registers_, *mirror_, *resolved_, RenderDevice(), *queue_);
    ASSERT_TRUE(textures_->Initialize());
    textures_->BeginFrame(1, 0);
  }
  void TearDown() override {
    textures_.reset();
    resolved_.reset();
    MirrorTest::TearDown();
  }
  // The device the cache is made with (a test may wrap the fixture's).
  virtual Diligent::IRenderDevice* RenderDevice() { return device_; }

  // Writes a fetch constant into the register file.
  void SetFetch(uint32_t slot, const Fetch& f) {
    const auto words = f.Words();
    for (uint32_t i = 0; i < 6; ++i) registers_[rex::graphics::reg::SHADER_CONSTANT_FETCH_00_0 + 6 * slot + i] = words[i];
  }
  // Sets the fetch constant and brings its texture up to date; the host
  // texture, or null.
  GuestTextures::HostTexture* Load(uint32_t slot, const Fetch& f) {
    SetFetch(slot, f);
    return Prepare(slot);
  }
  GuestTextures::HostTexture* Prepare(uint32_t slot) {
    textures_->PrepareUsedTextures(1u << slot);
    return static_cast<GuestTextures::HostTexture*>(textures_->binding(slot).texture);
  }

  // Level `level`, slice `slice` of a host texture (after the queue ran).
  std::vector<uint8_t> ReadBack(Diligent::ITexture* texture, uint32_t level, uint32_t slice) {
    queue_->Flush();
    std::vector<uint8_t> bytes = test_readback::ReadSubresource(device_, context_, texture, level, slice);
    EXPECT_FALSE(bytes.empty()) << "read back";
    return bytes;
  }

  rex::graphics::RegisterFile registers_;
  std::unique_ptr<native_x_renderer::ResolvedTextures> resolved_;
  std::unique_ptr<GuestTextures> textures_;
};

}  // namespace guest_textures_fixture
