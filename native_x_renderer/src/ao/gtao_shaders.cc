/*
 * Turns a depth buffer into a per-pixel darkening multiplier, through GLSL text that is joined
 * into full sources when the passes are built. The depth pass writes linear view depth and four
 * filtered mips. The occlusion pass searches these for horizons and stores a scaled visibility in
 * x and four packed edge weights in y. The denoise passes blur x under the control of y, and the
 * one with FINAL_APPLY set undoes the scale, applies strength and fading, and writes the value
 * that the composite pixel shader samples. The compute bodies have no version directive of their
 * own, so they compile only behind kHeader.
 */
#include "ao/gtao_shaders.h"

namespace native_x_renderer::gtao {

// Defines such as SLICE_COUNT go between this text and a pass body, because the version directive
// must stay first. The std140 block has to match AmbientOcclusion::Constants in order and size:
// six 16-byte vectors, 96 bytes. The falloff range divides by the radius, so params0.x must be
// above 0. With a radius of 10 the occlusion pass searches to 14.57; a sample counts fully up to
// 5.61 and fades to nothing at 14.57. The term scale lets a visibility of up to 1.5 fit an 8-bit
// channel: 0.9 is stored as 0.6, and the last denoise multiplies by the same 1.5.
const char* const kHeader = R"(#version 450
layout(set = 0, binding = 0, std140) uniform GtaoConstants {
  vec4 viewport;      // width, height, 1 / width, 1 / height
  vec4 depth_unpack;  // multiplier, addend, range low, 1 / (high - low)
  vec4 ndc_to_view;   // 2 tan x, -2 tan y, -tan x, tan y
  vec4 params0;       // radius, 0, final value power, denoise blur beta
  vec4 params1;       // depth mip sampling offset, strength / power, fade luminance, far * 0.999
  ivec4 params2;      // noise index
};
#define XE_GTAO_PI 3.1415926535897932384626433832795
#define XE_GTAO_PI_HALF 1.5707963267948966192313216916398
#define XE_GTAO_RADIUS_MULTIPLIER 1.457
#define XE_GTAO_FALLOFF_RANGE 0.615
#define XE_GTAO_SAMPLE_DISTRIBUTION_POWER 2.0
#define XE_GTAO_OCCLUSION_TERM_SCALE 1.5
)";

// Each thread takes a 2 x 2 block of pixels; the group's 16 x 16 pixels give
// one texel of mip 4. The mips keep a weighted mean that leaves out depths far
// behind the block's nearest, so that thin foreground survives.
const char* const kDepthShader = R"(
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 1) uniform sampler2D src_depth;
layout(set = 0, binding = 2, r32f) uniform writeonly image2D out_depth0;
layout(set = 0, binding = 3, r32f) uniform writeonly image2D out_depth1;
layout(set = 0, binding = 4, r32f) uniform writeonly image2D out_depth2;
layout(set = 0, binding = 5, r32f) uniform writeonly image2D out_depth3;
layout(set = 0, binding = 6, r32f) uniform writeonly image2D out_depth4;
shared float scratch[8][8];

float ViewDepth(ivec2 p) {
  p = clamp(p, ivec2(0), ivec2(viewport.xy) - 1);
  float z = texelFetch(src_depth, p, 0).x;
  z = (z - depth_unpack.z) * depth_unpack.w;
  return clamp(depth_unpack.x / (depth_unpack.y - z), 0.0, 3.402823466e+38);
}

float MipFilter(float d0, float d1, float d2, float d3) {
  float nearest_far = max(max(d0, d1), max(d2, d3));
  const float range_scale = 0.75;
  float effect_radius = range_scale * params0.x * XE_GTAO_RADIUS_MULTIPLIER;
  float falloff_range = XE_GTAO_FALLOFF_RANGE * effect_radius;
  float falloff_from = effect_radius * (1.0 - XE_GTAO_FALLOFF_RANGE);
  float falloff_mul = -1.0 / falloff_range;
  float falloff_add = falloff_from / falloff_range + 1.0;
  vec4 d = vec4(d0, d1, d2, d3);
  vec4 w = clamp((nearest_far - d) * falloff_mul + falloff_add, 0.0, 1.0);
  return dot(w, d) / dot(w, vec4(1.0));
}

