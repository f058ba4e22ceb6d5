// The kernel state: the running title and its guest memory. One exists while
// the runtime runs; kernel_state() is null before and after.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "rex/memory.h"

namespace rex {
class Runtime;
}

namespace rex::system {

class AchievementManager;
namespace xam {
class ContentManager;
}

class KernelModule {
 public:
  virtual ~KernelModule() = default;
  virtual const std::string& name() const = 0;
};

class KernelState {
 public:
  explicit KernelState(memory::Memory* memory) : memory_(memory) {}
  virtual ~KernelState() = default;

  memory::Memory* memory() const { return memory_; }
  uint32_t title_id() const { return title_id_.load(std::memory_order_acquire); }
  void set_title_id(uint32_t id) { title_id_.store(id, std::memory_order_release); }

  // A kernel module by name, or null. The caller releases it after use.
  virtual std::shared_ptr<KernelModule> GetKernelModule(std::string_view name) { return nullptr; }

  // The title's achievements and downloadable content; null in a kernel state
  // that has none (tests).
  AchievementManager* achievement_manager() const { return achievement_manager_; }
  xam::ContentManager* content_manager() const { return content_manager_; }
  void set_achievement_manager(AchievementManager* manager) { achievement_manager_ = manager; }
  void set_content_manager(xam::ContentManager* manager) { content_manager_ = manager; }

  // The runtime that made this kernel state (its window and ImGui drawer);
  // null in a kernel state that has none (tests).
  Runtime* runtime() const { return runtime_; }
  void set_runtime(Runtime* runtime) { runtime_ = runtime; }

 private:
  memory::Memory* memory_;
  std::atomic<uint32_t> title_id_{0};
  AchievementManager* achievement_manager_ = nullptr;
  xam::ContentManager* content_manager_ = nullptr;
  Runtime* runtime_ = nullptr;
};

KernelState* kernel_state();
// Installs the process's kernel state (null removes it). Tests install their own.
void SetKernelState(KernelState* state);

}  // namespace rex::system
