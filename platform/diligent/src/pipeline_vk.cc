// Shaders from SPIR-V, their resources, graphics and compute pipelines, and
// shader resource bindings.
#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "vk_internal.h"

namespace Diligent {

// ---------------------------------------------------------------- reflection

std::vector<ShaderResourceVk> ReflectSpirvResources(const uint32_t* w, size_t n) {
  std::vector<ShaderResourceVk> out;
  if (n < 5) return out;
  std::unordered_map<uint32_t, std::string> names;
  std::unordered_map<uint32_t, uint32_t> sets, bindings, constants;
  std::set<uint32_t> block, buffer_block;
  std::unordered_map<uint32_t, uint32_t> pointee;  // pointer type -> pointee
  struct TypeInfo {
    uint32_t op = 0;
    uint32_t a = 0, b = 0;  // image: dim, sampled; array: element, length id
  };
  std::unordered_map<uint32_t, TypeInfo> types;
  struct Var {
    uint32_t id, type, storage;
  };
  std::vector<Var> vars;
  std::unordered_map<uint32_t, uint32_t> struct_size;  // struct -> highest member offset + 16 (approx)
  std::unordered_map<uint32_t, uint32_t> member_offset_max;
  for (size_t i = 5; i < n;) {
    uint32_t count = w[i] >> 16, op = w[i] & 0xFFFF;
    if (count == 0 || i + count > n) break;
    const uint32_t* in = w + i;
    switch (op) {
      case 5:  // OpName
        if (count >= 3) names[in[1]] = reinterpret_cast<const char*>(in + 2);
        break;
      case 71:  // OpDecorate
        if (count >= 3) {
          if (in[2] == 34 && count >= 4) sets[in[1]] = in[3];
          if (in[2] == 33 && count >= 4) bindings[in[1]] = in[3];
          if (in[2] == 2) block.insert(in[1]);
          if (in[2] == 3) buffer_block.insert(in[1]);
        }
        break;
      case 72:  // OpMemberDecorate Offset
        if (count >= 5 && in[3] == 35) member_offset_max[in[1]] = std::max(member_offset_max[in[1]], in[4]);
        break;
      case 43:  // OpConstant
        if (count >= 4) constants[in[2]] = in[3];
        break;
      case 25:  // OpTypeImage
        if (count >= 9) types[in[1]] = {op, in[3], in[7]};
        break;
      case 26:  // OpTypeSampler
      case 27:  // OpTypeSampledImage
      case 30:  // OpTypeStruct
      case 29:  // OpTypeRuntimeArray
        types[in[1]] = {op, count >= 3 ? in[2] : 0, 0};
        break;
      case 28:  // OpTypeArray
        if (count >= 4) types[in[1]] = {op, in[2], in[3]};
        break;
      case 32:  // OpTypePointer
        if (count >= 4) pointee[in[1]] = in[3];
        break;
      case 59:  // OpVariable
        if (count >= 4) vars.push_back({in[2], in[1], in[3]});
        break;
      default:
        break;
    }
    i += count;
  }
  for (const Var& v : vars) {
    auto pt = pointee.find(v.type);
    if (pt == pointee.end()) continue;
    uint32_t type = pt->second;
    ShaderResourceVk r;
    auto nm = names.find(v.id);
    r.name = nm != names.end() ? nm->second : "";
    if (v.storage == 9) {  // PushConstant
      r.push_constants = true;
      if (r.name.empty() && names.count(type)) r.name = names[type];
      r.push_constant_size = member_offset_max.count(type) ? member_offset_max[type] + 16 : 16;
      out.push_back(r);
      continue;
    }
    if (v.storage != 0 && v.storage != 2 && v.storage != 12) continue;
    if (!sets.count(v.id) || !bindings.count(v.id)) continue;
    r.set = sets[v.id];
    r.binding = bindings[v.id];
    auto ti = types.find(type);
    if (ti != types.end() && ti->second.op == 28) {
      auto c = constants.find(ti->second.b);
      r.array_size = c != constants.end() ? c->second : 1;
      type = ti->second.a;
      ti = types.find(type);
    } else if (ti != types.end() && ti->second.op == 29) {
      r.array_size = 1;
      type = ti->second.a;
      ti = types.find(type);
    }
    if (r.name.empty() && names.count(type)) r.name = names[type];
    if (ti == types.end()) continue;
    switch (ti->second.op) {
      case 30:
        if (v.storage == 12 || buffer_block.count(type))
          r.type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        else
          r.type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        break;
      case 25: {
        bool buffer = ti->second.a == 5;
        bool storage = ti->second.b == 2;
        if (ti->second.a == 6)
          r.type = VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT;
        else if (buffer)
          r.type = storage ? VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER : VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
        else
          r.type = storage ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
        break;
      }
      case 26: r.type = VK_DESCRIPTOR_TYPE_SAMPLER; break;
      case 27: {
        // A sampled buffer image (GLSL samplerBuffer) is a uniform texel buffer.
        auto image = types.find(ti->second.a);
        const bool buffer = image != types.end() && image->second.op == 25 && image->second.a == 5;
        r.type = buffer ? VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        break;
      }
      default: continue;
    }
    out.push_back(r);
  }
  return out;
}

// ---------------------------------------------------------------- shaders

ShaderVkImpl::ShaderVkImpl(RenderDeviceVkImpl* device, const ShaderCreateInfo& ci) : DeviceObjectVk(device, ci.Desc) {}

bool ShaderVkImpl::Init(const ShaderCreateInfo& ci) {
  if (!ci.ByteCode || ci.ByteCodeSize < 20 || ci.ByteCodeSize % 4 != 0) return false;
  const uint32_t* words = static_cast<const uint32_t*>(ci.ByteCode);
  if (words[0] != 0x07230203) return false;
  entry_ = ci.EntryPoint ? ci.EntryPoint : "main";
  resources_ = ReflectSpirvResources(words, ci.ByteCodeSize / 4);
  words_.assign(words, words + ci.ByteCodeSize / 4);
  VkShaderModuleCreateInfo mci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  mci.codeSize = ci.ByteCodeSize;
  mci.pCode = words;
  return vkCreateShaderModule(device_->GetVkDevice(), &mci, nullptr, &module_) == VK_SUCCESS;
}

ShaderVkImpl::~ShaderVkImpl() {
  if (module_) vkDestroyShaderModule(device_->GetVkDevice(), module_, nullptr);
}

void RenderDeviceVkImpl::CreateShader(const ShaderCreateInfo& ci, IShader** pp, IDataBlob** out) {
  *pp = nullptr;
  if (out) *out = nullptr;
  if (ci.SourceLanguage != SHADER_SOURCE_LANGUAGE_DEFAULT && ci.SourceLanguage != SHADER_SOURCE_LANGUAGE_BYTECODE &&
      !ci.ByteCode) {
    DILIGENT_ERROR("this layer makes shaders from SPIR-V byte code only");
    return;
  }
  auto* s = MakeObject<ShaderVkImpl>(this, ci);
  if (!s->Init(ci)) {
    DILIGENT_ERROR(std::string("failed to create shader ") + (ci.Desc.Name ? ci.Desc.Name : ""));
    s->Release();
    return;
  }
  *pp = s;
}

// ---------------------------------------------------------------- pipelines

namespace {

VkShaderStageFlags StageFlags(SHADER_TYPE t) {
  VkShaderStageFlags f = 0;
  if (t & SHADER_TYPE_VERTEX) f |= VK_SHADER_STAGE_VERTEX_BIT;
  if (t & SHADER_TYPE_PIXEL) f |= VK_SHADER_STAGE_FRAGMENT_BIT;
  if (t & SHADER_TYPE_GEOMETRY) f |= VK_SHADER_STAGE_GEOMETRY_BIT;
  if (t & SHADER_TYPE_HULL) f |= VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT;
  if (t & SHADER_TYPE_DOMAIN) f |= VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT;
  if (t & SHADER_TYPE_COMPUTE) f |= VK_SHADER_STAGE_COMPUTE_BIT;
  return f;
}

VkBlendFactor Blend(BLEND_FACTOR f) {
  switch (f) {
    case BLEND_FACTOR_ZERO: return VK_BLEND_FACTOR_ZERO;
    case BLEND_FACTOR_ONE: return VK_BLEND_FACTOR_ONE;
    case BLEND_FACTOR_SRC_COLOR: return VK_BLEND_FACTOR_SRC_COLOR;
    case BLEND_FACTOR_INV_SRC_COLOR: return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
    case BLEND_FACTOR_SRC_ALPHA: return VK_BLEND_FACTOR_SRC_ALPHA;
    case BLEND_FACTOR_INV_SRC_ALPHA: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    case BLEND_FACTOR_DEST_ALPHA: return VK_BLEND_FACTOR_DST_ALPHA;
    case BLEND_FACTOR_INV_DEST_ALPHA: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
    case BLEND_FACTOR_DEST_COLOR: return VK_BLEND_FACTOR_DST_COLOR;
    case BLEND_FACTOR_INV_DEST_COLOR: return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
    case BLEND_FACTOR_SRC_ALPHA_SAT: return VK_BLEND_FACTOR_SRC_ALPHA_SATURATE;
    case BLEND_FACTOR_BLEND_FACTOR: return VK_BLEND_FACTOR_CONSTANT_COLOR;
    case BLEND_FACTOR_INV_BLEND_FACTOR: return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
    case BLEND_FACTOR_SRC1_COLOR: return VK_BLEND_FACTOR_SRC1_COLOR;
    case BLEND_FACTOR_INV_SRC1_COLOR: return VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR;
    case BLEND_FACTOR_SRC1_ALPHA: return VK_BLEND_FACTOR_SRC1_ALPHA;
    case BLEND_FACTOR_INV_SRC1_ALPHA: return VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA;
    default: return VK_BLEND_FACTOR_ONE;
  }
}

VkBlendOp BlendOp(BLEND_OPERATION o) {
  switch (o) {
    case BLEND_OPERATION_SUBTRACT: return VK_BLEND_OP_SUBTRACT;
    case BLEND_OPERATION_REV_SUBTRACT: return VK_BLEND_OP_REVERSE_SUBTRACT;
    case BLEND_OPERATION_MIN: return VK_BLEND_OP_MIN;
    case BLEND_OPERATION_MAX: return VK_BLEND_OP_MAX;
    default: return VK_BLEND_OP_ADD;
  }
}

VkStencilOp StencilOp(STENCIL_OP o) {
  switch (o) {
    case STENCIL_OP_ZERO: return VK_STENCIL_OP_ZERO;
    case STENCIL_OP_REPLACE: return VK_STENCIL_OP_REPLACE;
    case STENCIL_OP_INCR_SAT: return VK_STENCIL_OP_INCREMENT_AND_CLAMP;
    case STENCIL_OP_DECR_SAT: return VK_STENCIL_OP_DECREMENT_AND_CLAMP;
    case STENCIL_OP_INVERT: return VK_STENCIL_OP_INVERT;
    case STENCIL_OP_INCR_WRAP: return VK_STENCIL_OP_INCREMENT_AND_WRAP;
    case STENCIL_OP_DECR_WRAP: return VK_STENCIL_OP_DECREMENT_AND_WRAP;
    default: return VK_STENCIL_OP_KEEP;
  }
}

VkStencilOpState Stencil(const StencilOpDesc& d, Uint8 read, Uint8 write) {
  VkStencilOpState s{};
  s.failOp = StencilOp(d.StencilFailOp);
  s.passOp = StencilOp(d.StencilPassOp);
  s.depthFailOp = StencilOp(d.StencilDepthFailOp);
  s.compareOp = ToVkCompareOp(d.StencilFunc);
  s.compareMask = read;
  s.writeMask = write;
  return s;
}

VkFormat VertexFormat(const LayoutElement& e) {
  const uint32_t n = e.NumComponents;
  if (n < 1 || n > 4) return VK_FORMAT_UNDEFINED;
  switch (e.ValueType) {
    case VT_FLOAT32: {
      static const VkFormat f[] = {VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32B32_SFLOAT,
                                   VK_FORMAT_R32G32B32A32_SFLOAT};
      return f[n - 1];
    }
    case VT_FLOAT16: {
      static const VkFormat f[] = {VK_FORMAT_R16_SFLOAT, VK_FORMAT_R16G16_SFLOAT, VK_FORMAT_R16G16B16_SFLOAT,
                                   VK_FORMAT_R16G16B16A16_SFLOAT};
      return f[n - 1];
    }
    case VT_UINT32: {
      static const VkFormat f[] = {VK_FORMAT_R32_UINT, VK_FORMAT_R32G32_UINT, VK_FORMAT_R32G32B32_UINT,
                                   VK_FORMAT_R32G32B32A32_UINT};
      return f[n - 1];
    }
    case VT_INT32: {
      static const VkFormat f[] = {VK_FORMAT_R32_SINT, VK_FORMAT_R32G32_SINT, VK_FORMAT_R32G32B32_SINT,
                                   VK_FORMAT_R32G32B32A32_SINT};
      return f[n - 1];
    }
    case VT_UINT8: {
      static const VkFormat un[] = {VK_FORMAT_R8_UNORM, VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8B8_UNORM,
                                    VK_FORMAT_R8G8B8A8_UNORM};
      static const VkFormat ui[] = {VK_FORMAT_R8_UINT, VK_FORMAT_R8G8_UINT, VK_FORMAT_R8G8B8_UINT,
                                    VK_FORMAT_R8G8B8A8_UINT};
      return e.IsNormalized ? un[n - 1] : ui[n - 1];
    }
    case VT_INT8: {
      static const VkFormat sn[] = {VK_FORMAT_R8_SNORM, VK_FORMAT_R8G8_SNORM, VK_FORMAT_R8G8B8_SNORM,
                                    VK_FORMAT_R8G8B8A8_SNORM};
      static const VkFormat si[] = {VK_FORMAT_R8_SINT, VK_FORMAT_R8G8_SINT, VK_FORMAT_R8G8B8_SINT,
                                    VK_FORMAT_R8G8B8A8_SINT};
      return e.IsNormalized ? sn[n - 1] : si[n - 1];
    }
    case VT_UINT16: {
      static const VkFormat un[] = {VK_FORMAT_R16_UNORM, VK_FORMAT_R16G16_UNORM, VK_FORMAT_R16G16B16_UNORM,
                                    VK_FORMAT_R16G16B16A16_UNORM};
      static const VkFormat ui[] = {VK_FORMAT_R16_UINT, VK_FORMAT_R16G16_UINT, VK_FORMAT_R16G16B16_UINT,
                                    VK_FORMAT_R16G16B16A16_UINT};
      return e.IsNormalized ? un[n - 1] : ui[n - 1];
    }
    case VT_INT16: {
      static const VkFormat sn[] = {VK_FORMAT_R16_SNORM, VK_FORMAT_R16G16_SNORM, VK_FORMAT_R16G16B16_SNORM,
                                    VK_FORMAT_R16G16B16A16_SNORM};
      static const VkFormat si[] = {VK_FORMAT_R16_SINT, VK_FORMAT_R16G16_SINT, VK_FORMAT_R16G16B16_SINT,
                                    VK_FORMAT_R16G16B16A16_SINT};
      return e.IsNormalized ? sn[n - 1] : si[n - 1];
    }
    default:
      return VK_FORMAT_UNDEFINED;
  }
}

uint32_t ValueSize(VALUE_TYPE t) {
  switch (t) {
    case VT_INT8:
    case VT_UINT8: return 1;
    case VT_INT16:
    case VT_UINT16:
    case VT_FLOAT16: return 2;
    case VT_FLOAT64: return 8;
    default: return 4;
  }
}

}  // namespace

PipelineStateVkImpl::PipelineStateVkImpl(RenderDeviceVkImpl* device, const PipelineStateCreateInfo& ci)
    : DeviceObjectVk(device, ci.PSODesc) {
  // The resource layout's arrays are not kept past creation.
  desc_.ResourceLayout.Variables = nullptr;
  desc_.ResourceLayout.NumVariables = 0;
  desc_.ResourceLayout.ImmutableSamplers = nullptr;
  desc_.ResourceLayout.NumImmutableSamplers = 0;
}

bool PipelineStateVkImpl::BuildLayout(const std::vector<std::pair<SHADER_TYPE, const ShaderVkImpl*>>& stages) {
  // One variable per (set, binding); stages that share a place share it.
  std::map<std::pair<uint32_t, uint32_t>, size_t> by_place;
  for (const auto& [stage, shader] : stages) {
    for (const ShaderResourceVk& r : shader->resources()) {
      if (r.push_constants) {
        push_stages_ |= StageFlags(stage);
        push_size_ = std::max(push_size_, std::min(r.push_constant_size, device_->properties().limits.maxPushConstantsSize));
        PipelineVariableVk v;
        v.stages = stage;
        v.name = r.name;
        v.push_constants = true;
        own_.variables.push_back(v);
        continue;
      }
      auto key = std::make_pair(r.set, r.binding);
      auto it = by_place.find(key);
      if (it != by_place.end()) {
        own_.variables[it->second].stages = SHADER_TYPE(own_.variables[it->second].stages | stage);
        continue;
      }
      PipelineVariableVk v;
      v.stages = stage;
      v.name = r.name;
      v.set = r.set;
      v.binding = r.binding;
      v.type = r.type;
      v.array_size = r.array_size;
      by_place[key] = own_.variables.size();
      own_.variables.push_back(v);
    }
  }
  push_size_ = (push_size_ + 3) & ~3u;
  return true;
}

namespace {
// Variable types and immutable samplers from the caller's resource layout.
void ApplyResourceLayout(const PipelineResourceLayoutDesc& rl, RenderDeviceVkImpl* device,
                         std::vector<PipelineVariableVk>& vars, std::vector<RefCntAutoPtr<ISampler>>& samplers) {
  for (auto& v : vars) {
    v.var_type = rl.DefaultVariableType;
    for (Uint32 i = 0; i < rl.NumVariables; ++i) {
      const auto& d = rl.Variables[i];
      if (d.Name && v.name == d.Name && (d.ShaderStages & v.stages)) v.var_type = d.Type;
    }
    for (Uint32 i = 0; i < rl.NumImmutableSamplers; ++i) {
      const auto& s = rl.ImmutableSamplers[i];
      if (!s.SamplerOrTextureName || !(s.ShaderStages & v.stages)) continue;
      if (v.type != VK_DESCRIPTOR_TYPE_SAMPLER && v.type != VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER) continue;
      std::string n = s.SamplerOrTextureName;
      if (v.name == n || v.name == n + "_sampler") {
        RefCntAutoPtr<ISampler> sampler;
        device->CreateSampler(s.Desc, &sampler);
        if (sampler) {
          v.immutable_sampler = sampler.RawPtr<SamplerVkImpl>()->vk_sampler();
          samplers.push_back(sampler);
        }
      }
    }
  }
}
}  // namespace

bool PipelineStateVkImpl::InitGraphics(const GraphicsPipelineStateCreateInfo& ci) {
  graphics_ = ci.GraphicsPipeline;
  std::vector<std::pair<SHADER_TYPE, const ShaderVkImpl*>> stages;
  auto add = [&](IShader* s, SHADER_TYPE t) {
    if (s) stages.emplace_back(t, static_cast<const ShaderVkImpl*>(s));
  };
  add(ci.pVS, SHADER_TYPE_VERTEX);
  add(ci.pHS, SHADER_TYPE_HULL);
  add(ci.pDS, SHADER_TYPE_DOMAIN);
  add(ci.pGS, SHADER_TYPE_GEOMETRY);
  add(ci.pPS, SHADER_TYPE_PIXEL);
  if (!ci.pVS) return false;
  std::vector<VkShaderModule> modules;
  if (!MakePipelineLayout(ci, stages, modules)) return false;
  VkDevice dev = device_->GetVkDevice();
  struct ModuleCleanup {
    VkDevice dev;
    std::vector<VkShaderModule>& list;
    ~ModuleCleanup() {
      for (auto m : list) vkDestroyShaderModule(dev, m, nullptr);
    }
  } cleanup{dev, modules};

  std::vector<VkPipelineShaderStageCreateInfo> sci;
  for (size_t k = 0; k < stages.size(); ++k) {
    const auto& [t, s] = stages[k];
    VkPipelineShaderStageCreateInfo st{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    st.stage = VkShaderStageFlagBits(StageFlags(t));
    st.module = modules[k] ? modules[k] : s->module();
    st.pName = s->entry().c_str();
    sci.push_back(st);
  }

  // Vertex input: automatic offsets follow each other per slot, automatic
  // strides are the sum of a slot's elements.
  const InputLayoutDesc& il = ci.GraphicsPipeline.InputLayout;
  std::vector<VkVertexInputAttributeDescription> attrs;
  std::map<uint32_t, uint32_t> slot_size;
  std::map<uint32_t, uint32_t> slot_stride;
  std::map<uint32_t, VkVertexInputRate> slot_rate;
  for (Uint32 i = 0; i < il.NumElements; ++i) {
    const LayoutElement& e = il.LayoutElements[i];
    uint32_t& cursor = slot_size[e.BufferSlot];
    uint32_t offset = e.RelativeOffset == LAYOUT_ELEMENT_AUTO_OFFSET ? cursor : e.RelativeOffset;
    cursor = std::max(cursor, offset + e.NumComponents * ValueSize(e.ValueType));
    if (e.Stride != LAYOUT_ELEMENT_AUTO_STRIDE) slot_stride[e.BufferSlot] = e.Stride;
    slot_rate[e.BufferSlot] = e.Frequency == INPUT_ELEMENT_FREQUENCY_PER_INSTANCE ? VK_VERTEX_INPUT_RATE_INSTANCE
                                                                                  : VK_VERTEX_INPUT_RATE_VERTEX;
    attrs.push_back({e.InputIndex, e.BufferSlot, VertexFormat(e), offset});
  }
  std::vector<VkVertexInputBindingDescription> binds;
  uint32_t max_slot = 0;
  for (auto& [slot, size] : slot_size) {
    uint32_t stride = slot_stride.count(slot) ? slot_stride[slot] : size;
    binds.push_back({slot, stride, slot_rate[slot]});
    max_slot = std::max(max_slot, slot + 1);
  }
  vertex_strides_.assign(max_slot, 0);
  for (auto& b : binds) vertex_strides_[b.binding] = b.stride;
  VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  vi.vertexBindingDescriptionCount = uint32_t(binds.size());
  vi.pVertexBindingDescriptions = binds.data();
  vi.vertexAttributeDescriptionCount = uint32_t(attrs.size());
  vi.pVertexAttributeDescriptions = attrs.data();

  VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  switch (graphics_.PrimitiveTopology) {
    case PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP: ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP; break;
    case PRIMITIVE_TOPOLOGY_POINT_LIST: ia.topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST; break;
    case PRIMITIVE_TOPOLOGY_LINE_LIST: ia.topology = VK_PRIMITIVE_TOPOLOGY_LINE_LIST; break;
    case PRIMITIVE_TOPOLOGY_LINE_STRIP: ia.topology = VK_PRIMITIVE_TOPOLOGY_LINE_STRIP; break;
    default: ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST; break;
  }

  VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  vp.viewportCount = std::max<uint32_t>(1, graphics_.NumViewports);
  vp.scissorCount = vp.viewportCount;

  const RasterizerStateDesc& rd = graphics_.RasterizerDesc;
  VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  rs.depthClampEnable = rd.DepthClipEnable ? VK_FALSE : VK_TRUE;
  if (device_->GetDeviceInfo().Features.DepthClamp != DEVICE_FEATURE_STATE_ENABLED) rs.depthClampEnable = VK_FALSE;
  rs.polygonMode = rd.FillMode == FILL_MODE_WIREFRAME ? VK_POLYGON_MODE_LINE : VK_POLYGON_MODE_FILL;
  rs.cullMode = rd.CullMode == CULL_MODE_FRONT  ? VK_CULL_MODE_FRONT_BIT
                : rd.CullMode == CULL_MODE_NONE ? VK_CULL_MODE_NONE
                                                : VK_CULL_MODE_BACK_BIT;
  rs.frontFace = rd.FrontCounterClockwise ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
  rs.depthBiasEnable = (rd.DepthBias != 0 || rd.SlopeScaledDepthBias != 0) ? VK_TRUE : VK_FALSE;
  rs.depthBiasConstantFactor = float(rd.DepthBias);
  rs.depthBiasClamp = rd.DepthBiasClamp;
  rs.depthBiasSlopeFactor = rd.SlopeScaledDepthBias;
  rs.lineWidth = 1.0f;

  VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  ms.rasterizationSamples = VkSampleCountFlagBits(std::max<uint32_t>(1, graphics_.SmplDesc.Count));
  VkSampleMask mask = graphics_.SampleMask;
  ms.pSampleMask = &mask;
  ms.alphaToCoverageEnable = graphics_.BlendDesc.AlphaToCoverageEnable ? VK_TRUE : VK_FALSE;

  const DepthStencilStateDesc& dd = graphics_.DepthStencilDesc;
  VkPipelineDepthStencilStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  bool has_depth = graphics_.DSVFormat != TEX_FORMAT_UNKNOWN;
  ds.depthTestEnable = has_depth && dd.DepthEnable ? VK_TRUE : VK_FALSE;
  ds.depthWriteEnable = has_depth && dd.DepthEnable && dd.DepthWriteEnable ? VK_TRUE : VK_FALSE;
  ds.depthCompareOp = ToVkCompareOp(dd.DepthFunc);
  ds.stencilTestEnable = has_depth && dd.StencilEnable ? VK_TRUE : VK_FALSE;
  ds.front = Stencil(dd.FrontFace, dd.StencilReadMask, dd.StencilWriteMask);
  ds.back = Stencil(dd.BackFace, dd.StencilReadMask, dd.StencilWriteMask);
  ds.maxDepthBounds = 1.0f;

  std::vector<VkPipelineColorBlendAttachmentState> att(graphics_.NumRenderTargets);
  for (uint32_t i = 0; i < graphics_.NumRenderTargets; ++i) {
    const RenderTargetBlendDesc& b =
        graphics_.BlendDesc.RenderTargets[graphics_.BlendDesc.IndependentBlendEnable ? i : 0];
    att[i].blendEnable = b.BlendEnable ? VK_TRUE : VK_FALSE;
    att[i].srcColorBlendFactor = Blend(b.SrcBlend);
    att[i].dstColorBlendFactor = Blend(b.DestBlend);
    att[i].colorBlendOp = BlendOp(b.BlendOp);
    att[i].srcAlphaBlendFactor = Blend(b.SrcBlendAlpha);
    att[i].dstAlphaBlendFactor = Blend(b.DestBlendAlpha);
    att[i].alphaBlendOp = BlendOp(b.BlendOpAlpha);
    att[i].colorWriteMask = b.RenderTargetWriteMask & 0xF;
  }
  VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  cb.attachmentCount = uint32_t(att.size());
  cb.pAttachments = att.data();

  VkDynamicState dyn[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR, VK_DYNAMIC_STATE_STENCIL_REFERENCE,
                          VK_DYNAMIC_STATE_BLEND_CONSTANTS};
  VkPipelineDynamicStateCreateInfo dy{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dy.dynamicStateCount = 4;
  dy.pDynamicStates = dyn;

  std::vector<VkFormat> color_formats(graphics_.NumRenderTargets);
  for (uint32_t i = 0; i < graphics_.NumRenderTargets; ++i)
    color_formats[i] = TexFormatToVkFormat(graphics_.RTVFormats[i]);
  VkPipelineRenderingCreateInfo rci{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  rci.colorAttachmentCount = uint32_t(color_formats.size());
  rci.pColorAttachmentFormats = color_formats.data();
  if (has_depth) {
    VkFormat df = TexFormatToVkFormat(graphics_.DSVFormat);
    VkImageAspectFlags a = FormatAspect(graphics_.DSVFormat);
    if (a & VK_IMAGE_ASPECT_DEPTH_BIT) rci.depthAttachmentFormat = df;
    if (a & VK_IMAGE_ASPECT_STENCIL_BIT) rci.stencilAttachmentFormat = df;
  }

  VkGraphicsPipelineCreateInfo gci{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  gci.pNext = &rci;
  gci.stageCount = uint32_t(sci.size());
  gci.pStages = sci.data();
  gci.pVertexInputState = &vi;
  gci.pInputAssemblyState = &ia;
  gci.pViewportState = &vp;
  gci.pRasterizationState = &rs;
  gci.pMultisampleState = &ms;
  gci.pDepthStencilState = &ds;
  gci.pColorBlendState = &cb;
  gci.pDynamicState = &dy;
  gci.layout = layout_;
  VkPipelineCache cache = ci.pPSOCache ? static_cast<PipelineStateCacheVkImpl*>(ci.pPSOCache)->vk_cache()
                                       : VK_NULL_HANDLE;
  if (vkCreateGraphicsPipelines(dev, cache, 1, &gci, nullptr, &pipeline_) != VK_SUCCESS) {
    pipeline_ = VK_NULL_HANDLE;
    return false;
  }
  static_srb_.Attach(MakeObject<ShaderResourceBindingVkImpl>(this, &own_, true, nullptr, nullptr));
  return true;
}

bool PipelineStateVkImpl::InitCompute(const ComputePipelineStateCreateInfo& ci) {
  if (!ci.pCS) return false;
  std::vector<std::pair<SHADER_TYPE, const ShaderVkImpl*>> stages = {
      {SHADER_TYPE_COMPUTE, static_cast<const ShaderVkImpl*>(ci.pCS)}};
  std::vector<VkShaderModule> modules;
  if (!MakePipelineLayout(ci, stages, modules)) return false;
  VkDevice dev = device_->GetVkDevice();
  const auto* cs = static_cast<const ShaderVkImpl*>(ci.pCS);
  VkComputePipelineCreateInfo cci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  cci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  cci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  cci.stage.module = modules[0] ? modules[0] : cs->module();
  cci.stage.pName = cs->entry().c_str();
  cci.layout = layout_;
  VkPipelineCache cache = ci.pPSOCache ? static_cast<PipelineStateCacheVkImpl*>(ci.pPSOCache)->vk_cache()
                                       : VK_NULL_HANDLE;
  VkResult r = vkCreateComputePipelines(dev, cache, 1, &cci, nullptr, &pipeline_);
  for (auto m : modules)
    if (m) vkDestroyShaderModule(dev, m, nullptr);
  if (r != VK_SUCCESS) {
    pipeline_ = VK_NULL_HANDLE;
    return false;
  }
  if (signatures_.empty())
    static_srb_.Attach(MakeObject<ShaderResourceBindingVkImpl>(this, &own_, true, nullptr, nullptr));
  return true;
}

namespace {

std::vector<VkDescriptorSetLayout> MakeSetLayouts(VkDevice dev, const std::vector<PipelineVariableVk>& vars,
                                                  bool& ok) {
  ok = true;
  std::vector<VkDescriptorSetLayout> layouts;
  uint32_t max_set = 0;
  bool any = false;
  for (const auto& v : vars)
    if (!v.push_constants) {
      max_set = std::max(max_set, v.set);
      any = true;
    }
  if (!any) return layouts;
  for (uint32_t s = 0; s <= max_set; ++s) {
    std::vector<VkDescriptorSetLayoutBinding> b;
    for (const auto& v : vars) {
      if (v.push_constants || v.set != s) continue;
      VkDescriptorSetLayoutBinding lb{};
      lb.binding = v.binding;
      lb.descriptorType = v.type;
      lb.descriptorCount = v.array_size;
      lb.stageFlags = StageFlags(v.stages);
      lb.pImmutableSamplers = v.immutable_sampler ? &v.immutable_sampler : nullptr;
      b.push_back(lb);
    }
    VkDescriptorSetLayoutCreateInfo lci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    lci.bindingCount = uint32_t(b.size());
    lci.pBindings = b.data();
    VkDescriptorSetLayout l = VK_NULL_HANDLE;
    if (vkCreateDescriptorSetLayout(dev, &lci, nullptr, &l) != VK_SUCCESS) {
      ok = false;
      return layouts;
    }
    layouts.push_back(l);
  }
  return layouts;
}

const char* DescriptorTypeName(VkDescriptorType t) {
  switch (t) {
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER: return "uniform buffer";
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER: return "storage buffer";
    case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER: return "uniform texel buffer";
    case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER: return "storage texel buffer";
    case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE: return "sampled image";
    case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE: return "storage image";
    case VK_DESCRIPTOR_TYPE_SAMPLER: return "sampler";
    case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER: return "combined image sampler";
    case VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT: return "input attachment";
    default: return "resource of another kind";
  }
}

const char* StageName(SHADER_TYPE t) {
  switch (t) {
    case SHADER_TYPE_VERTEX: return "vertex";
    case SHADER_TYPE_PIXEL: return "pixel";
    case SHADER_TYPE_COMPUTE: return "compute";
    default: return "shader";
  }
}

}  // namespace

bool PipelineStateVkImpl::MakePipelineLayout(const PipelineStateCreateInfo& ci,
                                             std::vector<std::pair<SHADER_TYPE, const ShaderVkImpl*>>& stages,
                                             std::vector<VkShaderModule>& modules) {
  VkDevice dev = device_->GetVkDevice();
  modules.assign(stages.size(), VK_NULL_HANDLE);
  BuildLayout(stages);
  std::vector<VkDescriptorSetLayout> layouts;
  if (ci.ResourceSignaturesCount == 0) {
    ApplyResourceLayout(ci.PSODesc.ResourceLayout, device_.RawPtr(), own_.variables, immutable_samplers_);
    bool ok = true;
    own_.set_layouts = MakeSetLayouts(dev, own_.variables, ok);
    if (!ok) return false;
    layouts = own_.set_layouts;
  } else {
    // Explicit signatures: each shader resource takes the place its
    // signature gives it; the modules are patched to those places.
    for (Uint32 i = 0; i < ci.ResourceSignaturesCount; ++i)
      if (ci.ppResourceSignatures[i])
        signatures_.emplace_back(static_cast<PipelineResourceSignatureVkImpl*>(ci.ppResourceSignatures[i]));
    uint32_t max_index = 0;
    for (auto& sig : signatures_) max_index = std::max<uint32_t>(max_index, sig->GetDesc().BindingIndex);
    layouts.assign(max_index + 1, VK_NULL_HANDLE);
    for (auto& sig : signatures_) {
      const auto& l = sig->resource_layout().set_layouts;
      if (!l.empty()) layouts[sig->GetDesc().BindingIndex] = l[0];
    }
    for (auto& l : layouts) {
      if (l) continue;
      VkDescriptorSetLayoutCreateInfo lci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
      if (vkCreateDescriptorSetLayout(dev, &lci, nullptr, &l) != VK_SUCCESS) return false;
      empty_layouts_.push_back(l);
    }
    for (size_t k = 0; k < stages.size(); ++k) {
      const auto& [stage, shader] = stages[k];
      std::vector<uint32_t> words = shader->words();
      // The shader's own places of its variables (set, binding), by id: a
      // resource is moved by its place, since a block's variable may have no
      // name of its own (the resource is then named after its type).
      std::map<uint32_t, std::pair<uint32_t, uint32_t>> own_places;
      for (size_t i = 5; i < words.size();) {
        uint32_t n = words[i] >> 16;
        if (n == 0 || i + n > words.size()) break;
        if ((words[i] & 0xFFFF) == 71 && n >= 4) {
          if (words[i + 2] == 34) own_places[words[i + 1]].first = words[i + 3];
          if (words[i + 2] == 33) own_places[words[i + 1]].second = words[i + 3];
        }
        i += n;
      }
      std::unordered_map<uint32_t, std::pair<uint32_t, uint32_t>> places;
      for (const ShaderResourceVk& r : shader->resources()) {
        if (r.push_constants) continue;
        const PipelineVariableVk* place = nullptr;
        for (auto& sig : signatures_)
          if ((place = sig->Find(stage, r.name)) != nullptr) break;
        if (!place) {
          DILIGENT_ERROR("the " + std::string(StageName(stage)) + " shader's resource '" + r.name +
                         "' is in none of the pipeline's resource signatures");
          return false;
        }
        if (place->type != r.type) {
          const bool texel = r.type == VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER ||
                             r.type == VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
          DILIGENT_ERROR("the " + std::string(StageName(stage)) + " shader's resource '" + r.name + "' is a " +
                         DescriptorTypeName(r.type) + ", but its resource signature declares a " +
                         DescriptorTypeName(place->type) +
                         (texel ? " (a texel buffer is declared with PIPELINE_RESOURCE_FLAG_FORMATTED_BUFFER)" : ""));
          return false;
        }
        for (const auto& [id, own] : own_places)
          if (own == std::make_pair(r.set, r.binding)) places[id] = {place->set, place->binding};
      }
      for (size_t i = 5; i < words.size();) {
        uint32_t n = words[i] >> 16;
        if (n == 0 || i + n > words.size()) break;
        if ((words[i] & 0xFFFF) == 71 && n >= 4) {
          auto p = places.find(words[i + 1]);
          if (p != places.end()) {
            if (words[i + 2] == 34) words[i + 3] = p->second.first;
            if (words[i + 2] == 33) words[i + 3] = p->second.second;
          }
        }
        i += n;
      }
      VkShaderModuleCreateInfo mci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
      mci.codeSize = words.size() * 4;
      mci.pCode = words.data();
      if (vkCreateShaderModule(dev, &mci, nullptr, &modules[k]) != VK_SUCCESS) return false;
    }
    own_.variables.erase(std::remove_if(own_.variables.begin(), own_.variables.end(),
                                        [](const PipelineVariableVk& v) { return !v.push_constants; }),
                         own_.variables.end());
  }
  all_layouts_ = layouts;
  VkPushConstantRange pcr{push_stages_, 0, push_size_};
  VkPipelineLayoutCreateInfo plci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  plci.setLayoutCount = uint32_t(layouts.size());
  plci.pSetLayouts = layouts.data();
  plci.pushConstantRangeCount = push_size_ ? 1 : 0;
  plci.pPushConstantRanges = &pcr;
  return vkCreatePipelineLayout(dev, &plci, nullptr, &layout_) == VK_SUCCESS;
}

IPipelineResourceSignature* PipelineStateVkImpl::GetResourceSignature(Uint32 i) const {
  return i < signatures_.size() ? signatures_[i].RawPtr() : nullptr;
}

PipelineStateVkImpl::~PipelineStateVkImpl() {
  static_srb_ = nullptr;
  VkDevice dev = device_->GetVkDevice();
  VkPipeline p = pipeline_;
  VkPipelineLayout l = layout_;
  auto layouts = own_.set_layouts;
  layouts.insert(layouts.end(), empty_layouts_.begin(), empty_layouts_.end());
  auto samplers = immutable_samplers_;
  auto signatures = signatures_;
  device_->SafeRelease([dev, p, l, layouts, samplers, signatures]() {
    if (p) vkDestroyPipeline(dev, p, nullptr);
    if (l) vkDestroyPipelineLayout(dev, l, nullptr);
    for (auto s : layouts) vkDestroyDescriptorSetLayout(dev, s, nullptr);
  });
}

void PipelineStateVkImpl::CreateShaderResourceBinding(IShaderResourceBinding** pp, bool init_static) {
  *pp = nullptr;
  if (!signatures_.empty()) {
    // Bindings of a pipeline with explicit signatures come from the signatures.
    DILIGENT_ERROR("a pipeline with resource signatures makes no resource bindings of its own");
    return;
  }
  auto* srb = MakeObject<ShaderResourceBindingVkImpl>(this, &own_, false, static_srb_.RawPtr(), nullptr);
  if (init_static && static_srb_) srb->CopyStatic(*static_srb_);
  *pp = srb;
}

IShaderResourceVariable* PipelineStateVkImpl::GetStaticVariableByName(SHADER_TYPE t, const Char* name) {
  if (!static_srb_) return nullptr;
  auto* v = static_cast<ShaderResourceVariableVkImpl*>(static_srb_->GetVariableByName(t, name));
  if (v && v->var().var_type != SHADER_RESOURCE_VARIABLE_TYPE_STATIC) return nullptr;
  return v;
}

void RenderDeviceVkImpl::CreateGraphicsPipelineState(const GraphicsPipelineStateCreateInfo& ci, IPipelineState** pp) {
  *pp = nullptr;
  auto* pso = MakeObject<PipelineStateVkImpl>(this, ci);
  if (!pso->InitGraphics(ci)) {
    DILIGENT_ERROR(std::string("failed to create graphics pipeline ") + (ci.PSODesc.Name ? ci.PSODesc.Name : ""));
    pso->Release();
    return;
  }
  *pp = pso;
}

void RenderDeviceVkImpl::CreateComputePipelineState(const ComputePipelineStateCreateInfo& ci, IPipelineState** pp) {
  *pp = nullptr;
  auto* pso = MakeObject<PipelineStateVkImpl>(this, ci);
  if (!pso->InitCompute(ci)) {
    DILIGENT_ERROR(std::string("failed to create compute pipeline ") + (ci.PSODesc.Name ? ci.PSODesc.Name : ""));
    pso->Release();
    return;
  }
  *pp = pso;
}

// ---------------------------------------------------------------- bindings

ShaderResourceBindingVkImpl::ShaderResourceBindingVkImpl(IObject* owner, const ResourceLayoutVk* layout, bool weak,
                                                         ShaderResourceBindingVkImpl* statics,
                                                         IPipelineResourceSignature* signature)
    : owner_(owner), layout_(layout), weak_(weak), statics_(statics), signature_(signature) {
  if (!weak_) owner_->AddRef();
  const auto& vars = layout_->variables;
  for (size_t i = 0; i < vars.size(); ++i)
    vars_.push_back(std::make_unique<ShaderResourceVariableVkImpl>(this, uint32_t(i), &vars[i]));
}

ShaderResourceBindingVkImpl::~ShaderResourceBindingVkImpl() {
  vars_.clear();
  if (!weak_) owner_->Release();
}

void ShaderResourceBindingVkImpl::CopyStatic(const ShaderResourceBindingVkImpl& from) {
  for (size_t i = 0; i < vars_.size() && i < from.vars_.size(); ++i) {
    if (vars_[i]->var().var_type != SHADER_RESOURCE_VARIABLE_TYPE_STATIC) continue;
    const auto& objs = from.vars_[i]->objects();
    std::vector<IDeviceObject*> raw;
    for (const auto& o : objs) raw.push_back(o.RawPtr());
    vars_[i]->SetArray(raw.data(), 0, uint32_t(raw.size()), 0);
    vars_[i]->constants = from.vars_[i]->constants;
  }
}

IShaderResourceVariable* ShaderResourceBindingVkImpl::GetVariableByName(SHADER_TYPE t, const Char* name) {
  if (!name) return nullptr;
  for (auto& v : vars_)
    if ((v->var().stages & t) && v->var().name == name) return v.get();
  return nullptr;
}

Uint32 ShaderResourceBindingVkImpl::GetVariableCount(SHADER_TYPE t) const {
  Uint32 n = 0;
  for (auto& v : vars_)
    if (v->var().stages & t) ++n;
  return n;
}

IShaderResourceVariable* ShaderResourceBindingVkImpl::GetVariableByIndex(SHADER_TYPE t, Uint32 index) {
  for (auto& v : vars_)
    if (v->var().stages & t) {
      if (index == 0) return v.get();
      --index;
    }
  return nullptr;
}

void ShaderResourceVariableVkImpl::SetArray(IDeviceObject* const* objs, Uint32 first, Uint32 n, Uint32) {
  for (Uint32 i = 0; i < n && first + i < objects_.size(); ++i) objects_[first + i] = objs[i];
}

void ShaderResourceVariableVkImpl::SetInlineConstants(const void* data, Uint32 first, Uint32 n) {
  size_t end = size_t(first + n) * 4;
  if (constants.size() < end) constants.resize(end);
  std::memcpy(constants.data() + size_t(first) * 4, data, size_t(n) * 4);
}


// ---------------------------------------------------------------- signatures

PipelineResourceSignatureVkImpl::PipelineResourceSignatureVkImpl(RenderDeviceVkImpl* device,
                                                                 const PipelineResourceSignatureDesc& desc)
    : DeviceObjectVk(device, desc) {}

namespace {
VkDescriptorType SignatureDescriptorType(const PipelineResourceDesc& r) {
  const bool formatted = (r.Flags & PIPELINE_RESOURCE_FLAG_FORMATTED_BUFFER) != 0;
  switch (r.ResourceType) {
    case SHADER_RESOURCE_TYPE_CONSTANT_BUFFER: return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    case SHADER_RESOURCE_TYPE_TEXTURE_SRV:
      return (r.Flags & PIPELINE_RESOURCE_FLAG_COMBINED_SAMPLER) ? VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER
                                                                 : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case SHADER_RESOURCE_TYPE_BUFFER_SRV:
      return formatted ? VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case SHADER_RESOURCE_TYPE_TEXTURE_UAV: return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    case SHADER_RESOURCE_TYPE_BUFFER_UAV:
      return formatted ? VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case SHADER_RESOURCE_TYPE_SAMPLER: return VK_DESCRIPTOR_TYPE_SAMPLER;
    case SHADER_RESOURCE_TYPE_INPUT_ATTACHMENT: return VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT;
    default: return VK_DESCRIPTOR_TYPE_MAX_ENUM;
  }
}
}  // namespace

bool PipelineResourceSignatureVkImpl::Init(const PipelineResourceSignatureDesc& desc) {
  names_.reserve(desc.NumResources);
  for (Uint32 i = 0; i < desc.NumResources; ++i) names_.push_back(desc.Resources[i].Name ? desc.Resources[i].Name : "");
  for (Uint32 i = 0; i < desc.NumResources; ++i) {
    PipelineResourceDesc r = desc.Resources[i];
    r.Name = names_[i].c_str();
    resources_.push_back(r);
    PipelineVariableVk v;
    v.stages = r.ShaderStages;
    v.name = names_[i];
    v.set = desc.BindingIndex;
    v.binding = i;
    v.type = SignatureDescriptorType(r);
    if (v.type == VK_DESCRIPTOR_TYPE_MAX_ENUM) return false;
    v.array_size = std::max(1u, r.ArraySize);
    v.var_type = r.VarType;
    for (Uint32 s = 0; s < desc.NumImmutableSamplers; ++s) {
      const auto& is = desc.ImmutableSamplers[s];
      if (!is.SamplerOrTextureName || !(is.ShaderStages & v.stages)) continue;
      if (v.type != VK_DESCRIPTOR_TYPE_SAMPLER && v.type != VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER) continue;
      const std::string suffix = desc.CombinedSamplerSuffix ? desc.CombinedSamplerSuffix : "";
      if (v.name == is.SamplerOrTextureName || v.name == std::string(is.SamplerOrTextureName) + suffix) {
        RefCntAutoPtr<ISampler> sampler;
        device_->CreateSampler(is.Desc, &sampler);
        if (!sampler) return false;
        v.immutable_sampler = sampler.RawPtr<SamplerVkImpl>()->vk_sampler();
        samplers_.push_back(sampler);
      }
    }
    layout_.variables.push_back(v);
  }
  desc_.Resources = resources_.data();
  desc_.ImmutableSamplers = nullptr;
  desc_.NumImmutableSamplers = 0;
  desc_.CombinedSamplerSuffix = nullptr;
  layout_.first_set = desc.BindingIndex;
  std::vector<VkDescriptorSetLayoutBinding> b;
  for (const auto& v : layout_.variables) {
    VkDescriptorSetLayoutBinding lb{};
    lb.binding = v.binding;
    lb.descriptorType = v.type;
    lb.descriptorCount = v.array_size;
    lb.stageFlags = StageFlags(v.stages);
    lb.pImmutableSamplers = v.immutable_sampler ? &v.immutable_sampler : nullptr;
    b.push_back(lb);
  }
  VkDescriptorSetLayoutCreateInfo lci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  lci.bindingCount = uint32_t(b.size());
  lci.pBindings = b.data();
  VkDescriptorSetLayout l = VK_NULL_HANDLE;
  if (vkCreateDescriptorSetLayout(device_->GetVkDevice(), &lci, nullptr, &l) != VK_SUCCESS) return false;
  layout_.set_layouts.push_back(l);
  static_srb_.Attach(MakeObject<ShaderResourceBindingVkImpl>(this, &layout_, true, nullptr, this));
  return true;
}

PipelineResourceSignatureVkImpl::~PipelineResourceSignatureVkImpl() {
  static_srb_ = nullptr;
  VkDevice dev = device_->GetVkDevice();
  auto layouts = layout_.set_layouts;
  auto samplers = samplers_;
  device_->SafeRelease([dev, layouts, samplers]() {
    for (auto l : layouts) vkDestroyDescriptorSetLayout(dev, l, nullptr);
  });
}

const PipelineVariableVk* PipelineResourceSignatureVkImpl::Find(SHADER_TYPE stage, const std::string& name) const {
  for (const auto& v : layout_.variables)
    if ((v.stages & stage) && v.name == name) return &v;
  return nullptr;
}

void PipelineResourceSignatureVkImpl::CreateShaderResourceBinding(IShaderResourceBinding** pp, bool init_static) {
  auto* srb = MakeObject<ShaderResourceBindingVkImpl>(this, &layout_, false, static_srb_.RawPtr(), this);
  if (init_static && static_srb_) srb->CopyStatic(*static_srb_);
  *pp = srb;
}

IShaderResourceVariable* PipelineResourceSignatureVkImpl::GetStaticVariableByName(SHADER_TYPE t, const Char* name) {
  if (!static_srb_) return nullptr;
  auto* v = static_cast<ShaderResourceVariableVkImpl*>(static_srb_->GetVariableByName(t, name));
  if (v && v->var().var_type != SHADER_RESOURCE_VARIABLE_TYPE_STATIC) return nullptr;
  return v;
}

void RenderDeviceVkImpl::CreatePipelineResourceSignature(const PipelineResourceSignatureDesc& desc,
                                                         IPipelineResourceSignature** pp) {
  *pp = nullptr;
  auto* sig = MakeObject<PipelineResourceSignatureVkImpl>(this, desc);
  if (!sig->Init(desc)) {
    DILIGENT_ERROR(std::string("failed to create resource signature ") + (desc.Name ? desc.Name : ""));
    sig->Release();
    return;
  }
  *pp = sig;
}

}  // namespace Diligent