void Store(int level, ivec2 p, float v) {
  ivec2 size = max(ivec2(viewport.xy) >> level, ivec2(1));
  if (any(greaterThanEqual(p, size))) return;
  if (level == 0) imageStore(out_depth0, p, vec4(v));
  else if (level == 1) imageStore(out_depth1, p, vec4(v));
  else if (level == 2) imageStore(out_depth2, p, vec4(v));
  else if (level == 3) imageStore(out_depth3, p, vec4(v));
  else imageStore(out_depth4, p, vec4(v));
}

void main() {
  ivec2 local = ivec2(gl_LocalInvocationID.xy);
  ivec2 cell = ivec2(gl_GlobalInvocationID.xy);
  ivec2 base = cell * 2;
  float d0 = ViewDepth(base);
  float d1 = ViewDepth(base + ivec2(1, 0));
  float d2 = ViewDepth(base + ivec2(0, 1));
  float d3 = ViewDepth(base + ivec2(1, 1));
  Store(0, base, d0);
  Store(0, base + ivec2(1, 0), d1);
  Store(0, base + ivec2(0, 1), d2);
  Store(0, base + ivec2(1, 1), d3);
  float m1 = MipFilter(d0, d1, d2, d3);
  Store(1, cell, m1);
  scratch[local.x][local.y] = m1;
  barrier();
  if (all(equal(local % 2, ivec2(0)))) {
    float m2 = MipFilter(scratch[local.x][local.y], scratch[local.x + 1][local.y], scratch[local.x][local.y + 1],
                         scratch[local.x + 1][local.y + 1]);
    Store(2, cell / 2, m2);
    scratch[local.x][local.y] = m2;
  }
  barrier();
  if (all(equal(local % 4, ivec2(0)))) {
    float m3 = MipFilter(scratch[local.x][local.y], scratch[local.x + 2][local.y], scratch[local.x][local.y + 2],
                         scratch[local.x + 2][local.y + 2]);
    Store(3, cell / 4, m3);
    scratch[local.x][local.y] = m3;
  }
  barrier();
  if (all(equal(local % 8, ivec2(0)))) {
    float m4 = MipFilter(scratch[local.x][local.y], scratch[local.x + 4][local.y], scratch[local.x][local.y + 4],
                         scratch[local.x + 4][local.y + 4]);
    Store(4, cell / 8, m4);
  }
}
)";

// One pixel a thread: the view-space position and normal from the view depth
// and its four neighbours, then for each slice (a screen direction turned by
// the noise) the highest horizon on both sides within the effect radius, and
// the visible arc's cosine-weighted integral against the projected normal.
const char* const kOcclusionShader = R"(
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 1) uniform sampler2D src_view_depth;
layout(set = 0, binding = 2, rgba8) uniform writeonly image2D out_term;

vec3 ViewPosition(vec2 uv, float depth) {
  return vec3((ndc_to_view.xy * uv + ndc_to_view.zw) * depth, depth);
}

float Depth(ivec2 p) {
  return texelFetch(src_view_depth, clamp(p, ivec2(0), ivec2(viewport.xy) - 1), 0).x;
}

vec4 Edges(float c, float l, float r, float t, float b) {
  vec4 lrtb = vec4(l, r, t, b) - c;
  float slope_lr = (lrtb.y - lrtb.x) * 0.5;
  float slope_tb = (lrtb.w - lrtb.z) * 0.5;
  vec4 adjusted = lrtb + vec4(slope_lr, -slope_lr, slope_tb, -slope_tb);
  lrtb = min(abs(lrtb), abs(adjusted));
  return clamp(1.25 - lrtb / (c * 0.011), 0.0, 1.0);
}

float PackEdges(vec4 lrtb) {
  lrtb = round(clamp(lrtb, 0.0, 1.0) * 2.9);
  return dot(lrtb, vec4(64.0 / 255.0, 16.0 / 255.0, 4.0 / 255.0, 1.0 / 255.0));
}

