// The layer's Vulkan pipeline states, compiled at once or on the device's
// thread pool, linked from library parts where they can be, and the
// pipeline-state cache.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bindings_vk.h"

namespace Diligent {

// What a graphics pipeline's Vulkan creation needs, kept in one place that
// outlives the creation call: the asynchronous compile, the parts of a
// linked pipeline and its background whole compile all read it. Pointers in
// the Vulkan structures are set by `Build` into this object's own vectors.
struct WholePipelineData {
  std::string name;
  std::vector<SHADER_TYPE> stage_types;
  std::vector<VkPipelineShaderStageCreateInfo> stages;
  std::vector<std::string> entries;
  std::vector<std::vector<uint32_t>> words;  // each stage's SPIR-V as compiled
  std::vector<VkVertexInputAttributeDescription> attributes;
  std::vector<VkVertexInputBindingDescription> bindings;
  VkPipelineVertexInputStateCreateInfo vertex_input{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  VkPipelineInputAssemblyStateCreateInfo input_assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  VkPipelineRasterizationStateCreateInfo rasterization{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  VkSampleMask sample_mask = ~0u;
  VkPipelineDepthStencilStateCreateInfo depth_stencil{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  std::vector<VkPipelineColorBlendAttachmentState> blend_attachments;
  VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  std::vector<VkDynamicState> dynamic_states;
  VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  std::vector<VkFormat> color_formats;
  VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  VkPipelineLayout layout = VK_NULL_HANDLE;
  RefCntAutoPtr<IPipelineStateCache> cache_object;  // keeps the cache alive
  VkPipelineCache cache = VK_NULL_HANDLE;
  // The shaders the stages were made from: a stage without a module of the
  // pipeline's own uses its shader's, which must outlive the compile.
  std::vector<RefCntAutoPtr<IShader>> shaders;
  // Facts the link-from-parts decision reads.
  bool has_input_layout = false;
  bool scissor_enabled = false;
  bool only_vertex_and_pixel = true;
  bool patch_list = false;
  // What the pipeline's layout is made of (its signatures' unique ids, or
  // its own variables) and the push-constant range; empty when the layout
  // cannot be told apart from others by its contents.
  std::string layout_identity;

  // Sets the pointers and fills `ci` for the whole pipeline.
  void Build(VkGraphicsPipelineCreateInfo& ci);
  const std::vector<uint32_t>* StageWords(SHADER_TYPE t) const;
};

class PipelineStateVkImpl final : public DeviceObjectVk<IPipelineState, PipelineStateDesc> {
 public:
  DILIGENT_QUERY_INTERFACE(IID_DeviceObject, IID_PipelineState)
  PipelineStateVkImpl(RenderDeviceVkImpl* device, const PipelineStateCreateInfo& ci);
  ~PipelineStateVkImpl() override;
  // The layout and the create state (synchronous), then the compile (at once
  // or on the device's thread pool).
  bool PrepareGraphics(const GraphicsPipelineStateCreateInfo& ci);
  bool PrepareCompute(const ComputePipelineStateCreateInfo& ci);
  // Compiles at once, or on the pool when the creation is asynchronous and
  // the device has one; false when a compile at once failed.
  bool StartCompile();
  bool InitializePipeline();

  const GraphicsPipelineDesc& GetGraphicsPipelineDesc() const override { return graphics_; }
  void CreateShaderResourceBinding(IShaderResourceBinding** ppSRB, bool InitStaticResources) override;
  IShaderResourceVariable* GetStaticVariableByName(SHADER_TYPE ShaderType, const Char* Name) override;
  Uint32 GetResourceSignatureCount() const override { return Uint32(signatures_.size()); }
  IPipelineResourceSignature* GetResourceSignature(Uint32 i) const override;
  PIPELINE_STATE_STATUS GetStatus(bool WaitForCompletion) override;

  // The handle in use: null while compiling or after a failure.
  VkPipeline vk_pipeline() const { return pipeline_.load(std::memory_order_acquire); }
  VkPipelineLayout layout() const { return layout_; }
  VkPipelineBindPoint bind_point() const {
    return desc_.PipelineType == PIPELINE_TYPE_COMPUTE ? VK_PIPELINE_BIND_POINT_COMPUTE
                                                       : VK_PIPELINE_BIND_POINT_GRAPHICS;
  }
  const std::vector<PipelineVariableVk>& variables() const { return own_.variables; }
  const ResourceLayoutVk& resource_layout() const { return own_; }
  uint32_t set_count() const { return uint32_t(all_layouts_.size()); }
  VkDescriptorSetLayout set_layout(uint32_t i) const { return i < all_layouts_.size() ? all_layouts_[i] : VK_NULL_HANDLE; }
  VkShaderStageFlags push_stages() const { return push_stages_; }
  uint32_t push_size() const { return push_size_; }
  const std::vector<uint32_t>& vertex_strides() const { return vertex_strides_; }
  ShaderResourceBindingVkImpl* static_binding() const { return static_srb_.RawPtr(); }

  // Pipelines linked from library parts (context thread): the linked handle
  // gives way to the whole pipeline once it is compiled; a linked pipeline
  // takes the states its parts left out as dynamic state at every bind.
  void SwapInWholePipeline();
  bool linked() const { return linked_.load(std::memory_order_acquire); }
  void SetLinkedDynamicState(VkCommandBuffer cmd) const;
  // For tests: the task compiling the pipeline, or the whole pipeline behind a
  // linked one (null when none is pending).
  IAsyncTask* pending_task() const;

 private:
  bool BuildLayout(const std::vector<std::pair<SHADER_TYPE, const ShaderVkImpl*>>& stages);
  // The pipeline layout: from the shaders' own resources, or from the
  // signatures (then the modules are patched to the signatures' places).
  bool MakePipelineLayout(const PipelineStateCreateInfo& ci,
                          std::vector<std::pair<SHADER_TYPE, const ShaderVkImpl*>>& stages,
                          std::vector<VkShaderModule>& modules, std::vector<std::vector<uint32_t>>* stage_words);
  // Links the pipeline from the device's parts; false when it cannot.
  bool LinkGraphicsPipeline();
  VkPipeline CreateWholeGraphics(WholePipelineData& data);
  void DropModules();

  GraphicsPipelineDesc graphics_;
  PSO_CREATE_FLAGS flags_ = PSO_CREATE_FLAG_NONE;
  ResourceLayoutVk own_;
  std::vector<RefCntAutoPtr<class PipelineResourceSignatureVkImpl>> signatures_;
  std::vector<VkDescriptorSetLayout> empty_layouts_;
  std::vector<VkDescriptorSetLayout> all_layouts_;  // the pipeline layout's, by set index
  std::vector<RefCntAutoPtr<ISampler>> immutable_samplers_;
  VkPipelineLayout layout_ = VK_NULL_HANDLE;
  std::atomic<VkPipeline> pipeline_{VK_NULL_HANDLE};
  std::atomic<Uint32> status_{PIPELINE_STATE_STATUS_UNINITIALIZED};
  VkShaderStageFlags push_stages_ = 0;
  uint32_t push_size_ = 0;
  std::vector<uint32_t> vertex_strides_;
  RefCntAutoPtr<ShaderResourceBindingVkImpl> static_srb_;

  // Creation state kept until the compile used it.
  std::shared_ptr<WholePipelineData> data_;
  std::vector<VkShaderModule> modules_;  // patched modules this pipeline owns
  VkComputePipelineCreateInfo compute_{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  std::string compute_entry_;
  RefCntAutoPtr<IPipelineStateCache> compute_cache_;
  RefCntAutoPtr<IShader> compute_shader_;  // its module serves the compile when the pipeline has none of its own
  RefCntAutoPtr<IAsyncTask> compile_task_;

  // Linked from parts.
  std::atomic<bool> linked_{false};
  VkPipelineRasterizationStateCreateInfo linked_rasterization_{};
  VkPipelineDepthStencilStateCreateInfo linked_depth_stencil_{};
  std::atomic<bool> whole_ready_{false};
  VkPipeline whole_ = VK_NULL_HANDLE;
  RefCntAutoPtr<IAsyncTask> whole_task_;
};

class PipelineStateCacheVkImpl final : public DeviceObjectVk<IPipelineStateCache, PipelineStateCacheDesc> {
 public:
  DILIGENT_QUERY_INTERFACE(IID_DeviceObject, IID_PipelineStateCache)
  PipelineStateCacheVkImpl(RenderDeviceVkImpl* device, const PipelineStateCacheCreateInfo& ci);
  ~PipelineStateCacheVkImpl() override;
  void GetData(IDataBlob** ppBlob) override;
  VkPipelineCache vk_cache() const { return cache_; }

 private:
  VkPipelineCache cache_ = VK_NULL_HANDLE;
};

}  // namespace Diligent
