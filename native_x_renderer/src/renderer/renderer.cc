#include "renderer/renderer.h"

#include <atomic>

#include "renderer/capture.h"
#include "renderer_settings.h"
#include "rex/logging.h"

namespace native_x_renderer::renderer {
namespace {
std::atomic<double> g_camera_widening{1.0};
std::atomic<uint8_t> g_main_activity{0};
}  // namespace

bool Initialize(const Profile& profile, rex::system::IGraphicsSystem* graphics_system,
                rex::ui::Window* window, const std::filesystem::path& storage_folder) {
  (void)profile;
  (void)graphics_system;
  (void)window;
  (void)storage_folder;
  if (!RendererEnabled().load()) return false;
  // The GPU device and the command executor are not part of this build.
  CORE_LOG_WARN("[native_x_renderer] renderer: this build has no GPU device; off");
  return false;
}

// Stops the renderer thread (a thread that does not stop within a second is
// left running, and nothing it uses is destroyed: see CommandQueue::Stop).
void Shutdown() { Queue().Stop(); }

double CameraWidening() { return g_camera_widening.load(); }

void SetMainActivity(uint8_t active) { g_main_activity.store(active); }

}  // namespace native_x_renderer::renderer
#include "rex/system/graphics_system.h"
