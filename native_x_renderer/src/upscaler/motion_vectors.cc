// The upscaler's camera motion vectors and normalised depth copy: the two
// passes and their shaders, the history rule, the reprojection from this
// frame's clip space to the last frame's, and the camera's near, far and
// field of view.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "motion/camera_vote.h"
#include "glsl/compile_glsl.h"
#include "rex/logging.h"
#include "upscaler/upscaler.h"

namespace native_x_renderer {

using namespace Diligent;

namespace {

// One triangle covers the whole target without a vertex buffer: indices 0, 1 and 2 give the
// corners (-1,-1), (3,-1) and (-1,3). Both passes draw it with three vertices.
constexpr const char* kVertexGlsl = R"(#version 450
void main() {
  vec2 p = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
  gl_Position = vec4(2.0 * p - 1.0, 0.0, 1.0);
}
)";

// Goes in front of each pass's own source, which is why those have no #version line. The block has
// to keep the layout of MotionConstants, whose bytes are uploaded as they are. With reversed
// depth, range 1 to 0, a stored 0.25 gives (0.25 - 1) / (0 - 1) = 0.75.
constexpr const char* kCommonGlsl = R"(#version 450
layout(set = 0, binding = 0) uniform MotionConstants {
  mat4 reprojection;
  vec4 size;
  vec4 jitter;
  vec4 depth_range;
};
layout(set = 0, binding = 1) uniform sampler2D depthTex;
// 0 at the near plane, 1 at the far one, whichever way the view stores it.
float NormalisedDepth() {
  float stored = texelFetch(depthTex, ivec2(gl_FragCoord.xy), 0).r;
  return (stored - depth_range.x) / (depth_range.y - depth_range.x);
}
)";

// The motion in pixels towards where the pixel was in the last frame. A
// point on or behind the last camera's plane (w near 0) was not on screen:
// it moves by nothing rather than by an infinity that would poison the
// upscaler's history.
constexpr const char* kMotionGlsl = R"(
layout(location = 0) out vec2 out_motion;
void main() {
  float depth = NormalisedDepth();
  vec2 uv = (gl_FragCoord.xy - jitter.xy) * size.zw;
  vec4 last = reprojection * vec4(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y, depth, 1.0);
  if (abs(last.w) < 1e-6) {
    out_motion = vec2(0.0);
    return;
  }
  vec2 last_uv = vec2(last.x / last.w * 0.5 + 0.5, 0.5 - last.y / last.w * 0.5);
  vec2 motion = (last_uv - uv) * size.xy;
  out_motion = any(isnan(motion)) || any(isinf(motion)) ? vec2(0.0) : motion;
}
)";

constexpr const char* kDepthCopyGlsl = R"(
layout(location = 0) out float out_depth;
void main() { out_depth = NormalisedDepth(); }
)";

// Gauss-Jordan elimination with partial pivoting on [m | identity]: for each
// column the unused row of the largest magnitude is the pivot (the first on
// ties). False when a pivot is below 1e-12.
bool Invert(const double m[16], double out[16]) {
  // Row operations that reduce the left half turn the right half into the inverse. Rows are not
  // swapped; pivot_row_of remembers which one served each column.
  double a[4][8];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 8; ++c) a[r][c] = c < 4 ? m[4 * r + c] : (c - 4 == r ? 1.0 : 0.0);
  bool used[4] = {false, false, false, false};
  int pivot_row_of[4] = {0, 0, 0, 0};
  for (int col = 0; col < 4; ++col) {
    int pivot = -1;
    for (int r = 0; r < 4; ++r)
      if (!used[r] && (pivot < 0 || std::fabs(a[r][col]) > std::fabs(a[pivot][col]))) pivot = r;
    if (pivot < 0 || std::fabs(a[pivot][col]) < 1e-12) return false;
    used[pivot] = true;
    pivot_row_of[col] = pivot;
    const double inv = 1.0 / a[pivot][col];
    for (int c = 0; c < 8; ++c) a[pivot][c] *= inv;
    for (int r = 0; r < 4; ++r) {
      if (r == pivot) continue;
      const double f = a[r][col];
      if (f == 0.0) continue;
      for (int c = 0; c < 8; ++c) a[r][c] -= f * a[pivot][c];
    }
  }
  // Row pivot_row_of[col] now holds row `col` of the inverse.
  for (int col = 0; col < 4; ++col)
    for (int c = 0; c < 4; ++c) out[4 * col + c] = a[pivot_row_of[col]][4 + c];
  return true;
}

