/*
 * Finds how far each 2D sprite moved since the last frame and draws that motion, with a depth
 * mark, into two targets. Track appends a sprite to the current of two frames and looks for its
 * counterpart in the other. Draw reports the sprites to the hook, turns them into triangles, draws
 * them, and then sorts the frame's keys and swaps the two frames. Track's binary search depends on
 * that sort, so Draw has to end each frame, even one where it can draw nothing.
 * ReadSpritePositions decodes guest vertices into the float pairs that Track takes.
 */
#include "overlay_motion/overlay_motion.h"

#include <algorithm>
#include <cstring>

#include "fsv/endian.h"
#include "glsl/compile_glsl.h"
#include "post/pass.h"
#include "rex/logging.h"
#include "rex/memory.h"

namespace native_x_renderer {

using namespace Diligent;

namespace {

// The vertices arrive in the Direct3D-style clip space of the conversion
// (y up); the device's clip space has y pointing down, so y is mirrored here.
constexpr const char* kVertexShader = R"(#version 450
layout(location = 0) in vec2 in_position;
layout(location = 1) in vec2 in_motion;
layout(location = 0) out vec2 v_motion;
void main() {
  gl_Position = vec4(in_position.x, -in_position.y, 0.0, 1.0);
  v_motion = in_motion;
}
)";

constexpr const char* kPixelShader = R"(#version 450
layout(location = 0) in vec2 v_motion;
layout(location = 0) out vec2 out_motion;
layout(location = 1) out float out_depth;
void main() {
  out_motion = v_motion;
  out_depth = 0.0;
}
)";

}  // namespace

void OverlayMotion::Frame::Clear() {
  sprites.clear();
  positions.clear();
  last_positions.clear();
  by_key.clear();
}

void OverlayMotion::Track(uint64_t key, uint64_t address, uint32_t primitive, const float* positions,
                          uint32_t count) {
  if (count == 0 || !positions) return;
  // Incomplete lists are ignored as a whole: a triangle list of 7 vertices is neither recorded nor
  // counted.
  if (!(primitive == kTriangleList && count % 3 == 0) && !(primitive == kQuadList && count % 4 == 0)) return;
  Frame& frame = frames_[current_];
  const Frame& previous = frames_[current_ ^ 1];

  // The centroid is the plain average of the vertices, one point by which sprites that share a key
  // are told apart.
  float cx = 0, cy = 0;
  for (uint32_t i = 0; i < count; ++i) {
    cx += positions[2 * i];
    cy += positions[2 * i + 1];
  }
  cx /= float(count);
  cy /= float(count);

  Sprite sprite;
  sprite.key = key;
  sprite.address = address;
  sprite.primitive = primitive;
  sprite.first = uint32_t(frame.positions.size());
  sprite.count = count;
  sprite.centroid_x = cx;
  sprite.centroid_y = cy;
  frame.positions.insert(frame.positions.end(), positions, positions + size_t(count) * 2);
  ++counters_.tracked;

  const Sprite* best = nullptr;
  // Starting at the limit makes the comparison below enforce it. A shift of (30, 40) gives 900 +
  // 1600 = 2500 and matches; one of (64, 0) gives 4096, which is not less, and does not. Of
  // equally near candidates the one tracked first stays.
  float best_distance = kMatchDistanceSquared;
  // Index 0 is the smallest second value, so this lands on the key's first pair, and the loop
  // walks on until the key changes.
  const auto first = std::lower_bound(previous.by_key.begin(), previous.by_key.end(), std::make_pair(key, 0u));
  for (auto it = first; it != previous.by_key.end() && it->first == key; ++it) {
    const Sprite& candidate = previous.sprites[it->second];
    // Equal count and primitive let the vertices be paired one to one, and keep the copy below
    // within the candidate's own positions.
    if (candidate.count != count || candidate.primitive != primitive) continue;
    const float dx = candidate.centroid_x - cx, dy = candidate.centroid_y - cy;
    const float distance = dx * dx + dy * dy;
    if (distance < best_distance) {
      best_distance = distance;
      best = &candidate;
    }
  }
  if (best) {
    sprite.matched = true;
    ++counters_.matched;
    const float* last = previous.positions.data() + best->first;
    frame.last_positions.insert(frame.last_positions.end(), last, last + size_t(count) * 2);
  } else {
    // An unmatched sprite gets its present positions as its last ones, so its motion is zero but
    // it still marks the depth. Both arrays grow by the same amount either way, which lets
    // sprite.first index the two of them.
    frame.last_positions.insert(frame.last_positions.end(), positions, positions + size_t(count) * 2);
  }
  // The size before push_back is the index the sprite is about to get.
  frame.by_key.emplace_back(key, uint32_t(frame.sprites.size()));
  frame.sprites.push_back(sprite);
}

