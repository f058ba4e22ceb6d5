/*
 * Attaches an image description, or none, to a runtime whose kernel state already exists. Without
 * that state both forms fail before touching the image info, so the kernel state must be created
 * first.
 */
#include "rex/kernel/kernel.h"

#include "rex/logging.h"
#include "rex/runtime.h"
#include "rex/system/kernel_state.h"

namespace rex::kernel {

X_STATUS InitializeKernel(Runtime& runtime) {
  if (!runtime.kernel_state()) return X_STATUS_UNSUCCESSFUL;
  runtime.set_image_info(nullptr);
  return X_STATUS_SUCCESS;
}

X_STATUS InitializeKernel(Runtime& runtime, const PPCImageInfo& image) {
  if (!runtime.kernel_state()) return X_STATUS_UNSUCCESSFUL;
  runtime.set_image_info(&image);
  REX_LOG_INFO("core", "Kernel started: {} recompiled functions, code {:08X}+{:X}", CountFunctions(image),
               image.code_base, image.code_size);
  return X_STATUS_SUCCESS;
}

}  // namespace rex::kernel
