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

// Bit (call id) clear: the call is a lean-setter candidate.
constexpr uint64_t kLeanSetterMask = 0xFFFC00FF3Full;

// The table itself is a constant, so the interception's per-call tests below
// fold into bit masks instead of reading it.
inline constexpr CallTable kCallTable = {{
    {"DrawIndexedVertices", "dev prim baseVertex startIndex indexCount", 0x01, 1},
    {"DrawVertices", "dev prim startVertex vertexCount", 0x01, 1},
    {"DrawVerticesUP", "dev prim vertexCount data stride", 0x01, 1},
    {"BeginVertices", "dev prim vertexCount stride", 0x08, 1},
    {"BeginIndexedVertices", "dev prim baseVertex numVertices indexCount indexFormat stride", 0x08, 1},
    {"EndVertices", "dev", 0x11, 1},
    {"SetRenderTarget", "dev index surface", 0x20, 1},
    {"SetDepthStencilSurface", "dev surface", 0x20, 1},
    {"Clear", "dev count rects flags color .z stencil", 0x00, 1},
    {"ClearF", "dev flags rect color .z stencil", 0x00, 1},
    {"Resolve", "dev flags srcRect destTexture destPoint level slice clearColor .z", 0x00, 1},
    {"BeginTiling", "dev flags count tileRects clearColor .z stencil", 0x00, 1},
    {"EndTiling", "dev resolveFlags resolveRects destTexture clearColor .z stencil params", 0x00, 1},
    {"BeginZPass", "dev flags", 0x00, 1},
    {"EndZPass", "dev", 0x00, 1},
    {"SetPredication", "dev mask", 0x00, 1},
    {"SetViewport", "dev viewport", 0x20, 1},
    {"SetScissorRect", "dev rect", 0x20, 1},
    {"SetVertexShader", "dev shader", 0x20, 1},
    {"SetPixelShader", "dev shader", 0x20, 1},
    {"SetVertexDeclaration", "dev declaration", 0x20, 1},
    {"SetStreamSource", "dev stream buffer offset stride", 0x20, 1},
    {"SetIndices", "dev buffer", 0x20, 1},
    {"SetTexture", "dev sampler texture", 0x20, 1},
    {"SetVertexShaderConstantF", "dev start data count", 0x20, 1},
    {"SetPixelShaderConstantF", "dev start data count", 0x20, 1},
    {"VertexBufferLock", "buffer offset size data flags", 0x00, 0},
    {"VertexBufferUnlock", "buffer", 0x00, 0},
    {"IndexBufferLock", "buffer offset size data flags", 0x00, 0},
    {"IndexBufferUnlock", "buffer", 0x00, 0},
    {"TextureUnlock", "texture", 0x00, 0},
    {"TextureLock", "texture zero slice level flags", 0x00, 0},
    {"FlushCpuRange", "start end", 0x00, 0},
    {"KickSegment", "dev", 0x00, 1},
    {"NewSegment", "dev dwords", 0x00, 1},
    {"SetShaderGPRAllocation", "dev flags vertexGprs pixelGprs", 0x00, 1},
    {"QueryIssue", "query flags", 0x04, 0},
    {"QueryGetData", "query data size flags", 0x00, 0},
    {"Swap", "dev frontBuffer params", 0x00, 1},
    {"Present", "dev params", 0x02, 1},
}};

const CallTable& Calls();

namespace call_masks {
constexpr uint64_t Build(bool (*pick)(const CallTableEntry&)) {
  uint64_t mask = 0;
  for (uint32_t id = 0; id < kCallCount; ++id) {
    if (pick(kCallTable.entries[id])) mask |= 1ull << id;
  }
  return mask;
}
}  // namespace call_masks

// Bit (call id) set: the call takes the device as its first argument.
inline constexpr uint64_t kTakesDeviceMask =
    call_masks::Build([](const CallTableEntry& e) { return e.takes_device != 0; });
// Bit (call id) set: the call's flags have kCallQueryIssue.
inline constexpr uint64_t kQueryIssueMask =
    call_masks::Build([](const CallTableEntry& e) { return (e.flags & kCallQueryIssue) != 0; });

static_assert(kLeanSetterMask ==
                  (~call_masks::Build([](const CallTableEntry& e) { return e.flags == kCallStateSetter; }) &
                   ((1ull << kCallCount) - 1)),
              "the lean-setter candidates are exactly the state setters");

inline bool TakesDevice(uint8_t id) { return id < kCallCount && ((kTakesDeviceMask >> id) & 1); }

// The guest addresses of this game's wrappers.
struct WrapperAddress {
  uint32_t guest_address;
  uint8_t id;
};
extern const WrapperAddress kWrapperAddresses[];
extern const uint32_t kWrapperAddressCount;

}  // namespace native_x_renderer