void OverlayMotion::BuildVertices(const Frame& frame, std::vector<float>& out) {
  out.clear();
  // Motion points back to where the vertex was: a sprite now at x 100 and last at x 90 gets -10.
  auto vertex = [&](const Sprite& s, uint32_t i) {
    const size_t at = s.first + size_t(i) * 2;
    const float x = frame.positions[at], y = frame.positions[at + 1];
    out.insert(out.end(), {x, y, frame.last_positions[at] - x, frame.last_positions[at + 1] - y});
  };
  for (const Sprite& s : frame.sprites) {
    if (s.primitive == kQuadList) {
      for (uint32_t q = 0; q + 4 <= s.count; q += 4) {
        // The four corners of a quad become six vertices, or 24 floats, by repeating corners 0 and
        // 2.
        for (uint32_t corner : {0u, 1u, 2u, 0u, 2u, 3u}) vertex(s, q + corner);
      }
    } else {
      for (uint32_t i = 0; i < s.count; ++i) vertex(s, i);
    }
  }
}

// Called by Draw when it first has something to draw. On failure both objects are released and
// failed_ is set, so Draw does not try again and the error is logged once.
bool OverlayMotion::MakePass(IRenderDevice* device) {
  RefCntAutoPtr<IShader> vs = MakeShader(device, kGlslVertex, kVertexShader, "RizoreZAzazided overlay motion VS");
  RefCntAutoPtr<IShader> ps = MakeShader(device, kGlslFragment, kPixelShader, "RizoreZAzazided overlay motion PS");
  if (vs && ps) {
    // Motion and depth: two targets.
    PassDescription description("RizoreZAzazided overlay motion", vs, ps, TEX_FORMAT_RG16_FLOAT);
    GraphicsPipelineDesc& g = description.graphics();
    // The description was built with one colour format, so the second target is added by hand; its
    // order must match the shader's output locations and the targets array in Draw.
    g.NumRenderTargets = 2;
    g.RTVFormats[1] = TEX_FORMAT_R32_FLOAT;
    g.BlendDesc.RenderTargets[1].BlendEnable = false;
    LayoutElement layout[] = {
        LayoutElement(0, 0, 2, VT_FLOAT32, false),
        LayoutElement(1, 0, 2, VT_FLOAT32, false),
    };
    g.InputLayout.LayoutElements = layout;
    g.InputLayout.NumElements = 2;
    device->CreateGraphicsPipelineState(description.info, &pipeline_);
    if (pipeline_) pipeline_->CreateShaderResourceBinding(&binding_, true);
  }
  if (pipeline_ && binding_) return true;
  binding_.Release();
  pipeline_.Release();
  CORE_LOG_ERROR("[native_x_renderer] frame generation: the 2D layer's motion pass could not be set up (D124)");
  failed_ = true;
  return false;
}

