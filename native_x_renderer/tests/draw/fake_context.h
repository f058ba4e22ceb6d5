// An immediate context that only writes down what it was asked: the name of
// each call, and for commits the transition mode. Mapping hands out CPU
// memory of the buffer's size and keeps what was written there.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "Diligent/Interfaces.h"

namespace draw_test {

// Stands in for a device context so that draw code can run without a GPU and a test can compare
// the order of its calls. Nearly every method appends one line to a shared list, some with a
// number or two taken from the arguments, and does no other work. Mapping a buffer is the
// exception: it also hands out real memory, which the test can read after the code under test has
// written to it.
class FakeContext : public Diligent::IDeviceContext {
 public:
  // In call order and never emptied here; a test that checks several phases clears it between
  // them.
  std::vector<std::string> calls;
  // Keyed by the buffer's address. A std::map does not move its entries, so mapping a second
  // buffer leaves the first one's pointer valid.
  std::map<Diligent::IBuffer*, std::vector<uint8_t>> mapped;

  void QueryInterface(const Diligent::INTERFACE_ID&, Diligent::IObject** out) override { *out = nullptr; }
  // The count is fixed at 1 and Release deletes nothing, so the object's lifetime belongs to
  // whoever created it, and it must outlive any smart pointer that holds it.
  Diligent::ReferenceCounterValueType AddRef() override { return 1; }
  Diligent::ReferenceCounterValueType Release() override { return 1; }

