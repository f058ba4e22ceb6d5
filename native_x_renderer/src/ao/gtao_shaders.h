// GLSL of the ambient occlusion's passes. The compute sources follow the
// common header (the constants block and the algorithm's constants); the
// occlusion source needs SLICE_COUNT and STEPS_PER_SLICE defined, the
// denoise source FINAL_APPLY.
#pragma once

namespace native_x_renderer::gtao {

extern const char* const kHeader;
extern const char* const kDepthShader;
extern const char* const kOcclusionShader;
extern const char* const kDenoiseShader;
// The composite: the full-screen triangle and the multiplier as grey.
extern const char* const kCompositeVertexShader;
extern const char* const kCompositePixelShader;

}  // namespace native_x_renderer::gtao
