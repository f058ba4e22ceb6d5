// Loading guest texture data into host textures: the load pipelines, the
// hashes that skip loads of unchanged data, and the load itself, one
// record-stage operation of compute dispatches and buffer-to-texture copies.
#include <algorithm>
#include <mutex>

#include "Diligent/Vulkan.h"
#include "device/vulkan_loader.h"
#include "guest_memory/guest_memory.h"
#include "guest_textures/guest_textures.h"
#include "guest_textures/texture_diagnostics.h"
#include "record_queue.h"
#include "rex/graphics/texture_info.h"
#include "rex/logging.h"

namespace native_x_renderer {

using namespace Diligent;
using rex::graphics::FormatInfo;
using rex::graphics::TextureLoadShaderInfo;
using rex::graphics::texture_util::TextureGuestLayout;
namespace xenos = rex::graphics::xenos;

namespace {

// 512 MiB; GuestMemoryView refuses views that would reach past it.
constexpr uint64_t kMirrorSize = 0x20000000;
constexpr uint64_t kFirstStagingCapacity = 4ull << 20;

// Rounds the quotient up, so 5 over 4 gives 2. The sum is 64-bit so that 32-bit inputs cannot wrap
// it; b must not be 0 and the result must fit 32 bits.
uint32_t DivUp(uint64_t a, uint64_t b) { return uint32_t((a + b - 1) / b); }

// The most one storage-buffer binding may reach on the device.
uint64_t StorageBufferRange(IRenderDevice* device) {
  // Without a Vulkan device, a loaded loader or the query function, the answer is the largest
  // 32-bit value, so the limit then restricts nothing beyond what 32-bit offsets do.
  RefCntAutoPtr<IRenderDeviceVk> vk(device, IID_RenderDeviceVk);
  VulkanLoader& loader = ActiveVulkanLoader();
  if (!vk || !loader.Load()) return 0xFFFFFFFFu;
  auto properties = loader.Get<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties");
  if (!properties) return 0xFFFFFFFFu;
  VkPhysicalDeviceProperties p{};
  properties(vk->GetVkPhysicalDevice(), &p);
  return p.limits.maxStorageBufferRange;
}

// What one load covers, worked out from the key, the guest layout and the
// load shader: the stored levels and where each lies in the staging buffer.
struct LoadPlan {
  // One stored level, which may be a tail holding several mip levels. loop and index differ only
  // when the packed level is 0: the mips' tail then has loop 1 but index 0, and loop alone tells
  // it from the base. x_pitch and y_pitch count host blocks, or texels when the host format is not
  // block-compressed.
  struct Level {
    uint32_t loop = 0;   // 0: the base; else the stored level (1 the mips' tail when the base is packed)
    uint32_t index = 0;  // the guest layout's level index
    uint32_t extent[3] = {};
    uint64_t offset = 0, slice_bytes = 0;
    uint32_t x_pitch = 0, y_pitch = 0;
  };
  std::vector<Level> levels;
  uint64_t total = 0;
  uint32_t first = 0, last = 0;
  bool host_blocks = false;
  uint32_t bytes_per_host_block = 0;
};

// Lays the stored levels out one after another in staging, each with all its array slices in a
// row. With a packed level of 3 and a max_level of 6, a full load has loops 0 to 3, and loop 3
// carries levels 3 to 6. The format must be known to FormatInfo, as its result is used unchecked;
// both callers test it first.
LoadPlan PlanLoad(const rex::graphics::TextureCache::TextureKey& key, const TextureGuestLayout& layout,
                  const TextureLoadShaderInfo& shader, bool block_compressed_host, bool load_base, bool load_mips) {
  LoadPlan plan;
  const FormatInfo* info = FormatInfo::Get(key.format);
  const bool is_3d = key.dimension == xenos::DataDimension::k3D;
  const uint32_t width = key.width, height = key.dimension == xenos::DataDimension::k1D ? 1 : key.height;
  const uint32_t depth = is_3d ? key.depth_or_array_size : 1;
  const uint32_t bw = info->block_width, bh = info->block_height;
  plan.first = load_base ? 0 : 1;
  plan.last = load_mips ? layout.max_level : 0;
  // Reached when neither part is asked for, or when only mips are asked for and max_level is 0.
  // The plan then has no levels and a total of 0.
  if (plan.last < plan.first) return plan;
  const uint32_t packed = layout.packed_level;
  uint32_t loop_first, loop_last;
  if (packed == 0) {
    // The base and the mips are each one packed tail.
    loop_first = plan.first;
    loop_last = plan.last != 0 ? 1 : 0;
  } else {
    // Levels from the packed one up share a single stored level, so both ends are capped at it and
    // the tail is loaded once.
    loop_first = std::min(plan.first, packed);
    loop_last = std::min(plan.last, packed);
  }
  plan.host_blocks = block_compressed_host;
  const uint32_t hbw = plan.host_blocks ? bw : 1, hbh = plan.host_blocks ? bh : 1;
  // The width one shader thread writes, in host units. When blocks are decoded, each guest block
  // becomes bw texels: with bw 4 and a log2 of 2, a thread covers 16 texels.
  const uint32_t x_per_thread = (plan.host_blocks ? 1u : bw) << shader.guest_x_blocks_per_thread_log2;
  plan.bytes_per_host_block = shader.bytes_per_host_block;
  for (uint32_t loop = loop_first; loop <= loop_last; ++loop) {
    LoadPlan::Level level;
    level.loop = loop;
    level.index = packed == 0 ? 0 : loop;
    const TextureGuestLayout::Level& guest = loop == 0 ? layout.base : layout.mips[level.index];
    // A tail is sized by its stored extent in the guest layout, since it must hold several levels
    // side by side; the size of one mip level would cut the others off.
    if (level.index == packed) {
      level.extent[0] = guest.x_extent_blocks * bw;
      level.extent[1] = guest.y_extent_blocks * bh;
      level.extent[2] = guest.z_extent;
    } else {
      level.extent[0] = std::max(width >> level.index, 1u);
      level.extent[1] = std::max(height >> level.index, 1u);
      level.extent[2] = std::max(depth >> level.index, 1u);
    }
    // The pitch is a multiple of the thread width, so a thread at the right edge cannot write into
    // the next row. A level 101 texels wide kept as 4-texel blocks has 26 blocks, and with 4
    // blocks per thread the pitch is 28.
    level.x_pitch = DivUp(DivUp(level.extent[0], hbw), x_per_thread) * x_per_thread;
    level.y_pitch = DivUp(level.extent[1], hbh);
    // 64 bits throughout: a wrap to 0 must not pass for an empty load.
    level.slice_bytes = uint64_t(level.x_pitch) * shader.bytes_per_host_block * level.y_pitch * level.extent[2];
    level.offset = plan.total;
    plan.total += level.slice_bytes * layout.array_size;
    plan.levels.push_back(level);
  }
  return plan;
}

}  // namespace

const std::vector<SpirvResourceName>& TextureLoadResourceNames() {
  // Built on first use and shared afterwards. CreateLoadPipelines looks the variables up by these
  // same strings, so a change here must be made there too.
  static const std::vector<SpirvResourceName> names = {
      {rex::graphics::kTextureLoadDestSet, rex::graphics::kTextureLoadDestBinding, 0, "XeTextureLoadDest"},
      {rex::graphics::kTextureLoadSourceSet, rex::graphics::kTextureLoadSourceBinding, 0, "XeTextureLoadSource"},
      {0, 0, 1, "XeTextureLoadConstants"},
  };
  return names;
}

// Expects a job filled by RecordLoad. The copies read what the dispatches wrote to staging, so the
// two loops cannot be swapped or interleaved.
void TextureLoadJob::Run(IDeviceContext* context) const {
  context->SetPipelineState(pipeline->pipeline);
  pipeline->dest->Set(staging->GetDefaultView(BUFFER_VIEW_UNORDERED_ACCESS));
  for (const TextureLoadDispatch& d : dispatches) {
    // A job that loads only one part leaves the other view null; that is harmless because no
    // dispatch of such a job selects it.
    pipeline->source->Set(d.source ? base_view.RawPtr() : mips_view.RawPtr());
    // The count is in 32-bit values and matches the ten fields RecordLoad fills in; it must follow
    // any change to TextureLoadConstants.
    pipeline->constants->SetInlineConstants(&d.constants, 0, 10);
    // The bindings changed above take effect for the dispatch only once committed, so this has to
    // be repeated for each one.
    context->CommitShaderResources(pipeline->binding, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    DispatchComputeAttribs attribs;
    attribs.ThreadGroupCountX = d.groups[0];
    attribs.ThreadGroupCountY = d.groups[1];
    attribs.ThreadGroupCountZ = d.groups[2];
    context->DispatchCompute(attribs);
  }
  for (const TextureLoadCopy& c : copies) {
    Box box;
    box.MinX = c.box[0];
    box.MaxX = c.box[1];
    box.MinY = c.box[2];
    box.MaxY = c.box[3];
    box.MinZ = c.box[4];
    box.MaxZ = c.box[5];
    TextureSubResData data;
    data.pSrcBuffer = staging;
    data.SrcOffset = c.source_offset;
    data.Stride = c.row_stride;
    data.DepthStride = c.depth_stride;
    // The transition takes staging from shader writes to copy source, which makes the finished
    // compute output visible to the copy.
    context->UpdateTexture(texture, c.mip_level, c.array_slice, box, data, RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                           RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  }
}

void GuestTextures::CreateLoadPipelines() {
  // The cap also keeps each staging offset within 32 bits, the width in which the shader constants
  // carry it.
  staging_limit_ = std::min<uint64_t>(StorageBufferRange(device_), 0xFFFFFFFFu);
  for (uint32_t index : kTextureLoadShaders) {
    TextureLoadPipeline& entry = pipelines_[index];
    // Cleared first, so a shader that fails at a later step leaves a null pipeline, which
    // RecordLoad takes as unable to load.
    entry = TextureLoadPipeline{};
    const TextureLoadShaderInfo* info = rex::graphics::GetTextureLoadShaderInfo(index);
    if (!info) continue;
    const std::vector<uint32_t> spirv = RemapSpirvBindings(info->spirv, info->spirv_words, TextureLoadResourceNames());
    ShaderCreateInfo sci;
    // The description only points at the words, so the vector must outlive CreateShader. The size
    // is in bytes, four to a SPIR-V word.
    sci.ByteCode = spirv.data();
    sci.ByteCodeSize = spirv.size() * 4;
    sci.EntryPoint = "main";
    sci.Desc.ShaderType = SHADER_TYPE_COMPUTE;
    sci.Desc.Name = info->name;
    RefCntAutoPtr<IShader> shader;
    device_->CreateShader(sci, &shader);
    if (!shader) {
      CORE_LOG_ERROR("[native_x_renderer] texture load shader {}: DiligentCore did not accept it", info->name);
      continue;
    }
    const std::string name = std::string("RizoreZAzazided ") + info->name;
    ComputePipelineStateCreateInfo ci;
    ci.PSODesc.Name = name.c_str();
    ci.PSODesc.PipelineType = PIPELINE_TYPE_COMPUTE;
    ci.PSODesc.SRBAllocationGranularity = 1;
    ci.PSODesc.ImmediateContextMask = 1;
    // Run sets new source views and constants between dispatches on the same binding, which static
    // or mutable variables would not allow.
    ci.PSODesc.ResourceLayout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC;
    ci.pCS = shader;
    device_->CreateComputePipelineState(ci, &entry.pipeline);
    if (!entry.pipeline) {
      CORE_LOG_ERROR("[native_x_renderer] texture load pipeline {}: DiligentCore did not create it", info->name);
      continue;
    }
    entry.pipeline->CreateShaderResourceBinding(&entry.binding, true);
    if (entry.binding) {
      entry.dest = entry.binding->GetVariableByName(SHADER_TYPE_COMPUTE, "XeTextureLoadDest");
      entry.source = entry.binding->GetVariableByName(SHADER_TYPE_COMPUTE, "XeTextureLoadSource");
      entry.constants = entry.binding->GetVariableByName(SHADER_TYPE_COMPUTE, "XeTextureLoadConstants");
    }
    // All or nothing: RecordLoad tests only the pipeline before Run uses the three variables, so
    // an entry lacking one of them, or its binding, is dropped whole.
    if (!entry.dest || !entry.source || !entry.constants) {
      CORE_LOG_ERROR("[native_x_renderer] texture load pipeline {}: resources not found by name", info->name);
      entry = TextureLoadPipeline{};
    }
  }
}

// The staging size of a load of base and mips together, which a load of just one part cannot
// exceed. 0 means that the format has no load shader or block information, or that the layout is
// not valid.
uint64_t GuestTextures::StagingBytes(const TextureKey& key, const TextureGuestLayout& layout) const {
  const HostFormat row = HostFormatFor(key);
  const TextureLoadShaderInfo* shader = rex::graphics::GetTextureLoadShaderInfo(row.load_shader);
  if (!shader || !FormatInfo::Get(key.format) || !layout.valid) return 0;
  return PlanLoad(key, layout, *shader, row.block_compressed, true, true).total;
}

RefCntAutoPtr<IBufferView> GuestTextures::GuestMemoryView(uint32_t source_element_log2, uint32_t address,
                                                          uint64_t count) {
  RefCntAutoPtr<IBufferView> view;
  // The address is tested first, so that one at or past the mirror's end
  // cannot wrap the room left below it.
  if (count == 0 || address >= kMirrorSize || !mirror_.buffer()) return view;
  // The width is rounded up to whole source elements of at least 16 bytes: 100 bytes become 112.
  // The padding counts in the bounds test below, so a range that ends near the mirror's end may be
  // refused because of it.
  const uint64_t alignment = std::max<uint64_t>(16, uint64_t{1} << source_element_log2);
  const uint64_t width = (count + alignment - 1) / alignment * alignment;
  if (kMirrorSize - address < width) return view;
  BufferViewDesc desc;
  desc.ViewType = BUFFER_VIEW_SHADER_RESOURCE;
  desc.ByteOffset = address;
  desc.ByteWidth = width;
  mirror_.buffer()->CreateView(desc, &view);
  return view;
}

// Grows staging by doubling and never shrinks it: from nothing, a need of 10 MiB passes 4 and 8
// and ends at 16 MiB. Callers must keep bytes within staging_limit_, because the final max puts
// the need above the limit.
bool GuestTextures::EnsureStaging(uint64_t bytes) {
  if (staging_ && staging_capacity_ >= bytes) return true;
  uint64_t capacity = std::max(staging_capacity_, kFirstStagingCapacity);
  while (capacity < bytes) capacity *= 2;
  // Never above what one binding reaches (the loads are capped there).
  capacity = std::max(std::min(capacity, staging_limit_), bytes);
  BufferDesc desc;
  desc.Name = "RizoreZAzazided texture load";
  desc.Size = capacity;
  desc.BindFlags = BIND_UNORDERED_ACCESS;
  desc.Usage = USAGE_DEFAULT;
  desc.CPUAccessFlags = CPU_ACCESS_NONE;
  desc.Mode = BUFFER_MODE_RAW;
  desc.ImmediateContextMask = 1;
  RefCntAutoPtr<IBuffer> buffer;
  device_->CreateBuffer(desc, nullptr, &buffer);
  // The old buffer stays until its replacement exists; loads already
  // recorded hold their own reference to it.
  if (!buffer) return false;
  staging_ = std::move(buffer);
  staging_capacity_ = capacity;
  return true;
}

// Turns one load into a job and queues it; the GPU work happens later. False means nothing was
// queued, and the caller then leaves the stored hashes as they were. True can also mean there was
// nothing to load, as with mips asked of a texture that has only a base.
bool GuestTextures::RecordLoad(HostTexture& texture, bool load_base, bool load_mips) {
  const TextureKey& key = texture.key();
  const TextureGuestLayout& layout = texture.guest_layout();
  const HostFormat row = HostFormatFor(key);
  if (row.load_shader >= rex::graphics::kTextureLoadShaderCount || !pipelines_[row.load_shader].pipeline) return false;
  const TextureLoadShaderInfo* shader = rex::graphics::GetTextureLoadShaderInfo(row.load_shader);
  const FormatInfo* info = FormatInfo::Get(key.format);
  if (!shader || !info || !layout.valid) return false;
  const LoadPlan plan = PlanLoad(key, layout, *shader, row.block_compressed, load_base, load_mips);
  if (plan.levels.empty() || plan.total == 0) return true;
  if (plan.total > staging_limit_) return false;
  if (!EnsureStaging(plan.total)) return false;

  TextureLoadJob job;
  job.pipeline = &pipelines_[row.load_shader];
  // Taken after EnsureStaging, which may have replaced the buffer.
  job.staging = staging_;
  job.texture = texture.texture();
  if (load_base) {
    job.base_view = GuestMemoryView(shader->source_element_log2, key.base_address(), layout.base.level_data_extent_bytes);
    if (!job.base_view) return false;
  }
  // Tests the plan and not load_mips, since a texture with a max_level of 0 has no mips to view
  // even when they are asked for.
  if (plan.last != 0) {
    job.mips_view = GuestMemoryView(shader->source_element_log2, key.mip_address(), layout.mips_total_extent_bytes);
    if (!job.mips_view) return false;
  }
  mirror_.MakeReadable();

  const bool is_3d = key.dimension == xenos::DataDimension::k3D;
  const uint32_t bw = info->block_width, bh = info->block_height, bpb = info->bytes_per_block();
  // Bit 0 is tiled, bit 1 is 3D and the endianness starts at bit 2; 0x90 is set for each load. A
  // tiled 2D texture with endianness 2 gives 0x99.
  const uint32_t flags = uint32_t(key.tiled) | (uint32_t(is_3d) << 1) | (uint32_t(key.endianness) << 2) | 0x90;
  const uint32_t array_size = layout.array_size;
  for (const LoadPlan::Level& level : plan.levels) {
    const TextureGuestLayout::Level& guest = level.loop == 0 ? layout.base : layout.mips[level.index];
    for (uint32_t s = 0; s < array_size; ++s) {
      TextureLoadDispatch d;
      d.source = level.loop == 0 ? 1 : 0;
      TextureLoadConstants& k = d.constants;
      k.flags = flags;
      // Relative to the bound view, which already starts at the base or mip address. That is why
      // the base adds only its slice offset.
      k.guest_offset = uint32_t((level.loop == 0 ? 0 : layout.mip_offsets_bytes[level.index]) +
                                s * guest.array_slice_stride_bytes);
      // The unit depends on tiling: a row of 512 bytes with 8-byte blocks is passed as 64 when
      // tiled and as 512 when linear.
      k.guest_pitch = key.tiled ? guest.row_pitch_bytes / bpb : guest.row_pitch_bytes;
      k.guest_z_stride = guest.z_slice_stride_block_rows;
      k.size_blocks_x = DivUp(level.extent[0], bw);
      k.size_blocks_y = DivUp(level.extent[1], bh);
      k.size_blocks_z = level.extent[2];
      // The narrowing loses nothing, because the plan's total was checked against staging_limit_
      // above.
      k.host_offset = uint32_t(level.offset + s * level.slice_bytes);
      k.host_pitch = level.x_pitch * plan.bytes_per_host_block;
      k.height_texels = level.extent[1];
      // A group spans four threads across and 32 block rows down. For 100 by 100 blocks at 4
      // blocks per thread that is 7 by 4 groups, with one group layer per depth slice.
      d.groups[0] = DivUp(k.size_blocks_x, uint64_t{1} << (shader->guest_x_blocks_per_thread_log2 + 2));
      d.groups[1] = DivUp(k.size_blocks_y, 32);
      d.groups[2] = k.size_blocks_z;
      job.dispatches.push_back(d);
    }
  }

  const uint32_t width = key.width, height = key.dimension == xenos::DataDimension::k1D ? 1 : key.height;
  const uint32_t depth = is_3d ? key.depth_or_array_size : 1;
  const uint32_t packed = layout.packed_level;
  auto host_level = [&](uint32_t loop) -> const LoadPlan::Level* {
    for (const LoadPlan::Level& level : plan.levels)
      if (level.loop == loop) return &level;
    return nullptr;
  };
  // Here each mip level gets its own copies, while the dispatches above ran once per stored level
  // and slice; levels within a tail all read from the same staging region.
  for (uint32_t l = plan.first; l <= plan.last; ++l) {
    // With a packed level of 3, level 5 reads from loop 3. With a packed level of 0, level 0 reads
    // from loop 0 and each higher level from loop 1.
    const uint32_t loop = l == 0 ? 0 : (packed == 0 ? 1 : std::min(l, packed));
    const LoadPlan::Level* source = host_level(loop);
    if (!source) return false;
    uint64_t level_offset = source->offset;
    if (l >= packed) {
      uint32_t x0, y0, z0;
      rex::graphics::texture_util::GetPackedMipOffset(width, height, depth, key.format, l, x0, y0, z0);
      // The tail offsets come in guest blocks, but decoded data is laid out in texels: a block
      // offset of 4 becomes 16 with 4-texel blocks, or 64 bytes into the row at 4 bytes per texel.
      if (!plan.host_blocks) x0 *= bw, y0 *= bh;
      level_offset += ((uint64_t(z0) * source->y_pitch + y0) * source->x_pitch + x0) * plan.bytes_per_host_block;
    }
    const uint64_t row_stride = uint64_t(source->x_pitch) * plan.bytes_per_host_block;
    const uint64_t depth_stride = row_stride * source->y_pitch;
    for (uint32_t s = 0; s < array_size; ++s) {
      // Each depth slice is a separate copy one texel deep. Depth halves with the level for 3D
      // textures and is 1 for the others.
      for (uint32_t z = 0; z < std::max(depth >> l, 1u); ++z) {
        TextureLoadCopy c;
        c.mip_level = l;
        c.array_slice = s;
        // The box is in texels even for block-compressed hosts and keeps the level's true size,
        // not the padded pitch. Its X and Y starts stay 0.
        c.box[1] = std::max(width >> l, 1u);
        c.box[3] = std::max(height >> l, 1u);
        c.box[4] = z;
        c.box[5] = z + 1;
        c.source_offset = level_offset + s * source->slice_bytes + z * depth_stride;
        c.row_stride = row_stride;
        c.depth_stride = depth_stride;
        job.copies.push_back(c);
      }
    }
  }

  // The closure owns the job, so its references keep the buffers and texture alive until it runs.
  // The counters below count queued loads, and bytes of staging rather than of guest memory.
  queue_.Record([job = std::move(job)](IDeviceContext* context) { job.Run(context); });
  ++texture_loads;
  bytes_loaded += plan.total;
  return true;
}

// Hashes the parts asked for and reloads just those whose bytes changed or were never loaded, so a
// new base does not bring unchanged mips with it. The order matters: hash, bring the mirror up to
// date, record the load, then store the hashes.
bool GuestTextures::LoadTextureDataFromResidentMemoryImpl(Texture& base_texture, bool load_base, bool load_mips) {
  auto& texture = static_cast<HostTexture&>(base_texture);
  const TextureKey& key = texture.key();
  const TextureGuestLayout& layout = texture.guest_layout();
  const uint8_t* physical = mirror_.memory().TranslatePhysical<uint8_t>(0);
  if (before_hash_) before_hash_(before_hash_context_);

  uint64_t base_hash = 0, mips_hash = 0;
  bool base_needed = false, mips_needed = false;
  if (load_base) {
    base_hash = TextureHash(physical, key, layout);
    base_needed = !texture.base_hash_valid || base_hash != texture.base_hash;
    const TextureDiagnosticSwitches switches = DiagnosticSwitches();
    if (base_needed) NoteLoadedTexture(base_hash, physical, key, layout, switches.log, switches.dump);
  }
  if (load_mips) {
    // The flag is needed because an empty list is a valid result and cannot mean "not yet
    // computed".
    if (!texture.mip_tail_ranges_computed) {
      texture.mip_tail_ranges = MipTailRanges(key, layout);
      texture.mip_tail_ranges_computed = true;
    }
    mips_hash = MipsHash(physical, key, layout, texture.mip_tail_ranges);
    mips_needed = !texture.mips_hash_valid || mips_hash != texture.mips_hash;
  }
  if (!base_needed && !mips_needed) {
    ++loads_skipped;
    return true;
  }
  // The base filled the mirror before the hashes were taken, so a CPU write
  // in between is in the hash but maybe not in the mirror. Asking again
  // uploads what was written since: the load reads data at least as new as
  // its hash, and a later write marks the texture outdated again.
  if (base_needed && !mirror_.RequestRange(key.base_address(), uint32_t(layout.base.level_data_extent_bytes)))
    return false;
  if (mips_needed && !mirror_.RequestRange(key.mip_address(), uint32_t(layout.mips_total_extent_bytes))) return false;
  if (!RecordLoad(texture, base_needed, mips_needed)) return false;
  // Stored only once the load is queued. Storing earlier would make a failed load look up to date,
  // and the next call would skip it.
  if (base_needed) {
    texture.base_hash = base_hash;
    texture.base_hash_valid = true;
  }
  if (mips_needed) {
    texture.mips_hash = mips_hash;
    texture.mips_hash_valid = true;
  }
  return true;
}

}  // namespace native_x_renderer