  void SetPipelineState(Diligent::IPipelineState*) override { calls.push_back("SetPipelineState"); }
  void CommitShaderResources(Diligent::IShaderResourceBinding*, Diligent::RESOURCE_STATE_TRANSITION_MODE mode) override {
    // Every mode except TRANSITION is written as "Commit NONE", VERIFY included.
    calls.push_back(mode == Diligent::RESOURCE_STATE_TRANSITION_MODE_TRANSITION ? "Commit TRANSITION" : "Commit NONE");
  }
  void SetVertexBuffers(Diligent::Uint32, Diligent::Uint32, Diligent::IBuffer* const*, const Diligent::Uint64*,
                        Diligent::RESOURCE_STATE_TRANSITION_MODE, Diligent::SET_VERTEX_BUFFERS_FLAGS) override {
    calls.push_back("SetVertexBuffers");
  }
  void SetIndexBuffer(Diligent::IBuffer*, Diligent::Uint64 offset, Diligent::RESOURCE_STATE_TRANSITION_MODE) override {
    calls.push_back("SetIndexBuffer " + std::to_string(offset));
  }
  void SetViewports(Diligent::Uint32 n, const Diligent::Viewport* v, Diligent::Uint32, Diligent::Uint32) override {
    // Reads the first viewport whatever the count is, so the pointer must not be null. The width
    // loses its fraction: one viewport 1280.5 wide gives "SetViewports 1 1280".
    calls.push_back("SetViewports " + std::to_string(n) + " " + std::to_string(static_cast<int>(v->Width)));
  }
  void SetScissorRects(Diligent::Uint32 n, const Diligent::Rect* r, Diligent::Uint32, Diligent::Uint32) override {
    // This is the right edge, not the width: a rectangle from 10 to 110 is written as 110.
    calls.push_back("SetScissorRects " + std::to_string(n) + " " + std::to_string(r->right));
  }
  void SetStencilRef(Diligent::Uint32 ref) override { calls.push_back("SetStencilRef " + std::to_string(ref)); }
  void SetBlendFactors(const float* f) override {
    // Only the fourth factor, alpha, is kept, as a whole percentage: 0.5 gives "SetBlendFactors
    // 50".
    calls.push_back("SetBlendFactors " + std::to_string(static_cast<int>(f[3] * 100)));
  }
  void SetRenderTargets(Diligent::Uint32 n, Diligent::ITextureView* const*, Diligent::ITextureView* depth,
                        Diligent::RESOURCE_STATE_TRANSITION_MODE) override {
    // The count covers colour targets only; a depth-only pass reads "SetRenderTargets 0 depth".
    calls.push_back("SetRenderTargets " + std::to_string(n) + (depth ? " depth" : ""));
  }
  void ClearRenderTarget(Diligent::ITextureView*, const float*, Diligent::RESOURCE_STATE_TRANSITION_MODE) override {
    calls.push_back("ClearRenderTarget");
  }
  void ClearDepthStencil(Diligent::ITextureView*, Diligent::CLEAR_DEPTH_STENCIL_FLAGS, float, Diligent::Uint8,
                         Diligent::RESOURCE_STATE_TRANSITION_MODE) override {
    calls.push_back("ClearDepthStencil");
  }
  void Draw(const Diligent::DrawAttribs& a) override { calls.push_back("Draw " + std::to_string(a.NumVertices)); }
  void DrawIndexed(const Diligent::DrawIndexedAttribs& a) override {
    // Any index type other than VT_UINT32 is written as u16, so 36 indices of 32 bits give
    // "DrawIndexed 36 u32".
    calls.push_back("DrawIndexed " + std::to_string(a.NumIndices) + (a.IndexType == Diligent::VT_UINT32 ? " u32" : " u16"));
  }
  void DispatchCompute(const Diligent::DispatchComputeAttribs&) override { calls.push_back("DispatchCompute"); }
  void BeginQuery(Diligent::IQuery*) override { calls.push_back("BeginQuery"); }
  void EndQuery(Diligent::IQuery*) override { calls.push_back("EndQuery"); }
  // The fence itself is not touched, so its value does not advance through this call.
  void EnqueueSignal(Diligent::IFence*, Diligent::Uint64) override { calls.push_back("EnqueueSignal"); }
  void Flush() override { calls.push_back("Flush"); }
  void FinishFrame() override { calls.push_back("FinishFrame"); }
  void WaitForIdle() override { calls.push_back("WaitForIdle"); }
  void UpdateBuffer(Diligent::IBuffer*, Diligent::Uint64, Diligent::Uint64, const void*,
                    Diligent::RESOURCE_STATE_TRANSITION_MODE) override {
    // The data is dropped and does not reach the mapped memory; only writes through MapBuffer can
    // be read back.
    calls.push_back("UpdateBuffer");
  }
  void CopyBuffer(Diligent::IBuffer*, Diligent::Uint64, Diligent::RESOURCE_STATE_TRANSITION_MODE, Diligent::IBuffer*,
                  Diligent::Uint64, Diligent::Uint64, Diligent::RESOURCE_STATE_TRANSITION_MODE) override {
    calls.push_back("CopyBuffer");
  }
  void MapBuffer(Diligent::IBuffer* buffer, Diligent::MAP_TYPE, Diligent::MAP_FLAGS, void*& data) override {
    calls.push_back("MapBuffer");
    std::vector<uint8_t>& memory = mapped[buffer];
    // Each mapping starts again from zeroes at the full buffer size, whatever the map type or
    // flags, so a test sees only what was written since the last MapBuffer of that buffer.
    memory.assign(buffer->GetDesc().Size, 0);
    data = memory.data();
  }
  // The entry in mapped stays, which lets a test read the bytes after the unmap.
  void UnmapBuffer(Diligent::IBuffer*, Diligent::MAP_TYPE) override { calls.push_back("UnmapBuffer"); }
  void UpdateTexture(Diligent::ITexture*, Diligent::Uint32, Diligent::Uint32, const Diligent::Box&,
                     const Diligent::TextureSubResData&, Diligent::RESOURCE_STATE_TRANSITION_MODE,
                     Diligent::RESOURCE_STATE_TRANSITION_MODE) override {
    calls.push_back("UpdateTexture");
  }
  void CopyTexture(const Diligent::CopyTextureAttribs&) override { calls.push_back("CopyTexture"); }
  void MapTextureSubresource(Diligent::ITexture*, Diligent::Uint32, Diligent::Uint32, Diligent::MAP_TYPE,
                             Diligent::MAP_FLAGS, const Diligent::Box*, Diligent::MappedTextureSubresource&) override {
    // The output structure is left as the caller initialised it; unlike MapBuffer, no memory is
    // provided.
    calls.push_back("MapTextureSubresource");
  }
  void UnmapTextureSubresource(Diligent::ITexture*, Diligent::Uint32, Diligent::Uint32) override {
    calls.push_back("UnmapTextureSubresource");
  }
  void TransitionResourceStates(Diligent::Uint32, const Diligent::StateTransitionDesc*) override {
    calls.push_back("TransitionResourceStates");
  }
  void InvalidateState() override { calls.push_back("InvalidateState"); }
  // Locking and unlocking the queue leave no line in the list, and there is no queue to hand out.
  Diligent::ICommandQueue* LockCommandQueue() override { return nullptr; }
  void UnlockCommandQueue() override {}
};

}  // namespace draw_test
