// Building the options record at start-up: both files merged, the machine's
// displays and Vulkan loader, and the values that depend on them.
#include <system_error>

#include "launcher/log.h"
#include "launcher/options.h"
#include "os/library.h"
#ifdef FSV_HAVE_LAUNCHER_CONTENT
#include "launcher/content/locations.h"
#endif

namespace launcher {
namespace {

std::filesystem::path UserDataFolderFor(const std::filesystem::path& folder) {
#ifdef FSV_HAVE_LAUNCHER_CONTENT
  return UserDataFolder(folder);
#else
  return folder / "userdata";
#endif
}

}  // namespace

Options LoadOptions(const std::filesystem::path& launcher_folder) {
  Options o;
  o.dpi = 96;
  o.vulkan_available = false;
  o.path = launcher_folder / "fsvelvetine_options.toml";

  KeyValues map;
  ReadKeyValueFile(launcher_folder / "fsvelvetine.toml", map);
  o.damaged_file = ReadOptionsFile(o.path, map);
  if (!o.damaged_file.empty())
    Log("options: %s cannot be used (%s): the defaults are used, and the file stays as it is until an "
        "option is changed",
        o.path.c_str(), o.damaged_file.c_str());

  o.monitors = ListMonitors();
  // The graphics cards come later (App::ListAdaptersLater): listing them
  // starts Vulkan, too slow to wait for before the window.
  o.adapters_listed = false;
  o.dpi = o.monitors.empty() ? 96 : o.monitors.front().dpi;

  o.TakeStored(ParseOptions(map, o.dpi));
  o.window_sizes =
      WindowSizesFor(o.ChosenMonitor(), {o.launcher_window_width, o.launcher_window_height});

  {
    // The system's Vulkan loader, by bare name: a copy in the launcher's
    // folder is not what the main program will use.
    os::Library vulkan;
    o.vulkan_available = vulkan.Load("libvulkan.so.1", os::LibraryPlace::kSystem);
  }
  if (!o.vulkan_available) {
    o.use_vulkan = false;
    o.native_x_renderer = false;
  }
  o.SnapFrameRate();
  const Size display = o.OutputSize();
  o.launcher_upscaling_quality =
      ValidResolutionScale(o.native_x_renderer_scaling, o.launcher_upscaling_quality, display,
                           EffectiveAspect(display, o.aspect));

  o.default_highway_folder = (UserDataFolderFor(launcher_folder) / "Highways").string();
  bool use_default = o.fsvelvetine_highway_folder.empty();
  if (!use_default) {
    const std::filesystem::path chosen(o.fsvelvetine_highway_folder);
    std::error_code ec;
    // A trailing separator leaves an empty last component; look past it.
    std::filesystem::path last = chosen.filename();
    if (last.empty()) last = chosen.parent_path().filename();
    use_default = last == "Highways" && !std::filesystem::is_directory(chosen, ec);
  }
  if (use_default) o.fsvelvetine_highway_folder = o.default_highway_folder;
  return o;
}

}  // namespace launcher
