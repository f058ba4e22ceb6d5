// The kernel's start-up: the system modules and objects a title needs.
#pragma once
#include "rex/ppc_image_info.h"
#include "rex/status.h"

namespace rex {
class Runtime;
}

namespace rex::kernel {

// Starts the kernel without recompiled code (the single-job modes).
X_STATUS InitializeKernel(Runtime& runtime);
// Starts the kernel and registers the recompiled functions of `image`.
X_STATUS InitializeKernel(Runtime& runtime, const PPCImageInfo& image);

}  // namespace rex::kernel
