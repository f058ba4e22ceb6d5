// The renderer core's start and stop. The executor, device and stages that
// draw come with their own modules; until they exist the renderer does not
// start and the runtime's emulation draws.
#pragma once
#include <filesystem>

#include "profile.h"

namespace rex::system {
class IGraphicsSystem;
}
namespace rex::ui {
class Window;
}

namespace native_x_renderer::renderer {

// True when the native renderer draws the game. Called once on the UI thread.
bool Initialize(const Profile& profile, rex::system::IGraphicsSystem* graphics_system,
                rex::ui::Window* window, const std::filesystem::path& storage_folder);
// Stops the renderer thread and drains the queues; idempotent.
void Shutdown();
// The camera widening worked out at start (1.0 until then).
double CameraWidening();
void SetMainActivity(uint8_t active);

}  // namespace native_x_renderer::renderer