vec3 Normal(vec4 e, vec3 c, vec3 l, vec3 r, vec3 t, vec3 b) {
  vec4 accepted = clamp(vec4(e.x * e.z, e.z * e.y, e.y * e.w, e.w * e.x) + 0.01, 0.0, 1.0);
  l = normalize(l - c);
  r = normalize(r - c);
  t = normalize(t - c);
  b = normalize(b - c);
  vec3 n = accepted.x * cross(l, t) + accepted.y * cross(t, r) + accepted.z * cross(r, b) +
           accepted.w * cross(b, l);
  return normalize(n);
}

float FastAcos(float x) {
  float a = abs(x);
  float r = (-0.156583 * a + XE_GTAO_PI_HALF) * sqrt(1.0 - a);
  return x >= 0.0 ? r : XE_GTAO_PI - r;
}

// A 64 x 64 Hilbert curve's index of a pixel.
uint HilbertIndex(uint x, uint y) {
  uint index = 0u;
  for (uint level = 32u; level > 0u; level /= 2u) {
    uint rx = (x & level) > 0u ? 1u : 0u;
    uint ry = (y & level) > 0u ? 1u : 0u;
    index += level * level * ((3u * rx) ^ ry);
    if (ry == 0u) {
      if (rx == 1u) {
        x = 63u - x;
        y = 63u - y;
      }
      uint swap = x;
      x = y;
      y = swap;
    }
  }
  return index;
}

vec2 Noise(ivec2 p) {
  uint index = HilbertIndex(uint(p.x) & 63u, uint(p.y) & 63u);
  index += 288u * (uint(params2.x) % 64u);
  return fract(0.5 + float(index) * vec2(0.75487766624669276005, 0.5698402909980532659114));
}

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, ivec2(viewport.xy)))) return;
  vec2 uv = (vec2(p) + 0.5) * viewport.zw;
  // A little towards the camera, so that the pixel's own surface does not
  // occlude it through rounding.
  float z = Depth(p) * 0.99999;
  float zl = Depth(p + ivec2(-1, 0));
  float zr = Depth(p + ivec2(1, 0));
  float zt = Depth(p + ivec2(0, -1));
  float zb = Depth(p + ivec2(0, 1));
  vec4 edges = Edges(z, zl, zr, zt, zb);
  vec3 centre = ViewPosition(uv, z);
  vec3 normal = Normal(edges, centre, ViewPosition(uv + vec2(-viewport.z, 0.0), zl),
                       ViewPosition(uv + vec2(viewport.z, 0.0), zr), ViewPosition(uv + vec2(0.0, -viewport.w), zt),
                       ViewPosition(uv + vec2(0.0, viewport.w), zb));

  float effect_radius = params0.x * XE_GTAO_RADIUS_MULTIPLIER;
  float falloff_range = XE_GTAO_FALLOFF_RANGE * effect_radius;
  float falloff_from = effect_radius * (1.0 - XE_GTAO_FALLOFF_RANGE);
  float falloff_mul = -1.0 / falloff_range;
  float falloff_add = falloff_from / falloff_range + 1.0;

  vec2 noise = Noise(p);
  vec3 view = normalize(-centre);
  // The view-space size of one pixel at this depth.
  vec2 pixel_size = z * ndc_to_view.xy * viewport.zw;
  float screen_radius = effect_radius / pixel_size.x;
  float visibility = clamp((10.0 - screen_radius) / 100.0, 0.0, 1.0) * 0.5;
  const float too_close = 1.3;
  float min_s = too_close / screen_radius;

  for (int slice = 0; slice < SLICE_COUNT; ++slice) {
    float phi = (float(slice) + noise.x) / float(SLICE_COUNT) * XE_GTAO_PI;
    float cos_phi = cos(phi), sin_phi = sin(phi);
    vec2 omega = vec2(cos_phi, -sin_phi) * screen_radius;  // pixels, y down
    vec3 direction = vec3(cos_phi, sin_phi, 0.0);
    vec3 ortho_direction = direction - dot(direction, view) * view;
    vec3 axis = normalize(cross(ortho_direction, view));
    vec3 projected_normal = normal - axis * dot(normal, axis);
    float sign_n = sign(dot(ortho_direction, projected_normal));
    float projected_length = length(projected_normal);
    float cos_n = clamp(dot(projected_normal, view) / projected_length, 0.0, 1.0);
    float n = sign_n * FastAcos(cos_n);
    float low0 = cos(n + XE_GTAO_PI_HALF);
    float low1 = cos(n - XE_GTAO_PI_HALF);
    float horizon0 = low0, horizon1 = low1;
    for (int step = 0; step < STEPS_PER_SLICE; ++step) {
      float step_noise = fract(noise.y + float(slice + step * STEPS_PER_SLICE) * 0.6180339887498948482);
      float s = (float(step) + step_noise) / float(STEPS_PER_SLICE);
      s = pow(s, XE_GTAO_SAMPLE_DISTRIBUTION_POWER) + min_s;
      vec2 offset = s * omega;
      float mip = clamp(log2(length(offset)) - params1.x, 0.0, 5.0);
      offset = round(offset) * viewport.zw;
      vec2 uv0 = uv + offset, uv1 = uv - offset;
      vec3 delta0 = ViewPosition(uv0, textureLod(src_view_depth, uv0, mip).x) - centre;
      vec3 delta1 = ViewPosition(uv1, textureLod(src_view_depth, uv1, mip).x) - centre;
      float dist0 = length(delta0), dist1 = length(delta1);
      float weight0 = clamp(dist0 * falloff_mul + falloff_add, 0.0, 1.0);
      float weight1 = clamp(dist1 * falloff_mul + falloff_add, 0.0, 1.0);
      float cos0 = dist0 > 0.0 ? dot(delta0 / dist0, view) : low0;
      float cos1 = dist1 > 0.0 ? dot(delta1 / dist1, view) : low1;
      horizon0 = max(horizon0, mix(low0, cos0, weight0));
      horizon1 = max(horizon1, mix(low1, cos1, weight1));
    }
    projected_length = mix(projected_length, 1.0, 0.05);
    float h0 = -FastAcos(horizon1);
    float h1 = FastAcos(horizon0);
    h0 = n + clamp(h0 - n, -XE_GTAO_PI_HALF, XE_GTAO_PI_HALF);
    h1 = n + clamp(h1 - n, -XE_GTAO_PI_HALF, XE_GTAO_PI_HALF);
    float arc0 = (cos_n + 2.0 * h0 * sin(n) - cos(2.0 * h0 - n)) / 4.0;
    float arc1 = (cos_n + 2.0 * h1 * sin(n) - cos(2.0 * h1 - n)) / 4.0;
    visibility += projected_length * (arc0 + arc1);
  }
  visibility /= float(SLICE_COUNT);
  visibility = max(0.03, pow(visibility, params0.z));
  imageStore(out_term, p, vec4(clamp(visibility / XE_GTAO_OCCLUSION_TERM_SCALE, 0.0, 1.0), PackEdges(edges), 0.0, 0.0));
}
)";

