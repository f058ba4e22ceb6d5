// Loading shared libraries. A library is looked for where the caller means:
// the system loader's search path (never the executable's own folder first),
// or exactly beside the executable.
#pragma once
#include <filesystem>
#include <string>

namespace os {

enum class LibraryPlace {
  kSystem,            // the dynamic loader's search path, by bare name
  kExecutableFolder,  // only the file beside the running executable
};

class Library {
 public:
  Library() = default;
  ~Library();
  Library(Library&& other) noexcept;
  Library& operator=(Library&& other) noexcept;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Loads `name` from `place`; false (with the loader's reason in error())
  // when it cannot be loaded.
  bool Load(const std::string& name, LibraryPlace place);
  void* Symbol(const char* name) const;
  // Sets the function pointer `fn` to the symbol `name`; false (and `fn`
  // null) when the library lacks it.
  template <typename Fn>
  bool Bind(const char* name, Fn& fn) const {
    fn = reinterpret_cast<Fn>(Symbol(name));
    return fn != nullptr;
  }
  void Unload();
  bool loaded() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

// The full path of the running executable (/proc/self/exe); empty when the
// system does not tell.
std::filesystem::path ExecutablePath();
// The folder of the running executable.
std::filesystem::path ExecutableFolder();

}  // namespace os
