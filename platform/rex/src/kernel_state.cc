/*
 * Shares one unowned KernelState pointer between threads; the release store makes prior set-up
 * visible to acquire loads.
 */
#include "rex/system/kernel_state.h"

namespace rex::system {
namespace {
std::atomic<KernelState*> g_kernel_state{nullptr};
}
KernelState* kernel_state() { return g_kernel_state.load(std::memory_order_acquire); }
void SetKernelState(KernelState* state) { g_kernel_state.store(state, std::memory_order_release); }
}  // namespace rex::system
