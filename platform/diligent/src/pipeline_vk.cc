// Shaders from SPIR-V and their resources, shader resource bindings and
// resource signatures.
#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "pipeline_state_vk.h"

namespace Diligent {

// ---------------------------------------------------------------- reflection

std::vector<ShaderResourceVk> ReflectSpirvResources(const uint32_t* w, size_t n) {
  // The work takes two passes. The first walks the instructions once and notes names, decorations,
  // types, constants and variables by id; the second resolves each variable through its pointer
  // type to the resource it declares. A variable is thus judged after the whole module has been
  // read, whatever order its facts came in.
  std::vector<ShaderResourceVk> out;
  // SPIR-V opens with a five-word header, which the walk steps over by starting at word 5; a
  // shorter input gives an empty list.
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
    // The first word of an instruction holds its length in words in the high half and its opcode
    // in the low half: 0x0004003B is a four-word instruction with opcode 59, OpVariable.
    uint32_t count = w[i] >> 16, op = w[i] & 0xFFFF;
    // A length of zero would keep `i` in place forever, and one that runs past the end would read
    // beyond the input. The walk stops there and goes on with what it has noted so far.
    if (count == 0 || i + count > n) break;
    const uint32_t* in = w + i;
    switch (op) {
      case 5:  // OpName
        if (count >= 3) names[in[1]] = reinterpret_cast<const char*>(in + 2);
        break;
      case 71:  // OpDecorate
        if (count >= 3) {
          // Decoration 34 is DescriptorSet and 33 is Binding, both with their value in the fourth
          // word. Decorations 2 and 3, Block and BufferBlock, carry no value and mark a struct
          // type.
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
        // OpVariable gives its result type before its own id, so the two are swapped on the way
        // into `Var`.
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
      // The size is the highest member offset plus 16 bytes, the room of one four-component vector
      // of 32-bit values. Members at offsets 0, 16 and 32 give 48; a struct with no offsets noted
      // gives 16.
      r.push_constant_size = member_offset_max.count(type) ? member_offset_max[type] + 16 : 16;
      out.push_back(r);
      continue;
    }
    // UniformConstant (0), Uniform (2) and StorageBuffer (12) are the storage classes taken as
    // descriptors here. Stage inputs, outputs and private variables end at this line.
    if (v.storage != 0 && v.storage != 2 && v.storage != 12) continue;
    if (!sets.count(v.id) || !bindings.count(v.id)) continue;
    r.set = sets[v.id];
    r.binding = bindings[v.id];
    auto ti = types.find(type);
    if (ti != types.end() && ti->second.op == 28) {
      // An array type names its length by the id of a constant, not by value. An array of 4 images
      // gets `array_size` 4, and `type` moves on to the image so the switch below sees the
      // element. A length that was not noted as an OpConstant counts as 1.
      auto c = constants.find(ti->second.b);
      r.array_size = c != constants.end() ? c->second : 1;
      type = ti->second.a;
      ti = types.find(type);
    } else if (ti != types.end() && ti->second.op == 29) {
      // A runtime array has no length in the module, so it is listed with one element and then
      // typed by its element like a sized array.
      r.array_size = 1;
      type = ti->second.a;
      ti = types.find(type);
    }
    // A buffer goes by its block type's name when that has one (the shared
    // signature's "XeFloatConstants", not the variable's own name); anything
    // else by its variable's name, or its type's when the variable has none.
    const bool named_block = ti != types.end() && ti->second.op == 30 && names.count(type);
    if (named_block || (r.name.empty() && names.count(type))) r.name = names[type];
    if (ti == types.end()) continue;
    switch (ti->second.op) {
      case 30:
        // A storage buffer can be written in two ways: with the StorageBuffer class, or with the
        // Uniform class and a struct decorated BufferBlock. A struct in the Uniform class without
        // that decoration is a constant buffer.
        if (v.storage == 12 || buffer_block.count(type))
          r.type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        else
          r.type = kConstantBufferDescriptor;
        break;
      case 25: {
        // In OpTypeImage, Dim 5 is Buffer and 6 is SubpassData, and Sampled 2 means the image is
        // read and written without a sampler.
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
      // This `continue` belongs to the loop over the variables, so a type with no descriptor kind
      // skips the `push_back` below.
      default: continue;
    }
    out.push_back(r);
  }
  return out;
}

// ---------------------------------------------------------------- shaders

ShaderVkImpl::ShaderVkImpl(RenderDeviceVkImpl* device, const ShaderCreateInfo& ci) : DeviceObjectVk(device, ci.Desc) {}

bool ShaderVkImpl::Init(const ShaderCreateInfo& ci) {
  // The 20 bytes are the five header words, and SPIR-V is a stream of whole 32-bit words, so an
  // odd remainder is refused before the data is read as words.
  if (!ci.ByteCode || ci.ByteCodeSize < 20 || ci.ByteCodeSize % 4 != 0) return false;
  const uint32_t* words = static_cast<const uint32_t*>(ci.ByteCode);
  // The SPIR-V magic number is compared in the host's byte order, so a module stored in the other
  // order is refused too.
  if (words[0] != 0x07230203) return false;
  entry_ = ci.EntryPoint ? ci.EntryPoint : "main";
  resources_ = ReflectSpirvResources(words, ci.ByteCodeSize / 4);
  // The words are copied because the shader keeps no pointer to the caller's byte code.
  words_.assign(words, words + ci.ByteCodeSize / 4);
  VkShaderModuleCreateInfo mci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  mci.codeSize = ci.ByteCodeSize;
  mci.pCode = words;
  return vkCreateShaderModule(device_->GetVkDevice(), &mci, nullptr, &module_) == VK_SUCCESS;
}

// `desc.Name` points into this shader's own resource list and holds as long as the shader does. An
// index past the end leaves the description at its defaults.
void ShaderVkImpl::GetResourceDesc(Uint32 index, ShaderResourceDesc& desc) const {
  desc = {};
  if (index >= resources_.size()) return;
  const ShaderResourceVk& r = resources_[index];
  desc.Name = r.name.c_str();
  desc.ArraySize = r.array_size;
  // Push constants have no descriptor type to translate; callers see them as a constant buffer.
  if (r.push_constants) {
    desc.Type = SHADER_RESOURCE_TYPE_CONSTANT_BUFFER;
    return;
  }
  switch (r.type) {
    case kConstantBufferDescriptor: desc.Type = SHADER_RESOURCE_TYPE_CONSTANT_BUFFER; break;
    case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER: desc.Type = SHADER_RESOURCE_TYPE_BUFFER_SRV; break;
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:
    case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER: desc.Type = SHADER_RESOURCE_TYPE_BUFFER_UAV; break;
    case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
    case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER: desc.Type = SHADER_RESOURCE_TYPE_TEXTURE_SRV; break;
    case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE: desc.Type = SHADER_RESOURCE_TYPE_TEXTURE_UAV; break;
    case VK_DESCRIPTOR_TYPE_SAMPLER: desc.Type = SHADER_RESOURCE_TYPE_SAMPLER; break;
    case VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT: desc.Type = SHADER_RESOURCE_TYPE_INPUT_ATTACHMENT; break;
    default: break;
  }
}

// The module is destroyed at once, not through `SafeRelease`: Vulkan needs it only while a
// pipeline is being created. Whoever compiles with this module must therefore hold a reference to
// the shader until the compile is done.
ShaderVkImpl::~ShaderVkImpl() {
  if (module_) vkDestroyShaderModule(device_->GetVkDevice(), module_, nullptr);
}

void RenderDeviceVkImpl::CreateShader(const ShaderCreateInfo& ci, IShader** pp, IDataBlob** out) {
  *pp = nullptr;
  if (out) *out = nullptr;
  // The source language matters only when there is no byte code; with byte code present, `Init`
  // decides by the contents.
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

// ---------------------------------------------------------------- bindings

ShaderResourceBindingVkImpl::ShaderResourceBindingVkImpl(IObject* owner, const ResourceLayoutVk* layout, bool weak,
                                                         ShaderResourceBindingVkImpl* statics,
                                                         IPipelineResourceSignature* signature)
    : owner_(owner), layout_(layout), weak_(weak), statics_(statics), signature_(signature) {
  // A weak binding is one its owner holds itself, such as a signature's `static_srb_`. Counting
  // the owner there would make a cycle in which neither is ever freed.
  if (!weak_) owner_->AddRef();
  const auto& vars = layout_->variables;
  uint32_t per_stage[32] = {};  // variables seen so far of each stage bit
  for (size_t i = 0; i < vars.size(); ++i) {
    // The variables keep pointers into the layout's vector and to this binding's `version_`. The
    // layout must therefore be complete before a binding is made and must not grow afterwards.
    vars_.push_back(std::make_unique<ShaderResourceVariableVkImpl>(this, uint32_t(i), &vars[i], &version_));
    // Counted as GetVariableByIndex counts: the earlier variables of the
    // variable's first stage.
    const uint32_t stages = uint32_t(vars[i].stages);
    // With A in the vertex and pixel stages and B in the pixel stage alone, A gets 0, and B gets 1
    // because A was already counted for the pixel stage. The test for zero is needed since
    // `__builtin_ctz` is undefined for 0.
    if (stages) vars_.back()->set_stage_index(per_stage[__builtin_ctz(stages)]);
    for (uint32_t bit = 0; bit < 32; ++bit)
      if (stages & (1u << bit)) ++per_stage[bit];
  }
}

ShaderResourceBindingVkImpl::~ShaderResourceBindingVkImpl() {
  // The variables point into the owner's layout, and the `Release` below may destroy the owner, so
  // they go first.
  vars_.clear();
  if (!weak_) owner_->Release();
}

// Variables are matched by position, which holds when both bindings come from the same layout.
// Variables that are not static keep what they had.
void ShaderResourceBindingVkImpl::CopyStatic(const ShaderResourceBindingVkImpl& from) {
  for (size_t i = 0; i < vars_.size() && i < from.vars_.size(); ++i) {
    if (vars_[i]->var().var_type != SHADER_RESOURCE_VARIABLE_TYPE_STATIC) continue;
    const auto& objs = from.vars_[i]->objects();
    std::vector<IDeviceObject*> raw;
    for (const auto& o : objs) raw.push_back(o.RawPtr());
    // Going through `SetArray` raises `version_` only for elements that differ; empty elements are
    // copied as null.
    vars_[i]->SetArray(raw.data(), 0, uint32_t(raw.size()), 0);
    vars_[i]->constants = from.vars_[i]->constants;
  }
}

// `t` may hold several stage bits; the first variable that shares one of them and has the name is
// returned.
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

// Walks the same filtered sequence as `GetVariableCount`, counting `index` down on each match, so
// valid indices run from 0 to that count minus one.
IShaderResourceVariable* ShaderResourceBindingVkImpl::GetVariableByIndex(SHADER_TYPE t, Uint32 index) {
  for (auto& v : vars_)
    if (v->var().stages & t) {
      if (index == 0) return v.get();
      --index;
    }
  return nullptr;
}

// Elements past the end of the array are dropped: with 4 elements, `first` 2 and `n` 3, the first
// two objects land in 2 and 3 and the third is ignored. `version_` goes up once per element that
// really changed, so setting the same objects again leaves it as it was.
void ShaderResourceVariableVkImpl::SetArray(IDeviceObject* const* objs, Uint32 first, Uint32 n, Uint32) {
  for (Uint32 i = 0; i < n && first + i < objects_.size(); ++i) {
    if (objects_[first + i].RawPtr() == objs[i]) continue;
    objects_[first + i] = objs[i];
    ++*version_;
  }
}

// `first` and `n` count 32-bit values while the store counts bytes: `first` 4 and `n` 2 write
// bytes 16 to 23. The store grows when needed and does not shrink, so values set earlier outside
// the range stay.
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
// The formatted flag decides between texel buffers and plain storage buffers. A resource type with
// no counterpart returns `VK_DESCRIPTOR_TYPE_MAX_ENUM`, which makes `Init` fail.
VkDescriptorType SignatureDescriptorType(const PipelineResourceDesc& r) {
  const bool formatted = (r.Flags & PIPELINE_RESOURCE_FLAG_FORMATTED_BUFFER) != 0;
  switch (r.ResourceType) {
    case SHADER_RESOURCE_TYPE_CONSTANT_BUFFER: return kConstantBufferDescriptor;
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
  // The names are all stored before a pointer to one is taken. A short string may keep its
  // characters inside the vector's own element, so growing `names_` later would leave `r.Name`
  // dangling.
  for (Uint32 i = 0; i < desc.NumResources; ++i) names_.push_back(desc.Resources[i].Name ? desc.Resources[i].Name : "");
  for (Uint32 i = 0; i < desc.NumResources; ++i) {
    PipelineResourceDesc r = desc.Resources[i];
    r.Name = names_[i].c_str();
    resources_.push_back(r);
    PipelineVariableVk v;
    v.stages = r.ShaderStages;
    v.name = names_[i];
    v.set = desc.BindingIndex;
    // A resource's binding is its position in the description, so the order of the resources fixes
    // the descriptor set's layout.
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
      // With the suffix "_sampler", an immutable sampler named "tex" fits a sampler variable
      // called "tex" or "tex_sampler".
      if (v.name == is.SamplerOrTextureName || v.name == std::string(is.SamplerOrTextureName) + suffix) {
        RefCntAutoPtr<ISampler> sampler;
        device_->CreateSampler(is.Desc, &sampler);
        if (!sampler) return false;
        v.immutable_sampler = sampler.RawPtr<SamplerVkImpl>()->vk_sampler();
        // The variable holds a bare Vulkan handle; this reference keeps the sampler behind it
        // alive as long as the signature.
        samplers_.push_back(sampler);
      }
    }
    layout_.variables.push_back(v);
  }
  // The base class took the description with the caller's pointers in it. They are turned to the
  // signature's own copies or cleared, so `GetDesc` does not lead to memory the caller may have
  // freed.
  desc_.Resources = resources_.data();
  desc_.ImmutableSamplers = nullptr;
  desc_.NumImmutableSamplers = 0;
  desc_.CombinedSamplerSuffix = nullptr;
  layout_.first_set = desc.BindingIndex;
  VkDescriptorSetLayout l = CreateSetLayout(device_->GetVkDevice(), layout_.variables, desc.BindingIndex);
  if (!l) return false;
  layout_.set_layouts.push_back(l);
  // Made last, when `layout_.variables` no longer changes, and weak because the signature owns it.
  static_srb_.Attach(MakeObject<ShaderResourceBindingVkImpl>(this, &layout_, true, nullptr, this));
  return true;
}

PipelineResourceSignatureVkImpl::~PipelineResourceSignatureVkImpl() {
  // The static binding's variables point into `layout_`, so it goes while the layout still exists.
  static_srb_ = nullptr;
  VkDevice dev = device_->GetVkDevice();
  // The immutable samplers defer their own handles as the members go, after
  // the layouts (see ~PipelineStateVkImpl: no counted object in the queue).
  auto layouts = layout_.set_layouts;
  device_->SafeRelease([dev, layouts]() {
    for (auto l : layouts) vkDestroyDescriptorSetLayout(dev, l, nullptr);
  });
}

const PipelineVariableVk* PipelineResourceSignatureVkImpl::Find(SHADER_TYPE stage, const std::string& name) const {
  for (const auto& v : layout_.variables)
    if ((v.stages & stage) && v.name == name) return &v;
  return nullptr;
}

// The new binding counts the signature as its owner, so the layout it points into outlives it.
// `init_static` copies the static objects set up to now; the static binding itself is passed on
// either way.
void PipelineResourceSignatureVkImpl::CreateShaderResourceBinding(IShaderResourceBinding** pp, bool init_static) {
  auto* srb = MakeObject<ShaderResourceBindingVkImpl>(this, &layout_, false, static_srb_.RawPtr(), this);
  if (init_static && static_srb_) srb->CopyStatic(*static_srb_);
  *pp = srb;
}

IShaderResourceVariable* PipelineResourceSignatureVkImpl::GetStaticVariableByName(SHADER_TYPE t, const Char* name) {
  if (!static_srb_) return nullptr;
  auto* v = static_cast<ShaderResourceVariableVkImpl*>(static_srb_->GetVariableByName(t, name));
  // A variable that exists but is mutable or dynamic is reported as absent, since it has to be set
  // on each binding instead.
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
