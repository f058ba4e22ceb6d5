// The files of the pipeline preparation that others read: the progress file
// the launcher polls while it shows "Compiling shaders", and the stamp that
// says for which executable, renderer libraries, pipeline list and driver the
// preparation was made. Called from the tool's one thread.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace native_x_renderer {

// One line "state first second[ detail]\n", replaced whole by a rename so a
// reader never sees half a line. Does nothing for an empty path; errors are
// ignored (the launcher then keeps showing the previous line).
void WriteProgress(const std::filesystem::path& path, std::string_view state, uint64_t first, uint64_t second,
                   std::string_view detail = {});

// "<size> <write time>" with the write time as a count of 100 ns since
// 1601-01-01 UTC; empty when either cannot be read.
std::string FileStamp(const std::filesystem::path& path);

// A file of the runtime's libraries, whose change makes a preparation due:
// "librex*.so" in any case, at least "librex.so".
bool IsRuntimeLibraryName(std::string_view file_name);

// The stamp's text: the header line, a "file" line for the executable, each
// runtime library of the executable's folder and the pipeline list (files
// whose stamp cannot be read have none), then the "driver" line.
std::string PrepareStampText(const std::filesystem::path& executable, const std::filesystem::path& executable_folder,
                             const std::filesystem::path& pipeline_list, std::string_view driver_text);

struct PrepareThreads {
  uint32_t total = 0;
  uint32_t translation_workers = 0;
  uint32_t compile_threads = 0;
};
// From the hardware thread count the standard library reports.
PrepareThreads PrepareThreadCounts(uint32_t hardware_threads);

}  // namespace native_x_renderer
