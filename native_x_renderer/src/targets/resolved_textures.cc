/*
 * Keeps host textures for the guest memory that resolves write, and finds them again by address
 * when a draw samples there. GetOrCreate returns the entry of a key, NoteResolved then stamps it
 * as holding new data, and Newest picks the latest stamp at an address. Changes to guest memory
 * arrive in OnInvalidation, which queues ranges under mutex_ and leaves the entries alone;
 * ApplyInvalidations, run first by those three methods, decides which entries went stale.
 * FreeUnused advances the frame count that ages are measured in and drops old entries.
 */
#include "targets/resolved_textures.h"

#include <algorithm>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "fsv/xxh3.h"
#include "guest_memory/guest_memory.h"
#include "rex/graphics/texture_info.h"
#include "rex/graphics/xenos.h"
#include "rex/logging.h"

namespace native_x_renderer {

using namespace Diligent;
using rex::graphics::xenos::TextureFormat;

namespace {

// One past the last byte of the 512 MB of physical memory; the 0x1FFFFFFF masks further down are
// this value less one.
constexpr uint64_t kPhysicalEnd = 0x20000000;

// The last byte of [address, address + length), in 64 bits and inside the
// physical memory; length must not be 0.
uint32_t LastByte(uint32_t address, uint64_t length) {
  // With address 0x1FFFF000 and length 0x2000 the sum gives 0x20000FFF, which is cut to
  // 0x1FFFFFFF. A length of 0 at address 0 would wrap below zero and come out as the end of
  // memory, hence the precondition.
  return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{address} + length - 1, kPhysicalEnd - 1));
}

// A resolve's texture: drawn into by the resolve, sampled by draws.
TextureDesc TargetDesc(const std::string& name, uint32_t width, uint32_t height, uint32_t slices,
                       TEXTURE_FORMAT format, bool cube) {
  TextureDesc desc;
  // The description borrows the characters, so the string must outlive the CreateTexture call;
  // both callers hold it in a local.
  desc.Name = name.c_str();
  desc.Type = cube ? RESOURCE_DIM_TEX_CUBE : RESOURCE_DIM_TEX_2D_ARRAY;
  desc.Width = width;
  desc.Height = height;
  desc.ArraySize = slices;
  desc.Format = format;
  desc.MipLevels = 1;
  desc.SampleCount = 1;
  desc.BindFlags = BIND_RENDER_TARGET | BIND_SHADER_RESOURCE;
  desc.Usage = USAGE_DEFAULT;
  desc.ClearValue.DepthStencil.Depth = 1.0f;
  desc.ImmediateContextMask = 1;
  return desc;
}

// The render-target view of one slice of a 2D array, made on first use.
ITextureView* SliceView(ITexture* texture, uint32_t slice, RefCntAutoPtr<ITextureView>& view) {
  // The caller's slot owns the view and the raw pointer returned adds no reference, so it lasts as
  // long as the slot does.
  if (!view) {
    TextureViewDesc desc;
    desc.Name = "RizoreZAzazided resolve slice";
    desc.ViewType = TEXTURE_VIEW_RENDER_TARGET;
    desc.TextureDim = RESOURCE_DIM_TEX_2D_ARRAY;
    desc.FirstArraySlice = slice;
    desc.NumArraySlices = 1;
    texture->CreateView(desc, &view);
  }
  return view;
}

// Tests the flags in the same order as ScaleOf, so the name tells which scale the texture was made
// at.
const char* KindSuffix(const ResolvedTexture& e) {
  if (e.shadow) return " shadow";
  if (e.native) return " native";
  if (e.reduced) return " reduced";
  return "";
}

const char* KindLogText(const ResolvedTexture& e) {
  if (e.shadow) return " (shadow map)";
  if (e.native) return " (native: a reduced copy of the screen, D127)";
  if (e.reduced) return " (reduced: from the reduced targets of a view over two frames, D159)";
  return "";
}

}  // namespace

