/*
 * Replays the dialogs' geometry from the UI thread on the presenting thread. A present queues
 * DrawRequest on the UI thread, where the ImGui drawer calls Begin, BeginDrawBatch, Draw and End
 * to fill recording_. End swaps that frame into published_ under the mutex, and DrawNewest swaps
 * it on into render_ and uploads and draws it. So a present shows what an earlier request
 * recorded, or the same frame again when nothing newer arrived. Initialize has to succeed first,
 * since Present does nothing without a pipeline.
 */
#include "overlay/overlay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "glsl/compile_glsl.h"
#include "post/pass.h"
#include "rex/logging.h"
#include "rex/runtime.h"
#include "rex/system/kernel_state.h"
#include "rex/ui/imgui_dialog.h"
#include "rex/ui/ui_draw_context.h"
#include "rex/ui/window.h"
#include "rex/ui/windowed_app_context.h"

namespace native_x_renderer {

using namespace Diligent;

namespace {

constexpr uint64_t kMinBufferBytes = 65536;
constexpr uint32_t kVertexBytes = sizeof(rex::ui::ImmediateVertex);
// At most this many generated indices for a batch that brings none.
constexpr uint32_t kMaxGeneratedIndices = 65536;

constexpr const char* kVertexShader = R"(#version 450
layout(set = 0, binding = 0) uniform OverlayConstants { vec4 scale_offset; };
layout(location = 0) in vec2 in_position;
layout(location = 1) in vec2 in_texcoord;
layout(location = 2) in vec4 in_color;
layout(location = 0) out vec2 v_texcoord;
layout(location = 1) out vec4 v_color;
void main() {
  v_texcoord = in_texcoord;
  v_color = in_color;
  gl_Position = vec4(in_position * scale_offset.xy + scale_offset.zw, 0.0, 1.0);
}
)";

// One shader serves textured and plain draws: a draw without a texture samples the white pixel of
// default_entry_, which leaves the vertex colour unchanged.
constexpr const char* kPixelShader = R"(#version 450
layout(set = 0, binding = 1) uniform sampler2D overlay_texture;
layout(location = 0) in vec2 v_texcoord;
layout(location = 1) in vec4 v_color;
layout(location = 0) out vec4 out_color;
void main() { out_color = v_color * texture(overlay_texture, v_texcoord); }
)";

}  // namespace

// What the functions queued on the UI thread reach the overlay through.
struct Overlay::Link {
  std::mutex mutex;
  // Read and written under the mutex. The queued functions own the Link through a shared_ptr, so
  // they can still lock it and find null here after the overlay is destroyed.
  Overlay* overlay = nullptr;
};

// Clearing the draws also drops their references to texture entries. An entry whose drawer texture
// is already gone can thus be freed here, on whichever thread clears the frame.
void Overlay::Frame::Clear() {
  width = 0;
  height = 0;
  vertices.clear();
  indices.clear();
  draws.clear();
}

Overlay::Overlay() : link_(std::make_shared<Link>()) { link_->overlay = this; }

Overlay::~Overlay() {
  {
    // No queued function reaches this overlay from now on, and none is
    // running (they hold the link's lock while they run).
    std::lock_guard lock(link_->mutex);
    link_->overlay = nullptr;
  }
  // The drawer must not draw into this overlay once it is gone: taken out
  // here, after any frame being drawn with it has ended.
  if (rex::ui::ImGuiDrawer* drawer = drawer_.load()) drawer->DetachImmediateDrawer(this);
}