// Row-major product a * b; for row vectors a is applied first. out must not overlap a or b, which
// are still being read while it is written.
void Multiply(const double a[16], const double b[16], double out[16]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += a[4 * r + k] * b[4 * k + c];
      out[4 * r + c] = s;
    }
}

void Transpose(const double m[16], double out[16]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[4 * c + r] = m[4 * r + c];
}

void Identity(float out[16]) {
  for (int i = 0; i < 16; ++i) out[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

}  // namespace

bool ProjectionParameters(const float camera[16], float& camera_near, float& camera_far, float& fov_y) {
  double m[16];
  for (int i = 0; i < 16; ++i) m[i] = camera[i];
  // Squared lengths of the w and y columns, which a rotation of the view leaves unchanged. c / g
  // is the squared tangent of half the field of view: c = 1, g = 3 give 60 degrees.
  const double c = m[3] * m[3] + m[7] * m[7] + m[11] * m[11];
  const double g = m[1] * m[1] + m[5] * m[5] + m[9] * m[9];
  if (c < 1e-12 || g < 1e-12) return false;
  const double a = (m[2] * m[3] + m[6] * m[7] + m[10] * m[11]) / c;
  // At a = 0 or a = 1 one plane lies at infinity and a division below has no finite result.
  if (std::fabs(a) < 1e-9 || std::fabs(1.0 - a) < 1e-9) return false;
  const double b = m[14] - m[15] * a;
  const double d0 = -b / a, d1 = b / (1.0 - a);
  const double n = std::min(d0, d1), f = std::max(d0, d1);
  // Written as a negation so that a NaN, which fails the comparisons, is refused too.
  if (!(n > 0.0 && n < f && std::isfinite(f))) return false;
  camera_near = float(n);
  camera_far = float(f);
  fov_y = float(2.0 * std::atan(std::sqrt(c / g)));
  return true;
}

bool Upscaler::MakePass(Pass& pass, const char* name, const char* pixel_name, const std::string& pixel_source,
                        TEXTURE_FORMAT format) {
  pass.Reset();
  RefCntAutoPtr<IShader> vs = MakeShader(device_, kGlslVertex, kVertexGlsl, "RizoreZAzazided motion vectors VS");
  RefCntAutoPtr<IShader> ps = vs ? MakeShader(device_, kGlslFragment, pixel_source, pixel_name) : nullptr;
  if (!vs || !ps) return false;
  const PassDescription description(name, vs, ps, format, {{"depthTex", false}});
  device_->CreateGraphicsPipelineState(description.info, &pass.pipeline);
  if (!pass.pipeline) return false;
  // Has to be set before the binding is made: the true argument below initialises the binding's
  // static resources from the pipeline.
  SetStaticVariable(pass.pipeline, SHADER_TYPE_PIXEL, "MotionConstants", motion_buffer_);
  pass.pipeline->CreateShaderResourceBinding(&pass.binding, true);
  return bool(pass);
}

bool Upscaler::MakePasses() {
  motion_buffer_ = MakeConstantBuffer(device_, sizeof(MotionConstants), "RizoreZAzazided motion vector constants");
  if (!motion_buffer_ || !MakePass(motion_pass_, "RizoreZAzazided motion vectors", "RizoreZAzazided motion vectors PS",
                                   std::string(kCommonGlsl) + kMotionGlsl, TEX_FORMAT_RG16_FLOAT)) {
    CORE_LOG_ERROR("[native_x_renderer] {}: the motion vector pass could not be set up", ModeName());
    return false;
  }
  // Plain DLSS reads the depth view itself and needs no copy. frame_generation_ has to be settled
  // by now, because Apply draws with this pass whenever the flag is set.
  if (kind_ == kFsr31 || frame_generation_) {
    if (!MakePass(depth_copy_pass_, "RizoreZAzazided FSR depth copy", "RizoreZAzazided FSR depth copy PS",
                  std::string(kCommonGlsl) + kDepthCopyGlsl, TEX_FORMAT_R32_FLOAT)) {
      CORE_LOG_ERROR("[native_x_renderer] {}: the depth copy pass could not be set up", ModeName());
      return false;
    }
  }
  return true;
}

// Fills the matrix from this frame's clip space to the last one's and returns true when the
// upscaler has to drop its history. A given matrix wins over the one computed from the two
// cameras, which then only serves to measure camera_motion_; -1 there means not measured.
bool Upscaler::History(const float camera[16], const double* given, float reprojection[16]) {
  history_requested_ = reset_request_;
  reset_request_ = false;
  // The stored camera must be from exactly the frame before: at frame_counter_ 42, a
  // last_camera_frame_ of 41 continues and 40 is a gap. New textures set it to -1, which is a gap
  // too.
  history_gap_ = last_camera_frame_ < 0 || last_camera_frame_ + 1 != int64_t(frame_counter_);
  if (history_gap_ || history_requested_) {
    Identity(reprojection);
    camera_motion_ = -1.0;
    return true;
  }
  double current[16], last[16], inverse[16], computed[16];
  for (int i = 0; i < 16; ++i) {
    current[i] = camera[i];
    last[i] = last_camera_[i];
  }
  const bool invertible = Invert(current, inverse);
  if (invertible) Multiply(inverse, last, computed);
  if (!given) {
    if (!invertible) {
      Identity(reprojection);
      camera_motion_ = -1.0;
      return true;
    }
    for (int i = 0; i < 16; ++i) reprojection[i] = float(computed[i]);
    camera_motion_ = -1.0;
    return false;
  }
  for (int i = 0; i < 16; ++i) reprojection[i] = float(given[i]);
  if (invertible) {
    // Both matrices take row vectors; the measure takes column vectors.
    Matrix4 a, b;
    Transpose(computed, a.data());
    Transpose(given, b.data());
    camera_motion_ = CameraMotionPixels(a, b, output_width_, output_height_);
  } else {
    camera_motion_ = -1.0;
  }
  return false;
}

void Upscaler::MotionVectorPass(IDeviceContext* context, ITexture* colour, ITextureView* depth_view,
                                float depth_at_near, float depth_at_far, bool reset, const float reprojection[16],
                                const MotionDraws& motion_draws) {
  const TextureDesc& cd = colour->GetDesc();
  MotionConstants& k = motion_constants_;
  // No transpose is needed: the rows lie where GLSL's column-major mat4 expects columns, so the
  // shader's product equals a row vector times this matrix.
  std::memcpy(k.reprojection, reprojection, sizeof(k.reprojection));
  k.size[0] = float(cd.Width);
  k.size[1] = float(cd.Height);
  k.size[2] = 1.0f / float(cd.Width);
  k.size[3] = 1.0f / float(cd.Height);
  k.jitter[0] = jitter_x_;
  k.jitter[1] = jitter_y_;
  k.jitter[2] = k.jitter[3] = 0.0f;
  k.depth_range[0] = depth_at_near;
  // Equal ends would make the shader divide by zero, so the span becomes 1.
  k.depth_range[1] = depth_at_far != depth_at_near ? depth_at_far : depth_at_near + 1.0f;
  k.depth_range[2] = k.depth_range[3] = 0.0f;
  WriteConstants(context, motion_buffer_, &k, sizeof(k));
  ITextureView* target = motion_texture_->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
  context->SetRenderTargets(1, &target, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  Viewport vp(0, 0, float(cd.Width), float(cd.Height));
  context->SetViewports(1, &vp, cd.Width, cd.Height);
  context->SetPipelineState(motion_pass_.pipeline);
  SetVariable(motion_pass_.binding, SHADER_TYPE_PIXEL, "depthTex", depth_view);
  context->CommitShaderResources(motion_pass_.binding, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  context->Draw(DrawAttribs(3));
  // These draws go over the camera's vectors while the target is still bound. On a reset the
  // matrix is the identity, so the target keeps zero motion.
  if (!reset && motion_draws) motion_draws(target);
  context->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
}

// Has to follow MotionVectorPass in the frame, because the shader takes the near and far depth
// from the constants written there.
void Upscaler::DepthCopyPass(IDeviceContext* context, ITextureView* depth_view) {
  const TextureDesc& d = depth_copy_->GetDesc();
  ITextureView* target = depth_copy_->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
  context->SetRenderTargets(1, &target, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  Viewport vp(0, 0, float(d.Width), float(d.Height));
  context->SetViewports(1, &vp, d.Width, d.Height);
  context->SetPipelineState(depth_copy_pass_.pipeline);
  SetVariable(depth_copy_pass_.binding, SHADER_TYPE_PIXEL, "depthTex", depth_view);
  context->CommitShaderResources(depth_copy_pass_.binding, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  context->Draw(DrawAttribs(3));
  context->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
}

// Runs at the end of Apply, after History has used the previous camera. A frame that does not get
// this far stores nothing and so leaves a gap. A requested reset raises both counters.
void Upscaler::StoreCamera(const float camera[16], bool reset, bool requested) {
  std::memcpy(last_camera_.data(), camera, sizeof(float) * 16);
  last_camera_frame_ = int64_t(frame_counter_);
  if (reset) ++counters_.history_resets;
  if (requested) ++counters_.resets_requested;
}

}  // namespace native_x_renderer
