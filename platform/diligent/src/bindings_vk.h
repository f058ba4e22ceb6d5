// How pipelines' resources are laid out and bound: the variables of a
// layout, shader resource bindings and the descriptor sets the context wrote
// for them, and resource signatures.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "resources_vk.h"
#include "shader_vk.h"

namespace Diligent {

// How every constant buffer is laid out and written: as a uniform buffer with
// a dynamic offset. The descriptor names the buffer's storage (for a dynamic
// buffer, its chunk of the upload ring) and each draw binds it at the offset
// of the buffer's current contents, so a constant buffer mapped with a
// discard before every draw costs a new offset, not a new descriptor set.
constexpr VkDescriptorType kConstantBufferDescriptor = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;

// A variable of a pipeline's layout.
struct PipelineVariableVk {
  SHADER_TYPE stages = SHADER_TYPE_UNKNOWN;
  std::string name;
  uint32_t set = 0, binding = 0;
  VkDescriptorType type = VK_DESCRIPTOR_TYPE_MAX_ENUM;
  uint32_t array_size = 1;
  bool push_constants = false;
  SHADER_RESOURCE_VARIABLE_TYPE var_type = SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
  VkSampler immutable_sampler = VK_NULL_HANDLE;
};

// The variables a binding holds and the descriptor sets they go to: sets
// first_set, first_set + 1, ... have the layouts listed.
struct ResourceLayoutVk {
  std::vector<PipelineVariableVk> variables;
  std::vector<VkDescriptorSetLayout> set_layouts;
  uint32_t first_set = 0;
};

class ShaderResourceVariableVkImpl final : public IShaderResourceVariable {
 public:
  // `version` is counted up whenever the variable takes another object.
  ShaderResourceVariableVkImpl(IObject* owner, uint32_t index, const PipelineVariableVk* var, uint64_t* version)
      : owner_(owner), index_(index), var_(var), version_(version), objects_(var->array_size) {}
  void QueryInterface(const INTERFACE_ID& iid, IObject** pp) override {
    *pp = nullptr;
    if (iid == IID_ShaderResourceVariable || iid == IID_Unknown) {
      *pp = this;
      AddRef();
    }
  }
  // Lifetime follows the binding that holds it.
  ReferenceCounterValueType AddRef() override { return owner_->AddRef(); }
  ReferenceCounterValueType Release() override { return owner_->Release(); }
  void Set(IDeviceObject* pObject, Uint32 Flags) override { SetArray(&pObject, 0, 1, Flags); }
  void SetArray(IDeviceObject* const* ppObjects, Uint32 FirstElement, Uint32 NumElements, Uint32 Flags) override;
  void SetInlineConstants(const void* pConstants, Uint32 FirstConstant, Uint32 NumConstants) override;
  SHADER_RESOURCE_VARIABLE_TYPE GetType() const override { return var_->var_type; }
  // The variable's place among its binding's variables of its (first)
  // stage: what GetVariableByIndex takes for that stage.
  Uint32 GetIndex() const override { return stage_index_; }
  void set_stage_index(uint32_t index) { stage_index_ = index; }
  IDeviceObject* Get(Uint32 ArrayIndex) const override {
    return ArrayIndex < objects_.size() ? objects_[ArrayIndex].RawPtr() : nullptr;
  }
  const PipelineVariableVk& var() const { return *var_; }
  const std::vector<RefCntAutoPtr<IDeviceObject>>& objects() const { return objects_; }
  std::vector<uint8_t> constants;