bool Overlay::Initialize(IRenderDevice* device, TEXTURE_FORMAT window_format) {
  device_ = device;
  if (!device_) return false;
  RefCntAutoPtr<IShader> vs = MakeShader(device_, kGlslVertex, kVertexShader, "RizoreZAzazided overlay VS");
  RefCntAutoPtr<IShader> ps = MakeShader(device_, kGlslFragment, kPixelShader, "RizoreZAzazided overlay PS");
  if (!vs || !ps) return false;
  // The texture is a mutable variable, so each TextureEntry has its own binding with its texture
  // set once. The constants are a static variable, shared through the pipeline.
  PassDescription description("RizoreZAzazided overlay", vs, ps, window_format,
                              {{"overlay_texture", true, SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE}});
  GraphicsPipelineDesc& g = description.graphics();
  RenderTargetBlendDesc& b = g.BlendDesc.RenderTargets[0];
  // Colour is blended with straight alpha. The alpha channel uses a source factor of one so that
  // an opaque target stays opaque: alpha 0.25 over 1.0 gives 0.25 + 1.0 * 0.75 = 1.0.
  b.BlendEnable = true;
  b.SrcBlend = BLEND_FACTOR_SRC_ALPHA;
  b.DestBlend = BLEND_FACTOR_INV_SRC_ALPHA;
  b.BlendOp = BLEND_OPERATION_ADD;
  b.SrcBlendAlpha = BLEND_FACTOR_ONE;
  b.DestBlendAlpha = BLEND_FACTOR_INV_SRC_ALPHA;
  b.BlendOpAlpha = BLEND_OPERATION_ADD;
  b.RenderTargetWriteMask = COLOR_MASK_ALL;
  // With the scissor test on, DrawFrame has to set a rectangle for each draw, the whole window
  // when the draw brings none.
  g.RasterizerDesc.ScissorEnable = true;
  // Batches are copied as raw bytes, so these elements must match ImmediateVertex in order and
  // size: 8 bytes of position, 8 of texture coordinate and 4 of colour. The colour bytes are
  // normalized, so 255 reaches the shader as 1.0.
  LayoutElement layout[] = {
      LayoutElement(0, 0, 2, VT_FLOAT32, false),
      LayoutElement(1, 0, 2, VT_FLOAT32, false),
      LayoutElement(2, 0, 4, VT_UINT8, true),
  };
  g.InputLayout.LayoutElements = layout;
  g.InputLayout.NumElements = 3;
  device_->CreateGraphicsPipelineState(description.info, &pipeline_);
  if (!pipeline_) return false;
  constants_ = MakeConstantBuffer(device_, sizeof(OverlayConstants), "RizoreZAzazided overlay constants");
  // Static variables must be set before a binding is created that takes them over, and
  // EnsureEntryTexture creates its bindings later.
  if (constants_) SetStaticVariable(pipeline_, SHADER_TYPE_VERTEX, "OverlayConstants", constants_);
  // One opaque white RGBA8 pixel. Like the other entries it goes to the GPU at its first draw,
  // through EnsureEntryTexture.
  default_entry_ = std::make_shared<TextureEntry>();
  default_entry_->width = 1;
  default_entry_->height = 1;
  default_entry_->pixels.assign(4, 0xFF);
  // A null pipeline is what Present tests, so failing here must not leave one behind.
  if (!constants_) pipeline_.Release();
  return bool(constants_);
}

// Returns without effect while the runtime, its drawer or the window is missing. attached() then
// stays false, and Present tries again the next time.
void Overlay::Attach(rex::ui::Window* window) {
  rex::system::KernelState* kernel = rex::system::kernel_state();
  rex::Runtime* runtime = kernel ? kernel->runtime() : nullptr;
  rex::ui::ImGuiDrawer* drawer = runtime ? runtime->imgui_drawer() : nullptr;
  if (!drawer || !window) return;
  window_ = window;
  // Stored after window_, and DrawRequest loads drawer_ before it reads window_, so a drawer seen
  // there comes with its window. From here attached() is true, although the drawer switches over
  // only when the queued function runs.
  drawer_.store(drawer);
  std::shared_ptr<Link> link = link_;
  window->app_context().CallInUIThreadDeferred([link, drawer] {
    std::lock_guard lock(link->mutex);
    if (!link->overlay) return;
    drawer->SetPresenter(nullptr);
    drawer->SetImmediateDrawer(link->overlay);
  });
  CORE_LOG_INFO("[native_x_renderer] the SDK's dialogs (ImGui) are drawn over RizoreZAzazided's frames");
}

void Overlay::Present(IDeviceContext* context, ITextureView* window_view, uint32_t width, uint32_t height,
                      rex::ui::Window* window) {
  if (!pipeline_) return;
  if (!attached()) {
    Attach(window);
    if (!attached()) return;
  }
  // At most one request is pending: exchange returns the old value, so three presents during a
  // busy UI thread queue a single DrawRequest.
  if (!draw_requested_.exchange(true)) {
    std::shared_ptr<Link> link = link_;
    window_->app_context().CallInUIThreadDeferred([link] {
      std::lock_guard lock(link->mutex);
      if (link->overlay) link->overlay->DrawRequest();
    });
  }
  if (dialogs_shown_.load()) {
    DrawNewest(context, window_view, width, height);
  } else {
    // Forgets the last dialogs once they are closed, which also lets go of the textures their
    // draws held.
    render_.Clear();
  }
}