// Block-compressed formats pack several rows into one block, so a block height of 1 is the test; a
// format without an info entry counts as not uncompressed.
bool UncompressedTextureFormat(uint32_t guest_format) {
  const rex::graphics::FormatInfo* info = rex::graphics::FormatInfo::Get(guest_format);
  return info && info->block_height == 1;
}

// The host format need not match the guest's bits: 16-bit colour formats widen to RGBA8, and the
// EXPAND formats share the float ones. UNKNOWN makes GetOrCreate refuse the resolve.
TEXTURE_FORMAT ResolvedHostFormat(uint32_t guest_format) {
  switch (static_cast<TextureFormat>(guest_format)) {
    case TextureFormat::k_8: return TEX_FORMAT_R8_UNORM;
    case TextureFormat::k_1_5_5_5:
    case TextureFormat::k_5_6_5:
    case TextureFormat::k_8_8_8_8:
    case TextureFormat::k_4_4_4_4:
    case TextureFormat::k_8_8_8_8_AS_16_16_16_16: return TEX_FORMAT_RGBA8_UNORM;
    case TextureFormat::k_2_10_10_10:
    case TextureFormat::k_2_10_10_10_AS_16_16_16_16: return TEX_FORMAT_RGB10A2_UNORM;
    case TextureFormat::k_8_8: return TEX_FORMAT_RG8_UNORM;
    case TextureFormat::k_10_11_11:
    case TextureFormat::k_11_11_10: return TEX_FORMAT_R11G11B10_FLOAT;
    // Depth goes into a one-channel colour format because TargetDesc binds the texture as a render
    // target, not as a depth-stencil one.
    case TextureFormat::k_24_8:
    case TextureFormat::k_24_8_FLOAT:
    case TextureFormat::k_32_FLOAT: return TEX_FORMAT_R32_FLOAT;
    case TextureFormat::k_16: return TEX_FORMAT_R16_UNORM;
    case TextureFormat::k_16_16: return TEX_FORMAT_RG16_UNORM;
    case TextureFormat::k_16_16_16_16: return TEX_FORMAT_RGBA16_UNORM;
    case TextureFormat::k_16_EXPAND:
    case TextureFormat::k_16_FLOAT: return TEX_FORMAT_R16_FLOAT;
    case TextureFormat::k_16_16_EXPAND:
    case TextureFormat::k_16_16_FLOAT: return TEX_FORMAT_RG16_FLOAT;
    case TextureFormat::k_16_16_16_16_EXPAND:
    case TextureFormat::k_16_16_16_16_FLOAT: return TEX_FORMAT_RGBA16_FLOAT;
    case TextureFormat::k_32_32_FLOAT: return TEX_FORMAT_RG32_FLOAT;
    case TextureFormat::k_32_32_32_32_FLOAT: return TEX_FORMAT_RGBA32_FLOAT;
    default: return TEX_FORMAT_UNKNOWN;
  }
}

// The address must stay the first field compared: Newest starts at a key with just the address set
// and walks on while the address matches, which needs all entries of an address to be neighbours
// in the map.
bool ResolvedTextureKey::operator<(const ResolvedTextureKey& o) const {
  return std::tie(address, reduced, native, shadow, cube, slices, height, width, format) <
         std::tie(o.address, o.reduced, o.native, o.shadow, o.cube, o.slices, o.height, o.width, o.format);
}

// The view slots are sized here on the first call, since GetOrCreate leaves them empty. A cube's
// faces are reached as slices 0 to 5 of a 2D array.
ITextureView* ResolvedTexture::SliceTargetView(uint32_t slice) {
  if (!texture || slice >= slices) return nullptr;
  if (slice_views.size() != slices) slice_views.resize(slices);
  return SliceView(texture, slice, slice_views[slice]);
}