// Two horizontally neighbouring pixels a thread: a 3 x 3 blur whose weights
// are the edges between the pixels (made symmetric, with a little leaking
// where a pixel is boxed in by edges). The last pass turns the term into the
// multiplier, fades it out on bright pixels and leaves the sky alone.
const char* const kDenoiseShader = R"(
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 1) uniform sampler2D src_edges;
layout(set = 0, binding = 2) uniform sampler2D src_ao;
layout(set = 0, binding = 3, rgba8) uniform writeonly image2D out_ao;
#if FINAL_APPLY
layout(set = 0, binding = 4) uniform sampler2D scene_color;
layout(set = 0, binding = 5) uniform sampler2D view_depth;
#endif

ivec2 Clamped(ivec2 p) { return clamp(p, ivec2(0), ivec2(viewport.xy) - 1); }

vec4 UnpackEdges(ivec2 p) {
  uint v = uint(texelFetch(src_edges, Clamped(p), 0).y * 255.5);
  return clamp(vec4(float((v >> 6) & 3u), float((v >> 4) & 3u), float((v >> 2) & 3u), float(v & 3u)) / 3.0, 0.0, 1.0);
}

float Ao(ivec2 p) { return texelFetch(src_ao, Clamped(p), 0).x; }

void main() {
  float blur = FINAL_APPLY != 0 ? params0.w : params0.w / 5.0;
  const float diagonal = 0.85 * 0.5;
  for (int side = 0; side < 2; ++side) {
    ivec2 p = ivec2(gl_GlobalInvocationID.x * 2u + uint(side), gl_GlobalInvocationID.y);
    if (any(greaterThanEqual(p, ivec2(viewport.xy)))) continue;
    vec4 el = UnpackEdges(p + ivec2(-1, 0));
    vec4 er = UnpackEdges(p + ivec2(1, 0));
    vec4 et = UnpackEdges(p + ivec2(0, -1));
    vec4 eb = UnpackEdges(p + ivec2(0, 1));
    vec4 ec = UnpackEdges(p);
    // An edge counts only as far as the neighbour sees it too.
    ec *= vec4(el.y, er.x, et.w, eb.z);
    const float leak_threshold = 2.5, leak_strength = 0.5;
    float edginess = clamp(4.0 - leak_threshold - dot(ec, vec4(1.0)), 0.0, 1.0) / (4.0 - leak_threshold) * leak_strength;
    ec = clamp(ec + edginess, 0.0, 1.0);
    float w_tl = diagonal * (ec.x * el.z + ec.z * et.x);
    float w_tr = diagonal * (ec.z * et.y + ec.y * er.z);
    float w_bl = diagonal * (ec.w * eb.x + ec.x * el.w);
    float w_br = diagonal * (ec.y * er.w + ec.w * eb.y);
    float sum_weight = blur;
    float sum = Ao(p) * blur;
    sum += ec.x * Ao(p + ivec2(-1, 0));
    sum += ec.y * Ao(p + ivec2(1, 0));
    sum += ec.z * Ao(p + ivec2(0, -1));
    sum += ec.w * Ao(p + ivec2(0, 1));
    sum += w_tl * Ao(p + ivec2(-1, -1));
    sum += w_tr * Ao(p + ivec2(1, -1));
    sum += w_bl * Ao(p + ivec2(-1, 1));
    sum += w_br * Ao(p + ivec2(1, 1));
    sum_weight += ec.x + ec.y + ec.z + ec.w + w_tl + w_tr + w_bl + w_br;
    float ao = sum / sum_weight;
#if FINAL_APPLY
    float v = clamp(ao * XE_GTAO_OCCLUSION_TERM_SCALE, 0.0, 1.0);
    float m = params1.y > 0.0 ? pow(v, params1.y) : 1.0;
    if (params1.z < 1.0) {
      vec3 c = texelFetch(scene_color, p, 0).rgb;
      float luminance = dot(c, vec3(0.299, 0.587, 0.114));
      m = mix(m, 1.0, smoothstep(params1.z, 1.0, luminance));
    }
    if (texelFetch(view_depth, p, 0).x >= params1.w) m = 1.0;
    imageStore(out_ao, p, vec4(m, 0.0, 0.0, 1.0));
#else
    imageStore(out_ao, p, vec4(ao, 0.0, 0.0, 0.0));
#endif
  }
}
)";

