/*
 * Keeps the launch path, flags and data behind one mutex. SetLaunchData replaces all three
 * together, but each getter locks separately, so values read one after another may straddle a
 * change.
 */
#include "rex/system/xam/xam_module.h"

namespace rex::system::xam {

std::string XamModule::launch_path() const {
  std::lock_guard lock(mutex_);
  return launch_path_;
}
uint32_t XamModule::launch_flags() const {
  std::lock_guard lock(mutex_);
  return launch_flags_;
}
std::vector<uint8_t> XamModule::launch_data() const {
  std::lock_guard lock(mutex_);
  return launch_data_;
}
void XamModule::SetLaunchData(std::string path, uint32_t flags, std::vector<uint8_t> data) {
  std::lock_guard lock(mutex_);
  launch_path_ = std::move(path);
  launch_flags_ = flags;
  launch_data_ = std::move(data);
}

}  // namespace rex::system::xam
