// The renderer core's start and stop, and the command executor: the run
// callback of the command queue, which turns each captured command into host
// work on the renderer thread (or on the game's render thread when the
// renderer has no thread of its own).
#pragma once
#include <filesystem>

#include "profile.h"
#include "renderer/command.h"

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
bool MainActivity();

// Executes one command (the command queue's run callback).
void RunCommand(Command& command);

// Back to the state before Initialize: stops the queue, releases every GPU
// object and the device (tests).
void ResetForTesting();
void ResetFrameEndForTesting();

}  // namespace native_x_renderer::renderer
