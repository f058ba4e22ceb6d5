// Whether the renderer's pipelines must be prepared before playing: the
// stamp that the prepare tool leaves is compared with the files it names and
// with the Vulkan drivers installed now.
// Built with the content library, whose locations, image check and
// extraction these pages use.
#ifdef FSV_HAVE_LAUNCHER_CONTENT
#include <vulkan/vulkan.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fsv/file_stamp.h"
#include "launcher/app.h"
#include "launcher/content/locations.h"
#include "launcher/log.h"
#include "launcher/pages/pipelines_page.h"
#include "os/library.h"

namespace launcher {
namespace {

// The title id as eight upper-case hex digits, then the suffix: an id of 0x1A with ".prepared"
// gives "0000001A.prepared". The buffer cuts the result at 63 characters, so suffixes must stay
// short.
std::string TitleName(const char* suffix) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%08X%s", kTitleId, suffix);
  return buf;
}

// The rest of a line after the whitespace at `pos`.
std::string RestAfterBlanks(const std::string& line, size_t pos) {
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\r' || line[pos] == '\v' ||
                               line[pos] == '\f'))
    ++pos;
  // Blanks further on are kept, so a file name with spaces in a stamp line comes back whole.
  return pos < line.size() ? line.substr(pos) : std::string();
}

// The next whitespace-separated word from `pos`; pos moves past it.
std::string NextWord(const std::string& line, size_t& pos) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
  while (pos < line.size() && blank(line[pos])) ++pos;
  // At the end of the line no characters are taken and the word is empty, so a short stamp line
  // yields empty fields rather than an error.
  const size_t start = pos;
  while (pos < line.size() && !blank(line[pos])) ++pos;
  return line.substr(start, pos - start);
}

// The error_code overload keeps this from throwing; a path whose status cannot be read counts as
// absent.
bool Exists(const std::filesystem::path& p) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(p, ec);
  return !ec && std::filesystem::exists(st);
}

}  // namespace

std::filesystem::path PipelineCacheFolder(const std::filesystem::path& folder) {
  return UserDataFolder(folder) / "cache" / "native_x_renderer";
}
std::filesystem::path PipelineListPath(const std::filesystem::path& folder) {
  return folder / TitleName(".pipelines.list");
}
std::filesystem::path PipelineStoragePath(const std::filesystem::path& folder) {
  return PipelineCacheFolder(folder) / TitleName(".pipelines");
}
std::filesystem::path PipelineStampPath(const std::filesystem::path& folder) {
  return PipelineCacheFolder(folder) / TitleName(".prepared");
}
std::filesystem::path PipelineProgressPath(const std::filesystem::path& folder) {
  return PipelineCacheFolder(folder) / TitleName(".prepare_progress");
}

std::string FileStampText(const std::filesystem::path& path) {
  return fsv::FileStamp(path);
}

std::vector<std::string> ProbeVulkanDriverIdentities() {
  std::vector<std::string> out;
  // The loader is never unloaded: a driver may keep threads or handlers in
  // the process after its instance is gone.
  static os::Library& vulkan = *new os::Library;
  // Without a loader the list stays empty, which PipelinesNeedPreparation takes as no matching
  // driver. A failed load is tried again on the next call.
  if (!vulkan.loaded() && !vulkan.Load("libvulkan.so.1", os::LibraryPlace::kSystem)) return out;
  auto create = reinterpret_cast<PFN_vkCreateInstance>(vulkan.Symbol("vkCreateInstance"));
  auto destroy = reinterpret_cast<PFN_vkDestroyInstance>(vulkan.Symbol("vkDestroyInstance"));
  auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(vulkan.Symbol("vkEnumeratePhysicalDevices"));
  auto properties =
      reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(vulkan.Symbol("vkGetPhysicalDeviceProperties"));
  if (!create || !destroy || !enumerate || !properties) return out;

  // No implicit layer may load during the probe; the user's value comes back.
  const char* saved_raw = std::getenv("VK_LOADER_LAYERS_DISABLE");
  const std::string saved = saved_raw ? saved_raw : "";
  const bool restore = saved_raw && !saved.empty() && saved.size() < 256;
  ::setenv("VK_LOADER_LAYERS_DISABLE", "~implicit~", 1);

  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "launcher";
  app.applicationVersion = 1;
  app.pEngineName = "launcher";
  app.engineVersion = 1;
  app.apiVersion = VK_API_VERSION_1_0;
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pApplicationInfo = &app;
  VkInstance instance = VK_NULL_HANDLE;
  if (create(&info, nullptr, &instance) == VK_SUCCESS && instance != VK_NULL_HANDLE) {
    uint32_t count = 0;
    // The first call asks for the count, the second fills the array. Only negative results are
    // errors: VK_INCOMPLETE is positive, so a partial list is still used.
    if (enumerate(instance, &count, nullptr) >= 0 && count > 0) {
      std::vector<VkPhysicalDevice> devices(count);
      if (enumerate(instance, &count, devices.data()) >= 0) {
        // The second call may report fewer devices than the first; the null handles left at the
        // end must not reach properties().
        devices.resize(count);
        for (VkPhysicalDevice d : devices) {
          VkPhysicalDeviceProperties p{};
          properties(d, &p);
          char head[64];
          // This text is compared as a whole with the driver lines of the stamp, so a changed
          // width or letter case would make existing stamps look like another driver. Vendor 0x12,
          // device 0x34 and version 5 give "0012 0034 00000005 ", followed by the 32 hex digits of
          // the pipeline cache UUID.
          std::snprintf(head, sizeof head, "%04x %04x %08x ", p.vendorID, p.deviceID, p.driverVersion);
          std::string text = head;
          for (uint8_t b : p.pipelineCacheUUID) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02x", b);
            text += hex;
          }
          out.push_back(std::move(text));
        }
      }
    }
    destroy(instance, nullptr);
  }
  if (restore)
    ::setenv("VK_LOADER_LAYERS_DISABLE", saved.c_str(), 1);
  else
    ::unsetenv("VK_LOADER_LAYERS_DISABLE");
  return out;
}

