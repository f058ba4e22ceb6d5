// Graphics pipelines linked from graphics-pipeline-library parts: four parts
// (vertex input interface, pre-rasterization shaders, fragment shader,
// fragment output interface) cached on the device by the bytes of what each
// depends on, a link without link-time optimisation, and the rasterizer and
// depth-stencil states the parts leave out set as dynamic state when a linked
// pipeline is bound. The whole pipeline compiles behind it on the pool and is
// swapped in at a later bind (pipeline_state_vk.cc).
#include <cstring>

#include "pipeline_state_vk.h"

namespace Diligent {
namespace {

// Copies the value's raw bytes, so a type with padding would bring undefined bytes into the key.
// Callers pass plain numbers and a blend attachment struct made of 32-bit fields; the casts to
// uint32_t fix the width of each entry.
template <typename T>
void Append(std::string& key, const T& value) {
  key.append(reinterpret_cast<const char*>(&value), sizeof(value));
}

// A missing stage adds nothing. The keys below put the words last, so their varying length cannot
// run into another field.
void AppendWords(std::string& key, const std::vector<uint32_t>* words) {
  if (words) key.append(reinterpret_cast<const char*>(words->data()), words->size() * 4);
}

}  // namespace

// Uses two locks: the one for the kind covers only the lookup in the map, and the part's own is
// held while the factory runs. A second thread with the same key waits on the part and then finds
// it attempted.
VkPipeline RenderDeviceVkImpl::FindOrCreatePipelinePart(uint32_t kind, const std::string& key,
                                                        const std::function<VkPipeline()>& factory) {
  std::shared_ptr<PipelinePart> part;
  {
    std::lock_guard lock(part_mutexes_[kind]);
    auto& slot = parts_[kind][key];
    if (!slot) slot = std::make_shared<PipelinePart>();
    part = slot;
  }
  // One part is made once; other keys are made in parallel meanwhile.
  std::lock_guard lock(part->mutex);
  if (part->attempted) {
    if (part->pipeline) ++library_counters[kPartsReused];
    return part->pipeline;
  }
  // Set before the factory runs, so a failure or an exception counts as the attempt too. Later
  // calls with that key get null at once instead of repeating a compile that failed.
  part->attempted = true;
  try {
    part->pipeline = factory();
  } catch (...) {
    part->pipeline = VK_NULL_HANDLE;
  }
  if (part->pipeline) ++library_counters[kPartsMade];
  return part->pipeline;
}

// Asks for the four parts in turn, each only when the one before it exists, and links them. False
// sends InitializePipeline to the whole compile, which can still use data_; the linked state is
// stored only after the link succeeded.
bool PipelineStateVkImpl::LinkGraphicsPipeline() {
  WholePipelineData& d = *data_;
  // The parts cover only these pipelines: part 0 has an empty vertex input state, and parts 1 and
  // 2 hold a vertex and a pixel stage. An empty identity means the key could not tell this layout
  // from another.
  if (desc_.PipelineType != PIPELINE_TYPE_GRAPHICS || d.has_input_layout || !d.scissor_enabled ||
      !d.only_vertex_and_pixel || d.patch_list || !d.StageWords(SHADER_TYPE_VERTEX) || d.layout_identity.empty())
    return false;
  VkGraphicsPipelineCreateInfo whole;
  d.Build(whole);  // sets the pointers of the states the parts take
  VkDevice dev = device_->GetVkDevice();
  // Points into d.stages, which must not grow while the result is used; null when the pipeline
  // lacks the stage.
  auto stage_of = [&](SHADER_TYPE t) -> const VkPipelineShaderStageCreateInfo* {
    for (size_t k = 0; k < d.stage_types.size(); ++k)
      if (d.stage_types[k] == t) return &d.stages[k];
    return nullptr;
  };

  // The attachment formats belong to the fragment output interface: the
  // other parts, whose keys leave them out, get a rendering info without any
  // (the validation layer of Debian 12 reads a depth format given to the
  // fragment shader part as a promise of the output interface's states).
  VkPipelineRenderingCreateInfo no_formats{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  no_formats.viewMask = d.rendering.viewMask;

  // Makes one part: a library pipeline of `flag` with the states given.
  auto make_part = [&](VkGraphicsPipelineLibraryFlagsEXT flag, const std::vector<VkDynamicState>& dynamic,
                       const std::function<void(VkGraphicsPipelineCreateInfo&)>& fill) -> VkPipeline {
    VkGraphicsPipelineLibraryCreateInfoEXT library{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_LIBRARY_CREATE_INFO_EXT};
    library.flags = flag;
    library.pNext = flag == VK_GRAPHICS_PIPELINE_LIBRARY_FRAGMENT_OUTPUT_INTERFACE_BIT_EXT ? &d.rendering : &no_formats;
    VkPipelineDynamicStateCreateInfo dy{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dy.dynamicStateCount = uint32_t(dynamic.size());
    dy.pDynamicStates = dynamic.data();
    VkGraphicsPipelineCreateInfo ci{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    ci.pNext = &library;
    // Marks the result as a library, which can be linked into a pipeline but not bound by itself.
    ci.flags = VK_PIPELINE_CREATE_LIBRARY_BIT_KHR;
    ci.pDynamicState = dynamic.empty() ? nullptr : &dy;
    ci.basePipelineIndex = -1;
    fill(ci);
    VkPipeline p = VK_NULL_HANDLE;
    if (vkCreateGraphicsPipelines(dev, d.cache, 1, &ci, nullptr, &p) != VK_SUCCESS) return VK_NULL_HANDLE;
    return p;
  };

  VkPipeline parts[4] = {};
  {
    // The input assembly of the whole pipeline, primitive restart included.
    const VkPipelineInputAssemblyStateCreateInfo& ia = d.input_assembly;
    VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    std::string key;
    Append(key, uint32_t(ia.topology));
    Append(key, uint32_t(ia.primitiveRestartEnable));
    // The factory runs inside this call or not at all, so it may capture locals such as vi and ia
    // by reference. The other parts rely on the same.
    parts[0] = device_->FindOrCreatePipelinePart(0, key, [&] {
      return make_part(VK_GRAPHICS_PIPELINE_LIBRARY_VERTEX_INPUT_INTERFACE_BIT_EXT, {},
                       [&](VkGraphicsPipelineCreateInfo& ci) {
                         ci.pVertexInputState = &vi;
                         ci.pInputAssemblyState = &ia;
                       });
    });
  }
  if (parts[0]) {
    const VkPipelineRasterizationStateCreateInfo& rs = d.rasterization;
    std::string key = d.layout_identity;
    // Cull mode, front face and depth bias are left out because they are dynamic in this part:
    // pipelines that differ only in them share it. A state made static here has to join the key,
    // and one made dynamic has to be set in SetLinkedDynamicState.
    Append(key, uint32_t(rs.polygonMode));
    Append(key, uint32_t(rs.depthClampEnable));
    Append(key, uint32_t(rs.rasterizerDiscardEnable));
    Append(key, rs.lineWidth);
    // The viewports themselves are dynamic, but their number is fixed in the part. The scissor
    // count always equals it, so one number serves for both.
    Append(key, d.viewport.viewportCount);
    AppendWords(key, d.StageWords(SHADER_TYPE_VERTEX));
    parts[1] = device_->FindOrCreatePipelinePart(1, key, [&] {
      return make_part(VK_GRAPHICS_PIPELINE_LIBRARY_PRE_RASTERIZATION_SHADERS_BIT_EXT,
                       {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR, VK_DYNAMIC_STATE_CULL_MODE,
                        VK_DYNAMIC_STATE_FRONT_FACE, VK_DYNAMIC_STATE_DEPTH_BIAS_ENABLE, VK_DYNAMIC_STATE_DEPTH_BIAS},
                       [&](VkGraphicsPipelineCreateInfo& ci) {
                         ci.stageCount = 1;
                         ci.pStages = stage_of(SHADER_TYPE_VERTEX);
                         ci.pViewportState = &d.viewport;
                         ci.pRasterizationState = &d.rasterization;
                         ci.layout = d.layout;
                       });
    });
  }
  if (parts[1]) {
    std::string key = d.layout_identity;
    AppendWords(key, d.StageWords(SHADER_TYPE_PIXEL));
    // Null for a pipeline without a pixel shader. The key is then the layout identity alone, and
    // the part is made with no stage.
    const VkPipelineShaderStageCreateInfo* ps = stage_of(SHADER_TYPE_PIXEL);
    parts[2] = device_->FindOrCreatePipelinePart(2, key, [&] {
      return make_part(VK_GRAPHICS_PIPELINE_LIBRARY_FRAGMENT_SHADER_BIT_EXT,
                       {VK_DYNAMIC_STATE_STENCIL_REFERENCE, VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK,
                        VK_DYNAMIC_STATE_STENCIL_WRITE_MASK, VK_DYNAMIC_STATE_DEPTH_TEST_ENABLE,
                        VK_DYNAMIC_STATE_DEPTH_WRITE_ENABLE, VK_DYNAMIC_STATE_DEPTH_COMPARE_OP,
                        VK_DYNAMIC_STATE_STENCIL_TEST_ENABLE, VK_DYNAMIC_STATE_STENCIL_OP},
                       [&](VkGraphicsPipelineCreateInfo& ci) {
                         ci.stageCount = ps ? 1 : 0;
                         ci.pStages = ps;
                         ci.pDepthStencilState = &d.depth_stencil;
                         ci.layout = d.layout;
                       });
    });
  }
  if (parts[2]) {
    std::string key;
    // The count goes ahead of the formats so that a colour format cannot be taken for the depth
    // format that follows the list.
    Append(key, uint32_t(d.color_formats.size()));
    for (VkFormat f : d.color_formats) Append(key, uint32_t(f));
    Append(key, uint32_t(d.rendering.depthAttachmentFormat));
    Append(key, uint32_t(d.rendering.stencilAttachmentFormat));
    Append(key, uint32_t(d.multisample.rasterizationSamples));
    Append(key, uint64_t(d.sample_mask));
    Append(key, uint32_t(d.blend.logicOpEnable));
    Append(key, uint32_t(d.blend.logicOp));
    for (const auto& a : d.blend_attachments) Append(key, a);
    parts[3] = device_->FindOrCreatePipelinePart(3, key, [&] {
      return make_part(VK_GRAPHICS_PIPELINE_LIBRARY_FRAGMENT_OUTPUT_INTERFACE_BIT_EXT,
                       {VK_DYNAMIC_STATE_BLEND_CONSTANTS}, [&](VkGraphicsPipelineCreateInfo& ci) {
                         ci.pMultisampleState = &d.multisample;
                         ci.pColorBlendState = &d.blend;
                       });
    });
  }
  // Also reached when an earlier part failed, since the later entries then stay null.
  if (!parts[3]) return false;

  VkPipelineLibraryCreateInfoKHR libraries{VK_STRUCTURE_TYPE_PIPELINE_LIBRARY_CREATE_INFO_KHR};
  libraries.libraryCount = 4;
  libraries.pLibraries = parts;
  VkGraphicsPipelineCreateInfo ci{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  ci.pNext = &libraries;
  ci.layout = d.layout;
  ci.basePipelineIndex = -1;
  VkPipeline linked = VK_NULL_HANDLE;
  if (vkCreateGraphicsPipelines(dev, d.cache, 1, &ci, nullptr, &linked) != VK_SUCCESS) return false;
  // Copied because SetLinkedDynamicState reads these states at bind time, apart from the create
  // data. The cleared pNext leaves no pointer to other structures in the copies.
  linked_rasterization_ = d.rasterization;
  linked_depth_stencil_ = d.depth_stencil;
  linked_rasterization_.pNext = linked_depth_stencil_.pNext = nullptr;
  // Stored before the handle: a thread that acquires the new pipeline_ also sees linked_ and the
  // copied states.
  linked_.store(true, std::memory_order_release);
  pipeline_.store(linked, std::memory_order_release);
  ++device_->library_counters[RenderDeviceVkImpl::kLinked];
  return true;
}

// Does nothing until the whole pipeline is ready. The acquire on whole_ready_ makes whole_
// visible, which the pool task wrote before it. If that compile failed, the flag stays false and
// the linked pipeline goes on serving.
void PipelineStateVkImpl::SwapInWholePipeline() {
  if (!linked_.load(std::memory_order_acquire) || !whole_ready_.load(std::memory_order_acquire)) return;
  VkPipeline old = pipeline_.load();
  pipeline_.store(whole_, std::memory_order_release);
  linked_.store(false, std::memory_order_release);
  data_ = nullptr;
  DropModules();
  VkDevice dev = device_->GetVkDevice();
  // Goes through the release queue, as command buffers recorded earlier may still use the linked
  // pipeline.
  device_->SafeRelease([dev, old] { vkDestroyPipeline(dev, old, nullptr); });
  ++device_->library_counters[RenderDeviceVkImpl::kReplaced];
}

// Sets the states that the parts leave dynamic but a whole pipeline has built in; without these
// calls a linked pipeline would lack their values. Viewport, scissor, stencil reference and blend
// constants are not set here, as both forms leave them to the command buffer.
void PipelineStateVkImpl::SetLinkedDynamicState(VkCommandBuffer cmd) const {
  const VkPipelineRasterizationStateCreateInfo& rs = linked_rasterization_;
  const VkPipelineDepthStencilStateCreateInfo& ds = linked_depth_stencil_;
  vkCmdSetCullMode(cmd, rs.cullMode);
  vkCmdSetFrontFace(cmd, rs.frontFace);
  vkCmdSetDepthBiasEnable(cmd, rs.depthBiasEnable);
  // The clamp comes before the slope factor in this call, and all three are floats, so a swap
  // would compile unnoticed.
  vkCmdSetDepthBias(cmd, rs.depthBiasConstantFactor, rs.depthBiasClamp, rs.depthBiasSlopeFactor);
  vkCmdSetDepthTestEnable(cmd, ds.depthTestEnable);
  vkCmdSetDepthWriteEnable(cmd, ds.depthWriteEnable);
  vkCmdSetDepthCompareOp(cmd, ds.depthCompareOp);
  vkCmdSetStencilTestEnable(cmd, ds.stencilTestEnable);
  // Front and back have separate operations, hence a call for each face. The order is fail, pass,
  // depth fail, compare.
  vkCmdSetStencilOp(cmd, VK_STENCIL_FACE_FRONT_BIT, ds.front.failOp, ds.front.passOp, ds.front.depthFailOp,
                    ds.front.compareOp);
  vkCmdSetStencilOp(cmd, VK_STENCIL_FACE_BACK_BIT, ds.back.failOp, ds.back.passOp, ds.back.depthFailOp,
                    ds.back.compareOp);
  vkCmdSetStencilCompareMask(cmd, VK_STENCIL_FACE_FRONT_BIT, ds.front.compareMask);
  vkCmdSetStencilCompareMask(cmd, VK_STENCIL_FACE_BACK_BIT, ds.back.compareMask);
  vkCmdSetStencilWriteMask(cmd, VK_STENCIL_FACE_FRONT_BIT, ds.front.writeMask);
  vkCmdSetStencilWriteMask(cmd, VK_STENCIL_FACE_BACK_BIT, ds.back.writeMask);
}

}  // namespace Diligent
