#include "draw/record_ops.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "record_queue.h"

namespace native_x_renderer {

using namespace Diligent;

namespace {

bool Recording(const RecordQueue& queue) { return queue.recording() && !RecordQueue::OnRecordThread(); }

void MapCopyUnmap(IDeviceContext* context, IBuffer* buffer, const void* data, uint64_t size) {
  void* mapped = nullptr;
  context->MapBuffer(buffer, MAP_WRITE, MAP_FLAG_DISCARD, mapped);
  if (!mapped) return;
  std::memcpy(mapped, data, size);
  context->UnmapBuffer(buffer, MAP_WRITE);
}

}  // namespace

void SetTextureVariable(RecordQueue& queue, IShaderResourceVariable* variable, ITextureView* view) {
  queue.Record([variable, view](IDeviceContext*) { variable->Set(view, 0); });
}

void SetSamplerVariable(RecordQueue& queue, IShaderResourceVariable* variable, ISampler* sampler) {
  queue.Record([variable, sampler](IDeviceContext*) { variable->Set(sampler, 0); });
}

void SetRenderTargets(RecordQueue& queue, ITextureView* const* colors, ITextureView* depth, uint32_t color_count) {
  struct Targets {
    std::array<ITextureView*, 4> colors{};
    ITextureView* depth = nullptr;
    uint32_t count = 0;
  } targets;
  targets.count = color_count > 4 ? 4 : color_count;
  for (uint32_t i = 0; i < targets.count; ++i) targets.colors[i] = colors[i];
  targets.depth = depth;
  queue.Record([targets](IDeviceContext* context) {
    context->SetRenderTargets(targets.count, targets.colors.data(), targets.depth,
                              RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  });
}

void SetPipelineState(RecordQueue& queue, IPipelineState* pipeline) {
  queue.Record([pipeline](IDeviceContext* context) { context->SetPipelineState(pipeline); });
}

bool NeedsReadTransition(IDeviceObject* object) {
  auto* view = dynamic_cast<ITextureView*>(object);
  return TextureNeedsReadTransition(view ? view->GetTexture() : nullptr);
}

bool TextureNeedsReadTransition(ITexture* texture) {
  if (!texture || !texture->IsInKnownState()) return false;
  const RESOURCE_STATE read =
      (texture->GetDesc().BindFlags & BIND_DEPTH_STENCIL) ? RESOURCE_STATE_DEPTH_READ : RESOURCE_STATE_SHADER_RESOURCE;
  return (texture->GetState() & read) != read;
}

namespace {

bool AnyNeedsReadTransition(IDeviceObject* const* objects, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (NeedsReadTransition(objects[i])) return true;
  }
  return false;
}

void Commit(IDeviceContext* context, IShaderResourceBinding* binding, bool transition, bool changed) {
  if (transition) context->CommitShaderResources(binding, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  else if (changed) context->CommitShaderResources(binding, RESOURCE_STATE_TRANSITION_MODE_NONE);
}

// The commit over the source's lists as they are now.
void CommitLists(IDeviceContext* context, const CommitSource& source, bool changed) {
  bool transition = false;
  if (source.view_textures) {
    for (ITexture* texture : *source.view_textures) {
      if (TextureNeedsReadTransition(texture)) {
        transition = true;
        break;
      }
    }
  } else {
    for (const std::vector<IDeviceObject*>* list : source.bound) {
      if (list && !transition) transition = AnyNeedsReadTransition(list->data(), list->size());
    }
  }
  Commit(context, source.binding, transition, changed);
}

}  // namespace

void CommitResources(RecordQueue& queue, const CommitSource& source, bool changed) {
  IShaderResourceBinding* binding = source.binding;
  if (!binding) return;
  if (!Recording(queue)) {
    CommitLists(queue.context(), source, changed);
    return;
  }
  if (source.lists_fixed) {
    const CommitSource fixed = source;
    queue.Record([fixed, changed](IDeviceContext* context) { CommitLists(context, fixed, changed); });
    return;
  }
  // Recorded: the objects bound now go with it. The lists are their owner's,
  // which rebinds them for later draws while the record thread may be running
  // this commit (a pipeline's own bound textures change from draw to draw).
  size_t count = 0;
  for (const std::vector<IDeviceObject*>* list : source.bound) count += list ? list->size() : 0;
  auto* objects = static_cast<IDeviceObject**>(queue.Allocate(count * sizeof(IDeviceObject*), alignof(IDeviceObject*)));
  size_t at = 0;
  for (const std::vector<IDeviceObject*>* list : source.bound) {
    if (!list) continue;
    std::copy(list->begin(), list->end(), objects + at);
    at += list->size();
  }
  queue.Record([binding, objects, count, changed](IDeviceContext* context) {
    Commit(context, binding, AnyNeedsReadTransition(objects, count), changed);
  });
}

void SetViewport(RecordQueue& queue, const Viewport& viewport) {
  queue.Record([viewport](IDeviceContext* context) { context->SetViewports(1, &viewport, 0, 0); });
}

void SetScissor(RecordQueue& queue, const Rect& rect) {
  queue.Record([rect](IDeviceContext* context) { context->SetScissorRects(1, &rect, 0, 0); });
}

void SetStencilReference(RecordQueue& queue, uint8_t reference) {
  queue.Record([reference](IDeviceContext* context) { context->SetStencilRef(reference); });
}

void SetBlendFactors(RecordQueue& queue, const float factors[4]) {
  const std::array<float, 4> copy{factors[0], factors[1], factors[2], factors[3]};
  queue.Record([copy](IDeviceContext* context) { context->SetBlendFactors(copy.data()); });
}

void DrawIndexed(RecordQueue& queue, IBuffer* index_buffer, uint64_t byte_offset, const DrawIndexedAttribs& attribs) {
  queue.Record([index_buffer, byte_offset, attribs](IDeviceContext* context) {
    context->SetIndexBuffer(index_buffer, byte_offset, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context->DrawIndexed(attribs);
  });
}

void Draw(RecordQueue& queue, const DrawAttribs& attribs) {
  queue.Record([attribs](IDeviceContext* context) { context->Draw(attribs); });
}

DrawIndexedAttribs IndexedDrawAttribs(uint32_t count, bool indices_32bit) {
  DrawIndexedAttribs a;
  a.NumIndices = count;
  a.IndexType = indices_32bit ? VT_UINT32 : VT_UINT16;
  a.Flags = DRAW_FLAG_NONE;
  a.NumInstances = 1;
  a.FirstIndexLocation = 0;
  a.BaseVertex = 0;
  a.FirstInstanceLocation = 0;
  return a;
}

DrawAttribs DrawAttribsFor(uint32_t vertex_count) {
  DrawAttribs a;
  a.NumVertices = vertex_count;
  a.Flags = DRAW_FLAG_NONE;
  a.NumInstances = 1;
  a.StartVertexLocation = 0;
  a.FirstInstanceLocation = 0;
  return a;
}

DynamicBufferWrite::DynamicBufferWrite(RecordQueue& queue, IBuffer* buffer) : queue_(queue), buffer_(buffer) {
  if (!buffer_) return;
  size_ = buffer_->GetDesc().Size;
  if (Recording(queue_)) {
    data_ = queue_.AllocateScratch(size_, 16);
    return;
  }
  queue_.Flush();
  IDeviceContext* context = queue_.context();
  if (!context) return;
  context->MapBuffer(buffer_, MAP_WRITE, MAP_FLAG_DISCARD, data_);
  mapped_ = data_ != nullptr;
}

DynamicBufferWrite::~DynamicBufferWrite() {
  if (!data_) return;
  if (mapped_) {
    // Mapped at construction: unmapped here, even if the queue began
    // recording in between (after the flush, the context is ours again).
    queue_.Flush();
    queue_.context()->UnmapBuffer(buffer_, MAP_WRITE);
    return;
  }
  if (!Recording(queue_)) {
    // Arena bytes, but nothing records any more (or this is the record
    // thread): written at once.
    queue_.Flush();
    MapCopyUnmap(queue_.context(), buffer_, data_, size_);
    return;
  }
  IBuffer* buffer = buffer_;
  const void* data = data_;
  const uint64_t size = size_;
  queue_.Record([buffer, data, size](IDeviceContext* context) { MapCopyUnmap(context, buffer, data, size); });
}

}  // namespace native_x_renderer
