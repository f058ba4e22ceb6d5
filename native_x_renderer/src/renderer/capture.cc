/*
 * Turns intercepted guest graphics calls into commands for the command queue. CaptureEnter saves a
 * call's arguments in the one pending record, and CaptureExit uses them, with the tracker's
 * packets and guest memory, to fill a slot from AcquireCommand and push it. Clears and the start
 * of tiling are pushed at entry instead. Marks posted under a mutex wait until the next
 * AcquireCommand, which queues them ahead of its own command. Resolve also notes the texture's
 * address, which a later CaptureTextureLock uses up to request one read-back.
 */
#include "renderer/capture.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "call_table.h"
#include "renderer/kept_at_exit.h"
#include "renderer_settings.h"
#include "rex/system/graphics_system.h"
#include "state/guest_reads.h"

namespace native_x_renderer::renderer {
namespace {

constexpr uint32_t kRbCopyDestInfo = 0x231B;
constexpr uint32_t kRbDepthClear = 0x231D;
constexpr uint32_t kRbSampleCountAddr = 0x2325;
constexpr uint32_t kFetch31Word4 = 0x48BE;
constexpr uint32_t kFetch31Word5 = 0x48BF;
constexpr uint32_t kVgtDrawInitiator = 0x21FC;
constexpr uint32_t kVgtDmaBase = 0x21FA;
// Inline vertex data longer than this is left out altogether, not cut short.
constexpr uint32_t kMaxVertexCopy = 0x100000;

// Arguments as they stood at entry. The PowerPC calling convention lets a call overwrite r3 to
// r10, so the exit cannot read them from the context.
struct PendingCall {
  uint8_t id = 0xFF;
  uint32_t r[8] = {};  // r3 to r10
  double f1 = 0.0;
  uint32_t lr = 0;
  uint32_t caller_return = 0;
  GuestSurface end_tiling_source;
  uint32_t present_params = 0;
};

// The two mutexes guard the resolved set and the mark lists, and the atomics cross threads by
// themselves. The other fields have no lock and rely on the captured calls coming from one thread.
struct CaptureState {
  PendingCall pending;
  bool in_tiling = false;
  uint64_t last_swap = 0;
  uint32_t frame_command_count = 0;

  std::mutex resolved_mutex;
  std::unordered_set<uint32_t> resolved;

  std::mutex marks_mutex;
  std::vector<ViewMark> posting;
  // Swapped with posting under the lock, then walked without it, so that a posting thread does not
  // wait while commands are queued.
  std::vector<ViewMark> taking;
  std::atomic<bool> posted{false};

