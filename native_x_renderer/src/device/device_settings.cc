// Settings of the renderer's device: present modes, dynamic rendering and
// pipelines linked from parts.
#include "device/device.h"
#include "rex/cvar_var.h"

namespace native_x_renderer {
namespace {

// No list of accepted values is given here, unlike for the two settings at the end, so a reader of
// this text should be ready for other words.
rex::cvar::Var<std::string> present_mode(
    "native_x_renderer_present_mode", "RizoreZAzazided",
    "How frames reach the screen (D106, D107): empty = MAILBOX (no tearing, no wait for the display), else "
    "IMMEDIATE (tearing); \"vsync\" = FIFO, each frame shown once, never torn; \"mailbox\" = MAILBOX, else FIFO; "
    "\"immediate\" = IMMEDIATE (tearing, or a variable refresh rate display following the game), else MAILBOX. "
    "FIFO where the driver offers none of them",
    std::string());

// With the default a window is treated like full screen, so the special case acts only when the
// user asks for it.
rex::cvar::Var<std::string> window_present_mode(
    "native_x_renderer_window_present_mode", "RizoreZAzazided",
    "With V-Sync (native_x_renderer_present_mode \"vsync\") in a window that does not cover its display (D182): "
    "\"vsync\" = FIFO as everywhere else; \"mailbox\" or \"immediate\" = that mode there, and the display queue "
    "drain (D172) not acting. Such a window is on a display plane or, with something animating the desktop behind "
    "it, composed by Windows, where FIFO held frames back. Borderless and full screen keep FIFO",
    std::string("vsync"));

// False also rules out pipelines linked from parts, since RequestPipelineLibrary refuses them
// before it probes.
rex::cvar::Var<bool> dynamic_rendering(
    "native_x_renderer_dynamic_rendering", "RizoreZAzazided",
    "Draw with Vulkan's dynamic rendering (VK_KHR_dynamic_rendering, core in 1.3) where the device has it, without "
    "render pass objects (D130): a pipeline names its targets' formats only, the first step to pipelines linked "
    "from parts. False: DiligentCore's render passes, as before. Read at startup",
    true, {"true", "false"});

// RequestPipelineLibrary compares with "off" and "auto" only, so another value acts as "on". Even
// "on" ends as off when the probe or the created device lacks what is needed.
rex::cvar::Var<std::string> pipeline_library(
    "native_x_renderer_pipeline_library", "RizoreZAzazided",
    "Game pipelines linked from parts (Vulkan's graphics pipeline libraries, D132): a draw whose pipeline is new "
    "gets one linked from parts in microseconds, and the whole pipeline, compiled behind it, replaces it. auto = on "
    "an NVIDIA GPU (an AMD one lost its device with it in Thornwick Recompiled), on, off. Needs dynamic rendering "
    "(D130) and the resource signature (D131). Read at startup",
    std::string("auto"), {"auto", "on", "off"});

}  // namespace

// The variables are local to this file, and the module reads them through these functions. Each
// call fetches the current value; the startup settings hold still because Create reads them once.
std::string PresentModeSetting() { return present_mode.get(); }
std::string WindowPresentModeSetting() { return window_present_mode.get(); }
bool DynamicRenderingSetting() { return dynamic_rendering.get(); }
std::string PipelineLibrarySetting() { return pipeline_library.get(); }

}  // namespace native_x_renderer
