// A file's stamp: its size and its last write time as a Windows file time
// (100-ns intervals since 1601-01-01 UTC), "<size> <time>". The pipeline
// preparation writes stamps of the files it depended on and the launcher
// compares them, so both programs make them here.
#pragma once
#include <filesystem>
#include <string>

namespace fsv {

// Empty when the file's size or time cannot be read.
std::string FileStamp(const std::filesystem::path& path);

}  // namespace fsv