// The packed companion is a second texture, RGBA8 with the same host size and slices, made on the
// first request. The device is needed just for that creation and may be null afterwards. Cubes
// have no companion.
ITextureView* ResolvedTexture::PackedTargetView(IRenderDevice* device, uint32_t slice) {
  if (!texture || cube || slice >= slices) return nullptr;
  if (!packed) {
    if (!device) return nullptr;
    const std::string name =
        fmt::format("RizoreZAzazided resolve packed {}x{}x{}", guest_width, guest_height, slices);
    device->CreateTexture(TargetDesc(name, host_width, host_height, slices, TEX_FORMAT_RGBA8_UNORM, false), nullptr,
                          &packed);
    if (!packed) return nullptr;
    packed_shader_resource_view = packed->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
    packed_slice_views.resize(slices);
  }
  return SliceView(packed, slice, packed_slice_views[slice]);
}

uint64_t ResolvedTexture::TextureOnlyBytes() const { return texture ? TextureBytes(texture->GetDesc()) : 0; }

// Includes the packed companion, so an entry's size can grow after its creation; FreeUnused
// budgets with this figure.
uint64_t ResolvedTexture::Bytes() const {
  return TextureOnlyBytes() + (packed ? TextureBytes(packed->GetDesc()) : 0);
}

// Grants 32 messages, the last of them with a suffix saying that the log stops there. On false the
// suffix is left unset, so callers must not read it.
bool ResolvedTextures::LogBudget::Take(const char*& suffix) {
  if (written >= 32) return false;
  ++written;
  suffix = written == 32 ? " (not logged again)" : "";
  return true;
}

// Detaching from the mirror unregisters the callback, which holds a pointer to this object.
ResolvedTextures::~ResolvedTextures() { SetGuestMemory(nullptr); }

// The handle belongs to the old mirror's memory, so it is unregistered before mirror_ changes, and
// the old mirror must still exist at that point. Null just detaches.
void ResolvedTextures::SetGuestMemory(GuestMemory* mirror) {
  if (callback_handle_ && mirror_) mirror_->memory().UnregisterPhysicalMemoryInvalidationCallback(callback_handle_);
  callback_handle_ = nullptr;
  mirror_ = mirror;
  if (mirror_) callback_handle_ = mirror_->memory().RegisterPhysicalMemoryInvalidationCallback(&OnInvalidation, this);
}

std::pair<uint32_t, uint32_t> ResolvedTextures::OnInvalidation(void* context, uint32_t address, uint32_t length,
                                                               bool exact) {
  // Nothing is watched on our behalf: every range may stop being watched.
  const std::pair<uint32_t, uint32_t> give_up{0, 0xFFFFFFFFu};
  // A zero length has no last byte, and nothing at or past the physical end can belong to an
  // entry.
  if (length == 0 || address >= kPhysicalEnd) return give_up;
  auto* self = static_cast<ResolvedTextures*>(context);
  const uint32_t last = LastByte(address, length);
  // A range that is not exact is taken as a CPU write, which makes entries stale outright; an
  // exact one leaves the decision to the hash in ApplyInvalidations.
  const bool written = !exact;
  std::lock_guard lock(self->mutex_);
  if (!self->pending_.empty()) {
    Range& back = self->pending_.back();
    // Extends the newest queued range when the new one is of the same sort and overlaps or adjoins
    // it, so a run of page writes stays one range. With 0x1000-0x1FFF queued, 0x2000-0x2FFF gives
    // 0x1000-0x2FFF.
    if (back.written_by_cpu == written && uint64_t{address} <= uint64_t{back.last} + 1 &&
        uint64_t{last} + 1 >= back.first) {
      back.first = std::min(back.first, address);
      back.last = std::max(back.last, last);
      self->pending_flag_.store(true, std::memory_order_release);
      return give_up;
    }
  }
  self->pending_.push_back({address, last, written});
  self->pending_flag_.store(true, std::memory_order_release);
  return give_up;
}

std::vector<ResolvedTextures::Range> ResolvedTextures::PendingForTesting() {
  std::lock_guard lock(mutex_);
  return pending_;
}

