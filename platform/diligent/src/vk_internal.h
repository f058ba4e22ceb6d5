// Internal classes of the Vulkan implementation of the GPU layer, all of
// them: for the layer's tests and the renderer's tests that look inside it.
// The layer's own sources include the headers of what they use.
#pragma once
#include "bindings_vk.h"
#include "common_vk.h"
#include "context_vk.h"
#include "device_vk.h"
#include "pipeline_state_vk.h"
#include "resources_vk.h"
#include "shader_vk.h"
#include "swap_chain_vk.h"
