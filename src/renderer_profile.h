// This game's renderer profile: what the native renderer must know of
// Fretstar: Velvetine's Direct3D device and objects.
#pragma once
#include "profile.h"

namespace fsvelvetine {

// Filled once on first use (thread-safe); the same record for the program's life.
const native_x_renderer::Profile& RendererProfile();

}  // namespace fsvelvetine
