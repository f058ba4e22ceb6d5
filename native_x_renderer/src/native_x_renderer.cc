#include "native_x_renderer.h"

#include <atomic>

#include "call_table.h"
#include "renderer/renderer.h"
#include "rex/logging.h"

namespace native_x_renderer {
namespace {
std::atomic<bool> g_hooks_active{false};
std::atomic<bool> g_renderer_on{false};
}  // namespace

bool Initialize(const Profile& profile, rex::system::IGraphicsSystem* graphics_system,
                rex::ui::Window* window, const std::filesystem::path& storage_folder) {
  CORE_LOG_INFO("[native_x_renderer] profile: {} (XDK {})", profile.title ? profile.title : "",
                profile.xdk_version ? profile.xdk_version : "");
  bool on = renderer::Initialize(profile, graphics_system, window, storage_folder);
  g_renderer_on.store(on);
  g_hooks_active.store(on);
  return on;
}

void Shutdown() { renderer::Shutdown(); }

const char* Version() {
  return "RizoreZAzazided 0.10 (--native_x_renderer draws with RizoreZAzazided, the Xenos path "
         "otherwise; trace and observer)";
}

const char* CallName(uint32_t id) {
  uint8_t i = static_cast<uint8_t>(id);
  if (i >= kCallCount) return "?";
  return Calls().entries[i].name;
}

bool RendererOn() { return g_renderer_on.load(std::memory_order_relaxed); }
bool HooksActive() { return g_hooks_active.load(std::memory_order_relaxed); }

double CameraWidening() { return RendererOn() ? renderer::CameraWidening() : 1.0; }

void SetMainActivity(uint8_t active) {
  if (RendererOn()) renderer::SetMainActivity(active);
}

void BeginView(const float*) {}
void EndView() {}
void SetJitterAllDraws(uint8_t) {}
void MarkHistoryReset() {}
void Enter(uint8_t, PPCContext&, uint8_t*) {}
void Exit(uint8_t, PPCContext&, uint8_t*) {}

}  // namespace native_x_renderer
