#include "rex/runtime.h"

#include <fstream>
#include <system_error>
#include <vector>

#include "fsv/endian.h"
#include "rex/logging.h"
#include "rex/memory.h"
#include "rex/system/achievement_manager.h"
#include "rex/system/graphics_system.h"
#include "rex/system/kernel_state.h"
#include "rex/system/xam/content_manager.h"
#include "rex/system/xam/xam_module.h"
#include "runtime_kernel_state.h"

namespace rex {

Runtime::Runtime(std::filesystem::path game_data_root, std::filesystem::path user_data_root,
                 std::filesystem::path update_data_root, std::filesystem::path cache_root,
                 std::filesystem::path metadata_root)
    : game_data_root_(std::move(game_data_root)),
      user_data_root_(std::move(user_data_root)),
      update_data_root_(std::move(update_data_root)),
      cache_root_(std::move(cache_root)),
      metadata_root_(std::move(metadata_root)) {}

Runtime::~Runtime() {
  // The graphics system and the kernel go before the memory they point into.
  graphics_system_.reset();
  if (kernel_state_ && system::kernel_state() == kernel_state_.get()) system::SetKernelState(nullptr);
  kernel_state_.reset();
  memory_.reset();
}

X_STATUS Runtime::Setup(const RuntimeConfig& config) {
  if (kernel_state_) return X_STATUS_UNSUCCESSFUL;
  memory_ = std::make_unique<memory::Memory>();
  if (!memory_->ok()) {
    REX_LOG_ERROR("core", "Guest memory could not be reserved");
    memory_.reset();
    return X_STATUS_NO_MEMORY;
  }
  kernel_state_ = std::make_unique<system::RuntimeKernelState>(memory_.get(), user_data_root_);
  system::SetKernelState(kernel_state_.get());
  if (config.graphics) {
    X_STATUS status = X_STATUS_UNSUCCESSFUL;
    graphics_system_ = config.graphics(*this, &status);
    if (!graphics_system_) return XFailed(status) ? status : X_STATUS_UNSUCCESSFUL;
  }
  if (config.audio) {
    X_STATUS status = config.audio(*this);
    if (XFailed(status)) return status;
  }
  if (config.input) {
    X_STATUS status = config.input(*this);
    if (XFailed(status)) return status;
  }
  if (!config.kernel) return X_STATUS_INVALID_PARAMETER;
  return config.kernel(*this);
}

std::filesystem::path Runtime::ResolveGuestPath(std::string_view guest_path) const {
  auto colon = guest_path.find(':');
  if (colon == std::string_view::npos) return {};
  std::string device(guest_path.substr(0, colon));
  for (char& c : device) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::filesystem::path root;
  if (device == "game" || device == "d") root = game_data_root_;
  else if (device == "update") root = update_data_root_;
  else if (device == "cache") root = cache_root_;
  else return {};
  std::filesystem::path result = root;
  std::string_view rest = guest_path.substr(colon + 1);
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view part = rest.substr(start, end - start);
    if (part == "..") return {};  // a guest path never leaves its device
    if (!part.empty() && part != ".") result /= std::string(part);
    start = end + 1;
  }
  return result;
}

namespace {

// Reads the title identifier from the executable's optional headers (the
// execution info, key 0x00040006). 0 when the header holds none.
uint32_t ReadXexTitleId(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 24) return 0;
  uint32_t count = fsv::LoadBE32(bytes.data() + 20);
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t at = 24 + i * 8;
    if (at + 8 > bytes.size()) return 0;
    uint32_t key = fsv::LoadBE32(bytes.data() + at);
    uint32_t value = fsv::LoadBE32(bytes.data() + at + 4);
    if (key == 0x00040006u) {
      if (static_cast<uint64_t>(value) + 16 > bytes.size()) return 0;
      return fsv::LoadBE32(bytes.data() + value + 12);
    }
  }
  return 0;
}

}  // namespace

X_STATUS Runtime::LoadXexImage(std::string_view guest_path) {
  if (!kernel_state_) return X_STATUS_UNSUCCESSFUL;
  std::filesystem::path file = ResolveGuestPath(guest_path);
  if (file.empty()) {
    REX_LOG_ERROR("core", "Cannot resolve the executable path {}", guest_path);
    return X_STATUS_OBJECT_NAME_NOT_FOUND;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    REX_LOG_ERROR("core", "Executable not found: {}", file.string());
    return X_STATUS_NO_SUCH_FILE;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 24 || fsv::LoadBE32(bytes.data()) != 0x58455832u /* "XEX2" */) {
    REX_LOG_ERROR("core", "{} is not an Xbox 360 executable (no XEX2 header)", file.string());
    return X_STATUS_INVALID_IMAGE_FORMAT;
  }
  uint32_t title_id = ReadXexTitleId(bytes);
  if (title_id != 0) kernel_state_->set_title_id(title_id);
  // The image itself is encrypted and compressed for the console, and the game
  // runs only as recompiled host code; neither can be done without the code
  // generated from this executable linked into the program.
  if (!image_ || CountFunctions(*image_) == 0) {
    REX_LOG_ERROR("core",
                  "{} (title {:08X}): no recompiled code is linked into this build, so the title cannot be "
                  "loaded or run",
                  file.string(), title_id);
    return X_STATUS_NOT_IMPLEMENTED;
  }
  REX_LOG_ERROR("core", "{} (title {:08X}): this runtime build cannot decrypt the console's executable image",
                file.string(), title_id);
  return X_STATUS_NOT_IMPLEMENTED;
}

}  // namespace rex
