/*
 * Owns one title's guest memory, kernel state and main thread, and brings them up in a fixed
 * order. Setup reserves the memory, publishes the kernel state and runs the configured subsystem
 * functions; LoadXexImage then checks the executable and has it mapped; StartMainThread runs the
 * entry point's host function on a new thread. Each stage refuses to run without the one before
 * it. The mutex and condition variable carry the thread's start and end to WaitForMainThread.
 */
#include "rex/runtime.h"

#include <system_error>
#include <vector>

#include "fsv/endian.h"
#include "fsv/file_write.h"
#include "rex/logging.h"
#include "rex/memory.h"
#include "rex/system/achievement_manager.h"
#include "rex/system/graphics_system.h"
#include "rex/system/kernel_state.h"
#include "rex/system/xam/content_manager.h"
#include "rex/system/xam/xam_module.h"
#include "rex/thread.h"
#include "runtime_kernel_state.h"

namespace rex {

namespace {

// The title's main thread's stack in guest memory, and the space the calling
// convention keeps free above the first frame (back chain and link save).
constexpr uint32_t kMainThreadStackSize = 1u << 20;
constexpr uint32_t kStackFrameReserve = 0x100;
// An executable the console loads into its 512 MiB of memory is smaller.
constexpr uint64_t kMaxExecutableBytes = uint64_t{512} << 20;

// Being local to the function, the mapper is built on first use, so it can be set even while other
// static objects are still being constructed.
XexImageMapper& ImageMapper() {
  static XexImageMapper mapper;
  return mapper;
}

}  // namespace

// The mapper is shared by the whole process and isn't locked, so set it before a runtime loads an
// image. An empty one makes LoadXexImage return X_STATUS_NOT_IMPLEMENTED.
void SetXexImageMapperForTesting(XexImageMapper mapper) { ImageMapper() = std::move(mapper); }

Runtime::Runtime(std::filesystem::path game_data_root, std::filesystem::path user_data_root,
                 std::filesystem::path update_data_root, std::filesystem::path cache_root,
                 std::filesystem::path metadata_root)
    : game_data_root_(std::move(game_data_root)),
      user_data_root_(std::move(user_data_root)),
      update_data_root_(std::move(update_data_root)),
      cache_root_(std::move(cache_root)),
      metadata_root_(std::move(metadata_root)) {}

Runtime::~Runtime() {
  // The title's main thread uses the memory below; it has ended when the
  // application's waiter saw it end (a window close never gets here).
  if (main_thread_.joinable()) main_thread_.join();
  // The graphics system and the kernel go before the memory they point into.
  graphics_system_.reset();
  // The global pointer is cleared only if it is still this runtime's; one published since by
  // another runtime is left alone.
  if (kernel_state_ && system::kernel_state() == kernel_state_.get()) system::SetKernelState(nullptr);
  kernel_state_.reset();
  memory_.reset();
}

X_STATUS Runtime::Setup(const RuntimeConfig& config) {
  // Setup goes through once per object. After a later step has failed the kernel state still
  // exists, so another attempt needs a new Runtime; only failed memory leaves the way open for a
  // retry.
  if (kernel_state_) return X_STATUS_UNSUCCESSFUL;
  memory_ = std::make_unique<memory::Memory>();
  if (!memory_->ok()) {
    REX_LOG_ERROR("core", "Guest memory could not be reserved");
    memory_.reset();
    return X_STATUS_NO_MEMORY;
  }
  kernel_state_ = std::make_unique<system::RuntimeKernelState>(memory_.get(), user_data_root_);
  kernel_state_->set_runtime(this);
  // Published before the functions below are called, so they can reach the kernel state through
  // the global accessor.
  system::SetKernelState(kernel_state_.get());
  if (config.graphics) {
    X_STATUS status = X_STATUS_UNSUCCESSFUL;
    graphics_system_ = config.graphics(*this, &status);
    // A missing graphics system counts as a failure even when the function reported success.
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
  // Graphics, audio and input are optional, but a kernel function is required, and it runs last so
  // that the others are ready.
  if (!config.kernel) return X_STATUS_INVALID_PARAMETER;
  return config.kernel(*this);
}

// Maps a guest path such as "game:\default.xex" to default.xex under the game data folder. An
// empty result means that it can't be resolved: no colon, an unknown device or a ".." part.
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
  // For "\default.xex" the first part is empty and skipped, the second is "default.xex", and start
  // then becomes 13, past the size of 12. With nothing after the colon the loop runs once and the
  // result is the device's root.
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
  // The header is 24 bytes and each entry 8, so entry 2 lies at 40 to 47. The 64-bit arithmetic
  // can't wrap for a 32-bit count, and the bounds test ends the loop when the count claims more
  // entries than the file holds.
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t at = 24 + i * 8;
    if (at + 8 > bytes.size()) return 0;
    uint32_t key = fsv::LoadBE32(bytes.data() + at);
    uint32_t value = fsv::LoadBE32(bytes.data() + at + 4);
    if (key == 0x00040006u) {
      // The entry's value is an offset into the file, and the identifier is the last 4 of the 16
      // bytes there. Widening first keeps an offset near the 32-bit limit from wrapping past the
      // test.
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
  std::vector<uint8_t> bytes;
  std::string reason;
  if (!fsv::ReadFileWhole(file, bytes, kMaxExecutableBytes, &reason)) {
    if (reason == "not found")
      REX_LOG_ERROR("core", "Executable not found: {}", file.string());
    else
      REX_LOG_ERROR("core", "Executable {}: {}", file.string(), reason);
    return X_STATUS_NO_SUCH_FILE;
  }
  if (bytes.size() < 24 || fsv::LoadBE32(bytes.data()) != 0x58455832u /* "XEX2" */) {
    REX_LOG_ERROR("core", "{} is not an Xbox 360 executable (no XEX2 header)", file.string());
    return X_STATUS_INVALID_IMAGE_FORMAT;
  }
  uint32_t title_id = ReadXexTitleId(bytes);
  // A header without an identifier leaves the kernel state's value as it was.
  if (title_id != 0) kernel_state_->set_title_id(title_id);
  // The image itself is encrypted and compressed for the console, and the game
  // runs only as recompiled host code. A runtime started without the code's
  // description (the single-job modes) loads the image for its resources only.
  const bool runs_code = image_ != nullptr;
  if (runs_code && CountFunctions(*image_) == 0) {
    REX_LOG_ERROR("core",
                  "{} (title {:08X}): no recompiled code is linked into this build, so the title cannot be "
                  "loaded or run",
                  file.string(), title_id);
    return X_STATUS_NOT_IMPLEMENTED;
  }
  const XexImageMapper& mapper = ImageMapper();
  if (!mapper) {
    REX_LOG_ERROR("core", "{} (title {:08X}): this runtime build cannot decrypt the console's executable image",
                  file.string(), title_id);
    return X_STATUS_NOT_IMPLEMENTED;
  }
  LoadedImage loaded;
  X_STATUS status = mapper(*this, bytes, &loaded);
  if (XFailed(status)) {
    REX_LOG_ERROR("core", "{} (title {:08X}): the image could not be mapped: {:08X}", file.string(), title_id,
                  status);
    return status;
  }
  // module_loaded_ stays false on this path, so StartMainThread refuses to run after a
  // resources-only load.
  if (!runs_code) {
    REX_LOG_INFO("core", "{} (title {:08X}) loaded for its resources", file.string(), title_id);
    return X_STATUS_SUCCESS;
  }
  // Checked before the module is marked as loaded, so a bad entry point shows up here and not at
  // launch.
  if (!FindFunction(loaded.entry_point)) {
    REX_LOG_ERROR("core", "{} (title {:08X}): the entry point {:08X} has no recompiled function", file.string(),
                  title_id, loaded.entry_point);
    return X_STATUS_INVALID_IMAGE_FORMAT;
  }
  entry_point_ = loaded.entry_point;
  module_loaded_ = true;
  REX_LOG_INFO("core", "{} (title {:08X}) loaded: entry point {:08X}", file.string(), title_id, entry_point_);
  return X_STATUS_SUCCESS;
}

// A linear search in which the first entry for an address wins. Null means that the address has no
// host function or that no mappings were given.
GuestFunction Runtime::FindFunction(uint32_t guest) const {
  if (!image_ || !image_->func_mappings) return nullptr;
  const size_t count = CountFunctions(*image_);
  for (size_t i = 0; i < count; ++i) {
    if (image_->func_mappings[i].guest == guest) return image_->func_mappings[i].host;
  }
  return nullptr;
}

X_STATUS Runtime::StartMainThread() {
  if (!module_loaded_ || !memory_) return X_STATUS_UNSUCCESSFUL;
  GuestFunction entry = FindFunction(entry_point_);
  if (!entry) return X_STATUS_UNSUCCESSFUL;
  {
    std::lock_guard lock(main_mutex_);
    // The main thread can be started once per runtime; the flag isn't cleared when the thread
    // ends.
    if (main_started_) return X_STATUS_UNSUCCESSFUL;
  }
  const uint32_t stack = memory_->AllocVirtual(kMainThreadStackSize);
  if (stack == 0) {
    REX_LOG_ERROR("core", "No guest memory for the main thread's stack");
    return X_STATUS_NO_MEMORY;
  }
  {
    std::lock_guard lock(main_mutex_);
    main_started_ = true;
  }
  uint8_t* base = memory_->virtual_membase();
  // The stack grows downwards, so the thread starts near the top: a block at 0x40000000 gives
  // 0x400FFF00.
  const uint32_t stack_top = stack + kMainThreadStackSize - kStackFrameReserve;
  main_thread_ = std::thread([this, entry, base, stack_top] {
    thread::set_current_thread_name("Main XThread");
    auto ctx = std::make_unique<PPCContext>();
    *ctx = PPCContext{};
    // Register 1 is the stack pointer in the PowerPC calling convention.
    ctx->r[1].u64 = stack_top;
    ctx->thread_id = 1;
    entry(*ctx, base);
    {
      // Setting the flag under the mutex keeps a waiter from missing the wake-up between testing
      // the condition and going to sleep.
      std::lock_guard lock(main_mutex_);
      main_done_ = true;
    }
    main_cv_.notify_all();
  });
  return X_STATUS_SUCCESS;
}

void Runtime::WaitForMainThread() {
  std::unique_lock lock(main_mutex_);
  // Returns at once if the thread was never started or has already finished.
  main_cv_.wait(lock, [this] { return !main_started_ || main_done_; });
}

}  // namespace rex