void Overlay::DrawRequest() {
  // Cleared before recording, so a present that comes in meanwhile can already queue the next
  // request.
  draw_requested_.store(false);
  rex::ui::ImGuiDrawer* drawer = drawer_.load();
  if (!drawer) return;
  if (!drawer->HasDialogs()) {
    dialogs_shown_.store(false);
    return;
  }
  const uint32_t w = window_ ? window_->width() : 0;
  const uint32_t h = window_ ? window_->height() : 0;
  rex::ui::AppUIDrawContext context(nullptr, w, h);
  drawer->Draw(context);
  // Set after the drawing, so a present that sees the flag turn true can find the frame just
  // published.
  dialogs_shown_.store(true);
}

void Overlay::DrawNewest(IDeviceContext* context, ITextureView* window_view, uint32_t width, uint32_t height) {
  {
    std::lock_guard lock(published_mutex_);
    if (published_flag_) {
      // Swapping exchanges only the vectors' storage, which keeps the lock short. The old render
      // frame goes back to published_, and End later takes it for recording, so three frames
      // rotate without copies.
      std::swap(published_, render_);
      published_flag_ = false;
    }
  }
  if (width != 0 && height != 0 && !render_.draws.empty()) DrawFrame(context, render_, window_view, width, height);
}

// Touches no GPU object, as it runs on the UI thread; the pixels are copied at 4 bytes each, 65536
// bytes for 256 x 64. The filter and repeat arguments are ignored. Without data the entry stays
// empty, and EnsureEntryTexture refuses it, so its draws are skipped.
std::unique_ptr<rex::ui::ImmediateTexture> Overlay::CreateTexture(uint32_t width, uint32_t height,
                                                                  rex::ui::ImmediateTextureFilter, bool,
                                                                  const uint8_t* data) {
  auto entry = std::make_shared<TextureEntry>();
  entry->width = width;
  entry->height = height;
  if (data) entry->pixels.assign(data, data + uint64_t(width) * height * 4);
  return std::make_unique<Texture>(width, height, std::move(entry));
}

void Overlay::Begin(rex::ui::UIDrawContext& ui_draw_context, float coordinate_space_width,
                    float coordinate_space_height) {
  ImmediateDrawer::Begin(ui_draw_context, coordinate_space_width, coordinate_space_height);
  recording_.Clear();
  recording_.width = coordinate_space_width;
  recording_.height = coordinate_space_height;
}

// Appends the batch to the frame's shared arrays and notes where it starts. After a first batch of
// 100 vertices and 150 indices, the second has vertex base 100 and index base 150. Draw relies on
// these values until the next batch begins.
void Overlay::BeginDrawBatch(const rex::ui::ImmediateDrawBatch& batch) {
  batch_vertex_base_ = uint32_t(recording_.vertices.size() / kVertexBytes);
  batch_index_base_ = uint32_t(recording_.indices.size());
  const uint32_t vertices = batch.vertices && batch.vertex_count > 0 ? uint32_t(batch.vertex_count) : 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(batch.vertices);
  if (vertices) recording_.vertices.insert(recording_.vertices.end(), bytes, bytes + uint64_t(vertices) * kVertexBytes);
  batch_vertex_count_ = vertices;
  if (batch.indices && batch.index_count > 0) {
    recording_.indices.insert(recording_.indices.end(), batch.indices, batch.indices + batch.index_count);
    batch_index_count_ = uint32_t(batch.index_count);
  } else {
    // Generated indices count 0, 1, 2 and so on, so a batch without indices takes the same indexed
    // path. A 16-bit index ends at 65535, hence the limit.
    const uint32_t n = std::min(vertices, kMaxGeneratedIndices);
    for (uint32_t i = 0; i < n; ++i) recording_.indices.push_back(uint16_t(i));
    batch_index_count_ = n;
  }
}

