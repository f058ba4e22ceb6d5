// Runs a fuzz target over files without libFuzzer: each argument is a file or
// a folder of files, each handed once to LLVMFuzzerTestOneInput. A fault shows
// as a crash or a sanitizer report; otherwise it prints how many ran.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "fsv/file_write.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    if (fs::is_directory(argv[i], ec)) {
      for (const fs::directory_entry& e : fs::directory_iterator(argv[i]))
        if (e.is_regular_file()) files.push_back(e.path());
    } else {
      files.emplace_back(argv[i]);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "no inputs given\n");
    return 1;
  }
  for (const fs::path& file : files) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!fsv::ReadFileWhole(file, bytes, &error)) {
      std::fprintf(stderr, "%s: %s\n", file.c_str(), error.c_str());
      return 1;
    }
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  std::printf("%zu inputs ran\n", files.size());
  return 0;
}
