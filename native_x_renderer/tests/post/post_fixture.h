// Test helpers of the post-processing stages: a validated device on lavapipe, textures
// made from pixels, read-backs through a staging texture, and the read-back
// pictures written as PNG files under the build folder's
// test-artifacts/renderer/ so that a person can look at them.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../fixtures/refusing_device.h"
#include "Diligent/Vulkan.h"
#include "rex/logging.h"
#include "vulkan_test/vulkan_test.h"

namespace post_test {

// A render device that forwards everything to a real one but refuses what a
// predicate picks by name, so that a stage's failure paths can be driven on a
// working device.
using RefusingDevice = refusing_device::Device;

// RGBA as floats, one pixel.
struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
};

// A read-back picture: width x height pixels, top row first.
struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<Rgba> pixels;
  const Rgba& at(uint32_t x, uint32_t y) const { return pixels[size_t(y) * width + x]; }
};

float HalfToFloat(uint16_t h);
uint16_t FloatToHalf(float f);

// Writes the picture (clamped to 0..1, alpha kept) as
// <build>/test-artifacts/renderer/<name>.png; false when it cannot.
bool WritePng(const std::string& name, const Picture& picture);

// Lines logged since the fixture began that equal `line`.
int CountLogged(const std::string& line);
bool LoggedContaining(const std::string& needle);

// A device on lavapipe with validation on (any validation error fails the
// test), and log capture.
class PostTest : public vulkan_test::VulkanTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A 2-D texture of one level with the given pixels (RGBA8, RGBA16F, R32F,
  // R32_UINT or RG8 as `format` says; `data` holds the texels tightly).
  Diligent::RefCntAutoPtr<Diligent::ITexture> MakeTexture(uint32_t width, uint32_t height,
                                                          Diligent::TEXTURE_FORMAT format, const void* data,
                                                          Diligent::BIND_FLAGS bind, const char* name = "test texture",
                                                          uint32_t samples = 1);
  // An RGBA8 texture filled by `colour(x, y)`.
  Diligent::RefCntAutoPtr<Diligent::ITexture> MakeRgba8(uint32_t width, uint32_t height,
                                                        const std::function<uint32_t(uint32_t, uint32_t)>& colour,
                                                        Diligent::BIND_FLAGS bind);
  // An empty render target (shader resource too).
  Diligent::RefCntAutoPtr<Diligent::ITexture> MakeTarget(uint32_t width, uint32_t height,
                                                         Diligent::TEXTURE_FORMAT format, uint32_t samples = 1);
  // Copies the texture into a staging texture, waits and converts it (RGBA8,
  // BGRA8, RGBA16F, RGBA32F, R32F, D32F, RG16F, RG8).
  Picture ReadBack(Diligent::ITexture* texture);
  void Clear(Diligent::ITexture* texture, float r, float g, float b, float a);

  // A refusing wrapper of the fixture's device.
  Diligent::RefCntAutoPtr<RefusingDevice> MakeRefusingDevice();
};

// A folder of filter sources for a test: the stand-in headers of
// fixtures/filters/ and generated coefficient, area and search tables, named
// by the renderer's setting while the object lives.
class FilterFolder {
 public:
  struct Options {
    std::vector<std::string> leave_out;  // file names not written
    std::string nis_config;              // replaces the generated NIS_Config.h when not empty
    std::string area_table;              // replaces the generated AreaTex.h when not empty
  };
  FilterFolder() : FilterFolder(Options{}) {}
  explicit FilterFolder(const Options& options);
  ~FilterFolder();
  const std::string& path() const { return path_; }

  // The generated tables' texts.
  static std::string NisConfigText(size_t values_per_table = 512);
  static std::string AreaTableText(size_t bytes = 179200);
  static std::string SearchTableText();

 private:
  std::string path_;
  std::string previous_;
};

// 0xAABBGGRR as RGBA floats.
Rgba Unpack(uint32_t abgr);

::testing::AssertionResult Near(const Rgba& actual, const Rgba& expected, float tolerance);

}  // namespace post_test