// Copies what the log needs, because FreeUnused erases the entry right after. An address has one
// record: a later event replaces it and allows it to be logged again.
void ResolvedTextures::RecordEvent(const ResolvedTexture& e, bool freed) {
  Record& r = records_[e.address];
  r = Record{e.guest_width, e.guest_height, e.guest_format, e.last_resolve, frame.load(), freed, false};
}

// The atomic flag keeps the usual call, with nothing queued, free of the lock, so callers can run
// this on every lookup.
void ResolvedTextures::ApplyInvalidations() {
  if (!pending_flag_.load(std::memory_order_acquire)) return;
  {
    std::lock_guard lock(mutex_);
    // Swapping keeps the lock short, so the callback does not wait while entries are hashed.
    // working_ was cleared at the end of the last run, so pending_ starts empty again. The flag is
    // cleared under the same lock; a range queued later sets it anew.
    std::swap(pending_, working_);
    pending_flag_.store(false, std::memory_order_relaxed);
  }
  for (auto& [key, e] : entries_) {
    if (!e.texture || e.invalidated || e.length == 0) continue;
    const uint32_t first = e.address, last = LastByte(e.address, e.length);
    const Range* overlap = nullptr;
    const Range* written = nullptr;
    for (const Range& r : working_) {
      if (r.last < first || r.first > last) continue;
      overlap = &r;
      // The search goes on past an overlap of the other sort, because a CPU write anywhere in the
      // area settles the matter without a hash.
      if (r.written_by_cpu) {
        written = &r;
        break;
      }
    }
    if (!overlap) continue;
    if (written) {
      Invalidate(e, *written, "written by the CPU");
      continue;
    }
    // Only allocation, release or protection changes: the bytes decide.
    const uint64_t hash = HashGuestData(e);
    // HashGuestData returns 0 when there is no memory to read, which would say nothing about the
    // data. In that case an entry that once had a hash is treated as changed, and one whose stored
    // hash is 0 is kept.
    const bool base_known = mirror_ && mirror_->memory().ok();
    if ((base_known && hash != e.data_hash) || (!base_known && e.data_hash != 0)) {
      Invalidate(e, *overlap, "allocated, released or read into with new data");
      continue;
    }
    ++kept_count;
    const char* suffix;
    if (kept_log_.Take(suffix)) {
      CORE_LOG_INFO("[native_x_renderer] resolve target {:#x} {}x{}x{} guest format {} kept: guest memory {:#x}-{:#x} "
                    "allocated, released or reprotected with its data unchanged, {} frames after its last resolve{}",
                    e.address, e.guest_width, e.guest_height, e.slices, e.guest_format, overlap->first, overlap->last,
                    frame.load() - e.last_resolve, suffix);
    }
    // The entry remains valid, so its whole range is marked again after the change to its memory.
    if (mirror_) mirror_->MarkResolved(e.address, e.length);
  }
  working_.clear();
}

// Flags the entry instead of erasing it: ApplyInvalidations is iterating over entries_, and the
// next resolve with the same key can reuse the texture. NoteResolved clears the flag.
void ResolvedTextures::Invalidate(ResolvedTexture& e, const Range& range, const char* reason) {
  e.invalidated = true;
  // Cleared before UnmarkUncovered, which would otherwise find this entry still covering its own
  // pages.
  e.marked = false;
  UnmarkUncovered(e.address, e.length);
  // generation_ moves here as it does on creation, resolve and freeing, the events that can change
  // what a lookup returns.
  ++generation_;
  ++invalidated_count;
  RecordEvent(e, false);
  const char* suffix;
  if (invalidated_log_.Take(suffix)) {
    CORE_LOG_INFO("[native_x_renderer] resolve target {:#x} {}x{}x{} guest format {} invalidated: guest memory "
                  "{:#x}-{:#x} {}, {} frames after its last resolve{}",
                  e.address, e.guest_width, e.guest_height, e.slices, e.guest_format, range.first, range.last, reason,
                  frame.load() - e.last_resolve, suffix);
  }
}