bool OverlayMotion::Draw(IRenderDevice* device, IDeviceContext* context, ITexture* motion, ITexture* depth,
                         uint32_t width, uint32_t height, SpriteHook hook) {
  Frame& frame = frames_[current_];
  // The reports point into the frame's own vectors, so they are built here, after the frame's
  // Track calls, when those vectors no longer grow. The hook runs even with no sprites or when the
  // pass has failed.
  if (hook) {
    reports_.clear();
    for (const Sprite& s : frame.sprites) {
      SpriteReport r;
      r.address = s.address;
      r.count = s.count;
      r.positions = frame.positions.data() + s.first;
      r.last_positions = frame.last_positions.data() + s.first;
      r.matched = s.matched;
      reports_.push_back(r);
    }
    hook(reports_.data(), uint32_t(reports_.size()));
  }
  BuildVertices(frame, vertices_);

  bool drew = false;
  // failed_ is tested before MakePass, which would otherwise run again each frame. Whatever is
  // lacking, only the drawing is skipped; the frames are still swapped below.
  if (width && height && motion && depth && device && context && !vertices_.empty() && !failed_ &&
      (pipeline_ || MakePass(device))) {
    const uint64_t bytes = uint64_t(vertices_.size()) * sizeof(float);
    if (!vertex_buffer_ || vertex_buffer_bytes_ < bytes) {
      vertex_buffer_.Release();
      vertex_buffer_bytes_ = 0;
      BufferDesc desc;
      desc.Name = "RizoreZAzazided overlay motion vertices";
      // Twice the need leaves room to grow: 40000 bytes ask for 80000, while 1000 bytes get the
      // minimum of 65536.
      desc.Size = std::max(bytes * 2, kMinVertexBufferBytes);
      desc.BindFlags = BIND_VERTEX_BUFFER;
      desc.Usage = USAGE_DYNAMIC;
      desc.CPUAccessFlags = CPU_ACCESS_WRITE;
      device->CreateBuffer(desc, nullptr, &vertex_buffer_);
      if (vertex_buffer_) vertex_buffer_bytes_ = desc.Size;
    }
    void* mapped = nullptr;
    if (vertex_buffer_) context->MapBuffer(vertex_buffer_, MAP_WRITE, MAP_FLAG_DISCARD, mapped);
    if (mapped) {
      const TextureDesc& md = motion->GetDesc();
      const float sx = float(md.Width) / float(width), sy = float(md.Height) / float(height);
      float* out = static_cast<float*>(mapped);
      for (size_t i = 0; i + 4 <= vertices_.size(); i += 4) {
        // Pixels become clip space with y up, which the vertex shader then mirrors. With a 1280 x
        // 720 output, (320, 180) becomes (-0.5, 0.5). Motion is scaled to the motion texture's own
        // pixels, so in one 640 wide a shift of -10 is written as -5.
        out[i] = vertices_[i] / float(width) * 2.0f - 1.0f;
        out[i + 1] = 1.0f - vertices_[i + 1] / float(height) * 2.0f;
        out[i + 2] = vertices_[i + 2] * sx;
        out[i + 3] = vertices_[i + 3] * sy;
      }
      context->UnmapBuffer(vertex_buffer_, MAP_WRITE);
      ITextureView* targets[] = {motion->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET),
                                 depth->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET)};
      if (targets[0] && targets[1]) {
        context->SetRenderTargets(2, targets, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        Viewport vp(0, 0, float(md.Width), float(md.Height));
        context->SetViewports(1, &vp, md.Width, md.Height);
        context->SetPipelineState(pipeline_);
        IBuffer* buffers[] = {vertex_buffer_};
        const Uint64 offsets[] = {0};
        context->SetVertexBuffers(0, 1, buffers, offsets, RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                                  SET_VERTEX_BUFFERS_FLAG_RESET);
        context->CommitShaderResources(binding_, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        // A vertex is four floats, 16 bytes, so the byte count gives the number of vertices.
        context->Draw(DrawAttribs(uint32_t(bytes / 16)));
        // Unbinds both textures as outputs, so that a later pass can read them.
        context->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
        drew = true;
      }
    }
  }

  // The frame drawn becomes the last one: its sprites by key for the next
  // frame's matching.
  std::sort(frame.by_key.begin(), frame.by_key.end());
  // Flips between 0 and 1. The frame just drawn becomes the one Track matches against, and the
  // older one is emptied for new sprites, so the flip has to come before the Clear.
  current_ ^= 1;
  frames_[current_].Clear();
  vertices_.clear();
  return drew;
}

// The pipeline, the counters and failed_ are left as they are. With both frames empty, the next
// sprites find no match and get zero motion.
void OverlayMotion::Reset() {
  frames_[0].Clear();
  frames_[1].Clear();
  vertices_.clear();
}

// Reading also resets, so the counts cover the time since the previous call.
OverlayMotion::Counters OverlayMotion::TakeCounters() {
  Counters c = counters_;
  counters_ = {};
  return c;
}

bool ReadSpritePositions(const rex::memory::Memory& memory, uint32_t address, uint32_t stride, uint32_t count,
                         std::vector<float>& out) {
  out.clear();
  if (stride < 8 || count == 0) return false;
  // The last vertex's two words end (count - 1) strides plus 8 bytes in.
  const uint64_t span = uint64_t(count - 1) * stride + 8;
  // The span is computed in 64 bits and checked once for all vertices before any is read. Four
  // vertices 16 bytes apart span 3 * 16 + 8 = 56 bytes.
  if (!rex::memory::Memory::IsGuestRange(address, span)) return false;
  out.resize(size_t(count) * 2);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* v = memory.TranslateVirtual(uint32_t(address + uint64_t(i) * stride));
    uint32_t x = fsv::LoadBE<uint32_t>(v), y = fsv::LoadBE<uint32_t>(v + 4);
    // Copies the bits without converting the number: after the byte swap, the word 0x3F800000
    // becomes the float 1.0.
    std::memcpy(&out[2 * size_t(i)], &x, 4);
    std::memcpy(&out[2 * size_t(i) + 1], &y, 4);
  }
  return true;
}

}  // namespace native_x_renderer