void Overlay::Draw(const rex::ui::ImmediateDraw& draw) {
  if (draw.primitive_type != rex::ui::ImmediatePrimitiveType::kTriangles || draw.count == 0) return;
  // Only draws inside the batch's own indices and vertices are kept: the GPU
  // would otherwise read past what was recorded.
  if (uint64_t(draw.index_offset) + draw.count > batch_index_count_ || draw.base_vertex < 0) return;
  const uint16_t* first = recording_.indices.data() + batch_index_base_ + draw.index_offset;
  const uint16_t highest = *std::max_element(first, first + draw.count);
  // The highest index decides for the whole draw. In a batch of 100 vertices with base_vertex 10,
  // index 89 reaches vertex 99 and is kept, while index 90 drops the draw.
  if (uint64_t(draw.base_vertex) + highest >= batch_vertex_count_) return;
  DrawRecord record;
  if (draw.texture) {
    // A texture made by another drawer has no TextureEntry to draw with, so its draw is dropped.
    auto* texture = dynamic_cast<Texture*>(draw.texture);
    if (!texture) return;
    // The shared reference keeps the entry alive until the presenting thread is done with it, even
    // if the dialog destroys its texture first.
    record.texture = texture->entry;
  }
  record.first_index = draw.index_offset + batch_index_base_;
  record.index_count = draw.count;
  // The batch's place is added to the base vertex and not to the indices, which are 16-bit and
  // could not address a frame of more than 65536 vertices.
  record.base_vertex = draw.base_vertex + int32_t(batch_vertex_base_);
  record.scissor = draw.scissor;
  record.left = draw.scissor_left;
  record.top = draw.scissor_top;
  record.right = draw.scissor_right;
  record.bottom = draw.scissor_bottom;
  recording_.draws.push_back(std::move(record));
}

// Nothing is left to close: BeginDrawBatch copied the geometry and Draw added its records at once.
void Overlay::EndDrawBatch() {}

void Overlay::End() {
  ImmediateDrawer::End();
  {
    std::lock_guard lock(published_mutex_);
    // Replaces a published frame that no present has taken yet, so the newest wins. recording_
    // gets the older frame back and is cleared below, outside the lock.
    std::swap(recording_, published_);
    published_flag_ = true;
  }
  recording_.Clear();
}

bool Overlay::EnsureBuffer(RefCntAutoPtr<IBuffer>& buffer, uint64_t& capacity, uint64_t needed, bool index) {
  if (buffer && capacity >= needed) return true;
  // At least doubles, so a slowly growing frame does not make a new buffer each time: with 65536
  // bytes held and 70000 needed, the new size is 131072.
  const uint64_t size = std::max({needed, capacity * 2, kMinBufferBytes});
  BufferDesc desc;
  desc.Name = index ? "RizoreZAzazided overlay indices" : "RizoreZAzazided overlay vertices";
  desc.Size = size;
  desc.BindFlags = index ? BIND_INDEX_BUFFER : BIND_VERTEX_BUFFER;
  desc.Usage = USAGE_DYNAMIC;
  desc.CPUAccessFlags = CPU_ACCESS_WRITE;
  // The old contents need not survive, since DrawFrame rewrites the whole buffer. A capacity of
  // zero after a failed creation makes the next present try again.
  buffer.Release();
  capacity = 0;
  device_->CreateBuffer(desc, nullptr, &buffer);
  if (!buffer) return false;
  capacity = size;
  return true;
}

