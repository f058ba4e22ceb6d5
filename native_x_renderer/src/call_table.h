// The 40 intercepted Direct3D calls of the game's console library, indexed by
// call id (0 DrawIndexedVertices to 39 Present), with their argument
// descriptors and flags. Every diagnostic names calls through CallName.
#pragma once
#include <cstdint>

namespace native_x_renderer {

enum CallFlags : uint8_t {
  kCallDraw = 0x01,
  kCallPresent = 0x02,
  kCallQueryIssue = 0x04,
  kCallBeginsInline = 0x08,
  kCallEndsInline = 0x10,
  kCallStateSetter = 0x20,
};

enum CallId : uint8_t {
  kDrawIndexedVertices = 0,
  kDrawVertices = 1,
  kDrawVerticesUP = 2,
  kBeginVertices = 3,
  kBeginIndexedVertices = 4,
  kEndVertices = 5,
  kSetRenderTarget = 6,
  kSetDepthStencilSurface = 7,
  kClear = 8,
  kClearF = 9,
  kResolve = 10,
  kBeginTiling = 11,
  kEndTiling = 12,
  kBeginZPass = 13,
  kEndZPass = 14,
  kSetPredication = 15,
  kSetViewport = 16,
  kSetScissorRect = 17,
  kSetVertexShader = 18,
  kSetPixelShader = 19,
  kSetVertexDeclaration = 20,
  kSetStreamSource = 21,
  kSetIndices = 22,
  kSetTexture = 23,
  kSetVertexShaderConstantF = 24,
  kSetPixelShaderConstantF = 25,
  kVertexBufferLock = 26,
  kVertexBufferUnlock = 27,
  kIndexBufferLock = 28,
  kIndexBufferUnlock = 29,
  kTextureUnlock = 30,
  kTextureLock = 31,
  kFlushCpuRange = 32,
  kKickSegment = 33,
  kNewSegment = 34,
  kSetShaderGPRAllocation = 35,
  kQueryIssue = 36,
  kQueryGetData = 37,
  kSwap = 38,
  kPresent = 39,
  kCallCount = 40,
};

struct CallTableEntry {
  const char* name;
  const char* arguments;  // names in register order from r3; ".x" is a float in f1
  uint8_t flags;
  uint8_t takes_device;
};

struct CallTable {
  CallTableEntry entries[kCallCount];
};

const CallTable& Calls();

// Bit (call id) clear: the call is a lean-setter candidate.
constexpr uint64_t kLeanSetterMask = 0xFFFC00FF3Full;

// The guest addresses of this game's wrappers.
struct WrapperAddress {
  uint32_t guest_address;
  uint8_t id;
};
extern const WrapperAddress kWrapperAddresses[];
extern const uint32_t kWrapperAddressCount;

}  // namespace native_x_renderer