  std::atomic<uint8_t> history_reset{0};
};

// Inline accessors: every captured call reaches both several times, and a
// call into each cost more than the guard's test.
[[gnu::always_inline]] inline CaptureState& State() {
  static CaptureState state;
  return state;
}

[[gnu::always_inline]] inline CommandQueue& TheQueue() {
  static KeptAtExit<CommandQueue> queue;  // its thread left running may read it
  return *queue;
}

const Profile& P() { return *Links().profile; }

uint32_t Low(const PPCContext& ctx, int reg) { return ctx.r[reg].u32; }

// A target slot: most of a draw's five are empty, which needs no call.
[[gnu::always_inline]] inline void Target(GuestSurface& out, const uint8_t* base, uint32_t pointer, bool depth) {
  if (pointer == 0) {
    out = GuestSurface{};
    return;
  }
  ReadGuestSurface(base, pointer, depth, P(), out);
}

void ColorTarget(GuestSurface& out, const uint8_t* base, uint32_t device, uint32_t index) {
  // The device holds the target pointers as consecutive 4-byte words, so index 2 is read 8 bytes
  // after the first.
  Target(out, base, GuestWord(base, device + static_cast<uint32_t>(P().render_targets) + 4 * index), false);
}

[[gnu::always_inline]] inline void DepthTarget(GuestSurface& out, const uint8_t* base, uint32_t device) {
  Target(out, base, GuestWord(base, device + static_cast<uint32_t>(P().depth_stencil)), true);
}

void ReadFetch(const uint8_t* base, uint32_t texture, uint32_t out[6]) {
  GuestWords(base, texture + static_cast<uint32_t>(P().texture_fetch_constant), out, 6);
}

// Appends `length` bytes of physical memory at `physical`, clamped to the end
// of physical memory so that a bad length never reads past it.
void AppendCopy(Command& cmd, const uint8_t* base, uint32_t address, uint32_t physical,
                uint32_t length) {
  physical &= 0x1FFFFFFFu;
  uint32_t room = rex::memory::kPhysicalSize - physical;
  length = std::min(length, room);
  // A command has room for two copies, and an empty range does not use one up.
  if (length == 0 || cmd.copy_count >= 2) return;
  InlineCopy& copy = cmd.copies[cmd.copy_count++];
  copy.address = address;
  // An offset rather than a pointer, since the next insert may reallocate copy_data. After a first
  // copy of 96 bytes the second starts at 96.
  copy.offset = static_cast<uint32_t>(cmd.copy_data.size());
  copy.length = length;
  const uint8_t* src = GuestPointer(base, PhysicalToGuest(physical));
  cmd.copy_data.insert(cmd.copy_data.end(), src, src + length);
}

// Copies the vertex and index bytes a draw refers to while the call is being captured, so the
// command does not depend on what guest memory holds later. Both ranges come from the last
// register writes the tracker saw; a register without one skips its copy.
void CopyInlineData(Command& cmd, const StateTracker& tracker, const uint8_t* base) {
  cmd.copy_data.clear();
  uint32_t fetch4 = 0, fetch5 = 0;
  if (tracker.LastWrite(kFetch31Word4, &fetch4) && tracker.LastWrite(kFetch31Word5, &fetch5) &&
      (fetch4 & 3) == 3) {
    // The mask keeps bits 2 to 25, a byte length in whole words: 0x62 gives 0x60, or 96 bytes.
    uint32_t length = fetch5 & 0x3FFFFFC;
    if (length >= 4 && length <= kMaxVertexCopy) {
      // The command keeps the address as the register held it, less the two low tag bits, while
      // the masked physical address selects the bytes to copy.
      AppendCopy(cmd, base, fetch4 & ~3u, fetch4 & 0x1FFFFFFC, length);
    }
  }
  uint32_t initiator = 0, dma_base = 0;
  if (tracker.LastWrite(kVgtDrawInitiator, &initiator) && (initiator & 0xC0) == 0 &&
      tracker.LastWrite(kVgtDmaBase, &dma_base)) {
    uint32_t count = initiator >> 16;
    if (count) {
      // The upper half of the register is the count and bit 11 selects 4-byte elements: 0x00060800
      // gives 24 bytes, 0x00060000 gives 12.
      uint32_t length = (initiator & (1u << 11)) ? count * 4 : count * 2;
      AppendCopy(cmd, base, dma_base, dma_base & 0x1FFFFFFF, length);
    }
  }
}

// RB_COPY_DEST_INFO and RB_DEPTH_CLEAR of the call's packets. A call that
// writes no copy destination carries 0, never a value from the slot's earlier
// use.
void CopyDestination(Command& cmd, const StateTracker::Packets& packets) {
  cmd.copy_dest_info = 0;
  cmd.depth_clear_low = 0;
  for (const auto& [reg, value] : packets.writes) {
    // A later write of zero does not erase an earlier destination. For the depth clear the last
    // write wins, and only its low byte is kept.
    if (reg == kRbCopyDestInfo && value != 0) cmd.copy_dest_info = value;
    if (reg == kRbDepthClear) cmd.depth_clear_low = value & 0xFF;
  }
}

[[gnu::always_inline]] inline void Push(bool kick) { TheQueue().Push(kick); }

}  // namespace

CaptureLinks& Links() {
  static CaptureLinks links;
  return links;
}

CommandQueue& Queue() { return TheQueue(); }

uint32_t FetchPhysicalBase(uint32_t word1) {
  uint32_t p = word1 & 0x1FFFF000u;
  // The sum reaches bit 12 only when word1 is 0xE0000000 or more, and such addresses lie one 4 KiB
  // page further on: 0xE0001000 gives 0x2000, while 0xA0001000 gives 0x1000.
  if (((word1 >> 20) + 0x200) & 0x1000) p += 0x1000;
  return p;
}

bool IsResolvedAddress(uint32_t physical) {
  CaptureState& s = State();
  std::lock_guard lock(s.resolved_mutex);
  // Matches base addresses exactly; an address further inside a resolved texture is not found.
  return s.resolved.count(physical) != 0;
}

void SetLastSwap(uint64_t swap) { State().last_swap = swap; }

void MarkProducerThread();

std::pair<Command*, bool> AcquireCommand(uint8_t type, bool kick) {
  CaptureState& s = State();
  static thread_local bool marked __attribute__((tls_model("initial-exec"))) = false;
  // Once for each thread that acquires a command; the flag is thread-local, so later calls cost
  // one test.
  if (!marked) {
    marked = true;
    MarkProducerThread();
  }
  CommandQueue& q = TheQueue();
  // Pairs with the release store in PostViewMark and spares the lock when no mark is waiting.
  if (s.posted.load(std::memory_order_acquire)) {
    {
      std::lock_guard lock(s.marks_mutex);
      s.posting.swap(s.taking);
      // Cleared under the lock that covers the swap. A mark posted afterwards sets it again, so it
      // is picked up by the next acquisition.
      s.posted.store(false);
    }
    // Each mark is pushed before the next slot is acquired, and counts as a command of the frame
    // like the rest.
    for (const ViewMark& mark : s.taking) {
      Command& c = q.Acquire();
      c.type = mark.type;
      c.type_flag = mark.value;
      c.view_matrix_present = mark.has_matrix;
      if (mark.has_matrix) std::memcpy(c.view_matrix, mark.matrix, sizeof(c.view_matrix));
      ++s.frame_command_count;
      q.Push(true);
    }
    s.taking.clear();
  }
  Command& c = q.Acquire();
  c.type = type;
  ++s.frame_command_count;
  // The plain load avoids an atomic exchange on every command. The exchange then gives the mark to
  // a single command.
  if (s.history_reset.load(std::memory_order_relaxed)) c.history_reset = s.history_reset.exchange(0);
  return {&c, kick};
}

void CaptureEnter(uint8_t id, PPCContext& ctx, uint8_t* base, bool nested) {
  CaptureState& s = State();
  // Handled before the nested test, so a clear made inside another captured call is recorded too,
  // and the pending call is left untouched.
  if (id == kClearF) {
    auto [cmd, kick] = AcquireCommand(kCommandClear, true);
    for (int i = 0; i < 8; ++i) cmd->args[i] = Low(ctx, 3 + i);
    cmd->z = ctx.f[1].f64;
    uint32_t device = Low(ctx, 3);
    uint32_t flags = Low(ctx, 4);
    uint32_t rect = Low(ctx, 5);
    uint32_t color = Low(ctx, 6);
    cmd->has_rect = rect != 0;
    if (rect) GuestWords(base, rect, cmd->rect, 4);
    // in_tiling is set from the entry to the exit of BeginTiling, so this flags the clears made
    // within that call, not those between BeginTiling and EndTiling.
    cmd->type_flag = s.in_tiling ? 1 : 0;
    for (uint32_t i = 0; i < 4; ++i) {
      // Bits 0 to 3 select the colour targets and either bit of 0x30 the depth target: flags 0x31
      // read surfaces 0 and 4.
      if (flags & (1u << i)) ColorTarget(cmd->surfaces[i], base, device, i);
    }
    if (flags & 0x30) DepthTarget(cmd->surfaces[4], base, device);
    cmd->has_color = color != 0;
    if (color) GuestWords(base, color, cmd->color, 4);
    Push(kick);
    return;
  }
  // The outer call's pending arguments must survive until its own exit.
  if (nested) return;
  if (!CapturedAtExit(id)) {
    s.pending.caller_return = 0;
    return;
  }
  PendingCall& p = s.pending;
  p.id = id;
  // A draw's command is made from the tracker's record alone.
  if (kCallTable.entries[id].flags & kCallDraw) {
    p.caller_return = 0;
    return;
  }
  for (int i = 0; i < 8; ++i) p.r[i] = Low(ctx, 3 + i);
  p.f1 = ctx.f[1].f64;
  p.lr = ctx.lr.u32;
  p.caller_return = 0;
  if (id == kResolve) {
    const Profile& prof = P();
    if (prof.scene_resolve_caller || prof.upscale_resolve_caller2 || prof.pause_resolve_caller) {
      // r1 points to the link to the caller's stack frame, and the word 8 bytes below that frame
      // is taken as the caller's return address: a link of 0x7000 reads 0x6FF8. A link below 8
      // would wrap around, so it leaves 0.
      uint32_t chain = GuestWord(base, Low(ctx, 1));
      if (chain >= 8) p.caller_return = GuestWord(base, chain - 8);
    }
  } else if (id == kBeginTiling) {
    // Pushed at entry, so the clears the call makes are queued behind it.
    auto [cmd, kick] = AcquireCommand(kCommandBeginTiling, true);
    uint32_t count = Low(ctx, 5);
    uint32_t rects = Low(ctx, 6);
    cmd->tile_count = count;
    std::fill(std::begin(cmd->args), std::end(cmd->args), 0u);
    cmd->tile_extent[0] = cmd->tile_extent[1] = 0;
    if (rects && count) {
      // At most 32 rectangles are read, though tile_count carries the full count.
      uint32_t n = std::min<uint32_t>(count, 32);
      for (uint32_t t = 0; t < n; ++t) {
        uint32_t w[4];
        GuestWords(base, rects + 16 * t, w, 4);
        int32_t c[4];
        // Clamped before subtracting, so wild guest values cannot overflow. Tiles (0, 0, 1280,
        // 256) and (0, 256, 1280, 720) give an extent of 1280 by 720 and a largest tile of 1280 by
        // 464.
        for (int k = 0; k < 4; ++k) c[k] = std::clamp(static_cast<int32_t>(w[k]), 0, 8192);
        cmd->tile_extent[0] = std::max<uint32_t>(cmd->tile_extent[0], c[2]);
        cmd->tile_extent[1] = std::max<uint32_t>(cmd->tile_extent[1], c[3]);
        cmd->args[0] = std::max<uint32_t>(cmd->args[0], std::max(c[2] - c[0], 0));
        cmd->args[1] = std::max<uint32_t>(cmd->args[1], std::max(c[3] - c[1], 0));
      }
    }
    Push(kick);
    s.in_tiling = true;
  } else if (id == kEndTiling) {
    if (Low(ctx, 6)) {
      // Read before the call runs, and only when r6 names a texture to resolve into; the exit uses
      // this copy.
      ColorTarget(p.end_tiling_source, base, Low(ctx, 3), 0);
    } else {
      p.end_tiling_source = GuestSurface{};
    }
  } else if (id == kPresent) {
    p.present_params = Low(ctx, 4);
  }
}

void CaptureExit(const StateTracker::CallRecord& record, StateTracker& tracker, PPCContext& ctx,
                 uint8_t* base) {
  (void)ctx;
  CaptureState& s = State();
  const PendingCall& p = s.pending;
  // An exit that does not belong to the pending call has no saved arguments, so it makes no
  // command.
  if (record.call_id != p.id) return;
  const StateTracker::Packets& packets = *record.packets;
  if (record.draw) {
    auto [cmd, kick] = AcquireCommand(kCommandDraw, false);
    cmd->call_id = record.call_id;
    tracker.TakeRuns(cmd->register_writes);
    // The four colour target pointers lie side by side in the device.
    uint32_t targets[4];
    const Profile& prof = P();
    GuestWords(base, record.device + static_cast<uint32_t>(prof.render_targets), targets, 4);
    for (uint32_t i = 0; i < 4; ++i) Target(cmd->surfaces[i], base, targets[i], false);
    DepthTarget(cmd->surfaces[4], base, record.device);
    cmd->vertex_program = tracker.vertex_program();
    cmd->pixel_program = tracker.pixel_program();
    if (record.call_id == kDrawVerticesUP || record.call_id == kEndVertices) {
      CopyInlineData(*cmd, tracker, base);
    }
    Push(kick);
    return;
  }
  switch (record.call_id) {
    case kResolve: {
      auto [cmd, kick] = AcquireCommand(kCommandResolve, true);
      std::copy(std::begin(p.r), std::end(p.r), cmd->args);
      cmd->z = p.f1;
      uint32_t device = p.r[0];
      uint32_t flags = p.r[1];
      uint32_t source_rect = p.r[2];
      uint32_t texture = p.r[3];
      uint32_t dest_point = p.r[4];
      uint32_t clear_color = p.r[7];
      // Values 0 to 3 pick a colour target, 4 to 7 the depth target. Flags 0x304 thus resolve
      // depth, read the clear colour (0x100) and also store the depth target in slot 4 (0x200).
      uint32_t source = flags & 7;
      if (source <= 3) {
        ColorTarget(cmd->surfaces[0], base, device, source);
      } else {
        DepthTarget(cmd->surfaces[0], base, device);
      }
      if (texture) {
        cmd->has_texture = 1;
        ReadFetch(base, texture, cmd->texture_fetch);
        std::lock_guard lock(s.resolved_mutex);
        // CaptureTextureLock looks for this same base address, so both sides must derive it with
        // FetchPhysicalBase.
        s.resolved.insert(FetchPhysicalBase(cmd->texture_fetch[1]));
      }
      if (source_rect) {
        cmd->has_source_rect = 1;
        GuestWords(base, source_rect, cmd->source_rect, 4);
      }
      if (dest_point) {
        cmd->has_dest_point = 1;
        GuestWords(base, dest_point, cmd->dest_point, 2);
      }
      CopyDestination(*cmd, packets);
      if ((flags & 0x100) && clear_color) {
        cmd->has_color = 1;
        GuestWords(base, clear_color, cmd->color, 4);
      }
      if (flags & 0x200) DepthTarget(cmd->surfaces[4], base, device);
      cmd->return_address = p.lr;
      cmd->caller_return_address = p.caller_return;
      const Profile& prof = P();
      // A profile without a caller address accepts any caller; otherwise both return addresses
      // must match.
      cmd->scene_resolve = p.lr == prof.scene_resolve_return &&
                           (prof.scene_resolve_caller == 0 ||
                            prof.scene_resolve_caller == p.caller_return);
      Push(kick);
      return;
    }
    case kBeginTiling:
      s.in_tiling = false;
      return;
    case kEndTiling: {
      auto [cmd, kick] = AcquireCommand(kCommandEndTiling, true);
      uint32_t texture = p.r[3];
      // Tiling may end without a resolve. The command is still pushed, with this flag at 0 and the
      // resolve fields not filled in.
      cmd->type_flag = texture != 0;
      if (texture) {
        uint32_t flags = p.r[1];
        uint32_t clear_color = p.r[4];
        // Rearranged into the order of Resolve's arguments: texture at index 3, clear colour at 7,
        // and zeros for the rectangle and point this call lacks.
        const uint32_t args[8] = {p.r[0], flags, 0, texture, 0, 0, 0, clear_color};
        std::copy(std::begin(args), std::end(args), cmd->args);
        cmd->z = p.f1;
        cmd->surfaces[0] = p.end_tiling_source;
        cmd->has_texture = 1;
        ReadFetch(base, texture, cmd->texture_fetch);
        CopyDestination(*cmd, packets);
        if ((flags & 0x100) && clear_color) {
          cmd->has_color = 1;
          GuestWords(base, clear_color, cmd->color, 4);
        }
        if (flags & 0x200) DepthTarget(cmd->surfaces[4], base, p.r[0]);
        cmd->return_address = p.lr;
      }
      Push(kick);
      return;
    }
    case kQueryIssue: {
      if (!Links().occlusion_queries_on.load()) return;
      uint32_t address = 0;
      for (const auto& [reg, value] : packets.writes) {
        if (reg == kRbSampleCountAddr) address = value;
      }
      // Scanned second, so a predicated write wins over a plain one; within each list the last
      // write wins.
      for (const auto& [reg, value] : packets.predicated_writes) {
        if (reg == kRbSampleCountAddr) address = value;
      }
      // Tested before AcquireCommand, which already counts a command and may queue marks.
      if (address == 0) return;
      auto [cmd, kick] = AcquireCommand(kCommandOcclusionQuery, true);
      std::copy(std::begin(p.r), std::end(p.r), cmd->args);
      cmd->sample_count_address = address;
      Push(kick);
      return;
    }
    case kPresent: {
      auto [cmd, kick] = AcquireCommand(kCommandPresent, true);
      cmd->swap = 0;
      if (Links().swap_counting.load()) {
        uint64_t issued = 0, executed = 0;
        rex::system::IGraphicsSystem* gs = Links().graphics_system;
        if (!gs || !gs->GetSwapCounts(&issued, &executed)) issued = 0;
        // Keeps swap numbers rising even if the count stands still or cannot be read: after 41, an
        // issued count of 41 or 0 gives 42, and 45 gives 45.
        uint64_t swap = std::max(issued, s.last_swap + 1);
        cmd->swap = swap;
        s.last_swap = swap;
      }
      // Register writes still held by the tracker go out with the present, as they do with a draw.
      tracker.TakeRuns(cmd->register_writes);
      if (p.present_params) {
        cmd->has_texture = 1;
        ReadFetch(base, p.present_params, cmd->texture_fetch);
      }
      Push(kick);
      return;
    }
    default:
      return;
  }
}

void CaptureTextureLock(PPCContext& ctx, uint8_t* base) {
  if (!ReadBackLocksSetting().load()) return;
  uint32_t texture = Low(ctx, 3);
  if (texture == 0 || Low(ctx, 6) != 0) return;
  uint32_t fetch[6];
  ReadFetch(base, texture, fetch);
  uint32_t physical = FetchPhysicalBase(fetch[1]);
  CaptureState& s = State();
  {
    std::lock_guard lock(s.resolved_mutex);
    auto it = s.resolved.find(physical);
    if (it == s.resolved.end()) return;
    // Removed, so locking the texture again queues nothing until another Resolve writes it.
    s.resolved.erase(it);
  }
  auto [cmd, kick] = AcquireCommand(kCommandReadBack, true);
  std::copy(fetch, fetch + 6, cmd->texture_fetch);
  cmd->has_texture = 1;
  // This command type carries the texture's physical base in the field that occlusion queries use
  // for their address.
  cmd->sample_count_address = physical;
  Push(kick);
  // Comes after the push so that the drain covers the read-back, and outside the lock on the
  // resolved set.
  TheQueue().Drain();
}

void OnFrameEnd(uint32_t frame) {
  if (!Links().device_ready.load()) return;
  CaptureState& s = State();
  auto [cmd, kick] = AcquireCommand(kCommandFrameEnd, true);
  cmd->frame = frame;
  // AcquireCommand has already counted this command, so ten draws and the frame end give 11.
  // Queued marks are included.
  cmd->frame_command_count = s.frame_command_count;
  s.frame_command_count = 0;
  Push(kick);
}

// Only stores the mark. It enters the queue when the next command is acquired, so its place among
// the commands depends on when that happens.
void PostViewMark(const ViewMark& mark) {
  CaptureState& s = State();
  std::lock_guard lock(s.marks_mutex);
  s.posting.push_back(mark);
  s.posted.store(true, std::memory_order_release);
}

void BeginView(const float* matrix16) {
  ViewMark mark;
  mark.type = kCommandViewBegin;
  // A null matrix is allowed: the mark is then posted without one, and no matrix is copied into
  // the command.
  if (matrix16) {
    mark.has_matrix = 1;
    std::memcpy(mark.matrix, matrix16, sizeof(mark.matrix));
  }
  PostViewMark(mark);
}

void EndView() {
  ViewMark mark;
  mark.type = kCommandViewEnd;
  PostViewMark(mark);
}

void SetJitterAllDraws(uint8_t on) {
  ViewMark mark;
  mark.type = kCommandJitterAllDraws;
  mark.value = on;
  PostViewMark(mark);
}

void MarkHistoryReset() {
  // Ignored while the upscaler is off. Several marks before the next command merge into one.
  if (Links().upscaler_on.load()) State().history_reset.store(1);
}

// Leaves the links and the command queue as they are; only the capture's own state is reset.
void ResetCaptureForTesting() {
  CaptureState& s = State();
  s.pending = PendingCall{};
  s.in_tiling = false;
  s.last_swap = 0;
  s.frame_command_count = 0;
  {
    std::lock_guard lock(s.resolved_mutex);
    s.resolved.clear();
  }
  {
    std::lock_guard lock(s.marks_mutex);
    s.posting.clear();
    s.taking.clear();
    s.posted.store(false);
  }
  s.history_reset.store(0);
}

}  // namespace native_x_renderer::renderer
