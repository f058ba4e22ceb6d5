// The kernel state the runtime makes: the title's memory, its achievements,
// its content and the system modules.
#pragma once
#include <filesystem>
#include <memory>

#include "rex/system/achievement_manager.h"
#include "rex/system/kernel_state.h"
#include "rex/system/xam/content_manager.h"
#include "rex/system/xam/xam_module.h"

namespace rex::system {

class RuntimeKernelState final : public KernelState {
 public:
  // An empty user_data_root is kept empty for the content manager as well; joining it with
  // "content" would give a relative path that points into the working directory.
  RuntimeKernelState(memory::Memory* memory, const std::filesystem::path& user_data_root)
      : KernelState(memory),
        content_manager_(user_data_root.empty() ? std::filesystem::path() : user_data_root / "content"),
        xam_(std::make_shared<xam::XamModule>()) {
    // The base class is constructed before the members below, so it can only be given their
    // addresses here, once both managers exist.
    set_achievement_manager(&achievement_manager_);
    set_content_manager(&content_manager_);
  }

  // The comparison is exact and case-sensitive. Any other name gives a null pointer, so callers
  // have to check the result.
  std::shared_ptr<KernelModule> GetKernelModule(std::string_view name) override {
    if (name == xam_->name()) return xam_;
    return nullptr;
  }

 private:
  AchievementManager achievement_manager_;
  xam::ContentManager content_manager_;
  std::shared_ptr<xam::XamModule> xam_;
};

}  // namespace rex::system
