/*
 * Sorts a content package by whether it opens and whether its first four bytes are a known magic,
 * and answers each outcome with a logged error and its own status code.
 */
#include "rex/system/xam/content_manager.h"

#include <cstring>
#include <fstream>

#include "rex/logging.h"
#include "rex/status.h"

namespace rex::system::xam {

uint32_t ContentManager::InstallContent(const std::filesystem::path& package) {
  std::ifstream in(package, std::ios::binary);
  if (!in) {
    REX_LOG_ERROR("core", "Content package not found: {}", package.string());
    return X_STATUS_NO_SUCH_FILE;
  }
  char magic[4] = {};
  in.read(magic, 4);
  // The gcount test catches files shorter than four bytes. CON is padded with a space because all
  // four bytes are compared.
  if (in.gcount() != 4 || (std::memcmp(magic, "LIVE", 4) != 0 && std::memcmp(magic, "PIRS", 4) != 0 &&
                           std::memcmp(magic, "CON ", 4) != 0)) {
    REX_LOG_ERROR("core", "{} is not an Xbox 360 content package (no LIVE, PIRS or CON header)",
                  package.string());
    return X_STATUS_INVALID_IMAGE_FORMAT;
  }
  REX_LOG_ERROR("core", "{}: this runtime build cannot extract content packages", package.string());
  return X_STATUS_NOT_IMPLEMENTED;
}

}  // namespace rex::system::xam
