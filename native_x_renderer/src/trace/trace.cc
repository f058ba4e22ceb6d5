/*
 * Counts the game's D3D calls by frame and, while a dump runs, turns each call into a line of text
 * for the log. RecordEnter pushes the call's registers on a stack of the calling thread,
 * RecordExit pops them and formats the line, and OnFrameEnd logs and clears what was gathered. The
 * same frame end also starts a dump, so a request takes effect from the next frame. Initialize
 * must have stored the profile before a dump runs, because its offsets locate the fields read from
 * guest memory.
 */
#include "trace/trace.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "call_table.h"
#include "native_x_renderer.h"
#include "rex/cvar_var.h"
#include "rex/logging.h"
#include "rex/ui/keybinds.h"
#include "state/guest_reads.h"

namespace native_x_renderer::trace {
namespace {

// Read in Initialize only; turning it on later does not register the key.
rex::cvar::Var<bool> g_trace("native_x_renderer_trace", "RizoreZAzazided",
                             "Count the game's D3D calls per frame and log a summary; the trace key "
                             "or native_x_renderer_trace_dump_at dumps whole frames, call by call",
                             false);
rex::cvar::Var<int32_t> g_interval(
    "native_x_renderer_trace_interval", "RizoreZAzazided",
    "Trace: log the call counts of one frame every this many frames (0 = never)", 300);
rex::cvar::Var<int32_t> g_dump_frames("native_x_renderer_trace_dump_frames", "RizoreZAzazided",
                                      "Trace: how many consecutive frames one dump covers", 1);
rex::cvar::Var<int32_t> g_dump_at(
    "native_x_renderer_trace_dump_at", "RizoreZAzazided",
    "Trace: dump the frame with this number without pressing the key (0 = off)", 0);

// A dump holds at most this many lines per frame: a game that makes millions
// of calls while a dump runs must not grow the list without bound.
constexpr size_t kMaxDumpLines = 200000;
// And one dump covers at most this many frames.
constexpr int32_t kMaxDumpFrames = 600;

// What RecordEnter saves for RecordExit, since the registers may hold other values once the call
// has returned. entry_text stays empty except for draws and kEndVertices entered during a dump.
struct OpenCall {
  uint8_t id = 0;
  uint32_t args[8] = {};
  double f1 = 0.0;
  uint32_t command_buffer = 0;
  uint32_t lr = 0;
  uint32_t caller_return = 0;
  bool other_thread = false;
  std::string entry_text;
};

// State shared by all recording threads. The atomics are used without a lock; lines_mutex guards
// line_number, lines and dropped_lines. The first index of counts is 0 for engine calls, 1 for
// nested ones and 2 for other threads. frames_to_dump above 0 means a dump is running. The profile
// is kept by pointer, so it must outlive the tracing.
struct TraceState {
  const Profile* profile = nullptr;
  std::atomic<int32_t> counts[3][kCallCount] = {};
  std::atomic<int32_t> frames_to_dump{0};
  std::atomic<bool> dump_request{false};
  std::atomic<uint32_t> last_device{0};
  std::atomic<bool> device_changed{false};
  std::mutex lines_mutex;
  uint32_t line_number = 0;
  std::vector<std::string> lines;
  size_t dropped_lines = 0;
};

TraceState& S() {
  static TraceState state;
  return state;
}

// One stack per thread, so calls on different threads cannot mix and no lock is needed; its depth
// gives a line's indentation.
thread_local std::vector<OpenCall> t_open;

uint32_t ThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

uint32_t Word(const uint8_t* base, uint32_t address) { return GuestWord(base, address); }

// An offset of -1 marks a field the profile does not have, which reads as 0 instead of as the word
// just before the object.
uint32_t At(const uint8_t* base, uint32_t object, int32_t offset) {
  if (offset == -1) return 0;
  return Word(base, object + static_cast<uint32_t>(offset));
}

// Copying the bytes reinterprets the guest word as a float without breaking the aliasing rules.
float AsFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

void AppendRect(std::string& out, const uint8_t* base, uint32_t address) {
  if (!address) return;
  fmt::format_to(std::back_inserter(out), " [rect {} {} {} {}]", Word(base, address),
                 Word(base, address + 4), Word(base, address + 8), Word(base, address + 12));
}

void AppendColor(std::string& out, const uint8_t* base, uint32_t address) {
  if (!address) return;
  fmt::format_to(std::back_inserter(out), " [color {} {} {} {}]", AsFloat(Word(base, address)),
                 AsFloat(Word(base, address + 4)), AsFloat(Word(base, address + 8)),
                 AsFloat(Word(base, address + 12)));
}

// Prints the second and third words of the fetch constant, at byte offsets 4 and 8, and adds
// nothing for a null texture or a profile without the offset.
void AppendFetch(std::string& out, const uint8_t* base, uint32_t texture, const Profile& p) {
  if (!texture || p.texture_fetch_constant == -1) return;
  uint32_t at = texture + static_cast<uint32_t>(p.texture_fetch_constant);
  fmt::format_to(std::back_inserter(out), " [fetch1={:#x} fetch2={:#x}]", Word(base, at + 4),
                 Word(base, at + 8));
}

void AppendSurface(std::string& out, const uint8_t* base, uint32_t surface, const Profile& p) {
  if (!surface || p.surface_info == -1 || p.surface_color_depth_info == -1) return;
  std::string size;
  if (p.surface_size != -1) {
    uint32_t w = At(base, surface, p.surface_size);
    // Extracts a bit field that holds the size minus one: with shift 0 and 11 bits, a stored 639
    // prints as 640. Shifting a 32-bit value by 32 or more is undefined in C++, hence the separate
    // cases for the shift and the mask.
    auto field = [w](uint8_t shift, uint8_t bits) -> uint32_t {
      uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
      return ((shift >= 32 ? 0 : (w >> shift)) & mask) + 1;
    };
    size = fmt::format(" {}x{}", field(p.surface_width_shift, p.surface_width_bits),
                       field(p.surface_height_shift, p.surface_height_bits));
  }
  fmt::format_to(std::back_inserter(out), " [surface info={:#x} color/depth info={:#x}{}]",
                 At(base, surface, p.surface_info), At(base, surface, p.surface_color_depth_info),
                 size);
}

// Describes the device's state as the call finds it, so it has to be built on entry, before the
// call can change anything. The first six fields print as 0 when the profile lacks their offset,
// while pred and flags are left out.
std::string EntryText(const uint8_t* base, uint32_t device, const Profile& p) {
  std::string out = fmt::format(
      "vs={:#x} ps={:#x} decl={:#x} ib={:#x} rt0={:#x} ds={:#x}", At(base, device, p.vertex_shader),
      At(base, device, p.pixel_shader), At(base, device, p.vertex_declaration),
      At(base, device, p.index_buffer), At(base, device, p.render_targets),
      At(base, device, p.depth_stencil));
  for (const RegisterBlock& block : p.register_blocks) {
    // Only a block that starts exactly at register 0x2000 is used; its first three words are
    // printed as surface, color and depth.
    if (block.register_count == 0 || block.first_register != 0x2000) continue;
    uint32_t at = device + block.device_offset;
    fmt::format_to(std::back_inserter(out), " surface={:#x} color={:#x} depth={:#x}",
                   Word(base, at), Word(base, at + 4), Word(base, at + 8));
  }
  if (p.predication != -1) fmt::format_to(std::back_inserter(out), " pred={:#x}", At(base, device, p.predication));
  if (p.draw_flags != -1) fmt::format_to(std::back_inserter(out), " flags={:#010x}", At(base, device, p.draw_flags));
  return out;
}

// Pairs the space-separated names of the call table with the saved argument registers by position.
// "dev" takes up a slot but is not printed, and a name with a leading dot takes up its slot but
// prints f1. For example "dev count .z" prints count from args[1] and z from f1. An empty name, as
// after a trailing space, ends the list.
std::string Arguments(const OpenCall& call) {
  std::string out;
  std::string_view desc = Calls().entries[call.id].arguments;
  size_t j = 0;
  size_t pos = 0;
  while (j < 8 && pos <= desc.size()) {
    size_t space = desc.find(' ', pos);
    std::string_view name = desc.substr(pos, space == std::string_view::npos ? desc.npos : space - pos);
    if (name.empty()) break;
    if (name != "dev") {
      if (!out.empty()) out += ' ';
      if (name[0] == '.') {
        fmt::format_to(std::back_inserter(out), "{}={}", name.substr(1), call.f1);
      } else {
        fmt::format_to(std::back_inserter(out), "{}={:#x}", name, call.args[j]);
      }
    }
    ++j;
    if (space == std::string_view::npos) break;
    pos = space + 1;
  }
  return out;
}

// Follows the pointers among the entry arguments once the call has returned, so the memory is
// shown as the call left it. args[0] is r3, so a[2] is r5.
void ExitText(std::string& out, const OpenCall& call, const uint8_t* base, const Profile& p) {
  const uint32_t* a = call.args;
  switch (call.id) {
    case kSetRenderTarget: AppendSurface(out, base, a[2], p); break;
    case kSetDepthStencilSurface: AppendSurface(out, base, a[1], p); break;
    case kClearF:
      AppendRect(out, base, a[2]);
      AppendColor(out, base, a[3]);
      break;
    case kResolve:
      AppendRect(out, base, a[2]);
      AppendFetch(out, base, a[3], p);
      break;
    case kBeginTiling:
      if (a[3]) {
        // The rectangles lie 16 bytes apart, four words each. The cap of 8 keeps a large count
        // from reading far through guest memory and flooding the line.
        uint32_t n = a[2] < 8 ? a[2] : 8;
        for (uint32_t i = 0; i < n; ++i) AppendRect(out, base, a[3] + 16 * i);
      }
      break;
    case kEndTiling: AppendFetch(out, base, a[3], p); break;
    case kSetTexture: AppendFetch(out, base, a[2], p); break;
    case kVertexBufferLock:
    case kVertexBufferUnlock:
    case kIndexBufferLock:
    case kIndexBufferUnlock:
      if (a[0] && p.buffer_base != -1 && p.buffer_size != -1) {
        fmt::format_to(std::back_inserter(out), " [base={:#x} size={:#x}]", At(base, a[0], p.buffer_base),
                       At(base, a[0], p.buffer_size));
      }
      break;
    case kTextureUnlock: AppendFetch(out, base, a[0], p); break;
    default: break;
  }
}

}  // namespace

// Stores the profile even when tracing is off; the result tells the caller whether it is on.
bool Initialize(const Profile& profile) {
  S().profile = &profile;
  if (!g_trace.get()) return false;
  rex::ui::RegisterBind("bind_native_x_renderer_trace", "F9",
                        "RizoreZAzazided: dump the next frame's D3D calls", [] { RequestDump(); },
                        false);
  std::string automatic;
  if (g_dump_at.get() > 0) automatic = fmt::format(", automatic dump at frame {}", g_dump_at.get());
  CORE_LOG_INFO(
      "[native_x_renderer] trace on: summary every {} frames, F9 (bind_native_x_renderer_trace) "
      "dumps {} frame(s){}",
      g_interval.get(), g_dump_frames.get(), automatic);
  return true;
}

// Only raises a flag, so it can be called from any thread; the next OnFrameEnd takes it.
void RequestDump() { S().dump_request.store(true); }

// Counts the call and saves its arguments on every call, but reads device state only during a
// dump, which keeps the usual path short. Pushes and pops match by position, so each recorded
// entry needs its exit on the same thread.
void RecordEnter(uint8_t id, const PPCContext& ctx, uint8_t* base, bool nested, bool other_thread) {
  TraceState& s = S();
  if (id >= kCallCount) return;
  // A call from another thread counts as such even when it is nested.
  int kind = other_thread ? 2 : nested ? 1 : 0;
  s.counts[kind][id].fetch_add(1, std::memory_order_relaxed);
  t_open.emplace_back();
  OpenCall& call = t_open.back();
  call.id = id;
  for (int i = 0; i < 8; ++i) call.args[i] = ctx.r[3 + i].u32;
  call.f1 = ctx.f[1].f64;
  call.lr = ctx.lr.u32;
  // The word at r1 is followed as the stack's back chain, and the word 8 bytes below the frame it
  // points to is taken as the caller's own return address: a chain of 0x7010 reads 0x7008. A chain
  // below 8 would wrap around in the subtraction, so it gives 0.
  uint32_t chain = GuestWord(base, ctx.r[1].u32);
  call.caller_return = chain < 8 ? 0 : GuestWord(base, chain - 8);
  call.other_thread = other_thread;
  if (!Calls().entries[id].takes_device) return;
  uint32_t device = ctx.r[3].u32;
  uint32_t previous = s.last_device.exchange(device);
  // The first device seen replaces 0 and is no change. The flag is only raised here; OnFrameEnd
  // logs it once for the frame, however often the pointer switched.
  if (previous != 0 && previous != device) s.device_changed.store(true);
  if (s.frames_to_dump.load() <= 0) return;
  const Profile& p = *s.profile;
  if (p.command_buffer_write != -1) call.command_buffer = At(base, device, p.command_buffer_write);
  if (!(Calls().entries[id].flags & kCallDraw) && id != kEndVertices) return;
  call.entry_text = EntryText(base, device, p);
}

void RecordExit(uint8_t id, const PPCContext& ctx, uint8_t* base) {
  (void)id;
  TraceState& s = S();
  if (t_open.empty()) return;
  OpenCall call = std::move(t_open.back());
  // Popped before the dump test, so the stack stays balanced outside dumps too.
  t_open.pop_back();
  if (s.frames_to_dump.load() <= 0) return;
  const Profile& p = *s.profile;
  // The call itself is already off the stack, so an outermost call gets no indentation and one
  // nested directly in it gets two spaces.
  std::string line(2 * t_open.size(), ' ');
  fmt::format_to(std::back_inserter(line), "{} {}", Calls().entries[call.id].name, Arguments(call));
  ExitText(line, call, base, p);
  if (!call.entry_text.empty()) {
    line += " | ";
    line += call.entry_text;
  }
  fmt::format_to(std::back_inserter(line), " -> {:#x} from {:#x} < {:#x}", ctx.r[3].u32, call.lr,
                 call.caller_return);
  // command_buffer is set only for calls that take the device, so args[0] is the device here. The
  // two values are the write pointer before and after the call.
  if (call.command_buffer != 0 && p.command_buffer_write != -1) {
    fmt::format_to(std::back_inserter(line), " cb {:#x}..{:#x}", call.command_buffer,
                   At(base, call.args[0], p.command_buffer_write));
  }
  if (call.other_thread) fmt::format_to(std::back_inserter(line), " thread={}", ThreadId());
  std::lock_guard lock(s.lines_mutex);
  // Numbers are given on exit, so a nested call comes before the call around it. Lines that are
  // dropped use up a number as well.
  uint32_t n = s.line_number++;
  if (s.lines.size() < kMaxDumpLines) {
    s.lines.push_back(fmt::format("#{} {}", n, line));
  } else {
    ++s.dropped_lines;
  }
}

// Order matters here: counters are taken and logged, then the lines of a running dump, and only
// then is a new dump considered. A dump that has just ended can thus be followed at once by
// another.
void OnFrameEnd(int32_t frame) {
  TraceState& s = S();
  int32_t counts[3][kCallCount];
  for (int k = 0; k < 3; ++k) {
    // Exchanging instead of reading and then clearing loses no call that another thread counts in
    // between.
    for (int i = 0; i < kCallCount; ++i) counts[k][i] = s.counts[k][i].exchange(0);
  }
  int32_t d = s.frames_to_dump.load();
  int32_t interval = g_interval.get();
  // An interval of 300 logs frames 0, 300, 600 and so on; 0 or less turns the regular summary off
  // and also keeps the remainder from dividing by zero. Dumped frames are summarised regardless.
  if (d > 0 || (interval > 0 && static_cast<uint32_t>(frame) % static_cast<uint32_t>(interval) == 0)) {
    std::string text;
    for (int i = 0; i < kCallCount; ++i) {
      if (!counts[0][i] && !counts[1][i] && !counts[2][i]) continue;
      // An entry reads like "Name=120+4i+2t": 120 engine calls, 4 nested, 2 from other threads.
      fmt::format_to(std::back_inserter(text), " {}={}", Calls().entries[i].name, counts[0][i]);
      if (counts[1][i]) fmt::format_to(std::back_inserter(text), "+{}i", counts[1][i]);
      if (counts[2][i]) fmt::format_to(std::back_inserter(text), "+{}t", counts[2][i]);
    }
    CORE_LOG_INFO("[native_x_renderer] trace frame {} (engine+internal(i)+other threads(t)):{}", frame,
                  text);
  }
  if (s.device_changed.exchange(false)) {
    CORE_LOG_WARN("[native_x_renderer] trace: the device pointer changed, now {:#x}",
                  s.last_device.load());
  }
  if (d > 0) {
    std::vector<std::string> lines;
    size_t dropped = 0;
    {
      std::lock_guard lock(s.lines_mutex);
      // Swapping takes the list out under the lock, so the slow logging below does not block
      // threads that are recording.
      lines.swap(s.lines);
      dropped = s.dropped_lines;
      s.dropped_lines = 0;
    }
    for (const std::string& line : lines) CORE_LOG_INFO("[native_x_renderer] {}", line);
    if (dropped) {
      CORE_LOG_WARN("[native_x_renderer] trace: {} more lines of frame {} were not kept", dropped, frame);
    }
    CORE_LOG_INFO("[native_x_renderer] trace: end of dumped frame {} ({} calls)", frame,
                  lines.size() + dropped);
    s.frames_to_dump.fetch_sub(1);
  }
  // The request is cleared even while a dump has frames left, so one made during those frames is
  // dropped, not queued.
  bool requested = s.dump_request.exchange(false);
  int32_t dump_at = g_dump_at.get();
  // A dump at frame 100 is started at the end of frame 99. The comparison is made in 64 bits so
  // that frame + 1 cannot overflow.
  if ((requested || (dump_at > 0 && static_cast<int64_t>(dump_at) == static_cast<int64_t>(frame) + 1)) &&
      s.frames_to_dump.load() <= 0) {
    int32_t n = g_dump_frames.get();
    // Zero and negative settings become one frame.
    if (n < 2) n = 1;
    if (n > kMaxDumpFrames) n = kMaxDumpFrames;
    {
      std::lock_guard lock(s.lines_mutex);
      s.line_number = 0;
    }
    CORE_LOG_INFO("[native_x_renderer] trace: dumping frames {}..{} (device {:#x}, render thread {})",
                  static_cast<int64_t>(frame) + 1, static_cast<int64_t>(frame) + n, s.last_device.load(),
                  ThreadId());
    // Stored last, after line_number is back at 0, so recording starts with line #0. The numbers
    // then run on through all frames of the dump.
    s.frames_to_dump.store(n);
  }
}

// Clears the shared state except the profile pointer, but of the thread-local stacks only the
// calling thread's.
void ResetForTesting() {
  TraceState& s = S();
  for (auto& row : s.counts) {
    for (auto& c : row) c.store(0);
  }
  s.frames_to_dump.store(0);
  s.dump_request.store(false);
  s.last_device.store(0);
  s.device_changed.store(false);
  std::lock_guard lock(s.lines_mutex);
  s.line_number = 0;
  s.lines.clear();
  s.dropped_lines = 0;
  t_open.clear();
}

}  // namespace native_x_renderer::trace
