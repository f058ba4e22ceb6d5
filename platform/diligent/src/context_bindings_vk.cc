// The immediate context's shader resources: descriptor pools, the descriptor
// sets written for a committed binding and kept while they hold, and their
// binding at each draw or dispatch.
#include <algorithm>
#include <tuple>

#include "context_vk.h"

namespace Diligent {

// Returns the pool that new sets come from: the current one, else a retired one that is free
// again, else a new one. Null means that creation failed. Pools are taken from free_pools_ as they
// are, so they must be reset before they are put there.
VkDescriptorPool DeviceContextVkImpl::AcquireDescriptorPool() {
  if (current_pool_) return current_pool_;
  if (!free_pools_.empty()) {
    current_pool_ = free_pools_.back();
    free_pools_.pop_back();
    return current_pool_;
  }
  // These are totals for the whole pool, not amounts for one set. The pool can run out of one
  // descriptor type before it reaches maxSets, and WriteSets then changes to another pool.
  VkDescriptorPoolSize sizes[] = {
      {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 256},        {kConstantBufferDescriptor, 4096},
      {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1024},
      {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 4096},        {VK_DESCRIPTOR_TYPE_SAMPLER, 2048},
      {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2048}, {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 512},
      {VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 512},  {VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 512},
      {VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 64},
  };
  VkDescriptorPoolCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  ci.maxSets = 1024;
  ci.poolSizeCount = uint32_t(std::size(sizes));
  ci.pPoolSizes = sizes;
  if (vkCreateDescriptorPool(device_->GetVkDevice(), &ci, nullptr, &current_pool_) != VK_SUCCESS)
    current_pool_ = VK_NULL_HANDLE;
  return current_pool_;
}

// The texture is made at the first need and kept by the context for later commits. The returned
// view belongs to the texture and is not counted for the caller. When creation fails the result is
// null, and WriteSets leaves the unbound places unwritten.
TextureViewVkImpl* DeviceContextVkImpl::PlaceholderImage() {
  if (!placeholder_texture_) {
    TextureDesc td;
    td.Name = "placeholder for unbound images";
    td.Type = RESOURCE_DIM_TEX_2D;
    td.Width = td.Height = 1;
    td.Format = TEX_FORMAT_RGBA8_UNORM;
    td.BindFlags = BIND_SHADER_RESOURCE;
    const uint32_t black = 0;
    TextureSubResData sub;
    sub.pData = &black;
    sub.Stride = 4;
    TextureData data;
    data.pSubResources = &sub;
    data.NumSubresources = 1;
    device_->CreateTexture(td, &data, &placeholder_texture_);
    if (!placeholder_texture_) return nullptr;
  }
  return static_cast<TextureViewVkImpl*>(placeholder_texture_->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
}

// Made once from the default sampler description and then shared by the unbound sampler places. A
// null result makes WriteSets skip the place.
SamplerVkImpl* DeviceContextVkImpl::PlaceholderSampler() {
  if (!placeholder_sampler_) {
    SamplerDesc sd;
    sd.Name = "placeholder for unbound samplers";
    device_->CreateSampler(sd, &placeholder_sampler_);
  }
  return static_cast<SamplerVkImpl*>(placeholder_sampler_.RawPtr());
}

// Brings the images into their layouts, writes or reuses the binding's descriptor sets and notes
// them for the next draw; BindResources does the actual binding. A null binding is ignored.
// RecommitStale also comes through here to renew a binding that was committed earlier.
void DeviceContextVkImpl::CommitShaderResources(IShaderResourceBinding* pSRB, RESOURCE_STATE_TRANSITION_MODE mode) {
  auto* srb = static_cast<ShaderResourceBindingVkImpl*>(pSRB);
  if (!srb) return;
  const ResourceLayoutVk& rl = srb->layout();
  const auto& layouts = rl.set_layouts;
  // Images sampled or written need their layouts before any rendering starts.
  // Sampler and sampled-image places nothing is bound to are written with
  // placeholders: lavapipe (Mesa 22.3) reads every sampler and image
  // descriptor of a bound set, written or not, and a draw on the game
  // pipelines' signature (74 places, most unused) crashed in its execution
  // thread on the unwritten ones. A place the shader uses is still the
  // caller's to fill.
  bool needs_placeholder_image = false;
  for (const auto& v : srb->vars()) {
    for (const auto& o : v->objects()) {
      const VkDescriptorType t = v->var().type;
      if (!o) {
        // Only a plain sampled image asks for the placeholder texture. An unbound storage image or
        // combined image sampler stays unwritten.
        needs_placeholder_image |= t == VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
        continue;
      }
      if (t == VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE || t == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER) {
        auto* view = static_cast<TextureViewVkImpl*>(static_cast<ITextureView*>(static_cast<IDeviceObject*>(o.RawPtr())));
        // This has to come before WriteSets, which copies the texture's current layout into the
        // descriptor. The casts do not check the type, so the object must be a texture view, as
        // the variable's descriptor type says.
        TransitionImageLayout(view->texture(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
      } else if (t == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE) {
        auto* view = static_cast<TextureViewVkImpl*>(static_cast<ITextureView*>(static_cast<IDeviceObject*>(o.RawPtr())));
        // Vulkan requires the general layout for an image that shaders load from and store to.
        TransitionImageLayout(view->texture(), VK_IMAGE_LAYOUT_GENERAL);
      }
    }
  }
  TextureViewVkImpl* placeholder_image = needs_placeholder_image ? PlaceholderImage() : nullptr;
  if (placeholder_image) TransitionImageLayout(placeholder_image->texture(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  GetVkCommandBuffer();
  if (!layouts.empty()) {
    std::shared_ptr<WrittenSetsVk> written = srb->written;
    // Written already in this submission and nothing changed since: the same
    // sets are bound again. A commit that transitions notes its buffers'
    // states, so it writes anew.
    if (!written || mode == RESOURCE_STATE_TRANSITION_MODE_TRANSITION || !WrittenSetsHold(srb, *written)) {
      // New sets are written instead of changing the old ones, which commands already recorded may
      // still use.
      written = WriteSets(srb, mode, placeholder_image);
      if (!written) return;
      srb->written = written;
    }
    // Bound with the pipeline set at the next draw or dispatch.
    const size_t end = rl.first_set + written->sets.size();
    // The four arrays are indexed by the pipeline's set number and grow together. A binding with
    // first_set 2 and two sets makes them 4 long; places 0 and 1 stay null until another binding
    // fills them, and BindResources passes over them.
    if (committed_sets_.size() < end) {
      committed_sets_.resize(end);
      committed_layouts_.resize(end);
      set_owner_.resize(end);
      bound_offsets_.resize(end);
    }
    for (size_t k = 0; k < written->sets.size(); ++k) {
      committed_sets_[rl.first_set + k] = written->sets[k];
      committed_layouts_[rl.first_set + k] = written->layouts[k];
      // Each place shares ownership of the written record, so its list of constant buffers lasts
      // as long as the sets are committed, even if the binding is written again meanwhile.
      set_owner_[rl.first_set + k] = written;
    }
    // Keyed by the first set, so a later binding for the same place replaces this one. The
    // reference on the binding lets RecommitStale write it again although the caller may have
    // released it.
    committed_bindings_[rl.first_set] = CommittedBinding{RefCntAutoPtr<IShaderResourceBinding>(pSRB), written};
    sets_dirty_ = true;
  }
  for (const auto& v : srb->vars())
    if (v->var().push_constants && !v->constants.empty()) {
      // The bytes are copied, so constants changed afterwards need another commit to take effect.
      // There is one block for the context: if several variables carry constants, the last one in
      // the loop stays.
      push_data_ = v->constants;
      push_dirty_ = true;
    }
}

// Allocates new sets for the binding's layouts and fills them from its variables. Null is returned
// only when allocation fails twice. A resource the device cannot bind still gives a result, but
// one marked as refused, for which BindingsComplete stops the draw.
std::shared_ptr<WrittenSetsVk> DeviceContextVkImpl::WriteSets(ShaderResourceBindingVkImpl* srb,
                                                              RESOURCE_STATE_TRANSITION_MODE mode,
                                                              TextureViewVkImpl* placeholder_image) {
  VkDevice dev = device_->GetVkDevice();
  const ResourceLayoutVk& rl = srb->layout();
  const auto& layouts = rl.set_layouts;
  auto written = std::make_shared<WrittenSetsVk>();
  written->sets.resize(layouts.size());
  written->layouts = layouts;
  VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  ai.descriptorPool = AcquireDescriptorPool();
  ai.descriptorSetCount = uint32_t(layouts.size());
  ai.pSetLayouts = layouts.data();
  if (vkAllocateDescriptorSets(dev, &ai, written->sets.data()) != VK_SUCCESS) {
    // The pool is full: retire it with this submission and take a new one.
    pools_in_flight_.emplace_back(next_value_.load(), current_pool_);
    // Clearing the pointer makes AcquireDescriptorPool pick another pool. If that one cannot hold
    // the sets either, the commit gives up.
    current_pool_ = VK_NULL_HANDLE;
    ai.descriptorPool = AcquireDescriptorPool();
    if (vkAllocateDescriptorSets(dev, &ai, written->sets.data()) != VK_SUCCESS) {
      DILIGENT_ERROR("could not allocate descriptor sets");
      return nullptr;
    }
  }
  ++binding_counters.sets_written;
  // These stamps say what the sets were written from; WrittenSetsHold compares them later to
  // decide whether the sets can be used again.
  written->submission = next_value_.load();
  written->version = srb->version();
  written->statics_version = srb->statics() ? srb->statics()->version() : 0;
  written->first_set = rl.first_set;
  // One list for each set, even if it stays empty, so that the lists can be indexed by set number
  // less first_set.
  written->constants.resize(layouts.size());
  // The constant buffers of each set, with their binding and element to put
  // them in dynamic-offset order.
  struct Constant {
    uint32_t set, binding, element;
    BufferVkImpl* buffer;
  };
  std::vector<Constant> constants;
  const std::vector<VkDescriptorSet>& sets = written->sets;
  // The writes point into the info vectors, so those must not reallocate while they are filled.
  // Each array element adds at most one entry to a vector: variables with array sizes 1, 4 and 1
  // reserve 6. The vectors are members, so their memory is used again by later calls.
  size_t elements = 0;
  for (const auto& v : srb->vars()) elements += v->var().array_size;
  writes_.clear();
  buffer_infos_.clear();
  image_infos_.clear();
  texel_views_.clear();
  writes_.reserve(elements);
  buffer_infos_.reserve(elements);
  image_infos_.reserve(elements);
  texel_views_.reserve(elements);
  ShaderResourceBindingVkImpl* statics = srb->statics();
  for (size_t vi = 0; vi < srb->vars().size(); ++vi) {
    const auto& v = srb->vars()[vi];
    const PipelineVariableVk& var = v->var();
    if (var.push_constants) continue;
    for (uint32_t e = 0; e < var.array_size; ++e) {
      IDeviceObject* o = v->objects()[e].RawPtr();
      // The binding's own object comes first and the static one fills the gap. They are matched by
      // index, which relies on both holders listing their variables in the same order.
      if (!o && statics && vi < statics->vars().size()) o = statics->vars()[vi]->Get(e);
      VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      // With first_set 1 and two sets, variables of sets 1 and 2 pass, while those of 0 and 3 are
      // skipped. The first test also keeps the unsigned subtraction from wrapping.
      if (var.set < rl.first_set || var.set - rl.first_set >= sets.size()) continue;
      w.dstSet = sets[var.set - rl.first_set];
      w.dstBinding = var.binding;
      w.dstArrayElement = e;
      w.descriptorCount = 1;
      w.descriptorType = var.type;
      switch (var.type) {
        case kConstantBufferDescriptor:
        case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
        case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER: {
          // Inside the switch, continue goes on to the next array element and passes over the
          // push_back at the end, so this place is left unwritten.
          if (!o) continue;
          BufferVkImpl* b = nullptr;
          BufferViewVkImpl* bv = nullptr;
          Uint64 off = 0, range = VK_WHOLE_SIZE;
          // Asking for the buffer interface tells a whole buffer from a view; anything else is
          // taken to be a buffer view. The raw pointer stays valid after asb lets go, because the
          // variable still holds the object.
          if (RefCntAutoPtr<IBuffer> asb(o, IID_Buffer); asb) {
            b = static_cast<BufferVkImpl*>(asb.RawPtr());
            const VkPhysicalDeviceLimits& limits = device_->properties().limits;
            const Uint64 max_range = var.type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER ? limits.maxStorageBufferRange
                                                                                     : limits.maxUniformBufferRange;
            // A buffer bound directly is bound whole, so its full size must fit. With a uniform
            // limit of 65536 bytes, a buffer of 100000 is refused, while a view of a smaller part
            // could pass.
            if (b->GetDesc().Size > max_range) {
              RefuseBinding(*written, std::string("buffer '") + b->GetDesc().Name + "' of " +
                                           std::to_string(b->GetDesc().Size) + " bytes is above the device's " +
                                           std::to_string(max_range) + "-byte limit for '" + var.name + "'");
              continue;
            }
          } else {
            bv = static_cast<BufferViewVkImpl*>(static_cast<IBufferView*>(o));
            if (!bv->CheckBufferBinding(var.type)) {
              // The reason is empty because CheckBufferBinding has already logged one.
              RefuseBinding(*written, "");
              continue;
            }
            b = bv->buffer();
            off = bv->GetDesc().ByteOffset;
            range = bv->GetDesc().ByteWidth;
          }
          // Comes before the handle, base offset and generation are read, so the descriptor and
          // the record describe the state after this call. WrittenSetsHold keeps the same order.
          WriteUse(b);
          if (!b->vk_buffer()) continue;
          const bool constant = var.type == kConstantBufferDescriptor;
          // A dynamic buffer's range of the ring, not the ring's chunk to
          // its end; a constant buffer's range is explicit, as its offset
          // comes at each bind.
          if (range == VK_WHOLE_SIZE && (b->is_dynamic() || constant)) range = b->GetDesc().Size - off;
          // The base offset is left out of the descriptor because Vulkan adds the dynamic offset
          // to it. A view at 256 of a buffer based at 4096 is written with 256 and bound with
          // 4096, which reads from 4352; adding the base here would count it twice.
          if (constant) {
            constants.push_back({var.set, var.binding, e, b});
          } else {
            off += b->base_offset();
            // This descriptor contains the base offset, so any new generation of the buffer makes
            // the set out of date.
            written->buffers.emplace_back(b, b->generation);
          }
          // A storage buffer counts as read-only just when it is bound through a shader resource
          // view. Bound directly or through an unordered access view, it is noted as writable.
          NoteBufferState(b,
                          var.type != VK_DESCRIPTOR_TYPE_STORAGE_BUFFER ? RESOURCE_STATE_CONSTANT_BUFFER
                          : bv && bv->GetDesc().ViewType == BUFFER_VIEW_SHADER_RESOURCE
                              ? RESOURCE_STATE_SHADER_RESOURCE
                              : RESOURCE_STATE_UNORDERED_ACCESS,
                          mode);
          buffer_infos_.push_back({b->vk_buffer(), off, range});
          w.pBufferInfo = &buffer_infos_.back();
          break;
        }
        case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER:
        case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER: {
          if (!o) continue;
          // A buffer itself binds as its default view of that kind.
          BufferViewVkImpl* bv = nullptr;
          if (RefCntAutoPtr<IBuffer> asb(o, IID_Buffer); asb)
            bv = static_cast<BufferViewVkImpl*>(asb->GetDefaultView(var.type == VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER
                                                                       ? BUFFER_VIEW_SHADER_RESOURCE
                                                                       : BUFFER_VIEW_UNORDERED_ACCESS));
          else
            bv = static_cast<BufferViewVkImpl*>(static_cast<IBufferView*>(o));
          // Must come before TexelView, which checks the buffer's generation to decide whether its
          // view still fits.
          if (bv) WriteUse(bv->buffer());
          VkBufferView texel = bv ? bv->TexelView() : VK_NULL_HANDLE;
          if (!texel) {
            // Only a missing default view is explained here; a view that the device refuses was
            // reported by TexelView.
            RefuseBinding(*written, bv ? "" : "a buffer without a default view for '" + var.name + "'");
            continue;
          }
          NoteBufferState(bv->buffer(),
                          var.type == VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER ? RESOURCE_STATE_SHADER_RESOURCE
                                                                              : RESOURCE_STATE_UNORDERED_ACCESS,
                          mode);
          written->buffers.emplace_back(bv->buffer(), bv->buffer()->generation);
          texel_views_.push_back(texel);
          w.pTexelBufferView = &texel_views_.back();
          break;
        }
        case VK_DESCRIPTOR_TYPE_SAMPLER: {
          // An immutable sampler is part of the set layout, so there is nothing to write.
          if (var.immutable_sampler) continue;
          if (!o) o = PlaceholderSampler();
          if (!o) continue;
          image_infos_.push_back({static_cast<SamplerVkImpl*>(static_cast<ISampler*>(o))->vk_sampler(),
                                 VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED});
          w.pImageInfo = &image_infos_.back();
          break;
        }
        case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
        case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER:
        case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE:
        case VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT: {
          // The last choice after the binding's own object and the static one. If the placeholder
          // could not be made either, the place is skipped.
          if (!o && var.type == VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE) o = placeholder_image;
          if (!o) continue;
          auto* view = static_cast<TextureViewVkImpl*>(static_cast<ITextureView*>(o));
          VkSampler s = VK_NULL_HANDLE;
          // The layout's immutable sampler goes before the one attached to the view. With neither,
          // the place stays unwritten, since this descriptor type needs both an image and a
          // sampler.
          if (var.type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER) {
            s = var.immutable_sampler;
            if (!s && view->GetSampler()) s = static_cast<SamplerVkImpl*>(view->GetSampler())->vk_sampler();
            if (!s) continue;
          }
          // The descriptor must name the layout the image has when the shader reads it, which is
          // why the commit changes layouts before it calls this method.
          image_infos_.push_back({s, view->vk_view(), view->texture()->GetLayout()});
          w.pImageInfo = &image_infos_.back();
          break;
        }
        default:
          continue;
      }
      writes_.push_back(w);
    }
  }
  if (!writes_.empty()) vkUpdateDescriptorSets(dev, uint32_t(writes_.size()), writes_.data(), 0, nullptr);
  // Vulkan takes dynamic offsets in order of set, binding and array element, whatever order the
  // variables have. Bindings 5, 2[0] and 2[1] of one set are therefore listed as 2[0], 2[1], 5.
  std::sort(constants.begin(), constants.end(), [](const Constant& a, const Constant& b) {
    return std::tie(a.set, a.binding, a.element) < std::tie(b.set, b.binding, b.element);
  });
  for (const Constant& c : constants) {
    ConstantPlaceVk place;
    place.buffer = c.buffer;
    // The handle is what the descriptor names. As long as it stays the same, a moved constant
    // buffer needs just another dynamic offset.
    place.written = c.buffer->vk_buffer();
    written->constants[c.set - rl.first_set].push_back(std::move(place));
  }
  return written;
}

// Tells whether sets written earlier can be bound again as they are. It is asked both at a new
// commit and by RecommitStale before a draw.
bool DeviceContextVkImpl::WrittenSetsHold(ShaderResourceBindingVkImpl* srb, const WrittenSetsVk& written) {
  // These tests must come before the loop below. The record has plain pointers to its buffers, and
  // equal versions mean that the variables still hold the same objects and so keep those buffers
  // alive.
  if (written.submission != next_value_.load() || written.version != srb->version() ||
      written.statics_version != (srb->statics() ? srb->statics()->version() : 0)) {
    return false;
  }
  for (const auto& [buffer, generation] : written.buffers) {
    if (buffer->generation != generation) return false;
  }
  for (const std::vector<ConstantPlaceVk>& places : written.constants) {
    for (const ConstantPlaceVk& place : places) {
      // Sets that are used again do not pass through WriteSets, so the use of their constant
      // buffers is noted here.
      WriteUse(place.buffer.RawPtr());
      // The handle is compared and not the generation: a discard that stays in the same chunk
      // raises the generation but leaves the descriptor right.
      if (place.buffer->vk_buffer() != place.written) return false;
    }
  }
  return true;
}

// Marks the binding so that its draws are skipped. An empty reason means that the caller's check
// did its own logging; other reasons are logged once per distinct text.
void DeviceContextVkImpl::RefuseBinding(WrittenSetsVk& binding, const std::string& why) {
  binding.refused = true;
  if (!why.empty() && refusals_logged_.insert(why).second) DILIGENT_ERROR("the device cannot bind " + why);
}

// False without a pipeline or when a refused binding starts at a set the pipeline has. A refused
// binding beyond the pipeline's set count does not hold up its draws.
bool DeviceContextVkImpl::BindingsComplete() {
  if (!pso_) return false;
  for (const auto& [set, c] : committed_bindings_)
    if (c.written->refused && set < pso_->set_count()) {
      if (!skip_logged_) {
        skip_logged_ = true;
        DILIGENT_ERROR("draws and dispatches whose resources could not all be bound are skipped (not logged again)");
      }
      return false;
    }
  return true;
}

// Compares the constant buffers' present offsets with those of the last bind. It reads pso_
// without a test, so a pipeline must be set, as BindResources makes sure.
bool DeviceContextVkImpl::ConstantOffsetsChanged(uint32_t set_count) {
  const uint32_t n = std::min<uint32_t>(set_count, uint32_t(set_owner_.size()));
  for (uint32_t k = 0; k < n; ++k) {
    if (!committed_sets_[k] || committed_layouts_[k] != pso_->set_layout(k)) continue;  // not bound
    const std::vector<ConstantPlaceVk>& places = ConstantsOf(k);
    const std::vector<uint32_t>& bound = bound_offsets_[k];
    if (places.size() != bound.size()) return true;
    for (size_t i = 0; i < places.size(); ++i) {
      // The same 32-bit conversion is used when the offsets are bound, so equal values here mean
      // an unchanged bind.
      if (uint32_t(places[i].buffer->base_offset()) != bound[i]) return true;
    }
  }
  return false;
}

void DeviceContextVkImpl::RecommitStale() {
  // Bindings whose buffers were given new storage are written again, and so
  // are those committed before a submission: their sets' pool went with it
  // and is reset once the GPU is done, while a binding committed once stays
  // bound for every later draw, as the engine promises. A constant buffer
  // whose contents moved within the same storage (a discard in the ring's
  // chunk) only takes a new dynamic offset. Only the bindings the pipeline
  // binds, and before rendering begins: writing one again lays out its
  // images for reading, which ends rendering.
  if (recommitting_ || !pso_) return;
  // The stale bindings are gathered first because committing one assigns into committed_bindings_,
  // the map being walked. The references keep them alive while their entries are replaced.
  std::vector<RefCntAutoPtr<IShaderResourceBinding>> stale;
  for (auto& [set, c] : committed_bindings_) {
    // Bindings made for another pipeline's layouts are left alone; they are looked at again when a
    // pipeline that fits them is set.
    if (set >= pso_->set_count() || c.written->layouts.empty() || c.written->layouts[0] != pso_->set_layout(set)) {
      continue;
    }
    auto* srb = static_cast<ShaderResourceBindingVkImpl*>(c.srb.RawPtr());
    if (!WrittenSetsHold(srb, *c.written)) stale.push_back(c.srb);
  }
  // While this is set, a nested call returns at once, so a commit cannot start the same work
  // again.
  recommitting_ = true;
  for (auto& srb : stale) CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_NONE);
  recommitting_ = false;
}

// Records the descriptor sets and push constants for the current pipeline, and does nothing
// without a pipeline or a command buffer. Stale sets have to be renewed by RecommitStale
// beforehand, as the handles are bound here as they stand.
void DeviceContextVkImpl::BindResources() {
  if (!pso_ || !cmd_) return;
  const uint32_t n = std::min<uint32_t>(pso_->set_count(), uint32_t(committed_sets_.size()));
  // A discard moves a constant buffer without a new commit, so the offsets are compared even when
  // no set has changed.
  if (!sets_dirty_ && ConstantOffsetsChanged(n)) sets_dirty_ = true;
  if (sets_dirty_) {
    // Contiguous runs of committed sets made for this pipeline's set layouts
    // (a set committed for another pipeline's layout is not bound), each set
    // with the current offsets of its constant buffers.
    auto usable = [&](uint32_t k) { return committed_sets_[k] && committed_layouts_[k] == pso_->set_layout(k); };
    // One bind call covers neighbouring sets. If sets 0, 1 and 3 are usable and 2 is not, the
    // calls are for sets 0 to 1 and then for set 3.
    for (uint32_t i = 0; i < n;) {
      if (!usable(i)) {
        ++i;
        continue;
      }
      uint32_t j = i;
      // Offsets belong to a single bind call, so they start anew with each run and are appended in
      // set order.
      offsets_.clear();
      for (; j < n && usable(j); ++j) {
        std::vector<uint32_t>& bound = bound_offsets_[j];
        bound.clear();
        // The offsets are also remembered per set, for ConstantOffsetsChanged to compare at the
        // next draw.
        for (const ConstantPlaceVk& place : ConstantsOf(j)) bound.push_back(uint32_t(place.buffer->base_offset()));
        offsets_.insert(offsets_.end(), bound.begin(), bound.end());
      }
      vkCmdBindDescriptorSets(cmd_, pso_->bind_point(), pso_->layout(), i, j - i, committed_sets_.data() + i,
                              uint32_t(offsets_.size()), offsets_.data());
      ++binding_counters.set_binds;
      i = j;
    }
    sets_dirty_ = false;
  }
  // With a pipeline that takes no push constants the flag stays set, and the data goes to the next
  // pipeline that does.
  if (push_dirty_ && pso_->push_size()) {
    // The block is fitted to the pipeline's size. For a size of 32, 20 bytes of data are followed
    // by 12 zeros, and of 48 bytes the first 32 are pushed.
    std::vector<uint8_t> data(pso_->push_size(), 0);
    std::memcpy(data.data(), push_data_.data(), std::min(data.size(), push_data_.size()));
    vkCmdPushConstants(cmd_, pso_->layout(), pso_->push_stages(), 0, uint32_t(data.size()), data.data());
    push_dirty_ = false;
  }
}

}  // namespace Diligent