// Makes one triangle that covers the whole target from gl_VertexIndex alone, so the draw needs
// three vertices and no vertex buffer. Indices 0, 1 and 2 give the corners (0, 0), (2, 0) and (0,
// 2), which become the positions (-1, -1), (3, -1) and (-1, 3). The parts beyond 1 are clipped,
// and inside the target the texture coordinate runs from 0 to 1. This source has its own version
// directive and reads no constants, so kHeader must not be put in front of it.
const char* const kCompositeVertexShader = R"(#version 450
layout(location = 0) out vec2 v_texcoord;
void main() {
  vec2 corner = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
  // The device's clip space has y pointing down: the corner (0, 0) is the
  // target's top-left, where the texture coordinate is (0, 0).
  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
  v_texcoord = corner;
}
)";

// Reads only the multiplier and not the scene, so the product with the scene's colour has to come
// from the pipeline's blending. Under a multiplying blend an m of 0.5 halves the colour, an m of 1
// leaves it as it is, and the constant alpha of 1 keeps the target's alpha. Only x is sampled,
// since the last denoise stores its result there and leaves y and z at 0.
const char* const kCompositePixelShader = R"(#version 450
layout(set = 0, binding = 0) uniform sampler2D ao_result;
layout(location = 0) in vec2 v_texcoord;
layout(location = 0) out vec4 out_color;
void main() {
  float m = textureLod(ao_result, v_texcoord, 0.0).x;
  out_color = vec4(m, m, m, 1.0);
}
)";

}  // namespace native_x_renderer::gtao
