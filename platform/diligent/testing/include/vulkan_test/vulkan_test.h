// The shared helper of every test that uses Vulkan: the software driver
// (lavapipe) with the Khronos validation layer on, where any validation error
// fails the test that is running.
//
// Use it in SetUp, before any device is made:
//   ASSERT_TRUE(vulkan_test::UseValidatedLavapipe());
// after which every device the process makes, through the GPU layer directly
// or through code under test, is validated. `CreateDevice` and the fixture
// `VulkanTest` make a device and its immediate context in one step.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Diligent/Vulkan.h"

namespace vulkan_test {

// Points the Vulkan loader at lavapipe unless the environment names a driver,
// and turns validation on for the rest of the process. False, with a failure
// that says why, when the validation layer is not installed. May be called
// again (from every SetUp).
bool UseValidatedLavapipe();

// Validation errors reported so far in this process, and their texts (the
// newest 64), for a test that wants to look at them.
uint64_t ValidationErrorCount();
std::vector<std::string> ValidationErrors();

// A device and its immediate context on validated lavapipe; adds a failure
// and leaves both null when either cannot be made.
bool CreateDevice(const Diligent::EngineVkCreateInfo& ci, Diligent::RefCntAutoPtr<Diligent::IRenderDevice>& device,
                  Diligent::RefCntAutoPtr<Diligent::IDeviceContext>& context);

// Fixture: `device_` and `context_` made in SetUp from the create info that
// `Configure` fills (the defaults when not overridden). Both are released
// after the test's own TearDown, the context first, so that the validation
// layer's checks at device destruction count for the test.
class VulkanTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  virtual void Configure(Diligent::EngineVkCreateInfo&) {}

  Diligent::RefCntAutoPtr<Diligent::IRenderDevice> device_;
  Diligent::RefCntAutoPtr<Diligent::IDeviceContext> context_;
};

}  // namespace vulkan_test
