/*
 * Keeps two process-wide input switches: an atomic press-window flag and a replaceable tap gate
 * callback behind a mutex.
 */
#include "rex/input/input.h"

#include <atomic>
#include <mutex>

namespace rex::input {
namespace {
std::atomic<bool> g_press_window{false};
std::mutex g_gate_mutex;
std::function<bool()>& Gate() {
  static auto* gate = new std::function<bool()>();
  return *gate;
}
}  // namespace

void SetPrimaryPressWindow(bool open) { g_press_window.store(open, std::memory_order_relaxed); }
bool PrimaryPressWindowOpen() { return g_press_window.load(std::memory_order_relaxed); }

namespace mnk {
void SetTapGate(std::function<bool()> gate) {
  std::lock_guard lock(g_gate_mutex);
  Gate() = std::move(gate);
}
bool TapGateOpen() {
  std::function<bool()> gate;
  {
    std::lock_guard lock(g_gate_mutex);
    gate = Gate();
  }
  // Called outside the lock, so a gate may itself call SetTapGate. With no gate set, the answer is
  // false.
  return gate && gate();
}
}  // namespace mnk

}  // namespace rex::input
