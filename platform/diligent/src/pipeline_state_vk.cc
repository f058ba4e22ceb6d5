// Graphics and compute pipelines: their layouts (from the shaders or from
// resource signatures, the modules then moved to the signatures' places), the
// Vulkan create state kept for a compile on the device's thread pool, and the
// compile itself, whole or linked from library parts (pipeline_library_vk.cc).
#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "Diligent/ThreadPool.h"
#include "pipeline_state_vk.h"

namespace Diligent {

// ---------------------------------------------------------------- pipelines

VkDescriptorSetLayout CreateSetLayout(VkDevice dev, const std::vector<PipelineVariableVk>& vars, uint32_t set) {
  // Collects the variables of one set and leaves the others out. A set number that no variable
  // uses gives a layout without bindings, which Vulkan accepts; MakeSetLayouts relies on that to
  // fill gaps. Null when the driver refuses.
  std::vector<VkDescriptorSetLayoutBinding> b;
  for (const auto& v : vars) {
    if (v.push_constants || v.set != set) continue;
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
  if (vkCreateDescriptorSetLayout(dev, &lci, nullptr, &l) != VK_SUCCESS) return VK_NULL_HANDLE;
  return l;
}

// Tests each bit instead of switching on the value, because a variable shared by several stages
// carries all their bits: vertex and pixel together give the vertex and the fragment bit. Hull
// becomes tessellation control and domain tessellation evaluation. A stage not listed adds
// nothing.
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

namespace {

// INV_ factors are Vulkan's ONE_MINUS_ ones. BLEND_FACTOR_BLEND_FACTOR reads the blend constants,
// which are dynamic state in the pipelines made here. A value not listed, undefined included,
// counts as one.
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

// Addition also serves for an undefined operation.
VkBlendOp BlendOp(BLEND_OPERATION o) {
  switch (o) {
    case BLEND_OPERATION_SUBTRACT: return VK_BLEND_OP_SUBTRACT;
    case BLEND_OPERATION_REV_SUBTRACT: return VK_BLEND_OP_REVERSE_SUBTRACT;
    case BLEND_OPERATION_MIN: return VK_BLEND_OP_MIN;
    case BLEND_OPERATION_MAX: return VK_BLEND_OP_MAX;
    default: return VK_BLEND_OP_ADD;
  }
}

// The SAT forms stop at the limits and the WRAP forms run over: in an 8-bit stencil buffer 255
// plus one stays 255 or becomes 0. An undefined operation keeps the stored value.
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

// Called once for each face with the same two masks, as the description has a single pair for
// both. The reference stays 0 here because it is dynamic state.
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

// Looks the format up by value type and component count: three VT_FLOAT32 components take f[2],
// VK_FORMAT_R32G32B32_SFLOAT. IsNormalized matters only for 8-bit and 16-bit integers; 32-bit ones
// stay integers. A type without a table, such as VT_FLOAT64, gives VK_FORMAT_UNDEFINED.
VkFormat VertexFormat(const LayoutElement& e) {
  const uint32_t n = e.NumComponents;
  // Keeps the index n - 1 inside the four-entry tables.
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
      // Four normalized bytes become VK_FORMAT_R8G8B8A8_UNORM, where 255 reads as 1.0 in the
      // shader; without the flag the shader gets the integer 255.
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

// Bytes of one component, from which PrepareGraphics works out automatic offsets and strides.
// Types not listed count as four bytes, which is right for the 32-bit ones.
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

// Stores only the description. PrepareGraphics or PrepareCompute and then StartCompile have to
// follow before there is a pipeline.
PipelineStateVkImpl::PipelineStateVkImpl(RenderDeviceVkImpl* device, const PipelineStateCreateInfo& ci)
    : DeviceObjectVk(device, ci.PSODesc) {
  // The resource layout's arrays are not kept past creation.
  desc_.ResourceLayout.Variables = nullptr;
  // Cleared with its pointer, so that nobody walks an array that is gone. MakePipelineLayout
  // therefore reads the resource layout from the create info and not from desc_.
  desc_.ResourceLayout.NumVariables = 0;
  desc_.ResourceLayout.ImmutableSamplers = nullptr;
  desc_.ResourceLayout.NumImmutableSamplers = 0;
}

// Merges the resources of all stages into own_.variables and works out the push-constant range. It
// runs for pipelines with signatures too, which need the range; MakePipelineLayout then removes
// the descriptor variables again.
bool PipelineStateVkImpl::BuildLayout(const std::vector<std::pair<SHADER_TYPE, const ShaderVkImpl*>>& stages) {
  // One variable per (set, binding); stages that share a place share it.
  std::map<std::pair<uint32_t, uint32_t>, size_t> by_place;
  for (const auto& [stage, shader] : stages) {
    for (const ShaderResourceVk& r : shader->resources()) {
      if (r.push_constants) {
        push_stages_ |= StageFlags(stage);
        // The stages share one range, so it takes the largest size among them, cut to the device's
        // limit. Blocks of 16 and 64 bytes in two stages give 64.
        push_size_ = std::max(push_size_, std::min(r.push_constant_size, device_->properties().limits.maxPushConstantsSize));
        PipelineVariableVk v;
        v.stages = stage;
        v.name = r.name;
        v.push_constants = true;
        // Each stage's push-constant block becomes a variable of its own, without set or binding.
        // Code that deals with descriptors has to skip these by the push_constants flag.
        own_.variables.push_back(v);
        continue;
      }
      auto key = std::make_pair(r.set, r.binding);
      auto it = by_place.find(key);
      if (it != by_place.end()) {
        // The first stage to use a place decides the variable's name, type and array size; a later
        // one only adds its stage bit. Vertex and pixel shaders that both read set 0, binding 1
        // end up with one variable for both.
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
      // An index and not a pointer, because push_back may move the variables.
      by_place[key] = own_.variables.size();
      own_.variables.push_back(v);
    }
  }
  // Rounds up to a multiple of four, as Vulkan demands of a push-constant range: 13 becomes 16,
  // and 16 stays.
  push_size_ = (push_size_ + 3) & ~3u;
  return true;
}

namespace {
// Variable types and immutable samplers from the caller's resource layout.
void ApplyResourceLayout(const PipelineResourceLayoutDesc& rl, RenderDeviceVkImpl* device,
                         std::vector<PipelineVariableVk>& vars, std::vector<RefCntAutoPtr<ISampler>>& samplers) {
  // Has to run before the set layouts are made, since an immutable sampler is built into its
  // layout.
  for (auto& v : vars) {
    v.var_type = rl.DefaultVariableType;
    for (Uint32 i = 0; i < rl.NumVariables; ++i) {
      const auto& d = rl.Variables[i];
      // One shared stage is enough for a match, and the type then holds for the variable in all of
      // its stages. When several entries match, the last one wins.
      if (d.Name && v.name == d.Name && (d.ShaderStages & v.stages)) v.var_type = d.Type;
    }
    for (Uint32 i = 0; i < rl.NumImmutableSamplers; ++i) {
      const auto& s = rl.ImmutableSamplers[i];
      if (!s.SamplerOrTextureName || !(s.ShaderStages & v.stages)) continue;
      if (v.type != VK_DESCRIPTOR_TYPE_SAMPLER && v.type != VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER) continue;
      std::string n = s.SamplerOrTextureName;
      // An entry may name the sampler itself or the texture it belongs to: "g_Tex" also matches a
      // sampler called "g_Tex_sampler".
      if (v.name == n || v.name == n + "_sampler") {
        RefCntAutoPtr<ISampler> sampler;
        device->CreateSampler(s.Desc, &sampler);
        // When the sampler cannot be made, the variable stays an ordinary one.
        if (sampler) {
          v.immutable_sampler = sampler.RawPtr<SamplerVkImpl>()->vk_sampler();
          // The variable keeps only the raw handle, so this list has to hold the sampler object
          // for as long as the handle is used.
          samplers.push_back(sampler);
        }
      }
    }
  }
}
}  // namespace

// Sets every pointer anew at each call, because the vectors may have moved while PrepareGraphics
// filled them. The create info points into this object, which must stay alive and unchanged until
// the driver call returns. A linked pipeline comes here twice, first for its parts and later in
// the pool task, which is queued only after the link is done.
void WholePipelineData::Build(VkGraphicsPipelineCreateInfo& gci) {
  // Taken here because a string moved by a growing vector can change its c_str().
  for (size_t k = 0; k < stages.size(); ++k) stages[k].pName = entries[k].c_str();
  vertex_input.vertexBindingDescriptionCount = uint32_t(bindings.size());
  vertex_input.pVertexBindingDescriptions = bindings.data();
  vertex_input.vertexAttributeDescriptionCount = uint32_t(attributes.size());
  vertex_input.pVertexAttributeDescriptions = attributes.data();
  multisample.pSampleMask = &sample_mask;
  blend.attachmentCount = uint32_t(blend_attachments.size());
  blend.pAttachments = blend_attachments.data();
  dynamic.dynamicStateCount = uint32_t(dynamic_states.size());
  dynamic.pDynamicStates = dynamic_states.data();
  rendering.colorAttachmentCount = uint32_t(color_formats.size());
  rendering.pColorAttachmentFormats = color_formats.data();
  gci = VkGraphicsPipelineCreateInfo{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  // The attachment formats travel in this chained struct in place of a render pass, as dynamic
  // rendering has it.
  gci.pNext = &rendering;
  gci.stageCount = uint32_t(stages.size());
  gci.pStages = stages.data();
  gci.pVertexInputState = &vertex_input;
  gci.pInputAssemblyState = &input_assembly;
  gci.pViewportState = &viewport;
  gci.pRasterizationState = &rasterization;
  gci.pMultisampleState = &multisample;
  gci.pDepthStencilState = &depth_stencil;
  gci.pColorBlendState = &blend;
  gci.pDynamicState = &dynamic;
  gci.layout = layout;
  gci.basePipelineIndex = -1;
}

// stage_types, stages and words run in parallel, so one index serves all three. The pointer holds
// until words changes, and is null for a stage the pipeline does not have.
const std::vector<uint32_t>* WholePipelineData::StageWords(SHADER_TYPE t) const {
  for (size_t k = 0; k < stage_types.size(); ++k)
    if (stage_types[k] == t) return &words[k];
  return nullptr;
}

// Translates the description into create state that owns what it needs, so the compile may run
// later on another thread after the caller's structures are gone. False when there is no vertex
// shader or the layout cannot be made; data_ is then still unset.
bool PipelineStateVkImpl::PrepareGraphics(const GraphicsPipelineStateCreateInfo& ci) {
  graphics_ = ci.GraphicsPipeline;
  flags_ = ci.Flags;
  std::vector<std::pair<SHADER_TYPE, const ShaderVkImpl*>> stages;
  // Leaves absent stages out. The order of the calls below fixes the index k that modules_, the
  // words and the stage infos share.
  auto add = [&](IShader* s, SHADER_TYPE t) {
    if (s) stages.emplace_back(t, static_cast<const ShaderVkImpl*>(s));
  };
  add(ci.pVS, SHADER_TYPE_VERTEX);
  add(ci.pHS, SHADER_TYPE_HULL);
  add(ci.pDS, SHADER_TYPE_DOMAIN);
  add(ci.pGS, SHADER_TYPE_GEOMETRY);
  add(ci.pPS, SHADER_TYPE_PIXEL);
  if (!ci.pVS) return false;
  auto data = std::make_shared<WholePipelineData>();
  // Keeps the shaders for the later compile, which may use their own modules.
  for (IShader* s : {ci.pVS, ci.pHS, ci.pDS, ci.pGS, ci.pPS})
    if (s) data->shaders.emplace_back(s);
  data->name = desc_.Name ? desc_.Name : "";
  // Comes before the stage loop, which reads the modules this call puts into modules_.
  if (!MakePipelineLayout(ci, stages, modules_, &data->words)) return false;

  for (size_t k = 0; k < stages.size(); ++k) {
    const auto& [t, s] = stages[k];
    VkPipelineShaderStageCreateInfo st{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    st.stage = VkShaderStageFlagBits(StageFlags(t));
    // A module patched to the signatures' places goes before the shader's own, which still has the
    // old places.
    st.module = modules_[k] ? modules_[k] : s->module();
    data->stages.push_back(st);
    data->stage_types.push_back(t);
    data->entries.push_back(s->entry().empty() ? std::string("main") : s->entry());
    // A single hull, domain or geometry stage is enough to rule out linking from parts.
    if (t != SHADER_TYPE_VERTEX && t != SHADER_TYPE_PIXEL) data->only_vertex_and_pixel = false;
  }

  // Vertex input: automatic offsets follow each other per slot, automatic
  // strides are the sum of a slot's elements.
  const InputLayoutDesc& il = ci.GraphicsPipeline.InputLayout;
  // Holds the end of the elements seen so far in each slot. A three-float element and then a
  // two-float one, both automatic in slot 0, get offsets 0 and 12 and leave 20, which becomes the
  // automatic stride.
  std::map<uint32_t, uint32_t> slot_size;
  std::map<uint32_t, uint32_t> slot_stride;
  std::map<uint32_t, VkVertexInputRate> slot_rate;
  for (Uint32 i = 0; i < il.NumElements; ++i) {
    const LayoutElement& e = il.LayoutElements[i];
    uint32_t& cursor = slot_size[e.BufferSlot];
    uint32_t offset = e.RelativeOffset == LAYOUT_ELEMENT_AUTO_OFFSET ? cursor : e.RelativeOffset;
    // The maximum matters when an explicit offset points back: an element placed at 0 after the
    // end has reached 20 must not shrink the stride.
    cursor = std::max(cursor, offset + e.NumComponents * ValueSize(e.ValueType));
    // The last explicit stride given for a slot wins, and so does the last input rate below.
    if (e.Stride != LAYOUT_ELEMENT_AUTO_STRIDE) slot_stride[e.BufferSlot] = e.Stride;
    slot_rate[e.BufferSlot] = e.Frequency == INPUT_ELEMENT_FREQUENCY_PER_INSTANCE ? VK_VERTEX_INPUT_RATE_INSTANCE
                                                                                  : VK_VERTEX_INPUT_RATE_VERTEX;
    data->attributes.push_back({e.InputIndex, e.BufferSlot, VertexFormat(e), offset});
  }
  data->has_input_layout = il.NumElements > 0;
  uint32_t max_slot = 0;
  for (auto& [slot, size] : slot_size) {
    uint32_t stride = slot_stride.count(slot) ? slot_stride[slot] : size;
    data->bindings.push_back({slot, stride, slot_rate[slot]});
    // One past the highest slot, which is the length the stride table needs.
    max_slot = std::max(max_slot, slot + 1);
  }
  // Indexed by slot, with 0 for slots that no element uses. Slots 0 and 2 give three entries, the
  // middle one 0.
  vertex_strides_.assign(max_slot, 0);
  for (auto& b : data->bindings) vertex_strides_[b.binding] = b.stride;

  VkPipelineInputAssemblyStateCreateInfo& ia = data->input_assembly;
  switch (graphics_.PrimitiveTopology) {
    case PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP: ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP; break;
    case PRIMITIVE_TOPOLOGY_POINT_LIST: ia.topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST; break;
    case PRIMITIVE_TOPOLOGY_LINE_LIST: ia.topology = VK_PRIMITIVE_TOPOLOGY_LINE_LIST; break;
    case PRIMITIVE_TOPOLOGY_LINE_STRIP: ia.topology = VK_PRIMITIVE_TOPOLOGY_LINE_STRIP; break;
    // Any topology not listed above is drawn as a triangle list.
    default: ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST; break;
  }
  // Strips restart at the all-ones index, in the whole pipeline as in the
  // vertex input part of a linked one: both forms draw the same strips.
  ia.primitiveRestartEnable = ia.topology == VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP ||
                              ia.topology == VK_PRIMITIVE_TOPOLOGY_LINE_STRIP ||
                              ia.topology == VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY ||
                              ia.topology == VK_PRIMITIVE_TOPOLOGY_LINE_STRIP_WITH_ADJACENCY;

  // No viewport given counts as one. Vulkan wants as many scissors as viewports here, so the
  // second number is copied from the first.
  data->viewport.viewportCount = std::max<uint32_t>(1, graphics_.NumViewports);
  data->viewport.scissorCount = data->viewport.viewportCount;

  const RasterizerStateDesc& rd = graphics_.RasterizerDesc;
  // Does not reach the Vulkan state, where the scissor is dynamic either way. LinkGraphicsPipeline
  // reads it and takes only pipelines that have it on.
  data->scissor_enabled = rd.ScissorEnable;
  VkPipelineRasterizationStateCreateInfo& rs = data->rasterization;
  // Vulkan expresses this the other way round: depth is clamped when clipping is off.
  rs.depthClampEnable = rd.DepthClipEnable ? VK_FALSE : VK_TRUE;
  // Clamping may only be asked for when the device has the feature enabled.
  if (device_->GetDeviceInfo().Features.DepthClamp != DEVICE_FEATURE_STATE_ENABLED) rs.depthClampEnable = VK_FALSE;
  rs.polygonMode = rd.FillMode == FILL_MODE_WIREFRAME ? VK_POLYGON_MODE_LINE : VK_POLYGON_MODE_FILL;
  rs.cullMode = rd.CullMode == CULL_MODE_FRONT  ? VK_CULL_MODE_FRONT_BIT
                : rd.CullMode == CULL_MODE_NONE ? VK_CULL_MODE_NONE
                                                : VK_CULL_MODE_BACK_BIT;
  rs.frontFace = rd.FrontCounterClockwise ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
  // Either bias turns it on; a clamp value alone does not.
  rs.depthBiasEnable = (rd.DepthBias != 0 || rd.SlopeScaledDepthBias != 0) ? VK_TRUE : VK_FALSE;
  rs.depthBiasConstantFactor = float(rd.DepthBias);
  rs.depthBiasClamp = rd.DepthBiasClamp;
  rs.depthBiasSlopeFactor = rd.SlopeScaledDepthBias;
  // Widths other than 1.0 need a device feature of their own.
  rs.lineWidth = 1.0f;

  VkPipelineMultisampleStateCreateInfo& ms = data->multisample;
  // Vulkan's sample count bits have the value of the count, so 4 samples convert directly to
  // VK_SAMPLE_COUNT_4_BIT. A count of 0 is taken as 1.
  ms.rasterizationSamples = VkSampleCountFlagBits(std::max<uint32_t>(1, graphics_.SmplDesc.Count));
  data->sample_mask = graphics_.SampleMask;
  ms.alphaToCoverageEnable = graphics_.BlendDesc.AlphaToCoverageEnable ? VK_TRUE : VK_FALSE;

  const DepthStencilStateDesc& dd = graphics_.DepthStencilDesc;
  VkPipelineDepthStencilStateCreateInfo& ds = data->depth_stencil;
  // Without a depth format, depth and stencil tests are both turned off whatever the description
  // says, because there is no attachment to test against.
  bool has_depth = graphics_.DSVFormat != TEX_FORMAT_UNKNOWN;
  ds.depthTestEnable = has_depth && dd.DepthEnable ? VK_TRUE : VK_FALSE;
  // Writing depends on the depth test being on as well, so the state handed to Vulkan never asks
  // for writes alone.
  ds.depthWriteEnable = has_depth && dd.DepthEnable && dd.DepthWriteEnable ? VK_TRUE : VK_FALSE;
  ds.depthCompareOp = ToVkCompareOp(dd.DepthFunc);
  ds.stencilTestEnable = has_depth && dd.StencilEnable ? VK_TRUE : VK_FALSE;
  ds.front = Stencil(dd.FrontFace, dd.StencilReadMask, dd.StencilWriteMask);
  ds.back = Stencil(dd.BackFace, dd.StencilReadMask, dd.StencilWriteMask);
  ds.maxDepthBounds = 1.0f;

  data->blend_attachments.resize(graphics_.NumRenderTargets);
  for (uint32_t i = 0; i < graphics_.NumRenderTargets; ++i) {
    // Without independent blending, all targets take the settings of target 0, and the entries of
    // the others are not read.
    const RenderTargetBlendDesc& b =
        graphics_.BlendDesc.RenderTargets[graphics_.BlendDesc.IndependentBlendEnable ? i : 0];
    VkPipelineColorBlendAttachmentState& att = data->blend_attachments[i];
    att.blendEnable = b.BlendEnable ? VK_TRUE : VK_FALSE;
    att.srcColorBlendFactor = Blend(b.SrcBlend);
    att.dstColorBlendFactor = Blend(b.DestBlend);
    att.colorBlendOp = BlendOp(b.BlendOp);
    att.srcAlphaBlendFactor = Blend(b.SrcBlendAlpha);
    att.dstAlphaBlendFactor = Blend(b.DestBlendAlpha);
    att.alphaBlendOp = BlendOp(b.BlendOpAlpha);
    att.colorWriteMask = b.RenderTargetWriteMask & 0xF;
  }

  // The states that even a whole pipeline leaves to the command buffer. A linked one has more,
  // which SetLinkedDynamicState supplies.
  data->dynamic_states = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR, VK_DYNAMIC_STATE_STENCIL_REFERENCE,
                          VK_DYNAMIC_STATE_BLEND_CONSTANTS};

  data->color_formats.resize(graphics_.NumRenderTargets);
  for (uint32_t i = 0; i < graphics_.NumRenderTargets; ++i)
    data->color_formats[i] = TexFormatToVkFormat(graphics_.RTVFormats[i]);
  if (has_depth) {
    VkFormat df = TexFormatToVkFormat(graphics_.DSVFormat);
    // A combined format is given for both aspects, a depth-only one just for depth. The aspect
    // that is missing keeps its default format.
    VkImageAspectFlags a = FormatAspect(graphics_.DSVFormat);
    if (a & VK_IMAGE_ASPECT_DEPTH_BIT) data->rendering.depthAttachmentFormat = df;
    if (a & VK_IMAGE_ASPECT_STENCIL_BIT) data->rendering.stencilAttachmentFormat = df;
  }
  data->layout = layout_;
  // Held beside the raw handle taken from it, so the cache outlives a compile that runs later.
  data->cache_object = ci.pPSOCache;
  data->cache = ci.pPSOCache ? static_cast<PipelineStateCacheVkImpl*>(ci.pPSOCache)->vk_cache() : VK_NULL_HANDLE;
  data->patch_list = false;  // the layer has no patch-list topologies
  // The layout's identity for the parts' keys: what makes two pipelines'
  // layouts the same one. A signature is named by its unique id, which no
  // later signature takes (its address could be reused by a signature made
  // after it was destroyed, whose layout the parts made for the old one would
  // not fit). A layout of the pipeline's own is named by what defines it, the
  // places, types, sizes and stages of its variables; one with immutable
  // samplers has no identity (a sampler's handle can be reused), so such a
  // pipeline is never linked from parts. The push-constant range follows.
  std::string& identity = data->layout_identity;
  // Appends raw bytes, so the type of the argument decides how many; the casts below keep the
  // widths fixed.
  auto put = [&identity](const auto& value) {
    identity.append(reinterpret_cast<const char*>(&value), sizeof(value));
  };
  bool has_identity = true;
  if (!signatures_.empty()) {
    // The leading letter keeps the two forms apart, so a list of signature ids cannot equal a list
    // of variables.
    put('S');
    for (auto& sig : signatures_) put(sig->GetUniqueID());
  } else {
    put('O');
    for (const PipelineVariableVk& v : own_.variables) {
      if (v.push_constants) continue;
      if (v.immutable_sampler) has_identity = false;
      put(v.set);
      put(v.binding);
      put(uint32_t(v.type));
      put(v.array_size);
      put(uint32_t(StageFlags(v.stages)));
    }
  }
  put(push_stages_);
  put(push_size_);
  // LinkGraphicsPipeline takes an empty identity as a refusal, which is why the bytes gathered so
  // far are dropped.
  if (!has_identity) identity.clear();
  // Handed over only now, when the state is complete.
  data_ = std::move(data);
  // Holds what is bound to static variables. CreateShaderResourceBinding passes it to each new
  // binding and GetStaticVariableByName looks names up in it. It points at own_, so it comes after
  // the layout has filled that in.
  static_srb_.Attach(MakeObject<ShaderResourceBindingVkImpl>(this, &own_, true, nullptr, nullptr));
  return true;
}

// Takes the data as an argument and leaves data_ alone: the pool task has its own reference, and
// the member may be reset by a swap. Returns null on failure and leaves the status to the caller.
VkPipeline PipelineStateVkImpl::CreateWholeGraphics(WholePipelineData& data) {
  VkGraphicsPipelineCreateInfo gci;
  data.Build(gci);
  VkPipeline p = VK_NULL_HANDLE;
  if (vkCreateGraphicsPipelines(device_->GetVkDevice(), data.cache, 1, &gci, nullptr, &p) != VK_SUCCESS)
    return VK_NULL_HANDLE;
  return p;
}

// The counterpart of PrepareGraphics: makes the layout and fills compute_, but no pipeline yet.
// False without a compute shader or when the layout fails.
bool PipelineStateVkImpl::PrepareCompute(const ComputePipelineStateCreateInfo& ci) {
  if (!ci.pCS) return false;
  flags_ = ci.Flags;
  std::vector<std::pair<SHADER_TYPE, const ShaderVkImpl*>> stages = {
      {SHADER_TYPE_COMPUTE, static_cast<const ShaderVkImpl*>(ci.pCS)}};
  if (!MakePipelineLayout(ci, stages, modules_, nullptr)) return false;
  const auto* cs = static_cast<const ShaderVkImpl*>(ci.pCS);
  // Kept as a member because the stage info points at its characters when InitializePipeline
  // compiles, possibly on another thread.
  compute_entry_ = cs->entry().empty() ? std::string("main") : cs->entry();
  compute_.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  compute_.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  // MakePipelineLayout has sized modules_ to the one stage, so index 0 exists; it is null when no
  // signature moved the shader's places.
  compute_.stage.module = modules_[0] ? modules_[0] : cs->module();
  compute_.layout = layout_;
  // The cache and the shader are held until the compile, which may run after the caller has let go
  // of both.
  compute_cache_ = ci.pPSOCache;
  compute_shader_ = ci.pCS;
  if (signatures_.empty())
    static_srb_.Attach(MakeObject<ShaderResourceBindingVkImpl>(this, &own_, true, nullptr, nullptr));
  return true;
}

// Makes the pipeline on the calling thread or in the pool task that StartCompile queues. Compute
// pipelines and most failures of linking end in one driver compile here; a linked pipeline is
// ready sooner and leaves its whole compile to a second task.
bool PipelineStateVkImpl::InitializePipeline() {
  VkDevice dev = device_->GetVkDevice();
  VkPipeline p = VK_NULL_HANDLE;
  if (desc_.PipelineType == PIPELINE_TYPE_COMPUTE) {
    compute_.stage.pName = compute_entry_.c_str();
    VkPipelineCache cache =
        compute_cache_ ? static_cast<PipelineStateCacheVkImpl*>(compute_cache_.RawPtr())->vk_cache() : VK_NULL_HANDLE;
    if (vkCreateComputePipelines(dev, cache, 1, &compute_, nullptr, &p) != VK_SUCCESS) p = VK_NULL_HANDLE;
    // Done after a failed compile too, as nothing tries again. The handle in compute_ is cleared
    // next, since it may name a module just destroyed.
    DropModules();
    compute_.stage.module = VK_NULL_HANDLE;
    compute_shader_ = nullptr;
  } else {
    if (flags_ & PSO_CREATE_FLAG_LINK_FROM_PARTS) {
      if (device_->pipeline_library_enabled() && LinkGraphicsPipeline()) {
        // The whole pipeline follows on the pool at low priority; the linked
        // one serves until it is swapped in.
        std::shared_ptr<WholePipelineData> data = data_;
        whole_task_ = CreateAsyncWorkTask(
            [this, data](Uint32) {
              if (device_->before_compile_for_testing) device_->before_compile_for_testing(this);
              VkPipeline whole = CreateWholeGraphics(*data);
              // Nothing is compiled from the shaders again: they may go (the
              // context thread reads the data only after whole ready).
              data->shaders.clear();
              if (whole) {
                whole_ = whole;
                // Released after whole_ is written, so that SwapInWholePipeline finds the handle
                // once it sees the flag. A failed compile leaves both alone and does not touch the
                // status.
                whole_ready_.store(true, std::memory_order_release);
              }
              return ASYNC_TASK_STATUS_COMPLETE;
            },
            -1.0f);
        device_->GetShaderCompilationThreadPool()->EnqueueTask(whole_task_);
        // Ready already with the linked pipeline; the task behind it never changes this.
        status_.store(PIPELINE_STATE_STATUS_READY);
        return true;
      }
      // Counts pipelines that asked for linking and are compiled whole after all, because the
      // device has it off or LinkGraphicsPipeline said no.
      ++device_->library_counters[RenderDeviceVkImpl::kWholeForWantOfParts];
    }
    p = CreateWholeGraphics(*data_);
    // Lets go of the create state and the shaders, which only the compile needed.
    data_ = nullptr;
    DropModules();
  }
  if (!p) {
    status_.store(PIPELINE_STATE_STATUS_FAILED);
    return false;
  }
  // The handle is stored before the status, so a thread that sees READY also finds the pipeline.
  pipeline_.store(p, std::memory_order_release);
  status_.store(PIPELINE_STATE_STATUS_READY);
  return true;
}

void PipelineStateVkImpl::DropModules() {
  // A module may go once the pipelines made from it exist.
  for (auto m : modules_)
    if (m) vkDestroyShaderModule(device_->GetVkDevice(), m, nullptr);
  // Emptied so that a second call, such as the destructor's, destroys nothing twice.
  modules_.clear();
}

// Waits only for the first compile. A linked pipeline counts as ready while its whole compile is
// still running.
PIPELINE_STATE_STATUS PipelineStateVkImpl::GetStatus(bool wait) {
  if (wait && compile_task_) compile_task_->WaitForCompletion();
  return PIPELINE_STATE_STATUS(status_.load());
}

// Looks at the first compile before the whole one, because that task is what sets whole_task_: the
// member is read only when there is no first task or it has finished. Null when nothing is under
// way.
IAsyncTask* PipelineStateVkImpl::pending_task() const {
  if (compile_task_ && !compile_task_->IsFinished()) return compile_task_.RawPtr();
  if (whole_task_ && !whole_task_->IsFinished()) return whole_task_.RawPtr();
  return nullptr;
}

namespace {

// The index in the result is the set number, so unused sets in between get empty layouts:
// variables in sets 0 and 2 give three layouts, the middle one without bindings.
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
  // A pipeline with push constants alone, or without resources, needs no set at all; ok stays
  // true.
  if (!any) return layouts;
  for (uint32_t s = 0; s <= max_set; ++s) {
    VkDescriptorSetLayout l = CreateSetLayout(dev, vars, s);
    if (!l) {
      // Returns the layouts made so far, so that the caller can store them and have them
      // destroyed.
      ok = false;
      return layouts;
    }
    layouts.push_back(l);
  }
  return layouts;
}

// Words for the error about a resource whose type differs from its signature's.
const char* DescriptorTypeName(VkDescriptorType t) {
  switch (t) {
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER: return "uniform buffer";
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC: return "uniform buffer with a dynamic offset";
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER: return "storage buffer";
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC: return "storage buffer with a dynamic offset";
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

// Expects a single stage; geometry, hull and domain get the general word.
const char* StageName(SHADER_TYPE t) {
  switch (t) {
    case SHADER_TYPE_VERTEX: return "vertex";
    case SHADER_TYPE_PIXEL: return "pixel";
    case SHADER_TYPE_COMPUTE: return "compute";
    default: return "shader";
  }
}

}  // namespace

// Makes layout_ in one of two ways: from the shaders' own places, or from explicit signatures, in
// which case each module is rewritten to the signatures' places. On return modules has one entry
// per stage, null where the shader's own module serves, and stage_words has the code that is
// compiled. After a failure the handles made so far stay in members for the destructor.
bool PipelineStateVkImpl::MakePipelineLayout(const PipelineStateCreateInfo& ci,
                                             std::vector<std::pair<SHADER_TYPE, const ShaderVkImpl*>>& stages,
                                             std::vector<VkShaderModule>& modules,
                                             std::vector<std::vector<uint32_t>>* stage_words) {
  VkDevice dev = device_->GetVkDevice();
  modules.assign(stages.size(), VK_NULL_HANDLE);
  if (stage_words) {
    stage_words->clear();
    // The shaders' own words to begin with; a stage that is patched below replaces its entry.
    for (const auto& [stage, shader] : stages) stage_words->push_back(shader->words());
  }
  BuildLayout(stages);
  std::vector<VkDescriptorSetLayout> layouts;
  if (ci.ResourceSignaturesCount == 0) {
    ApplyResourceLayout(ci.PSODesc.ResourceLayout, device_.RawPtr(), own_.variables, immutable_samplers_);
    bool ok = true;
    // Stored before ok is checked, so that layouts made ahead of a failure are destroyed with the
    // pipeline.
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
    // A signature's binding index is its set number. Indexes 0 and 2 make three places, and the
    // middle one is filled with an empty layout below.
    for (auto& sig : signatures_) max_index = std::max<uint32_t>(max_index, sig->GetDesc().BindingIndex);
    layouts.assign(max_index + 1, VK_NULL_HANDLE);
    for (auto& sig : signatures_) {
      const auto& l = sig->resource_layout().set_layouts;
      // Takes only the first set layout of the signature. It still belongs to the signature, so it
      // is not put where the destructor would destroy it.
      if (!l.empty()) layouts[sig->GetDesc().BindingIndex] = l[0];
    }
    for (auto& l : layouts) {
      if (l) continue;
      VkDescriptorSetLayoutCreateInfo lci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
      if (vkCreateDescriptorSetLayout(dev, &lci, nullptr, &l) != VK_SUCCESS) return false;
      // These belong to the pipeline, unlike the signatures' layouts in the same list, and are
      // remembered apart for that reason.
      empty_layouts_.push_back(l);
    }
    for (size_t k = 0; k < stages.size(); ++k) {
      const auto& [stage, shader] = stages[k];
      std::vector<uint32_t> words = shader->words();
      // The shader's own places of its variables (set, binding), by id: a
      // resource is moved by its place, since a block's variable may have no
      // name of its own (the resource is then named after its type).
      std::map<uint32_t, std::pair<uint32_t, uint32_t>> own_places;
      // Walks the SPIR-V instructions after the five-word header. The first word of each has the
      // length in its upper half and the opcode in its lower half.
      for (size_t i = 5; i < words.size();) {
        uint32_t n = words[i] >> 16;
        // A length of zero would loop forever, and one past the end would read outside the words.
        if (n == 0 || i + n > words.size()) break;
        if ((words[i] & 0xFFFF) == 71 && n >= 4) {
          // The value 34 marks the set and 33 the binding; each comes in an instruction of its
          // own, so the pair is filled in two steps. A half that never appears stays 0.
          if (words[i + 2] == 34) own_places[words[i + 1]].first = words[i + 3];
          if (words[i + 2] == 33) own_places[words[i + 1]].second = words[i + 3];
        }
        i += n;
      }
      std::unordered_map<uint32_t, std::pair<uint32_t, uint32_t>> places;
      for (const ShaderResourceVk& r : shader->resources()) {
        if (r.push_constants) continue;
        const PipelineVariableVk* place = nullptr;
        // The first signature that knows the name for this stage decides the place.
        for (auto& sig : signatures_)
          if ((place = sig->Find(stage, r.name)) != nullptr) break;
        if (!place) {
          DILIGENT_ERROR("the " + std::string(StageName(stage)) + " shader's resource '" + r.name +
                         "' is in none of the pipeline's resource signatures");
          return false;
        }
        // The set layout is made with the signature's type, so a shader that reads the place as
        // another type could not be used with it.
        if (place->type != r.type) {
          const bool texel = r.type == VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER ||
                             r.type == VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
          DILIGENT_ERROR("the " + std::string(StageName(stage)) + " shader's resource '" + r.name + "' is a " +
                         DescriptorTypeName(r.type) + ", but its resource signature declares a " +
                         DescriptorTypeName(place->type) +
                         (texel ? " (a texel buffer is declared with PIPELINE_RESOURCE_FLAG_FORMATTED_BUFFER)" : ""));
          return false;
        }
        // Several ids may share one place, and all of them have to move, so the search goes on
        // after the first match.
        for (const auto& [id, own] : own_places)
          if (own == std::make_pair(r.set, r.binding)) places[id] = {place->set, place->binding};
      }
      // Writes in a second pass by id, after all the old places are known. With resources moving
      // from binding 1 to 2 and from 2 to 1, changing them by place in one pass could move the
      // same one twice.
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
      // Moved only after the module is made from it. The part keys use these words, so the same
      // shader patched to other places gets another key.
      if (stage_words) (*stage_words)[k] = std::move(words);
    }
    // The descriptors now belong to the signatures; only push constants are still the pipeline's
    // own.
    own_.variables.erase(std::remove_if(own_.variables.begin(), own_.variables.end(),
                                        [](const PipelineVariableVk& v) { return !v.push_constants; }),
                         own_.variables.end());
  }
  // Has the signatures' handles among its own, so it is not a list to destroy from.
  all_layouts_ = layouts;
  VkPushConstantRange pcr{push_stages_, 0, push_size_};
  VkPipelineLayoutCreateInfo plci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  plci.setLayoutCount = uint32_t(layouts.size());
  plci.pSetLayouts = layouts.data();
  // Vulkan forbids a range of size zero, so it is left out when no stage has push constants.
  plci.pushConstantRangeCount = push_size_ ? 1 : 0;
  plci.pPushConstantRanges = &pcr;
  return vkCreatePipelineLayout(dev, &plci, nullptr, &layout_) == VK_SUCCESS;
}

IPipelineResourceSignature* PipelineStateVkImpl::GetResourceSignature(Uint32 i) const {
  return i < signatures_.size() ? signatures_[i].RawPtr() : nullptr;
}

PipelineStateVkImpl::~PipelineStateVkImpl() {
  // A compile still queued is taken out; one running is waited for.
  // The compile first: it may queue the whole compile behind a linked pipeline.
  IThreadPool* pool = device_->GetShaderCompilationThreadPool();
  auto settle = [pool](IAsyncTask* task) {
    // RemoveTask fails for a task that is running or done, and only then is there anything to wait
    // for. Both tasks use this object through a bare pointer, so neither may outlive it.
    if (task && pool && !pool->RemoveTask(task)) task->WaitForCompletion();
  };
  settle(compile_task_.RawPtr());
  settle(whole_task_.RawPtr());
  compile_task_ = nullptr;
  whole_task_ = nullptr;
  static_srb_ = nullptr;
  DropModules();
  VkDevice dev = device_->GetVkDevice();
  VkPipeline p = pipeline_.load();
  // A whole pipeline that was never swapped in has to go beside the linked one. After the swap
  // both handles are the same, and the comparison keeps it from being destroyed twice.
  VkPipeline whole = whole_ != p ? whole_ : VK_NULL_HANDLE;
  VkPipelineLayout l = layout_;
  // Copied because the queued function runs after this object is gone.
  auto layouts = own_.set_layouts;
  layouts.insert(layouts.end(), empty_layouts_.begin(), empty_layouts_.end());
  // Only handles go into the release queue: a counted object there (a
  // signature, a sampler) would hold the device, whose queue is drained only
  // when the device goes, so neither would ever be freed. Those objects defer
  // their own handles when this pipeline lets go of them, right after this,
  // at the same or a later submission.
  device_->SafeRelease([dev, p, whole, l, layouts]() {
    if (p) vkDestroyPipeline(dev, p, nullptr);
    if (whole) vkDestroyPipeline(dev, whole, nullptr);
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
  // The new binding gets the static one as well; init_static only decides whether its values are
  // copied at once.
  auto* srb = MakeObject<ShaderResourceBindingVkImpl>(this, &own_, false, static_srb_.RawPtr(), nullptr);
  if (init_static && static_srb_) srb->CopyStatic(*static_srb_);
  *pp = srb;
}

IShaderResourceVariable* PipelineStateVkImpl::GetStaticVariableByName(SHADER_TYPE t, const Char* name) {
  if (!static_srb_) return nullptr;
  auto* v = static_cast<ShaderResourceVariableVkImpl*>(static_srb_->GetVariableByName(t, name));
  // The static binding has the pipeline's variables of every type, so the others are filtered out
  // here. An unknown name gives null too.
  if (v && v->var().var_type != SHADER_RESOURCE_VARIABLE_TYPE_STATIC) return nullptr;
  return v;
}

// Compiles at once unless the asynchronous flag is set and there is a pool. In the asynchronous
// case true only means that the task was queued; a failed compile shows later in the status.
bool PipelineStateVkImpl::StartCompile() {
  IThreadPool* pool = device_->GetShaderCompilationThreadPool();
  if (!(flags_ & PSO_CREATE_FLAG_ASYNCHRONOUS) || !pool) return InitializePipeline();
  // Set before the task is queued, or it could overwrite the result of a quick compile.
  status_.store(PIPELINE_STATE_STATUS_COMPILING);
  // The task needs no reference: the destructor takes it out of the queue or
  // waits for it.
  compile_task_ = CreateAsyncWorkTask([this](Uint32) {
    if (device_->before_compile_for_testing) device_->before_compile_for_testing(this);
    if (!InitializePipeline()) DILIGENT_ERROR(std::string("failed to compile pipeline ") + desc_.Name);
    return ASYNC_TASK_STATUS_COMPLETE;
  });
  // Queued after compile_task_ is assigned, so a caller that waits always finds the task.
  pool->EnqueueTask(compile_task_);
  return true;
}

void RenderDeviceVkImpl::CreateGraphicsPipelineState(const GraphicsPipelineStateCreateInfo& ci, IPipelineState** pp) {
  *pp = nullptr;
  auto* pso = MakeObject<PipelineStateVkImpl>(this, ci);
  // StartCompile runs only when the preparation succeeded, as it works on what that left behind.
  if (!pso->PrepareGraphics(ci) || !pso->StartCompile()) {
    DILIGENT_ERROR(std::string("failed to create graphics pipeline ") + (ci.PSODesc.Name ? ci.PSODesc.Name : ""));
    // Gives up the only reference. The destructor then frees whatever the preparation had made,
    // and the caller's pointer stays null.
    pso->Release();
    return;
  }
  *pp = pso;
}

void RenderDeviceVkImpl::CreateComputePipelineState(const ComputePipelineStateCreateInfo& ci, IPipelineState** pp) {
  *pp = nullptr;
  auto* pso = MakeObject<PipelineStateVkImpl>(this, ci);
  // Takes the same two steps as for graphics, and fails at once only for errors found on this
  // thread.
  if (!pso->PrepareCompute(ci) || !pso->StartCompile()) {
    DILIGENT_ERROR(std::string("failed to create compute pipeline ") + (ci.PSODesc.Name ? ci.PSODesc.Name : ""));
    pso->Release();
    return;
  }
  *pp = pso;
}

}  // namespace Diligent
