// Shared pieces of the post-processing stages: a pass (a pipeline state with
// its shader resource binding), shaders made from built-in GLSL text, the
// full-screen triangle, the small dynamic constant buffers, and the cache of
// pipelines made on first use per key, which remembers a key that failed so
// that its error is logged once and never retried.
//
// Threads: like the stages, used by one recording thread at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Diligent/Interfaces.h"
#include "Diligent/PipelineState.h"

namespace native_x_renderer {

// A pipeline state with its shader resource binding. The binding is declared
// after the pipeline, so it is released first.
struct Pass {
  Diligent::RefCntAutoPtr<Diligent::IPipelineState> pipeline;
  Diligent::RefCntAutoPtr<Diligent::IShaderResourceBinding> binding;

  explicit operator bool() const { return pipeline && binding; }
  void Reset() {
    binding.Release();
    pipeline.Release();
  }
};

// Compiles GLSL text of a stage (0 vertex, 1 fragment, 2 compute) with
// CompileGlsl under `compile_name` (or `name` when null) and creates the
// device's shader from the words, entry "main", named `name`. Null when the
// text does not compile or the device refuses the words.
Diligent::RefCntAutoPtr<Diligent::IShader> MakeShader(Diligent::IRenderDevice* device, int stage,
                                                      const std::string& source, const char* name,
                                                      const char* compile_name = nullptr);

// GLSL of the one triangle that covers the viewport, drawn from the vertex
// index alone: vertex i sits at p = ((i << 1) & 2, i & 2); the texture
// coordinate (p.x, 1 - p.y) runs from (0, 0) at the viewport's top-left
// corner to (1, 1) at its bottom-right. The device's clip space has y pointing
// down, so the position's y is mirrored (1 - 2p.y) to keep the top-left corner
// where the coordinate is (0, 0). Defines FullScreenPosition() and
// FullScreenTexcoord().
extern const char* const kFullScreenTriangleGlsl;

// A texture a pass's pixel shader samples: a dynamic variable (or of the
// given type) with an immutable clamp sampler, linear or point.
struct PassTexture {
  const char* name;
  bool linear;
  Diligent::SHADER_RESOURCE_VARIABLE_TYPE type = Diligent::SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC;
};

// The pipeline description a pass starts from: triangles (the full-screen
// triangle, or the vertex buffer's) of `vs` and `ps` into one colour target
// of `format`, solid and not culled, without depth, blending or scissor, one
// sample; the pixel shader's `textures` as PassTexture says, every other
// variable static. A pass sets what it draws differently on `info` before it
// creates the pipeline (blending, a scissor, more targets, an input layout).
// `info` points into this object: create the pipeline while it lives.
class PassDescription {
 public:
  PassDescription(const char* name, Diligent::IShader* vs, Diligent::IShader* ps, Diligent::TEXTURE_FORMAT format,
                  std::initializer_list<PassTexture> textures = {});
  PassDescription(const PassDescription&) = delete;
  PassDescription& operator=(const PassDescription&) = delete;

  Diligent::GraphicsPipelineStateCreateInfo info;
  Diligent::GraphicsPipelineDesc& graphics() { return info.GraphicsPipeline; }

 private:
  std::vector<Diligent::ShaderResourceVariableDesc> variables_;
  std::vector<Diligent::ImmutableSamplerDesc> samplers_;
};

// A uniform buffer of `size` bytes, dynamic, written by the CPU; null when
// the device refuses it.
Diligent::RefCntAutoPtr<Diligent::IBuffer> MakeConstantBuffer(Diligent::IRenderDevice* device, uint64_t size,
                                                              const char* name);
// Maps the buffer with discard and copies `size` bytes into it; false when
// the buffer cannot be mapped.
bool WriteConstants(Diligent::IDeviceContext* context, Diligent::IBuffer* buffer, const void* data, size_t size);

// A two-dimensional texture of one mip level and one sample, default usage.
Diligent::RefCntAutoPtr<Diligent::ITexture> MakeTexture2D(Diligent::IRenderDevice* device, const char* name,
                                                         uint32_t width, uint32_t height,
                                                         Diligent::TEXTURE_FORMAT format, Diligent::BIND_FLAGS bind);

// A two-dimensional immutable texture of one level, bound as a shader
// resource only, made from `data` (rows `stride` bytes apart).
Diligent::RefCntAutoPtr<Diligent::ITexture> MakeImmutableTexture2D(Diligent::IRenderDevice* device, const char* name,
                                                                  uint32_t width, uint32_t height,
                                                                  Diligent::TEXTURE_FORMAT format, const void* data,
                                                                  uint64_t stride);

// Sets a variable of the binding when the shaders declare it.
void SetVariable(Diligent::IShaderResourceBinding* binding, Diligent::SHADER_TYPE stage, const char* name,
                 Diligent::IDeviceObject* object);
// Sets a static variable of the pipeline when the shaders declare it.
void SetStaticVariable(Diligent::IPipelineState* pipeline, Diligent::SHADER_TYPE stage, const char* name,
                       Diligent::IDeviceObject* object);

// A sampler description: linear or point filtering on every axis, clamp
// addressing, no limit on the level of detail.
Diligent::SamplerDesc ClampSampler(bool linear);

// Pipelines by key, made on first use and kept for the run, in key order. A
// key whose pipeline could not be made keeps an empty pass: later lookups
// return null at once and nothing is retried.
template <typename Key>
class PassCache {
 public:
  // The pass of the key, made by `make(Pass&)` on the key's first use. Null
  // when the key failed (now or before).
  template <typename Make>
  Pass* Get(const Key& key, Make&& make) {
    auto [it, inserted] = passes_.try_emplace(key);
    if (inserted) {
      make(it->second);
      if (!it->second) it->second.Reset();
    }
    return it->second ? &it->second : nullptr;
  }
  // The entry of a key without making it: null when the key was never asked
  // for; an entry whose pass is empty failed.
  const Pass* Find(const Key& key) const {
    auto it = passes_.find(key);
    return it == passes_.end() ? nullptr : &it->second;
  }
  size_t size() const { return passes_.size(); }
  void Clear() { passes_.clear(); }

 private:
  std::map<Key, Pass> passes_;
};

}  // namespace native_x_renderer
