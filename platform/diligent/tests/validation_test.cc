// The shared Vulkan test helper: the validation layer is really on, and an
// error it reports fails the running test.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "vulkan_test/vulkan_test.h"

using namespace Diligent;

namespace {

class ValidationTest : public vulkan_test::VulkanTest {};

// A buffer of size 0 is invalid usage that the driver would accept silently.
void MakeInvalidBuffer(IRenderDevice* device) {
  RefCntAutoPtr<IRenderDeviceVk> vk(device, IID_RenderDeviceVk);
  ASSERT_TRUE(vk);
  VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bci.size = 0;
  bci.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  VkBuffer buffer = VK_NULL_HANDLE;
  vkCreateBuffer(vk->GetVkDevice(), &bci, nullptr, &buffer);
  if (buffer) vkDestroyBuffer(vk->GetVkDevice(), buffer, nullptr);
}

TEST_F(ValidationTest, AnErrorOfTheLayerFailsTheTest) {
  const uint64_t before = vulkan_test::ValidationErrorCount();
  EXPECT_NONFATAL_FAILURE(MakeInvalidBuffer(device_), "Vulkan validation error");
  EXPECT_GT(vulkan_test::ValidationErrorCount(), before);
  const auto errors = vulkan_test::ValidationErrors();
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.back().find("size"), std::string::npos) << errors.back();
}

TEST_F(ValidationTest, DevicesMadeOutsideTheHelperAreValidatedToo) {
  // As code under test makes them: straight from the factory.
  EngineVkCreateInfo ci;
  RefCntAutoPtr<IRenderDevice> device;
  IDeviceContext* ctx = nullptr;
  GetEngineFactoryVk()->CreateDeviceAndContextsVk(ci, &device, &ctx);
  RefCntAutoPtr<IDeviceContext> context;
  context.Attach(ctx);
  ASSERT_TRUE(device && context);
  EXPECT_NONFATAL_FAILURE(MakeInvalidBuffer(device), "Vulkan validation error");
}

}  // namespace
