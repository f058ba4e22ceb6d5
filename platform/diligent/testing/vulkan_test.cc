/*
 * Makes validation failures fail tests, and makes the devices they run on. CreateDevice first
 * calls UseValidatedLavapipe, which registers OnValidationError before a device exists; from then
 * on each reported error goes into one process-wide record behind a mutex and fails the test. The
 * two query functions return copies of that record. The fixture creates its device in SetUp and
 * releases the context before the device in TearDown.
 */
#include "vulkan_test/vulkan_test.h"

#include <cstdlib>
#include <deque>
#include <mutex>

namespace vulkan_test {
namespace {

constexpr const char* kLavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr size_t kKeptMessages = 64;

struct Errors {
  std::mutex mutex;
  uint64_t count = 0;
  std::deque<std::string> recent;
};

Errors& TheErrors() {
  static Errors errors;
  return errors;
}

// Runs on whichever thread the driver reports from; GoogleTest's failures are
// thread-safe, and one reported between tests fails the whole program.
void OnValidationError(const char* message) {
  Errors& e = TheErrors();
  {
    std::lock_guard lock(e.mutex);
    ++e.count;
    e.recent.emplace_back(message ? message : "");
    if (e.recent.size() > kKeptMessages) e.recent.pop_front();
  }
  // Reported after the lock is gone, so GoogleTest's own reporting never runs while the mutex is
  // held.
  ADD_FAILURE() << "Vulkan validation error: " << (message ? message : "");
}

}  // namespace

bool UseValidatedLavapipe() {
  setenv("VK_ICD_FILENAMES", kLavapipe, 0);
  if (!Diligent::ForceValidationLayer(OnValidationError)) {
    ADD_FAILURE() << "the Khronos validation layer (VK_LAYER_KHRONOS_validation) is not installed: "
                     "run tools/install_deps.sh (Debian package vulkan-validationlayers)";
    return false;
  }
  return true;
}

uint64_t ValidationErrorCount() {
  Errors& e = TheErrors();
  std::lock_guard lock(e.mutex);
  return e.count;
}

std::vector<std::string> ValidationErrors() {
  Errors& e = TheErrors();
  std::lock_guard lock(e.mutex);
  return {e.recent.begin(), e.recent.end()};
}

bool CreateDevice(const Diligent::EngineVkCreateInfo& ci, Diligent::RefCntAutoPtr<Diligent::IRenderDevice>& device,
                  Diligent::RefCntAutoPtr<Diligent::IDeviceContext>& context) {
  device = nullptr;
  context = nullptr;
  if (!UseValidatedLavapipe()) return false;
  Diligent::IDeviceContext* immediate = nullptr;
  Diligent::GetEngineFactoryVk()->CreateDeviceAndContextsVk(ci, &device, &immediate);
  // Attach takes over the reference that creation handed out, without adding another.
  context.Attach(immediate);
  if (!device || !context) {
    ADD_FAILURE() << "could not create a Vulkan device on lavapipe";
    context = nullptr;
    device = nullptr;
    return false;
  }
  return true;
}

void VulkanTest::SetUp() {
  Diligent::EngineVkCreateInfo ci;
  Configure(ci);
  ASSERT_TRUE(CreateDevice(ci, device_, context_));
}

void VulkanTest::TearDown() {
  // GoogleTest runs TearDown even after SetUp failed, and a test may have dropped the context
  // itself, hence the null check.
  if (context_) context_->WaitForIdle();
  context_ = nullptr;
  device_ = nullptr;
}

}  // namespace vulkan_test