// Works in 4 KB pages and leaves a page marked while another valid entry touches it. For 0x10000
// with length 0x1800 the pages are 0x10 and 0x11; if a marked entry starts at 0x11C00, just page
// 0x10 is unmarked.
void ResolvedTextures::UnmarkUncovered(uint32_t address, uint64_t length) {
  if (length == 0 || !mirror_ || address >= kPhysicalEnd) return;
  const uint32_t first_page = address >> 12, last_page = LastByte(address, length) >> 12;
  for (uint32_t page = first_page; page <= last_page; ++page) {
    const uint64_t page_first = uint64_t{page} << 12, page_last = page_first + 0xFFF;
    bool covered = false;
    for (const auto& [key, e] : entries_) {
      if (!e.marked || e.invalidated || e.length == 0) continue;
      if (e.address <= page_last && LastByte(e.address, e.length) >= page_first) {
        covered = true;
        break;
      }
    }
    if (!covered) mirror_->UnmarkResolved(page << 12, 4096);
  }
}

// Shadow wins over native, and native over reduced, if several flags are set. The native pair is
// static because a pointer to it is returned.
const float* ResolvedTextures::ScaleOf(bool shadow, bool native, bool reduced) const {
  static const float kNative[2] = {1.0f, 1.0f};
  if (shadow) return shadow_scale;
  if (native) return kNative;
  if (reduced) return reduced_scale;
  return scale;
}

ResolvedTexture* ResolvedTextures::GetOrCreate(uint32_t address, uint32_t guest_format, uint32_t width,
                                               uint32_t height, uint32_t slices, bool cube, bool shadow, bool native,
                                               bool reduced) {
  ApplyInvalidations();
  // Done before the key is built, so a cube gets the same entry whatever slice count the caller
  // passed.
  if (cube) slices = 6;
  ResolvedTextureKey key;
  key.reduced = reduced;
  key.native = native;
  key.shadow = shadow;
  key.cube = cube;
  key.slices = slices;
  key.height = height;
  key.width = width;
  key.format = guest_format;
  key.address = address;
  if (auto it = entries_.find(key); it != entries_.end()) return it->second.texture ? &it->second : nullptr;
  // The entry goes in before anything can fail. If no texture comes of it, it stays as a marker,
  // and later calls with this key return null at once without another attempt or warning.
  ResolvedTexture& e = entries_[key];
  ++generation_;
  e.last_use = frame.load();
  const TEXTURE_FORMAT format = ResolvedHostFormat(guest_format);
  if (format == TEX_FORMAT_UNKNOWN) {
    CORE_LOG_WARN("[native_x_renderer] resolve to texture format {} not supported", guest_format);
    return nullptr;
  }
  if (device != limits_device_) {
    limits_ = DeviceTextureLimits(device);
    limits_device_ = device;
  }
  // Set ahead of the name and the log line, whose texts read these flags.
  e.shadow = shadow;
  e.native = native;
  e.reduced = reduced;
  const std::string name = fmt::format("RizoreZAzazided resolve {}{}x{}x{} at {}{}", cube ? "cube " : "", width,
                                       height, slices, address, KindSuffix(e));
  const float* s = ScaleOf(shadow, native, reduced);
  uint32_t host_width = ScaledHostSize(width, s[0], limits_.max_dimension);
  uint32_t host_height = ScaledHostSize(height, s[1], limits_.max_dimension);
  if (cube) host_width = host_height = std::max(host_width, host_height);  // cube faces are square
  if (slices == 0 || slices > limits_.max_array_slices) return nullptr;

  if (device) device->CreateTexture(TargetDesc(name, host_width, host_height, slices, format, cube), nullptr, &e.texture);
  if (!e.texture) return nullptr;
  e.shader_resource_view = e.texture->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
  // The default view of this texture is an array view, so slice 0 also gets a plain 2D view, which
  // becomes the sampling view. Cubes are left with the default view alone.
  if (!cube) {
    TextureViewDesc view;
    view.Name = "RizoreZAzazided resolve slice 0";
    view.ViewType = TEXTURE_VIEW_SHADER_RESOURCE;
    view.TextureDim = RESOURCE_DIM_TEX_2D;
    view.FirstArraySlice = 0;
    view.NumArraySlices = 1;
    e.texture->CreateView(view, &e.slice0_view);
    e.sampling_view = e.slice0_view;
  }
  e.host_width = host_width;
  e.host_height = host_height;
  e.slices = slices;
  e.guest_width = width;
  e.guest_height = height;
  e.guest_format = guest_format;
  e.scale[0] = s[0];
  e.scale[1] = s[1];
  e.host_format = static_cast<uint16_t>(format);
  e.cube = cube;
  e.address = address;
  CORE_LOG_INFO("[native_x_renderer] new resolve target: {:#x} {}x{}x{}{}{} guest format {} ({}x{} on the host)",
                address, width, height, slices, cube ? " cube" : "", KindLogText(e), guest_format, host_width,
                host_height);
  return &e;
}

