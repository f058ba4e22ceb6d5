// The 96-byte key of a game pipeline: everything of a draw's state that makes
// one Vulkan pipeline differ from another. Keys are hashed and stored on disk
// (pipeline storage, pipeline lists), so the whole key is zero-filled before
// its fields are set: equal states give byte-equal keys, padding included.
// Enumerated fields hold Diligent's numeric values.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace native_x_renderer {

struct PipelineKey {
  uint64_t vertex_shader = 0;  // handle of the translated vertex shader; 0 when stored
  uint64_t pixel_shader = 0;   // handle of the translated pixel shader, 0 without one
  uint16_t color_formats[4] = {};
  uint16_t depth_format = 0;
  uint8_t color_target_count = 0;
  uint8_t sample_count = 0;
  uint8_t topology = 0;
  uint8_t cull_mode = 0;  // 1 none, 2 front, 3 back
  uint8_t front_counter_clockwise = 0;
  uint8_t wireframe = 0;
  uint8_t depth_clip = 0;
  uint8_t depth_test = 0;
  uint8_t depth_write = 0;
  uint8_t depth_function = 0;
  uint8_t stencil_test = 0;
  uint8_t stencil_read_mask = 0;
  uint8_t stencil_write_mask = 0;
  // Stencil-fail, depth-fail and pass operations, then the comparison.
  uint8_t front_stencil[4] = {};
  uint8_t back_stencil[4] = {};
  uint8_t reserved0[5] = {};
  int32_t depth_bias = 0;
  float slope_scaled_depth_bias = 0.0f;
  // Per colour target: enable, source colour, destination colour, colour op,
  // source alpha, destination alpha, alpha op, write mask.
  uint8_t blend[4][8] = {};
  uint8_t reserved1[4] = {};

  // All 96 bytes zero, whatever the compiler did with padding.
  PipelineKey() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }

  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(this); }
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this); }
  // The same key with both shader handles zero, as it is stored.
  PipelineKey Stored() const;
};

static_assert(sizeof(PipelineKey) == 96, "the key's layout is stored on disk");
static_assert(offsetof(PipelineKey, color_formats) == 16);
static_assert(offsetof(PipelineKey, depth_format) == 24);
static_assert(offsetof(PipelineKey, color_target_count) == 26);
static_assert(offsetof(PipelineKey, wireframe) == 31);
static_assert(offsetof(PipelineKey, stencil_write_mask) == 38);
static_assert(offsetof(PipelineKey, front_stencil) == 39);
static_assert(offsetof(PipelineKey, back_stencil) == 43);
static_assert(offsetof(PipelineKey, depth_bias) == 52);
static_assert(offsetof(PipelineKey, slope_scaled_depth_bias) == 56);
static_assert(offsetof(PipelineKey, blend) == 60);
static_assert(offsetof(PipelineKey, reserved1) == 92);

// A key read from a file, made fit to describe a pipeline from: a colour
// target count above the four slots is clamped to them; false for a key
// whose other fields hold values the engine does not have (a damaged or
// foreign file), which must not be used.
bool SanitizeStoredKey(PipelineKey& key);

// XXH3-64, seed 0, of the 96 bytes.
uint64_t HashPipelineKey(const PipelineKey& key);
inline bool operator==(const PipelineKey& a, const PipelineKey& b) {
  return std::memcmp(a.bytes(), b.bytes(), sizeof(PipelineKey)) == 0;
}
struct PipelineKeyHash {
  size_t operator()(const PipelineKey& key) const { return static_cast<size_t>(HashPipelineKey(key)); }
};

// ---- The resource signature all game pipelines share ----

constexpr uint32_t kSignatureVertexTextures = 8;
constexpr uint32_t kSignatureVertexSamplers = 8;
constexpr uint32_t kSignaturePixelTextures = 32;
constexpr uint32_t kSignaturePixelSamplers = 16;

// Name of a place in the shared signature: "xe_vs_t3", "xe_ps_s15", ...
// stage 0 vertex, 1 pixel.
std::string SignatureBindingName(uint8_t stage, bool sampler, uint32_t index);

// One resource of the shared signature.
struct SignatureResource {
  enum class Kind : uint8_t { kBufferSrv, kConstantBuffer, kTextureSrv, kSampler };
  enum class Variable : uint8_t { kStatic, kMutable, kDynamic };
  std::string name;
  uint8_t stage = 0;  // 0 vertex, 1 pixel
  Kind kind = Kind::kConstantBuffer;
  Variable variable = Variable::kStatic;
};

// The 74 resources of "RizoreZAzazided game pipelines" in their order: the
// vertex stage's five buffers, textures and samplers, then the pixel stage's.
// Textures and samplers are mutable with the binding cache, else dynamic.
std::vector<SignatureResource> SharedSignatureResources(bool binding_cache);

// A translated shader fits the shared signature unless one of its resources
// keeps a translator name ("xe_texture…", "xe_sampler…", ten characters or
// more), which happens when it has more textures or samplers than the places.
bool FitsResourceSignature(const std::vector<std::string>& resource_names);

// The translator's name of a texture binding (fetch constant in bits 0-4,
// dimension in bits 5-6, signed in bit 7) and of a sampler binding (fetch
// constant 0-4, mag 5-6, min 7-8, mip 9-10, anisotropic filter 11-13).
std::string TranslatorTextureName(uint32_t binding);
std::string TranslatorSamplerName(uint32_t binding);

}  // namespace native_x_renderer