// Uploads an entry at its first draw, on the presenting thread. Texture and binding exist together
// or not at all, and the pixels are kept until both are made, so a failed attempt can be repeated.
bool Overlay::EnsureEntryTexture(TextureEntry& entry) {
  if (entry.texture && entry.binding) return true;
  if (entry.width == 0 || entry.height == 0 || entry.pixels.size() < uint64_t(entry.width) * entry.height * 4)
    return false;
  entry.texture = MakeImmutableTexture2D(device_, "RizoreZAzazided overlay texture", entry.width, entry.height,
                                         TEX_FORMAT_RGBA8_UNORM, entry.pixels.data(), uint64_t(entry.width) * 4);
  if (!entry.texture) return false;
  pipeline_->CreateShaderResourceBinding(&entry.binding, true);
  if (!entry.binding) {
    entry.texture.Release();
    return false;
  }
  SetVariable(entry.binding, SHADER_TYPE_PIXEL, "overlay_texture",
              entry.texture->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
  entry.pixels.clear();
  entry.pixels.shrink_to_fit();
  return true;
}

void Overlay::DrawFrame(IDeviceContext* context, Frame& frame, ITextureView* window_view, uint32_t width,
                        uint32_t height) {
  // Written as a negated comparison so that a NaN size is turned away too, before anything is
  // divided by it.
  if (!(frame.width > 0) || !(frame.height > 0) || frame.vertices.empty() || frame.indices.empty() || !window_view)
    return;
  const uint64_t vertex_bytes = frame.vertices.size() & ~uint64_t(3);
  const uint64_t index_bytes = (uint64_t(frame.indices.size()) * 2) & ~uint64_t(1);
  if (!EnsureBuffer(vertex_buffer_, vertex_capacity_, vertex_bytes, false) ||
      !EnsureBuffer(index_buffer_, index_capacity_, index_bytes, true))
    return;
  void* mapped = nullptr;
  // Diligent wants a dynamic buffer mapped with discard in each frame that uses it, so the
  // geometry is uploaded again even when the same frame is shown twice.
  context->MapBuffer(vertex_buffer_, MAP_WRITE, MAP_FLAG_DISCARD, mapped);
  if (!mapped) return;
  std::memcpy(mapped, frame.vertices.data(), vertex_bytes);
  context->UnmapBuffer(vertex_buffer_, MAP_WRITE);
  mapped = nullptr;
  context->MapBuffer(index_buffer_, MAP_WRITE, MAP_FLAG_DISCARD, mapped);
  if (!mapped) return;
  std::memcpy(mapped, frame.indices.data(), index_bytes);
  context->UnmapBuffer(index_buffer_, MAP_WRITE);
  // The coordinate space's top-left corner to clip (-1, -1): the device's
  // clip space has y pointing down.
  const OverlayConstants constants{{2.0f / frame.width, 2.0f / frame.height, -1.0f, -1.0f}};
  // In a 1280 x 720 space the point (640, 360) becomes 640 * 2 / 1280 - 1 = 0 and 360 * 2 / 720 -
  // 1 = 0, the centre of the window.
  if (!WriteConstants(context, constants_, &constants, sizeof(constants))) return;

  // The target is bound without a clear, so the presented image stays visible beneath the dialogs.
  context->SetRenderTargets(1, &window_view, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  context->SetPipelineState(pipeline_);
  Viewport vp(0, 0, float(width), float(height));
  context->SetViewports(1, &vp, width, height);
  IBuffer* buffers[] = {vertex_buffer_};
  const Uint64 offsets[] = {0};
  context->SetVertexBuffers(0, 1, buffers, offsets, RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                            SET_VERTEX_BUFFERS_FLAG_RESET);
  context->SetIndexBuffer(index_buffer_, 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  const float sx = float(width) / frame.width, sy = float(height) / frame.height;
  // The binding committed last; consecutive draws with the same texture skip the commit.
  IShaderResourceBinding* committed = nullptr;
  for (const DrawRecord& d : frame.draws) {
    if (d.index_count == 0) continue;
    TextureEntry& entry = d.texture ? *d.texture : *default_entry_;
    if (!EnsureEntryTexture(entry)) continue;
    Rect scissor(0, 0, int32_t(width), int32_t(height));
    if (d.scissor) {
      // Scissors are scaled to window pixels and rounded outwards so that no partly covered pixel
      // is cut off. At a scale of 1.5, left 10.5 becomes 15.75 and then 15, and right 101 becomes
      // 151.5 and then 152. Clamping keeps the rectangle in the window, and one left empty skips
      // the draw.
      scissor.left = std::clamp(int32_t(std::floor(d.left * sx)), 0, int32_t(width));
      scissor.top = std::clamp(int32_t(std::floor(d.top * sy)), 0, int32_t(height));
      scissor.right = std::clamp(int32_t(std::ceil(d.right * sx)), 0, int32_t(width));
      scissor.bottom = std::clamp(int32_t(std::ceil(d.bottom * sy)), 0, int32_t(height));
      if (scissor.right <= scissor.left || scissor.bottom <= scissor.top) continue;
    }
    context->SetScissorRects(1, &scissor, width, height);
    if (entry.binding.RawPtr() != committed) {
      context->CommitShaderResources(entry.binding, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
      committed = entry.binding.RawPtr();
    }
    DrawIndexedAttribs attribs;
    attribs.NumIndices = d.index_count;
    attribs.IndexType = VT_UINT16;
    attribs.FirstIndexLocation = d.first_index;
    // The cast keeps the value, because Draw rejects a negative base vertex.
    attribs.BaseVertex = uint32_t(d.base_vertex);
    attribs.NumInstances = 1;
    context->DrawIndexed(attribs);
    ++draws_issued_;
  }
}

}  // namespace native_x_renderer
