#include "os/library.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <vector>

namespace os {

Library::~Library() { Unload(); }

Library::Library(Library&& other) noexcept { *this = std::move(other); }

Library& Library::operator=(Library&& other) noexcept {
  if (this != &other) {
    Unload();
    handle_ = other.handle_;
    error_ = std::move(other.error_);
    other.handle_ = nullptr;
  }
  return *this;
}

bool Library::Load(const std::string& name, LibraryPlace place) {
  Unload();
  error_.clear();
  std::string target;
  if (place == LibraryPlace::kSystem) {
    // A bare name makes dlopen search the system paths only; a name with a
    // slash would be taken as a path, relative to the current folder.
    if (name.find('/') != std::string::npos) {
      error_ = "a system library is named without a folder: " + name;
      return false;
    }
    target = name;
  } else {
    std::filesystem::path folder = ExecutableFolder();
    if (folder.empty()) {
      error_ = "the executable's folder is unknown";
      return false;
    }
    target = (folder / name).string();
  }
  handle_ = ::dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = ::dlerror();
    error_ = why ? why : "dlopen failed";
    return false;
  }
  if (place == LibraryPlace::kSystem) {
    // The loader also searches the run path, which points at the program's
    // own folder: a copy planted there is not the system's library.
    link_map* map = nullptr;
    if (::dlinfo(handle_, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) {
      std::error_code ec;
      const auto loaded = std::filesystem::weakly_canonical(map->l_name, ec).parent_path();
      const auto own = std::filesystem::weakly_canonical(ExecutableFolder(), ec);
      if (!own.empty() && loaded == own) {
        error_ = std::string("not the system's library: ") + map->l_name;
        Unload();
        return false;
      }
    }
  }
  return true;
}

void* Library::Symbol(const char* name) const {
  return handle_ ? ::dlsym(handle_, name) : nullptr;
}

void Library::Unload() {
  if (handle_) {
    ::dlclose(handle_);
    handle_ = nullptr;
  }
}

std::filesystem::path ExecutablePath() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buf.size())
      return std::filesystem::path(std::string(buf.data(), static_cast<size_t>(n)));
    buf.resize(buf.size() * 2);
  }
}

std::filesystem::path ExecutableFolder() { return ExecutablePath().parent_path(); }

}  // namespace os
