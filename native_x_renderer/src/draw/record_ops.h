// The draw path's calls on the immediate context, each through the record
// queue: made at once, or, while the queue records and the caller is not the
// record thread, recorded with its plain values copied into the queue's arena
// and made in order when the queue runs its operations. Objects (views,
// samplers, variables, pipelines, bindings, buffers) are referenced, not
// held: their owners keep them alive until the recorded operations ran
// (RecordQueue::Flush before releasing).
//
// DynamicBufferWrite is the writer of every constant-buffer upload.
//
// Threads: the renderer thread issues; replays run on the thread that runs
// the queue.
#pragma once
#include <cstdint>
#include <vector>

#include "Diligent/Interfaces.h"

namespace native_x_renderer {

class RecordQueue;

// A set of shader resources committed together (a binding set, or a
// pipeline's own binding): its shader resource binding and the lists of
// objects bound in it per stage, whose texture views decide whether the
// commit transitions. A recorded commit copies the lists' objects (their
// owner goes on rebinding them for later draws); the objects themselves are
// kept alive by their owner as the binding is.
struct CommitSource {
  Diligent::IShaderResourceBinding* binding = nullptr;
  const std::vector<Diligent::IDeviceObject*>* bound[2] = {nullptr, nullptr};
  // The lists stay as they are until the recorded operations ran (a binding
  // set's list, fixed for its life): a recorded commit reads them then
  // instead of copying them.
  bool lists_fixed = false;
  // With fixed lists, the textures of the views the binding holds, found
  // once (a binding set's): the state test reads these instead of testing
  // the type of every listed object at every commit.
  const std::vector<Diligent::ITexture*>* view_textures = nullptr;
};

void SetTextureVariable(RecordQueue& queue, Diligent::IShaderResourceVariable* variable,
                        Diligent::ITextureView* view);
void SetSamplerVariable(RecordQueue& queue, Diligent::IShaderResourceVariable* variable, Diligent::ISampler* sampler);
// Up to four colour views (null where absent) and a depth view.
void SetRenderTargets(RecordQueue& queue, Diligent::ITextureView* const* colors, Diligent::ITextureView* depth,
                      uint32_t color_count);
void SetPipelineState(RecordQueue& queue, Diligent::IPipelineState* pipeline);
// Commits a binding set or a pipeline's own binding: with a transition when
// one of its texture views has a texture in a known state without its read
// state, without one when `changed`, else not at all. The objects are those
// bound when the commit was issued; their states are read when it runs.
void CommitResources(RecordQueue& queue, const CommitSource& source, bool changed);
void SetViewport(RecordQueue& queue, const Diligent::Viewport& viewport);
void SetScissor(RecordQueue& queue, const Diligent::Rect& rect);
void SetStencilReference(RecordQueue& queue, uint8_t reference);
void SetBlendFactors(RecordQueue& queue, const float factors[4]);
void DrawIndexed(RecordQueue& queue, Diligent::IBuffer* index_buffer, uint64_t byte_offset,
                 const Diligent::DrawIndexedAttribs& attribs);
void Draw(RecordQueue& queue, const Diligent::DrawAttribs& attribs);

// The commit's state test: the view's texture (or the texture) is in a known
// state and lacks DEPTH_READ (a depth-stencil texture) or SHADER_RESOURCE
// (any other). False for an object that is not a texture view.
bool NeedsReadTransition(Diligent::IDeviceObject* object);
bool TextureNeedsReadTransition(Diligent::ITexture* texture);
// The attributes the draw path fills: `count` indices of 16 or 32 bits, one
// instance, from the start.
Diligent::DrawIndexedAttribs IndexedDrawAttribs(uint32_t count, bool indices_32bit);
Diligent::DrawAttribs DrawAttribsFor(uint32_t vertex_count);

// A scoped writer of a dynamic uniform buffer: write up to size() bytes at
// data(). The mode is chosen once, at construction: while the queue records
// (and this is not the record thread), the bytes go to arena space and are
// recorded as one map-copy-unmap; otherwise the queue is flushed and the
// buffer mapped at once, and the destructor unmaps it whatever the queue does
// in between.
class DynamicBufferWrite {
 public:
  DynamicBufferWrite(RecordQueue& queue, Diligent::IBuffer* buffer);
  ~DynamicBufferWrite();
  DynamicBufferWrite(const DynamicBufferWrite&) = delete;
  DynamicBufferWrite& operator=(const DynamicBufferWrite&) = delete;

  void* data() const { return data_; }
  uint64_t size() const { return size_; }
  bool mapped() const { return mapped_; }

 private:
  RecordQueue& queue_;
  Diligent::IBuffer* buffer_;
  void* data_ = nullptr;
  uint64_t size_ = 0;
  bool mapped_ = false;
};

}  // namespace native_x_renderer