 private:
  IObject* owner_;
  uint32_t index_;
  uint32_t stage_index_ = 0;
  const PipelineVariableVk* var_;
  uint64_t* version_;
  std::vector<RefCntAutoPtr<IDeviceObject>> objects_;
};

// The descriptor set layout of the variables in one set (null on failure).
VkDescriptorSetLayout CreateSetLayout(VkDevice dev, const std::vector<PipelineVariableVk>& vars, uint32_t set);

// A constant buffer of a written set, in the order its dynamic offset is
// given (binding, then array element): bound at each draw at the offset of its
// current contents; written again when its storage is another buffer.
struct ConstantPlaceVk {
  RefCntAutoPtr<BufferVkImpl> buffer;
  VkBuffer written = VK_NULL_HANDLE;
};

// The descriptor sets the immediate context wrote for a binding, and what
// they were written from.
struct WrittenSetsVk {
  // The submission they were allocated for: their pool is retired with that
  // submission and reset once the GPU finished it.
  uint64_t submission = 0;
  uint64_t version = 0, statics_version = 0;  // of the binding and its statics
  uint32_t first_set = 0;
  std::vector<VkDescriptorSet> sets;
  std::vector<VkDescriptorSetLayout> layouts;
  // Buffers other than constant buffers, with their generation then.
  std::vector<std::pair<BufferVkImpl*, uint64_t>> buffers;
  std::vector<std::vector<ConstantPlaceVk>> constants;  // one list per set
  bool refused = false;
};

class ShaderResourceBindingVkImpl final : public ObjectBase<IShaderResourceBinding> {
 public:
  DILIGENT_QUERY_INTERFACE(IID_ShaderResourceBinding)
  // `owner` (a pipeline or a signature) provides `layout`; it is counted unless
  // this binding is the owner's own holder of static resources.
  ShaderResourceBindingVkImpl(IObject* owner, const ResourceLayoutVk* layout, bool weak,
                              ShaderResourceBindingVkImpl* statics, IPipelineResourceSignature* signature);
  ~ShaderResourceBindingVkImpl() override;
  IShaderResourceVariable* GetVariableByName(SHADER_TYPE ShaderType, const Char* Name) override;
  Uint32 GetVariableCount(SHADER_TYPE ShaderType) const override;
  IShaderResourceVariable* GetVariableByIndex(SHADER_TYPE ShaderType, Uint32 Index) override;
  IPipelineResourceSignature* GetPipelineResourceSignature() const override { return signature_; }
  bool StaticResourcesInitialized() const override { return true; }
  const ResourceLayoutVk& layout() const { return *layout_; }
  ShaderResourceBindingVkImpl* statics() const { return statics_; }
  const std::vector<std::unique_ptr<ShaderResourceVariableVkImpl>>& vars() const { return vars_; }
  void CopyStatic(const ShaderResourceBindingVkImpl& from);
  // Counts the changes of its variables' objects.
  uint64_t version() const { return version_; }
  // What the immediate context last wrote for it (the context's own).
  std::shared_ptr<WrittenSetsVk> written;

 private:
  uint64_t version_ = 0;
  IObject* owner_;
  const ResourceLayoutVk* layout_;
  bool weak_;
  ShaderResourceBindingVkImpl* statics_;
  IPipelineResourceSignature* signature_;
  std::vector<std::unique_ptr<ShaderResourceVariableVkImpl>> vars_;
};

class PipelineResourceSignatureVkImpl final
    : public DeviceObjectVk<IPipelineResourceSignature, PipelineResourceSignatureDesc> {
 public:
  DILIGENT_QUERY_INTERFACE(IID_DeviceObject, IID_PipelineResourceSignature)
  PipelineResourceSignatureVkImpl(RenderDeviceVkImpl* device, const PipelineResourceSignatureDesc& desc);
  ~PipelineResourceSignatureVkImpl() override;
  bool Init(const PipelineResourceSignatureDesc& desc);
  void CreateShaderResourceBinding(IShaderResourceBinding** ppSRB, bool InitStaticResources) override;
  IShaderResourceVariable* GetStaticVariableByName(SHADER_TYPE ShaderType, const Char* Name) override;
  const ResourceLayoutVk& resource_layout() const { return layout_; }
  // The variable (place and type) of a resource a shader stage names, or null.
  const PipelineVariableVk* Find(SHADER_TYPE stage, const std::string& name) const;

 private:
  std::vector<std::string> names_;
  std::vector<PipelineResourceDesc> resources_;
  ResourceLayoutVk layout_;
  std::vector<RefCntAutoPtr<ISampler>> samplers_;
  RefCntAutoPtr<ShaderResourceBindingVkImpl> static_srb_;
};

}  // namespace Diligent
