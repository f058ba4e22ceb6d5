/*
 * Turns pipeline keys into Diligent pipeline states and manages the shader resource bindings they
 * are drawn with. Initialize fixes the settings and builds the shared signature, so it has to run
 * before the first Get. Get makes an entry and starts its compilation; Ready polls the entry and,
 * once it has compiled, connects the constant buffers and looks up the texture and sampler
 * variables that BindingFor and the release functions rely on. MakeVariant reuses the same
 * description with another pixel shader. Binding sets collect in each entry until the release
 * functions age them out by frame number, after a gate has run the owner's callback.
 */
#include "pipelines/pipeline_cache.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "fsv/xxh3.h"

#include "rex/cvar_var.h"
#include "rex/logging.h"
#include "targets/render_targets.h"

namespace native_x_renderer {
namespace {

// Initialize copies the value into binding_cache_, and the signature, the pipelines' own layouts
// and uses_binding_sets follow that copy. The variable types and the way bindings are written so
// stay in agreement even if the setting changes later.
rex::cvar::Var<bool> binding_cache_setting(
    "native_x_renderer_binding_cache", "RizoreZAzazided",
    "Each set of textures and samplers a pipeline draws with keeps a shader resource binding of its own, written "
    "once, instead of a descriptor set written at every commit (read at startup, D111)",
    true);
rex::cvar::Var<bool> resource_signature_setting(
    "native_x_renderer_resource_signature", "RizoreZAzazided",
    "The game pipelines share one resource signature, their textures and samplers named by their place (read at "
    "startup, D131): one pipeline layout for all of them. False: each pipeline's own layout from its shaders, as "
    "before",
    true);

using Diligent::SHADER_TYPE;
// The index is the stage number used throughout: 0 vertex, 1 pixel, as in the per-stage arrays of
// Pipeline.
constexpr SHADER_TYPE kStages[2] = {Diligent::SHADER_TYPE_VERTEX, Diligent::SHADER_TYPE_PIXEL};
// Same order as the cases of SharedFor, which is called with the same index. XeFloatConstants is
// absent because each pipeline has float-constant buffers of its own, which a signature shared by
// many pipelines cannot hold as a static.
constexpr const char* kStaticBuffers[4] = {"XeSharedMemory", "XeSystemConstants", "XeBoolLoopConstants",
                                           "XeFetchConstants"};

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

Diligent::IDeviceObject* SharedFor(const PipelineCache::SharedResources& shared, int i) {
  switch (i) {
    case 0: return shared.shared_memory;
    case 1: return shared.system_constants;
    case 2: return shared.bool_loop_constants;
    default: return shared.fetch_constants;
  }
}

Diligent::RefCntAutoPtr<Diligent::IBuffer> MakeConstants(Diligent::IRenderDevice* device, const char* name,
                                                         uint32_t constants) {
  Diligent::BufferDesc desc;
  desc.Name = name;
  // A constant is four 32-bit floats, 16 bytes: 3 constants take 48 bytes, 256 take 4096. A count
  // of 0, from a missing shader or one that reads none, is raised to 16 because a buffer cannot
  // have size 0.
  desc.Size = std::max<uint64_t>(16, uint64_t{16} * constants);
  desc.BindFlags = Diligent::BIND_UNIFORM_BUFFER;
  // The contents arrive by mapping the buffer for writing, so it is created without initial data.
  // The mask's single bit ties it to immediate context 0.
  desc.Usage = Diligent::USAGE_DYNAMIC;
  desc.CPUAccessFlags = Diligent::CPU_ACCESS_WRITE;
  desc.ImmediateContextMask = 1;
  Diligent::RefCntAutoPtr<Diligent::IBuffer> buffer;
  device->CreateBuffer(desc, nullptr, &buffer);
  return buffer;
}

// The lookup of a variable gives null when the shader does not use that resource, so callers can
// try each known name without checking first.
void SetIfPresent(Diligent::IShaderResourceVariable* variable, Diligent::IDeviceObject* object) {
  if (variable && object) variable->Set(object);
}

}  // namespace

bool ResourceSignatureEnabled() { return resource_signature_setting.get(); }
bool BindingCacheEnabled() { return binding_cache_setting.get(); }

// Collects the resource names by reflection and leaves the decision to the overload that takes
// names. A null shader counts as fitting so that a pipeline without a pixel shader can still use
// the signature.
bool FitsResourceSignature(const Diligent::IShader* shader) {
  if (!shader) return true;
  std::vector<std::string> names(shader->GetResourceCount());
  for (uint32_t i = 0; i < names.size(); ++i) {
    Diligent::ShaderResourceDesc desc;
    shader->GetResourceDesc(i, desc);
    if (desc.Name) names[i] = desc.Name;
  }
  return FitsResourceSignature(names);
}

// The shared objects are kept as raw pointers and must outlive the cache's use of them. Those of
// the signature are bound here once, so they must already exist when this is called.
void PipelineCache::Initialize(Diligent::IRenderDevice* device, const SharedResources& shared, bool link_from_parts) {
  device_ = device;
  shared_ = shared;
  binding_cache_ = BindingCacheEnabled();
  link_from_parts_ = link_from_parts;
  // The fields above are set before this return because pipelines with their own layout need them
  // too. With signature_ left null, Describe gives each pipeline its own layout.
  if (!ResourceSignatureEnabled() || !device_) return;

  const std::vector<SignatureResource> resources = SharedSignatureResources(binding_cache_);
  std::vector<Diligent::PipelineResourceDesc> descs(resources.size());
  for (size_t i = 0; i < resources.size(); ++i) {
    const SignatureResource& r = resources[i];
    Diligent::PipelineResourceDesc& d = descs[i];
    d.ShaderStages = kStages[r.stage];
    // Borrows the string inside `resources`, which therefore has to stay alive and unchanged until
    // the signature has been created.
    d.Name = r.name.c_str();
    d.ArraySize = 1;
    switch (r.kind) {
      case SignatureResource::Kind::kBufferSrv: d.ResourceType = Diligent::SHADER_RESOURCE_TYPE_BUFFER_SRV; break;
      case SignatureResource::Kind::kConstantBuffer:
        d.ResourceType = Diligent::SHADER_RESOURCE_TYPE_CONSTANT_BUFFER;
        break;
      case SignatureResource::Kind::kTextureSrv: d.ResourceType = Diligent::SHADER_RESOURCE_TYPE_TEXTURE_SRV; break;
      case SignatureResource::Kind::kSampler: d.ResourceType = Diligent::SHADER_RESOURCE_TYPE_SAMPLER; break;
    }
    // A static is set once on the signature and reaches the bindings made from it, a mutable is
    // set once per binding, and a dynamic may change between commits.
    d.VarType = r.variable == SignatureResource::Variable::kStatic    ? Diligent::SHADER_RESOURCE_VARIABLE_TYPE_STATIC
                : r.variable == SignatureResource::Variable::kMutable ? Diligent::SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE
                                                                       : Diligent::SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC;
    // Guest memory is read by the translated shaders as a texel buffer of
    // 32-bit words: a plain buffer resource would be laid out as a storage
    // buffer, which cannot cover the 512 MiB mirror (lavapipe caps storage
    // buffers at 128 MiB).
    d.Flags = r.kind == SignatureResource::Kind::kBufferSrv ? Diligent::PIPELINE_RESOURCE_FLAG_FORMATTED_BUFFER : 0;
  }
  Diligent::PipelineResourceSignatureDesc desc;
  desc.Name = "RizoreZAzazided game pipelines";
  desc.Resources = descs.data();
  desc.NumResources = static_cast<uint32_t>(descs.size());
  desc.BindingIndex = 0;
  desc.UseCombinedTextureSamplers = false;
  desc.CombinedSamplerSuffix = "_sampler";
  desc.SRBAllocationGranularity = 1;
  device_->CreatePipelineResourceSignature(desc, &signature_);
  // Not fatal: signature_ stays null, which is the same state as with the setting off.
  if (!signature_) {
    CORE_LOG_ERROR(
        "[native_x_renderer] could not create the game pipelines' resource signature (D131); each pipeline gets its "
        "own layout");
    return;
  }
  // Describe hands out a pointer to this array, so it is a member rather than a local.
  signature_list_[0] = signature_.RawPtr();
  // Has to be done before any binding is made from the signature, since a binding takes over the
  // static resources at its creation. Buffers the owner left null are skipped.
  for (SHADER_TYPE stage : kStages)
    for (int i = 0; i < 4; ++i) {
      Diligent::IDeviceObject* object = SharedFor(shared_, i);
      if (!object) continue;
      SetIfPresent(signature_->GetStaticVariableByName(stage, kStaticBuffers[i]), object);
    }
  CORE_LOG_INFO(
      "[native_x_renderer] game pipelines: one resource signature, {} textures and {} samplers per pixel shader, {} "
      "and {} per vertex shader (D131)",
      kSignaturePixelTextures, kSignaturePixelSamplers, kSignatureVertexTextures, kSignatureVertexSamplers);
}

// Both Get and MakeVariant build their descriptions here, so a variant differs from its generic
// pipeline in nothing but name and pixel shader. The result borrows `name`, signature_list_ and
// the static tables below; `name` must live until the pipeline has been created.
bool PipelineCache::Describe(const PipelineKey& key, Diligent::IShader* pixel_override, bool motion, const char* name,
                             Diligent::GraphicsPipelineStateCreateInfo& info) {
  info = Diligent::GraphicsPipelineStateCreateInfo{};
  info.PSODesc.Name = name;
  info.PSODesc.PipelineType = Diligent::PIPELINE_TYPE_GRAPHICS;
  // The layout tables below name buffers a given shader may not use, hence the first flag. The
  // second lets creation return while the shaders still compile, which is why Ready and
  // VariantReady poll.
  uint32_t flags = Diligent::PSO_CREATE_FLAG_IGNORE_MISSING_VARIABLES | Diligent::PSO_CREATE_FLAG_ASYNCHRONOUS;
  info.pPSOCache = state_cache_;
  // The key carries the shader objects as integers, so they must still exist whenever a key is
  // described.
  info.pVS = reinterpret_cast<Diligent::IShader*>(static_cast<uintptr_t>(key.vertex_shader));
  info.pPS = pixel_override ? pixel_override
                            : reinterpret_cast<Diligent::IShader*>(static_cast<uintptr_t>(key.pixel_shader));

  Diligent::GraphicsPipelineDesc& g = info.GraphicsPipeline;
  g.NumRenderTargets = key.color_target_count;
  for (int i = 0; i < 4; ++i) g.RTVFormats[i] = static_cast<Diligent::TEXTURE_FORMAT>(key.color_formats[i]);
  g.DSVFormat = static_cast<Diligent::TEXTURE_FORMAT>(key.depth_format);
  g.SmplDesc.Count = key.sample_count;
  g.SmplDesc.Quality = 0;
  g.PrimitiveTopology = static_cast<Diligent::PRIMITIVE_TOPOLOGY>(key.topology);
  g.NumViewports = 1;
  g.SampleMask = 0xFFFFFFFFu;

  Diligent::RasterizerStateDesc& r = g.RasterizerDesc;
  r.FillMode = key.wireframe == 0 ? Diligent::FILL_MODE_SOLID : Diligent::FILL_MODE_WIREFRAME;
  r.CullMode = static_cast<Diligent::CULL_MODE>(key.cull_mode);
  r.FrontCounterClockwise = key.front_counter_clockwise != 0;
  r.DepthClipEnable = key.depth_clip != 0;
  // On for each pipeline made here, so a draw needs a scissor rectangle even when it wants no
  // clipping.
  r.ScissorEnable = true;
  r.DepthBias = key.depth_bias;
  r.SlopeScaledDepthBias = key.slope_scaled_depth_bias;
  r.DepthBiasClamp = 0;

  Diligent::DepthStencilStateDesc& d = g.DepthStencilDesc;
  d.DepthEnable = key.depth_test != 0;
  d.DepthWriteEnable = key.depth_write != 0;
  d.DepthFunc = static_cast<Diligent::COMPARISON_FUNCTION>(key.depth_function);
  d.StencilEnable = key.stencil_test != 0;
  d.StencilReadMask = key.stencil_read_mask;
  d.StencilWriteMask = key.stencil_write_mask;
  if (d.StencilEnable) {
    // Four bytes per face: the operations for stencil fail, depth fail and pass, then the
    // comparison function.
    auto copy = [](const uint8_t* src, Diligent::StencilOpDesc& op) {
      op.StencilFailOp = static_cast<Diligent::STENCIL_OP>(src[0]);
      op.StencilDepthFailOp = static_cast<Diligent::STENCIL_OP>(src[1]);
      op.StencilPassOp = static_cast<Diligent::STENCIL_OP>(src[2]);
      op.StencilFunc = static_cast<Diligent::COMPARISON_FUNCTION>(src[3]);
    };
    copy(key.front_stencil, d.FrontFace);
    copy(key.back_stencil, d.BackFace);
  }

  Diligent::BlendStateDesc& b = g.BlendDesc;
  // Without this the first target's blend state would apply to all of them, and the key has one
  // for each of the four.
  b.IndependentBlendEnable = true;
  b.AlphaToCoverageEnable = false;
  for (int i = 0; i < 4; ++i) {
    const uint8_t* k = key.blend[i];
    Diligent::RenderTargetBlendDesc& t = b.RenderTargets[i];
    // Byte 0 switches blending on, 1 to 3 are the color source, destination and operation, 4 to 6
    // the same for alpha. The factors keep their defaults when blending is off, but the write mask
    // in byte 7 applies either way.
    t.BlendEnable = k[0] != 0;
    if (t.BlendEnable) {
      t.SrcBlend = static_cast<Diligent::BLEND_FACTOR>(k[1]);
      t.DestBlend = static_cast<Diligent::BLEND_FACTOR>(k[2]);
      t.BlendOp = static_cast<Diligent::BLEND_OPERATION>(k[3]);
      t.SrcBlendAlpha = static_cast<Diligent::BLEND_FACTOR>(k[4]);
      t.DestBlendAlpha = static_cast<Diligent::BLEND_FACTOR>(k[5]);
      t.BlendOpAlpha = static_cast<Diligent::BLEND_OPERATION>(k[6]);
    }
    t.RenderTargetWriteMask = k[7];
  }

  // All conditions must hold, as one shader that does not fit moves the whole pipeline to its own
  // layout. Motion pipelines are kept off the signature; they bind two further buffers, listed in
  // kMotion.
  const bool on_signature = !motion && signature_ && FitsResourceSignature(info.pVS) && FitsResourceSignature(info.pPS);
  if (on_signature) {
    info.ppResourceSignatures = signature_list_;
    info.ResourceSignaturesCount = 1;
    info.PSODesc.ResourceLayout = {};
    if (link_from_parts_) flags |= kPsoCreateFlagLinkFromParts;
  } else {
    // Own layout: the static buffers named, textures and samplers by default.
    static const Diligent::ShaderResourceVariableDesc kDraw[] = {
        {Diligent::SHADER_TYPE_VERTEX, "XeSharedMemory", Diligent::SHADER_RESOURCE_VARIABLE_TYPE_STATIC, 0},
        {Diligent::SHADER_TYPE_VERTEX, "XeSystemConstants", Diligent::SHADER_RESOURCE_VARIABLE_TYPE_STATIC, 0},
        {Diligent::SHADER_TYPE_VERTEX, "XeFloatConstants", Diligent::SHADER_RESOURCE_VARIABLE_TYPE_STATIC, 0},
        {Diligent::SHADER_TYPE_VERTEX, "XeBoolLoopConstants", Diligent::SHADER_RESOURCE_VARIABLE_TYPE_STATIC, 0},
        {Diligent::SHADER_TYPE_VERTEX, "XeFetchConstants", Diligent::SHADER_RESOURCE_VARIABLE_TYPE_STATIC, 0},
        {Diligent::SHADER_TYPE_PIXEL, "XeSharedMemory", Diligent::SHADER_RESOURCE_VARIABLE_TYPE_STATIC, 0},
        {Diligent::SHADER_TYPE_PIXEL, "XeSystemConstants", Diligent::SHADER_RESOURCE_VARIABLE_TYPE_STATIC, 0},
        {Diligent::SHADER_TYPE_PIXEL, "XeFloatConstants", Diligent::SHADER_RESOURCE_VARIABLE_TYPE_STATIC, 0},
        {Diligent::SHADER_TYPE_PIXEL, "XeBoolLoopConstants", Diligent::SHADER_RESOURCE_VARIABLE_TYPE_STATIC, 0},
        {Diligent::SHADER_TYPE_PIXEL, "XeFetchConstants", Diligent::SHADER_RESOURCE_VARIABLE_TYPE_STATIC, 0},
    };
    // Static, like kDraw, because the description keeps a pointer to the table after this function
    // has returned.
    static const Diligent::ShaderResourceVariableDesc kMotion[] = {
        kDraw[0], kDraw[1], kDraw[2], kDraw[3], kDraw[4],
        {Diligent::SHADER_TYPE_VERTEX, "XeFloatConstantsPrevious", Diligent::SHADER_RESOURCE_VARIABLE_TYPE_STATIC, 0},
        {Diligent::SHADER_TYPE_PIXEL, "XeMotionConstants", Diligent::SHADER_RESOURCE_VARIABLE_TYPE_STATIC, 0},
    };
    Diligent::PipelineResourceLayoutDesc& layout = info.PSODesc.ResourceLayout;
    // With binding sets, a set's textures are written once into a binding of its own, which
    // mutable variables allow. Otherwise, and for motion pipelines, one binding is rewritten
    // between draws, which needs dynamic ones.
    layout.DefaultVariableType = !motion && binding_cache_ ? Diligent::SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE
                                                           : Diligent::SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC;
    if (motion) {
      layout.Variables = kMotion;
      layout.NumVariables = 7;
    } else {
      layout.Variables = kDraw;
      // kDraw lists the five vertex entries first, so a count of 5 leaves out the pixel stage when
      // there is no pixel shader.
      layout.NumVariables = key.pixel_shader != 0 || pixel_override ? 10 : 5;
    }
  }
  info.Flags = static_cast<Diligent::PSO_CREATE_FLAGS>(flags);
  return on_signature;
}

// Measures the creation call, not the compilation, which goes on asynchronously after it. Failed
// creations are counted as well.
void PipelineCache::AddTiming(double ms) {
  ++timing_count_;
  timing_total_ms_ += ms;
  timing_largest_ms_ = std::max(timing_largest_ms_, ms);
}

namespace {

// A missing shader shows up as hash 0 in the log lines.
uint64_t HashOf(const rex::graphics::Shader* shader) { return shader ? shader->ucode_data_hash() : 0; }

// Four-component float constants of the shader's constant buffer: those it
// reads, or all 256 when it indexes them.
uint32_t FloatConstantCount(const rex::graphics::Shader* shader) {
  // Zero still gives a buffer: MakeConstants raises it to one constant.
  if (!shader) return 0;
  const rex::graphics::ConstantRegisterMap& map = shader->constant_register_map();
  return map.float_dynamic_addressing ? 256 : map.float_count();
}

}  // namespace

// The lookup goes by the key alone; the shaders and `kind` matter only when the entry is made, so
// a caller must not pass the same key with different ones. A key whose creation failed returns
// null from then on without another attempt. `created` becomes true only for a new entry that
// succeeded.
PipelineCache::Pipeline* PipelineCache::Get(const PipelineKey& key, const rex::graphics::Shader* vertex_shader,
                                            const rex::graphics::Shader* pixel_shader, bool* created, uint8_t kind) {
  if (created) *created = false;
  auto found = pipelines_.find(key);
  if (found != pipelines_.end()) return found->second.get();
  auto& slot = pipelines_[key];  // empty until creation succeeds; a failed key stays empty
  const auto start = std::chrono::steady_clock::now();
  const bool motion = kind == 1;
  auto entry = std::make_unique<Pipeline>();
  // The key is already in the map, so the first pipeline is number 1, and a failed key uses up a
  // number too.
  entry->name = fmt::format("RizoreZAzazided {} pipeline {}", motion ? "motion" : "draw", pipelines_.size());
  const uint64_t vs_hash = HashOf(vertex_shader);
  const uint64_t ps_hash = HashOf(pixel_shader);

  Diligent::GraphicsPipelineStateCreateInfo info;
  const bool on_signature = Describe(key, nullptr, motion, entry->name.c_str(), info);
  // A state returned here may still be compiling and can fail later, which Ready finds out.
  // Without a device the state stays null and takes the failure path.
  if (device_) device_->CreateGraphicsPipelineState(info, &entry->state);
  if (!entry->state) {
    CORE_LOG_ERROR("[native_x_renderer] could not create {} (VS {:016X}, PS {:016X})", entry->name, vs_hash, ps_hash);
    AddTiming(MillisecondsSince(start));
    return nullptr;
  }
  entry->vertex_float_constants =
      MakeConstants(device_, "RizoreZAzazided VS float constants", FloatConstantCount(vertex_shader));
  if (motion)
    entry->last_vertex_float_constants =
        MakeConstants(device_, "RizoreZAzazided VS float constants, last frame", FloatConstantCount(vertex_shader));
  entry->pixel_float_constants =
      MakeConstants(device_, "RizoreZAzazided PS float constants", FloatConstantCount(pixel_shader));
  entry->vertex_shader = vertex_shader;
  entry->pixel_shader = pixel_shader;
  entry->motion = motion;
  entry->on_signature = on_signature;
  // Motion pipelines keep to the single binding that Ready makes for them.
  entry->uses_binding_sets = !motion && binding_cache_;
  if (!motion) {
    if (on_signature) {
      ++on_signature_;
    } else if (signature_) {
      // Only the first such pipeline is logged; the others are just counted. With no signature,
      // neither count moves, since an own layout is then the normal case.
      if (own_layout_++ == 0)
        CORE_LOG_WARN(
            "[native_x_renderer] {} has a layout of its own: VS {:016X} or PS {:016X} has more textures or samplers "
            "than the game pipelines' resource signature (D131)",
            entry->name, vs_hash, ps_hash);
    }
  }
  slot = std::move(entry);
  if (created) *created = true;
  AddTiming(MillisecondsSince(start));
  return slot.get();
}

// Cheap to call for each draw: `ready` and `failed` settle the answer for good, and the setup
// below runs once, on the first call that finds the compilation finished. False means either not
// yet or never; `failed` tells them apart.
bool PipelineCache::Ready(Pipeline* p) {
  if (!p) return false;
  if (p->ready) return true;
  if (p->failed) return false;
  const uint64_t vs_hash = HashOf(p->vertex_shader);
  const uint64_t ps_hash = HashOf(p->pixel_shader);
  // The argument false asks for the status without waiting for the compilation.
  const Diligent::PIPELINE_STATE_STATUS status = p->state->GetStatus(false);
  if (status == Diligent::PIPELINE_STATE_STATUS_COMPILING) return false;
  if (status != Diligent::PIPELINE_STATE_STATUS_READY) {
    p->failed = true;
    CORE_LOG_ERROR("[native_x_renderer] {} failed to compile (VS {:016X}, PS {:016X})", p->name, vs_hash, ps_hash);
    return false;
  }
  // With its own layout the statics belong to this pipeline state, so even the float constants can
  // be static here. They must be set before the binding is created below, which copies them in.
  if (!p->on_signature) {
    for (int s = 0; s < 2; ++s) {
      if (s == 1 && !p->pixel_shader) break;
      Diligent::IBuffer* floats = s == 0 ? p->vertex_float_constants.RawPtr() : p->pixel_float_constants.RawPtr();
      Diligent::IDeviceObject* objects[5] = {shared_.shared_memory, shared_.system_constants, floats,
                                             shared_.bool_loop_constants, shared_.fetch_constants};
      const char* names[5] = {"XeSharedMemory", "XeSystemConstants", "XeFloatConstants", "XeBoolLoopConstants",
                              "XeFetchConstants"};
      for (int i = 0; i < 5; ++i)
        if (objects[i]) SetIfPresent(p->state->GetStaticVariableByName(kStages[s], names[i]), objects[i]);
    }
  }
  if (p->motion) {
    SetIfPresent(p->state->GetStaticVariableByName(Diligent::SHADER_TYPE_VERTEX, "XeFloatConstantsPrevious"),
                 p->last_vertex_float_constants.RawPtr());
    SetIfPresent(p->state->GetStaticVariableByName(Diligent::SHADER_TYPE_PIXEL, "XeMotionConstants"),
                 shared_.motion_constants);
  }
  if (p->on_signature) {
    // The argument true fills in the signature's static buffers, set in Initialize. The float
    // constants differ per pipeline and are therefore written into each binding, here and again in
    // BindingFor.
    signature_->CreateShaderResourceBinding(&p->binding, true);
    if (p->binding) {
      SetIfPresent(p->binding->GetVariableByName(Diligent::SHADER_TYPE_VERTEX, "XeFloatConstants"),
                   p->vertex_float_constants.RawPtr());
      if (p->pixel_shader)
        SetIfPresent(p->binding->GetVariableByName(Diligent::SHADER_TYPE_PIXEL, "XeFloatConstants"),
                     p->pixel_float_constants.RawPtr());
    }
  } else {
    p->state->CreateShaderResourceBinding(&p->binding, true);
  }
  if (!p->binding) {
    p->failed = true;
    CORE_LOG_ERROR("[native_x_renderer] {}: no shader resource binding", p->name);
    return false;
  }
  for (int s = 0; s < 2; ++s) {
    const rex::graphics::Shader* shader = s == 0 ? p->vertex_shader : p->pixel_shader;
    if (!shader) continue;
    for (int sampler = 0; sampler < 2; ++sampler) {
      const std::vector<uint32_t> bindings = sampler ? shader->SamplerBindingWords() : shader->TextureBindingWords();
      auto& variables = sampler ? p->sampler_variables[s] : p->texture_variables[s];
      auto& indices = sampler ? p->sampler_indices[s] : p->texture_indices[s];
      auto& bound = sampler ? p->bound_samplers[s] : p->bound_textures[s];
      // The name depends on the layout: on the signature it is the binding's place j in its stage,
      // otherwise the translator's name made from the binding word.
      for (size_t j = 0; j < bindings.size(); ++j) {
        const std::string name =
            p->on_signature ? SignatureBindingName(static_cast<uint8_t>(s), sampler != 0, static_cast<uint32_t>(j))
            : sampler       ? TranslatorSamplerName(bindings[j])
                            : TranslatorTextureName(bindings[j]);
        Diligent::IShaderResourceVariable* v = p->binding->GetVariableByName(kStages[s], name.c_str());
        // A missing variable is still added, as null with index ~0u, so that entry j stays the
        // shader's binding j. BindingFor counts on that order.
        variables.push_back(v);
        indices.push_back(v ? v->GetIndex() : ~0u);
      }
      // Nothing is bound yet; the list gets one entry per variable, missing ones included.
      bound.assign(variables.size(), nullptr);
    }
  }
  p->ready = true;
  return true;
}

// The variant is drawn with the generic pipeline's bindings, which fit it only when both use the
// shared signature. The caller owns the returned state and polls it through VariantReady.
Diligent::RefCntAutoPtr<Diligent::IPipelineState> PipelineCache::MakeVariant(const PipelineKey& key,
                                                                             Diligent::IShader* pixel_shader) {
  const auto start = std::chrono::steady_clock::now();
  const std::string name = fmt::format("RizoreZAzazided specialized pipeline {}", variants_ + 1);
  Diligent::RefCntAutoPtr<Diligent::IPipelineState> state;
  Diligent::GraphicsPipelineStateCreateInfo info;
  // False means the description got a layout of its own, for instance because the specialized
  // shader does not fit the signature. Nothing is created, counted or timed then.
  if (!Describe(key, pixel_shader, false, name.c_str(), info)) return state;
  if (device_) device_->CreateGraphicsPipelineState(info, &state);
  if (state) ++variants_;
  AddTiming(MillisecondsSince(start));
  return state;
}

// Polls without waiting, like Ready, but has no bindings to set up. A failure is remembered per
// variant and logged once per cache.
bool PipelineCache::VariantReady(Variant* v) {
  if (!v) return false;
  if (v->ready) return true;
  if (v->failed || !v->state) return false;
  const Diligent::PIPELINE_STATE_STATUS status = v->state->GetStatus(false);
  if (status == Diligent::PIPELINE_STATE_STATUS_COMPILING) return false;
  if (status == Diligent::PIPELINE_STATE_STATUS_READY) {
    v->ready = true;
    return true;
  }
  v->failed = true;
  if (!variant_failure_logged_) {
    variant_failure_logged_ = true;
    const char* name = v->state->GetDesc().Name;
    CORE_LOG_WARN("[native_x_renderer] {} failed to compile; its draws keep the generic pipeline (D146; not logged "
                  "again)",
                  name ? name : "");
  }
  return false;
}

// Needs a pipeline for which Ready has returned true, since the index lists are filled there. The
// returned set belongs to the pipeline and stays valid until one of the release functions drops
// it; using it sets last_use, which postpones that.
PipelineCache::BindingSet* PipelineCache::BindingFor(Pipeline* p, const std::vector<Diligent::IDeviceObject*>& objects,
                                                     uint64_t frame, bool* created) {
  if (created) *created = false;
  // Lists are equal when they hold the same pointers in the same order. Empty lists skip memcmp,
  // as their data pointers may be null.
  auto same = [&objects](const BindingSet& set) {
    return set.objects.size() == objects.size() &&
           (objects.empty() ||
            std::memcmp(set.objects.data(), objects.data(), objects.size() * sizeof(objects[0])) == 0);
  };
  // A run of draws with the same textures: one comparison, no hash.
  if (p->last_set && same(*p->last_set)) {
    p->last_set->last_use = frame;
    return p->last_set;
  }
  const uint64_t hash = fsv::Xxh3(objects.data(), objects.size() * sizeof(objects[0]));
  // Different lists can share a hash, so each candidate is compared in full and the map allows
  // several sets per hash.
  for (auto [it, end] = p->binding_sets.equal_range(hash); it != end; ++it) {
    if (!same(*it->second)) continue;
    p->last_set = it->second.get();
    p->last_set->last_use = frame;
    return p->last_set;
  }

  auto set = std::make_unique<BindingSet>();
  if (p->on_signature)
    signature_->CreateShaderResourceBinding(&set->binding, true);
  else
    p->state->CreateShaderResourceBinding(&set->binding, true);
  // Nothing has been stored yet, so a later call with the same list tries again.
  if (!set->binding) return nullptr;
  if (p->on_signature) {
    if (p->vertex_shader)
      SetIfPresent(set->binding->GetVariableByName(Diligent::SHADER_TYPE_VERTEX, "XeFloatConstants"),
                   p->vertex_float_constants.RawPtr());
    if (p->pixel_shader)
      SetIfPresent(set->binding->GetVariableByName(Diligent::SHADER_TYPE_PIXEL, "XeFloatConstants"),
                   p->pixel_float_constants.RawPtr());
  }
  size_t at = 0;
  for (int s = 0; s < 2; ++s) {
    for (int sampler = 0; sampler < 2; ++sampler) {
      // Walks vertex textures, vertex samplers, pixel textures, pixel samplers. With one texture
      // and one sampler in the vertex shader, the first pixel texture is objects[2].
      for (uint32_t index : sampler ? p->sampler_indices[s] : p->texture_indices[s]) {
        Diligent::IDeviceObject* object = at < objects.size() ? objects[at] : nullptr;
        // Advances before the skips below, so a missing variable or a null object still uses up
        // its place in the list. The indices were read from the pipeline's own binding and hold
        // here because both bindings come from the same layout.
        ++at;
        if (index == ~0u || !object) continue;
        Diligent::IShaderResourceVariable* v = set->binding->GetVariableByIndex(kStages[s], index);
        // Only what went to a variable is held by the binding, and so listed.
        if (!v) continue;
        v->Set(object);
        ++variables_written_;
        if (sampler) continue;
        auto* view = static_cast<Diligent::ITextureView*>(object);
        set->textures.push_back(view);
        if (Diligent::ITexture* texture = view->GetTexture()) set->view_textures.push_back(texture);
      }
    }
  }
  set->objects = objects;
  set->last_use = frame;
  // Taken before the set is moved into the map; the set itself stays at its address, so the
  // pointer remains good.
  p->last_set = set.get();
  p->binding_sets.emplace(hash, std::move(set));
  ++binding_sets_alive_;
  if (created) *created = true;
  return p->last_set;
}

// The gate opens at the first set that is really dropped, so a pass that finds nothing old never
// runs the owner's callback.
template <typename Note>
uint32_t PipelineCache::DropSets(Pipeline& p, uint64_t frame, uint64_t age, ReleaseGate& gate, Note&& note) {
  uint32_t dropped = 0;
  for (auto it = p.binding_sets.begin(); it != p.binding_sets.end();) {
    BindingSet& set = *it->second;
    // Written as a sum so that early frames cannot underflow. At frame 100 with age 8, a set last
    // used at 93 stays (100 < 101) and one last used at 92 goes.
    if (frame < set.last_use + age) {
      ++it;
      continue;
    }
    gate.Open();
    // BindingFor reads last_set before anything else, so it must not point to an erased set.
    if (p.last_set == &set) p.last_set = nullptr;
    // Has to come before the erase: the binding being dropped may be the last thing keeping these
    // views alive.
    for (Diligent::ITextureView* view : set.textures) note(view);
    it = p.binding_sets.erase(it);
    --binding_sets_alive_;
    ++dropped;
  }
  return dropped;
}

uint32_t PipelineCache::DropUnused(uint64_t frame, uint64_t age, ReleaseGate& gate) {
  uint32_t dropped = 0;
  // A key whose creation failed has an empty entry.
  for (auto& [key, entry] : pipelines_)
    if (entry) dropped += DropSets(*entry, frame, age, gate, [](Diligent::ITextureView*) {});
  return dropped;
}

uint32_t PipelineCache::DropUnusedBindingSets(uint64_t frame, uint64_t age, const BeforeRelease& before) {
  ReleaseGate gate{before};
  return DropUnused(frame, age, gate);
}

// Notes the textures behind everything it lets go of, then checks at the end which of them are
// gone.
PipelineCache::Released PipelineCache::Release(uint64_t frame, uint64_t age, ReleaseGate& gate) {
  Released result;
  struct Noted {
    // A weak reference, because a strong one would itself keep the texture alive and the count of
    // freed textures would stay at 0.
    Diligent::RefCntWeakPtr<Diligent::ITexture> weak;
    uint64_t bytes = 0;
  };
  std::unordered_map<Diligent::ITexture*, Noted> noted;
  auto note_view = [&noted](Diligent::ITextureView* view) {
    Diligent::ITexture* texture = view ? view->GetTexture() : nullptr;
    // A texture seen through several views or sets is noted once. Its size is stored now, as it
    // may no longer exist when the total is made.
    if (!texture || noted.count(texture)) return;
    noted.emplace(texture, Noted{Diligent::RefCntWeakPtr<Diligent::ITexture>(texture),
                                 TextureBytes(texture->GetDesc())});
  };
  for (auto& [key, entry] : pipelines_) {
    if (!entry) continue;
    Pipeline& p = *entry;
    result.binding_sets += DropSets(p, frame, age, gate, note_view);
    // Skips pipelines with nothing bound directly and those drawn recently, by the same age rule
    // as the sets.
    if (!p.holds_textures || frame < p.last_drawn_frame + age) continue;
    // The pipeline's own binding is committed by recorded draws too.
    gate.Open();
    for (int s = 0; s < 2; ++s) {
      // The record is cleared together with the variables, or it would name views that may no
      // longer exist.
      std::fill(p.bound_textures[s].begin(), p.bound_textures[s].end(), nullptr);
      for (Diligent::IShaderResourceVariable* v : p.texture_variables[s]) {
        if (!v) continue;
        note_view(static_cast<Diligent::ITextureView*>(v->Get(0)));
        v->Set(nullptr);
      }
    }
    p.holds_textures = false;
    ++result.pipelines;
  }
  for (auto& [texture, n] : noted) {
    // Checked only after all pipelines have been visited, since a later one can hold the same
    // texture. One that is still valid has another holder and is not counted.
    if (n.weak.IsValid()) continue;
    ++result.textures;
    result.bytes += n.bytes;
  }
  return result;
}

PipelineCache::Released PipelineCache::ReleaseTextures(uint64_t frame, uint64_t age, const BeforeRelease& before) {
  ReleaseGate gate{before};
  return Release(frame, age, gate);
}

PipelineCache::FrameEndRelease PipelineCache::ReleaseAtFrameEnd(uint64_t frame, const BeforeRelease& before) {
  FrameEndRelease r;
  // Both steps share this gate, so the owner's callback runs at most once per frame end even when
  // both release something.
  ReleaseGate gate{before};
  // Exactly 16384 sets alive is still within the limit. Above it only sets idle for 8 frames go,
  // so the count can stay higher while more are in active use.
  if (binding_sets_alive_ > kBindingSetLimit) r.over_limit_dropped = DropUnused(frame, kBindingSetDropAge, gate);
  // Also true for frame 0, where nothing is old enough to go.
  if (frame % kTextureReleasePeriod == 0) {
    r.periodic = true;
    r.released = Release(frame, kTextureReleasePeriod, gate);
  }
  return r;
}

PipelineCache::Statistics PipelineCache::TakeStatistics() {
  Statistics s;
  // Counts keys, so those whose creation failed are included.
  s.pipelines = static_cast<uint32_t>(pipelines_.size());
  s.variants = variants_;
  s.on_signature = on_signature_;
  s.own_layout = own_layout_;
  s.binding_sets = binding_sets_alive_;
  s.variables_written = variables_written_;
  s.created = timing_count_;
  s.total_ms = timing_total_ms_;
  s.largest_ms = timing_largest_ms_;
  // These four cover the time since the last call; the other counts carry on.
  variables_written_ = 0;
  timing_count_ = 0;
  timing_total_ms_ = 0;
  timing_largest_ms_ = 0;
  return s;
}

}  // namespace native_x_renderer
