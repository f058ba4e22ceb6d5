#include "fake_d3d.h"

namespace fake {

FunctionTable& Table() {
  static FunctionTable table;
  return table;
}

// The first entry with the id wins; an id that is not listed gives 0.
uint32_t AddressOf(uint8_t id) {
  for (uint32_t i = 0; i < native_x_renderer::kWrapperAddressCount; ++i) {
    if (native_x_renderer::kWrapperAddresses[i].id == id) return native_x_renderer::kWrapperAddresses[i].guest_address;
  }
  return 0;
}

namespace {
template <uint8_t Id, rex::GuestFunction F>
void Add() {
  // The loop goes on after a match, so an id listed at several addresses is registered at each of
  // them.
  for (uint32_t i = 0; i < native_x_renderer::kWrapperAddressCount; ++i) {
    const auto& w = native_x_renderer::kWrapperAddresses[i];
    if (w.id == Id) Table().Register(w.guest_address, &native_x_renderer::CallWrapper<Id, F>);
  }
}
}  // namespace

void RegisterWrappers() {
  using namespace native_x_renderer;
  Add<kDrawIndexedVertices, &D3D::DrawIndexedVertices>();
  Add<kDrawVertices, &D3D::DrawVertices>();
  Add<kDrawVerticesUP, &D3D::DrawVerticesUP>();
  // Calls paired with Nothing still pass through their wrapper, but the host function itself
  // writes no packets.
  Add<kBeginVertices, &D3D::Nothing>();
  Add<kSetRenderTarget, &D3D::SetRenderTarget>();
  Add<kSetDepthStencilSurface, &D3D::SetDepthStencilSurface>();
  Add<kClear, &D3D::Clear>();
  Add<kClearF, &D3D::ClearF>();
  Add<kResolve, &D3D::Resolve>();
  Add<kBeginTiling, &D3D::BeginTiling>();
  Add<kEndTiling, &D3D::EndTiling>();
  Add<kSetPredication, &D3D::SetPredication>();
  Add<kSetViewport, &D3D::SetViewport>();
  Add<kSetScissorRect, &D3D::SetScissorRect>();
  Add<kSetVertexShader, &D3D::SetVertexShader>();
  Add<kSetPixelShader, &D3D::SetPixelShader>();
  Add<kSetVertexDeclaration, &D3D::Nothing>();
  Add<kSetStreamSource, &D3D::Nothing>();
  Add<kSetIndices, &D3D::Nothing>();
  Add<kSetTexture, &D3D::SetTexture>();
  Add<kSetVertexShaderConstantF, &D3D::SetVertexShaderConstantF>();
  Add<kSetPixelShaderConstantF, &D3D::Nothing>();
  Add<kVertexBufferLock, &D3D::Nothing>();
  Add<kVertexBufferUnlock, &D3D::Nothing>();
  Add<kIndexBufferLock, &D3D::Nothing>();
  Add<kIndexBufferUnlock, &D3D::Nothing>();
  Add<kTextureUnlock, &D3D::Nothing>();
  Add<kFlushCpuRange, &D3D::Nothing>();
  Add<kKickSegment, &D3D::KickSegment>();
  Add<kNewSegment, &D3D::NewSegment>();
  Add<kSetShaderGPRAllocation, &D3D::Nothing>();
  Add<kQueryIssue, &D3D::QueryIssue>();
  Add<kQueryGetData, &D3D::Nothing>();
  Add<kSwap, &D3D::Swap>();
  Add<kPresent, &D3D::Present>();
}

}  // namespace fake