// To be called for each resolve into the entry. Queued ranges are applied first, so a write from
// before this resolve cannot make the new contents stale afterwards.
void ResolvedTextures::NoteResolved(ResolvedTexture* e, uint32_t length) {
  ApplyInvalidations();
  if (!e) return;
  e->generation = ++resolve_counter_;
  ++generation_;
  e->last_use = e->last_resolve = frame.load();
  e->invalidated = false;
  records_.erase(e->address);
  // Invalidate clears marked, so an entry that had gone stale counts as having no previous length
  // and is marked and hashed afresh.
  const uint32_t previous = e->marked ? e->length : 0;
  if (e->marked && length == previous) return;  // its pages are marked and its hash stays
  e->length = length;
  e->marked = mirror_ && length > 0 && e->address < kPhysicalEnd;
  if (e->marked) {
    mirror_->MarkResolved(e->address, length);
    // The hash is of guest memory as it stands now, the state that later allocation or protection
    // changes are compared with.
    e->data_hash = HashGuestData(*e);
  }
  // A shorter resolve gives up the tail: at 0x10000, going from 0x3000 to 0x1000 bytes releases
  // pages 0x11 and 0x12 unless another entry covers them. e->length is already the new one, so
  // this entry no longer holds them.
  if (length < previous && uint64_t{e->address} + length < kPhysicalEnd) {
    UnmarkUncovered(e->address + length, previous - length);
  }
}

// A negative cube accepts both sorts, 0 asks for arrays and 1 for cubes.
ResolvedTexture* ResolvedTextures::Newest(uint32_t address, int cube) {
  ApplyInvalidations();
  ResolvedTextureKey from;
  from.address = address;
  ResolvedTexture* best = nullptr;
  for (auto it = entries_.lower_bound(from); it != entries_.end() && it->first.address == address; ++it) {
    ResolvedTexture& e = it->second;
    if (!e.texture || (cube >= 0 && e.cube != (cube != 0))) continue;
    if (!best || e.generation > best->generation) best = &e;
  }
  // Staleness is tested after the choice: when the newest entry is stale, an older one at the
  // address holds even older contents and must not take its place.
  return best && !best->invalidated ? best : nullptr;
}

ResolvedTexture* ResolvedTextures::FindAt(uint32_t address) { return Newest(address, -1); }

ResolvedTexture* ResolvedTextures::FindAtOfKind(uint32_t address, bool cube) { return Newest(address, cube ? 1 : 0); }

