// The system library module "xam.xex" as the kernel knows it: it keeps the
// launch data the title leaves for the next title it starts.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "rex/system/kernel_state.h"

namespace rex::system::xam {

class XamModule final : public KernelModule {
 public:
  const std::string& name() const override { return name_; }

  std::string launch_path() const;
  uint32_t launch_flags() const;
  std::vector<uint8_t> launch_data() const;
  void SetLaunchData(std::string path, uint32_t flags, std::vector<uint8_t> data);

 private:
  std::string name_ = "xam.xex";
  mutable std::mutex mutex_;
  std::string launch_path_;
  uint32_t launch_flags_ = 0;
  std::vector<uint8_t> launch_data_;
};

}  // namespace rex::system::xam
