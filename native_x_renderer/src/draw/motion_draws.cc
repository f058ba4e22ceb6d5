// Motion draws: draws of objects that moved on their own are kept with
// both frames' float constants and drawn again at the upscale point into the
// upscaler's motion-vector target, with the motion vertex shader (which
// places each vertex twice, from this frame's and last frame's constants) and
// a pixel shader that writes the difference in pixels.
#include <cstring>

#include "device/device.h"
#include "draw/draw_path.h"
#include "draw/record_ops.h"
#include "glsl/compile_glsl.h"
#include "guest_memory/guest_memory.h"
#include "record_queue.h"
#include "rex/graphics/registers.h"
#include "rex/logging.h"

namespace native_x_renderer {

namespace rg = rex::graphics;
namespace reg = rex::graphics::reg;

namespace {

// The motion constants take set 0, binding 3: binding 0 of set 0 is the
// translated vertex shader's system constants, and a pipeline has one
// descriptor per set and binding, so a block there would read them instead.
constexpr char kMotionPixelShader[] =
    "#version 450\n"
    "layout(set = 0, binding = 3) uniform XeMotionConstants {\n"
    "  vec4 ndc_to_pixels;  // half the viewport's width, minus half its height\n"
    "};\n"
    "layout(location = 30) in vec4 previous_position;\n"
    "layout(location = 31) in vec4 current_position;\n"
    "layout(location = 0) out vec2 out_motion;\n"
    "void main() {\n"
    "  out_motion = (previous_position.xy / previous_position.w - current_position.xy / current_position.w) *\n"
    "      ndc_to_pixels.xy;\n"
    "}\n";

// Sizes of the blocks that KeepMotionDraw stores after the float constants and DrawMotionDraws
// finds again by adding these up; both must keep the same order.
constexpr uint32_t kSystemBytes = sizeof(SystemConstants);
constexpr uint32_t kBoolLoopBytes = rg::SpirvShaderTranslator::kBoolLoopConstantsSize;
constexpr uint32_t kFetchBytes = rg::SpirvShaderTranslator::kFetchConstantsSize;

// Copies no more than the buffer holds, so a smaller buffer takes just the front of the values. A
// null buffer, or a write that gets no memory, is passed over.
void WriteBuffer(RecordQueue& queue, Diligent::IBuffer* buffer, const void* bytes, size_t size) {
  if (!buffer) return;
  DynamicBufferWrite write(queue, buffer);
  if (write.data()) std::memcpy(write.data(), bytes, std::min<size_t>(size, write.size()));
}

}  // namespace

// Stores one draw for DrawMotionDraws, with copies of its constants, as the members they come from
// may change before it is replayed. Returns without keeping the draw when a shader or the pipeline
// is not to be had. last_values must hold as many floats as vertex_constant_values_.
void DrawPath::KeepMotionDraw(rg::SpirvShader* vertex_shader, uint64_t vertex_modification, const PipelineKey& key,
                              const float* last_values, const Diligent::Viewport& viewport,
                              const Diligent::Rect& scissor, Diligent::IBuffer* index_buffer, uint64_t index_offset,
                              uint8_t index_type, uint32_t count, const Matrix4* reprojection) {
  // A failure is remembered, so a shader that cannot be made is not compiled and logged again at
  // every draw.
  if (motion_pixel_shader_failed_) return;
  if (!motion_pixel_shader_) {
    std::vector<uint32_t> words = CompileGlsl(kGlslFragment, kMotionPixelShader, "RizoreZAzazided motion PS");
    if (!words.empty()) {
      Diligent::ShaderCreateInfo ci;
      ci.ByteCode = words.data();
      ci.ByteCodeSize = words.size() * 4;
      ci.EntryPoint = "main";
      ci.Desc.Name = "RizoreZAzazided motion PS";
      ci.Desc.ShaderType = Diligent::SHADER_TYPE_PIXEL;
      device_->device->CreateShader(ci, &motion_pixel_shader_);
    }
    if (!motion_pixel_shader_) {
      motion_pixel_shader_failed_ = true;
      CORE_LOG_ERROR("[native_x_renderer] object motion: the motion pixel shader could not be created");
      return;
    }
  }
  bool pending = false;
  Diligent::IShader* motion_vertex = shader_cache_->RequestMotion(vertex_shader, vertex_modification, &pending);
  if (!motion_vertex) return;

  // Starts from the draw's own key, so that state not overwritten below stays as it was in the
  // draw.
  PipelineKey motion = key;
  motion.vertex_shader = reinterpret_cast<uint64_t>(motion_vertex);
  motion.pixel_shader = reinterpret_cast<uint64_t>(motion_pixel_shader_.RawPtr());
  motion.color_formats[0] = Diligent::TEX_FORMAT_RG16_FLOAT;
  motion.color_formats[1] = motion.color_formats[2] = motion.color_formats[3] = 0;
  motion.color_target_count = 1;
  // An equal test without depth writes passes only where this surface is the one already in the
  // depth target, so hidden parts leave no motion. It needs the motion vertex shader to give
  // exactly the depth that the target holds.
  motion.depth_write = 0;
  motion.depth_function = Diligent::COMPARISON_FUNC_EQUAL;
  motion.stencil_test = 0;
  motion.stencil_read_mask = motion.stencil_write_mask = 0;
  std::memset(motion.front_stencil, 0, sizeof(motion.front_stencil));
  std::memset(motion.back_stencil, 0, sizeof(motion.back_stencil));
  std::memset(motion.blend, 0, sizeof(motion.blend));
  motion.blend[0][7] = 3;
  bool created = false;
  PipelineCache::Pipeline* pipeline = pipeline_cache_->Get(motion, vertex_shader, nullptr, &created, 1);
  if (created) PipelineCreated(true);
  if (!pipeline || !pipeline_cache_->Ready(pipeline)) return;

  const uint32_t size = uint32_t(vertex_constant_values_.size() * sizeof(float));
  MotionDraw draw;
  draw.pipeline = pipeline;
  // An offset, not a pointer: the vector may move its bytes as later draws are appended.
  draw.offset = motion_store_.size();
  draw.size = size;
  draw.viewport = viewport;
  draw.scissor = scissor;
  draw.index_buffer = index_buffer;
  draw.index_offset = index_offset;
  draw.index_type = index_type;
  draw.count = count;
  // Without a reprojection the camera test in DrawMotionDraws is passed over and the draw is
  // always replayed.
  draw.has_camera = reprojection != nullptr;
  if (reprojection) draw.camera = *reprojection;
  motion_draws_.push_back(draw);
  auto append = [&](const void* bytes, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    motion_store_.insert(motion_store_.end(), p, p + n);
  };
  // With 64 floats, size is 256: this frame's values begin at draw.offset, last frame's 256 bytes
  // on, and the system constants 512 bytes on.
  append(vertex_constant_values_.data(), size);
  append(last_values, size);
  append(&system_constants_, kSystemBytes);
  append(&registers_->values[reg::SHADER_CONSTANT_BOOL_000_031], kBoolLoopBytes);
  append(&registers_->values[reg::SHADER_CONSTANT_FETCH_00_0], kFetchBytes);
}

// Replays the kept draws into target and returns how many it recorded. Without a target, depth or
// device nothing is drawn, yet both lists are still emptied, so no draw carries over to the next
// call.
uint32_t DrawPath::DrawMotionDraws(Diligent::ITextureView* target, Diligent::ITextureView* depth) {
  uint32_t drawn = 0;
  if (target && depth && !motion_draws_.empty() && device_) {
    RecordQueue& queue = *device_->record_queue;
    Diligent::ITextureView* colors[4] = {target, nullptr, nullptr, nullptr};
    SetRenderTargets(queue, colors, depth, 1);
    // The commands below set pipeline, viewport and index buffer straight on the context, so what
    // the draw path remembers as bound would no longer be true.
    ForgetBoundState();
    guest_memory_->MakeReadable();
    for (const MotionDraw& draw : motion_draws_) {
      // An object whose reprojection agrees with the view's camera within 0.1 moved only with the
      // camera, so it is counted and not drawn.
      if (draw.has_camera && camera_known &&
          MotionMatches(draw.camera, view_camera, output_size[0], output_size[1], 0.1)) {
        ++statistics_.moved_with_camera;
        continue;
      }
      const uint8_t* bytes = motion_store_.data() + draw.offset;
      // These writes go into the queue ahead of their draw, as the next kept draw fills the shared
      // buffers with its own values.
      WriteBuffer(queue, draw.pipeline->vertex_float_constants, bytes, draw.size);
      WriteBuffer(queue, draw.pipeline->last_vertex_float_constants, bytes + draw.size, draw.size);
      const uint8_t* fixed = bytes + 2 * size_t(draw.size);
      WriteBuffer(queue, system_constants_buffer_, fixed, kSystemBytes);
      WriteBuffer(queue, bool_loop_constants_buffer_, fixed + kSystemBytes, kBoolLoopBytes);
      WriteBuffer(queue, fetch_constants_buffer_, fixed + kSystemBytes + kBoolLoopBytes, kFetchBytes);
      // Host NDC y points down here (the GPU layer keeps Vulkan's viewport), as
      // pixel rows do: both halves of the scale are positive.
      const float motion[4] = {draw.viewport.Width * 0.5f, draw.viewport.Height * 0.5f, 0, 0};
      // A 1920 by 1080 viewport gives 960 and 540, so a vertex that was 0.1 further right in NDC
      // last frame gets a motion of +96 pixels: the vector points from the present place to the
      // former one.
      WriteBuffer(queue, motion_constants_buffer_, motion, sizeof(motion));
      // Captures copies instead of draw, since motion_draws_ is cleared before returning. State
      // and binding are raw pointers, so the pipeline must live until the queue has run this.
      queue.Record([state = draw.pipeline->state.RawPtr(), binding = draw.pipeline->binding.RawPtr(),
                    viewport = draw.viewport, scissor = draw.scissor, index_buffer = draw.index_buffer,
                    index_offset = draw.index_offset, index_type = draw.index_type,
                    count = draw.count](Diligent::IDeviceContext* context) {
        context->SetPipelineState(state);
        if (binding) context->CommitShaderResources(binding, Diligent::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        context->SetViewports(1, &viewport, 0, 0);
        context->SetScissorRects(1, &scissor, 0, 0);
        if (index_buffer) {
          context->SetIndexBuffer(index_buffer, index_offset, Diligent::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
          context->DrawIndexed(IndexedDrawAttribs(count, index_type == Diligent::VT_UINT32));
        } else {
          context->Draw(DrawAttribsFor(count));
        }
      });
      ++drawn;
    }
  }
  statistics_.motion_draws += drawn;
  // The shared constant buffers hold the last motion draw's: the next draw
  // gives them its own again.
  if (drawn) shared_uploads_frame_ = -1;
  motion_draws_.clear();
  motion_store_.clear();
  return drawn;
}

}  // namespace native_x_renderer