// Diagnostics only: counts draws that fall back to guest memory where a resolve's texture was
// lost. The logged test comes first, so a record already reported spends none of the log budget.
void ResolvedTextures::NoteGuestRead(uint32_t address) {
  auto it = records_.find(address);
  if (it == records_.end()) return;
  ++resolved_memory_reads;
  Record& r = it->second;
  const char* suffix;
  if (r.logged || !read_log_.Take(suffix)) return;
  r.logged = true;
  CORE_LOG_INFO("[native_x_renderer] a draw reads guest memory at {:#x}, where a resolve wrote a {}x{} texture of "
                "guest format {}: {} {} frames ago, {} frames after its last resolve; it reads what guest memory "
                "holds there instead{}",
                address, r.width, r.height, r.format, r.freed ? "freed unused" : "invalidated",
                frame.load() - r.event_frame, r.event_frame - r.last_resolve, suffix);
}

uint8_t* ResolvedTextures::GuestPointer(uint32_t address) const {
  if (!mirror_ || !mirror_->memory().ok()) return nullptr;
  // The mask drops the top three address bits, so 0xA0001000 and 0x1000 lead to the same byte.
  return mirror_->memory().physical_membase() + (address & 0x1FFFFFFF);
}

uint64_t ResolvedTextures::HashGuestData(const ResolvedTexture& e) const {
  if (!mirror_ || !mirror_->memory().ok() || e.length == 0) return 0;
  const uint32_t start = e.address & 0x1FFFFFFF;
  // The length is cut at the end of physical memory, so the hash does not read past it.
  const uint64_t length = std::min<uint64_t>(e.length, kPhysicalEnd - start);
  return fsv::Xxh3(mirror_->memory().physical_membase() + start, length);
}

uint64_t ResolvedTextures::MemoryBytes() const {
  uint64_t bytes = 0;
  for (const auto& [key, e] : entries_) bytes += e.Bytes();
  return bytes;
}

size_t ResolvedTextures::count() const {
  size_t n = 0;
  for (const auto& [key, e] : entries_) n += e.texture ? 1 : 0;
  return n;
}

ResolvedTextures::Freed ResolvedTextures::FreeUnused(uint64_t max_age, uint64_t budget) {
  Freed freed;
  // Each call counts as one frame, including those that return early; the sweep runs on every
  // 600th.
  const uint64_t now = frame.fetch_add(1) + 1;
  if (now % 600 != 0) return freed;
  uint64_t total = 0;
  std::vector<Map::iterator> candidates;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    const ResolvedTexture& e = it->second;
    if (!e.texture) continue;
    total += e.Bytes();
    // The min keeps the unsigned subtraction from wrapping if last_use is ahead of now.
    if (now - std::min(e.last_use, now) > max_age) candidates.push_back(it);
  }
  // Stale entries come first, then the longest unused. The loop below relies on this order to stop
  // at the first valid entry once the budget is met.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Map::iterator& a, const Map::iterator& b) {
    if (a->second.invalidated != b->second.invalidated) return a->second.invalidated;
    return a->second.last_use < b->second.last_use;
  });
  for (Map::iterator it : candidates) {
    ResolvedTexture& e = it->second;
    // Stale candidates go whatever the budget. With a budget of 100 MB, a total of 130, a stale
    // entry of 20 and valid ones of 15 and 10, the total falls to 110, then 95, and the last one
    // stays.
    if (!e.invalidated && total <= budget) break;
    // An entry no resolve has stamped held no data, so losing it is not worth a record.
    if (e.generation != 0) RecordEvent(e, true);
    const uint64_t bytes = e.Bytes();
    ++freed.count;
    freed.bytes += bytes;  // with the packed companion it takes off the total
    // Copied out before the erase, and the pages are unmarked after it, so the entry being freed
    // cannot count as covering them.
    const bool unmark = e.marked && !e.invalidated;
    const uint32_t address = e.address, length = e.length;
    entries_.erase(it);
    if (unmark) UnmarkUncovered(address, length);
    total -= bytes;
  }
  if (freed.count) ++generation_;
  return freed;
}

}  // namespace native_x_renderer
