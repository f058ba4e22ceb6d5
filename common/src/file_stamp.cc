/*
 * Builds a short text from a file's size and last write time, or an empty string when either
 * cannot be read.
 */
#include "fsv/file_stamp.h"

#include <chrono>
#include <cstdint>

namespace fsv {

std::string FileStamp(const std::filesystem::path& path) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return {};
  const auto time = std::filesystem::last_write_time(path, ec);
  if (ec) return {};
  // 1601-01-01 lies 11644473600 seconds before the Unix epoch.
  const auto since_unix = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::file_clock::to_sys(time).time_since_epoch());
  // Ticks of 100 ns since 1601: one second after the Unix epoch gives 116444736010000000.
  const int64_t file_time = since_unix.count() / 100 + 116444736000000000LL;
  return std::to_string(static_cast<uint64_t>(size)) + " " + std::to_string(file_time);
}

}  // namespace fsv
