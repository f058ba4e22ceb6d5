/*
 * Writes the progress line, builds the text that identifies what a preparation was made from, and
 * splits the hardware threads between translation and compilation. The stamp text takes its
 * library lines from a walk of the executable's folder, filtered by the name test. No state is
 * kept between calls.
 */
#include "tools/prepare_files.h"

#include <fmt/format.h>

#include "fsv/file_stamp.h"

#include <chrono>
#include <system_error>

#include "fsv/file_write.h"
#include "fsv/utf.h"
#include "rex/filesystem.h"

namespace native_x_renderer {

void WriteProgress(const std::filesystem::path& path, std::string_view state, uint64_t first, uint64_t second,
                   std::string_view detail) {
  if (path.empty()) return;
  std::string line = fmt::format("{} {} {}", state, first, second);
  if (!detail.empty()) {
    line += ' ';
    line += detail;
  }
  line += '\n';
  (void)fsv::WriteFileWhole(path, line);
}

std::string FileStamp(const std::filesystem::path& path) {
  return fsv::FileStamp(path);
}

bool IsRuntimeLibraryName(std::string_view file_name) {
  // The runtime's shared objects are "librex….so" here ("rex….dll" where
  // the runtime is a set of Windows libraries).
  const std::string name = fsv::AsciiLower(file_name);
  // Nine characters is the length of "librex.so", so prefix and suffix cannot overlap;
  // "librex.so.1" fails the suffix test.
  return name.size() >= 9 && name.compare(0, 6, "librex") == 0 && name.compare(name.size() - 3, 3, ".so") == 0;
}

std::string PrepareStampText(const std::filesystem::path& executable, const std::filesystem::path& executable_folder,
                             const std::filesystem::path& pipeline_list, std::string_view driver_text) {
  std::string text = "native_x_renderer prepared 1\n";
  auto add = [&](const std::filesystem::path& file) {
    const std::string stamp = FileStamp(file);
    if (stamp.empty()) return;
    text += fmt::format("file {} {}\n", stamp, rex::path_to_utf8(file.filename()));
  };
  add(executable);
  std::error_code ec;
  // With the error_code overloads an unreadable folder ends the walk instead of throwing, and the
  // text keeps the lines gathered so far.
  for (std::filesystem::directory_iterator it(executable_folder, ec), end; !ec && it != end; it.increment(ec))
    if (IsRuntimeLibraryName(rex::path_to_utf8(it->path().filename()))) add(it->path());
  add(pipeline_list);
  text += fmt::format("driver {}\n", driver_text);
  return text;
}

// The last two counts add up to the first: 8 gives 2 + 6, 24 gives 4 + 20, 32 gives 4 + 28. The
// standard library reports 0 when it cannot tell, which lands in the first case.
PrepareThreads PrepareThreadCounts(uint32_t h) {
  if (h <= 4) return {4, 2, 2};
  if (h <= 11) return {h, 2, h - 2};
  if (h <= 29) return {h, h / 6, h - h / 6};
  return {h, 4, h - 4};
}

}  // namespace native_x_renderer
