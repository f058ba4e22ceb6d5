// Downloadable content of the running title: packages installed into the user
// data's content folder.
#pragma once
#include <cstdint>
#include <filesystem>

namespace rex::system::xam {

class ContentManager {
 public:
  explicit ContentManager(std::filesystem::path content_root) : content_root_(std::move(content_root)) {}

  const std::filesystem::path& content_root() const { return content_root_; }

  // Installs an Xbox 360 content package (STFS: LIVE, PIRS or CON) for the
  // running title. 0 when it was installed, else the failure status.
  uint32_t InstallContent(const std::filesystem::path& package);

 private:
  std::filesystem::path content_root_;
};

}  // namespace rex::system::xam