const std::vector<std::string>& VulkanDriverIdentities() {
  // The first call probes and later calls return the same list, even an empty one, so a driver
  // installed while the launcher runs is noticed after a restart.
  static const std::vector<std::string> identities = ProbeVulkanDriverIdentities();
  return identities;
}

bool PipelinesNeedPreparation(const std::filesystem::path& folder) {
  // Handing over a function instead of a list keeps the probe lazy: Vulkan is loaded only when the
  // check reaches a driver line of the stamp, not when the stamp is missing or an earlier file
  // line already differs.
  return PipelinesNeedPreparation(folder, [] () -> const std::vector<std::string>& {
    return VulkanDriverIdentities();
  });
}

bool PipelinesNeedPreparation(const std::filesystem::path& folder,
                              const std::function<const std::vector<std::string>&()>& identities) {
  const std::filesystem::path list = PipelineListPath(folder);
  const bool list_exists = Exists(list);
  // With neither a list nor a storage file there is nothing to prepare from, so play goes straight
  // on. Either one is enough to make the stamp matter.
  if (!list_exists && !Exists(PipelineStoragePath(folder))) return false;

  std::ifstream stamp(PipelineStampPath(folder), std::ios::binary);
  if (!stamp) {
    Log("pipelines: no preparation stamp yet");
    return true;
  }
  std::string line;
  // The comparison is exact, as the binary stream leaves everything but the newline in the line.
  // The lines below are read only once this one has matched.
  if (!std::getline(stamp, line) || line != kPreparedStampLine) {
    Log("pipelines: a stamp of another version");
    return true;
  }
  const std::string list_name = list.filename().string();
  bool driver_matched = false, list_named = false;
  // Lines are "file <size> <time> <name>" or "driver <identity>"; other kinds are passed over.
  // "file 1200 99 a b.bin" splits into 1200, 99 and "a b.bin", and FileStampText must then return
  // "1200 99" for that file. The first mismatch ends the check.
  while (std::getline(stamp, line)) {
    size_t pos = 0;
    const std::string kind = NextWord(line, pos);
    if (kind == "file") {
      const std::string size = NextWord(line, pos);
      const std::string time = NextWord(line, pos);
      const std::string name = RestAfterBlanks(line, pos);
      const std::string expected = size + " " + time;
      const std::string actual = FileStampText(folder / std::filesystem::u8path(name));
      if (actual != expected) {
        Log("pipelines: %s changed since the last preparation", name.c_str());
        return true;
      }
      if (name == list_name) list_named = true;
    } else if (kind == "driver") {
      const std::string text = RestAfterBlanks(line, pos);
      const std::vector<std::string>& known = identities();
      for (const std::string& id : known) driver_matched |= id == text;
      if (!driver_matched) {
        Log("pipelines: the graphics driver changed since the last preparation (%s)", text.c_str());
        return true;
      }
    }
  }
  // A list that appeared after the last preparation has no file line of its own, so the loop alone
  // would not notice it.
  if (list_exists && !list_named) {
    Log("pipelines: a pipeline list the last preparation did not have");
    return true;
  }
  // An unmatched driver line has already returned above, so this is true only for a stamp without
  // a driver line, which cannot vouch for the present driver.
  return !driver_matched;
}

}  // namespace launcher

#endif  // FSV_HAVE_LAUNCHER_CONTENT
