// Linked into every program and test of the AddressSanitizer build: the
// system's shared libraries stay loaded until the process exits.
//
// LeakSanitizer looks for leaks at exit. By then the Vulkan loader has
// unloaded its driver and layers and SDL its GL driver, so whatever such a
// library's globals still pointed to counts as leaked, and the stack of the
// allocation shows "<unknown module>" (or the name of another library mapped
// later at the same address), which no suppression can name. Kept loaded,
// memory their globals hold stays reachable, and what they really leak is
// named after its library, so tools/sanitizers/lsan.supp can name it too.
//
// Only libraries installed on the system (under /usr or /lib) are kept: the
// tests load and unload stand-in libraries of our own and expect them to go.
#include <dlfcn.h>
#include <link.h>

#include <cstring>

namespace {

bool IsSystemLibrary(const char* path) {
  return path && (std::strncmp(path, "/usr/", 5) == 0 || std::strncmp(path, "/lib", 4) == 0);
}

}  // namespace

// Takes the place of the C library's dlclose (the program's own definition
// is found first); everything else goes on to the next one, the sanitizer's.
extern "C" int dlclose(void* handle) {
  using Close = int (*)(void*);
  static const Close next = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "dlclose"));
  struct link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && IsSystemLibrary(map->l_name)) return 0;
  return next ? next(handle) : 0;
}
