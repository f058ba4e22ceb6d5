/*
 * Maps plugin names to the factories that make their graphics systems, behind one mutex. The table
 * is built on first use and never destroyed, so plugins can register from static constructors and
 * unregister from static destructors in any order.
 */
#include "rex/gpu_plugin.h"

#include <map>
#include <mutex>

namespace rex {
namespace {
struct Plugins {
  std::mutex mutex;
  std::map<std::string, GpuPluginFactory, std::less<>> factories;
};
Plugins& GetPlugins() {
  static auto* plugins = new Plugins();
  return *plugins;
}
}  // namespace

bool RegisterGpuPlugin(std::string_view name, GpuPluginFactory factory) {
  Plugins& p = GetPlugins();
  std::lock_guard lock(p.mutex);
  // The first factory under a name stays until it is unregistered; a second one is refused, not
  // swapped in.
  if (!factory || name.empty() || p.factories.count(name)) return false;
  p.factories.emplace(std::string(name), factory);
  return true;
}

void UnregisterGpuPlugin(std::string_view name) {
  Plugins& p = GetPlugins();
  std::lock_guard lock(p.mutex);
  if (auto it = p.factories.find(name); it != p.factories.end()) p.factories.erase(it);
}

GpuPluginFactory FindGpuPluginFactory(std::string_view name) {
  Plugins& p = GetPlugins();
  std::lock_guard lock(p.mutex);
  auto it = p.factories.find(name);
  return it == p.factories.end() ? nullptr : it->second;
}

std::vector<std::string> ListGpuPlugins() {
  Plugins& p = GetPlugins();
  std::lock_guard lock(p.mutex);
  std::vector<std::string> names;
  for (auto& [name, f] : p.factories) names.push_back(name);
  return names;
}

}  // namespace rex
