/*
 * Checks the state tracker's view of draws against the registers the command processor holds when
 * it executes their packets. OnFrameEnd drives the cycle: idle until a request, capturing, waiting
 * for the GPU, then the report and idle again. RecordCall stores each captured draw under the
 * address where its packets end; OnDrawExecuted finds the draw by packet address and hands it to
 * Compare, which fills the groups that Report prints. Initialize has to come first, since
 * capturing and comparing both walk the profile's register blocks.
 */
#include "observer/observer.h"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "fsv/xxh3.h"
#include "native_x_renderer.h"
#include "observer/observer_state.h"
#include "rex/cvar_var.h"
#include "rex/graphics/registers.h"
#include "rex/logging.h"
#include "rex/ui/keybinds.h"

namespace native_x_renderer::observer {
namespace {

rex::cvar::Var<bool> g_verify("native_x_renderer_verify", "RizoreZAzazided",
                              "Observer: the verify key (or native_x_renderer_verify_at) compares the "
                              "GPU state of every draw with the D3D device's, through the SDK's draw "
                              "observer",
                              false);
rex::cvar::Var<int32_t> g_verify_frames("native_x_renderer_verify_frames", "RizoreZAzazided",
                                        "Observer: how many frames one verification covers", 1);
rex::cvar::Var<int32_t> g_verify_at(
    "native_x_renderer_verify_at", "RizoreZAzazided",
    "Observer: verify from the frame with this number without pressing the key (0 = off)", 0);

// Each captured draw keeps about 50 KiB until the report: one verification
// covers at most this many frames.
constexpr int32_t kMaxVerifyFrames = 16;

// Set by RequestVerify without the mutex and taken by OnFrameEnd with an exchange, so several
// presses before that merge into one request.
std::atomic<uint8_t> g_request{0};

const char kLanes[] = "xyzw";

// Keeps the values and draw id of a key's first mismatch and afterwards only counts, so a group
// grows with distinct keys, not with the number of draws that differ.
void Note(Group& group, uint32_t key, uint32_t cpu, uint32_t gpu, uint32_t draw) {
  auto [it, inserted] = group.try_emplace(key);
  if (inserted) it->second = {1, cpu, gpu, draw};
  else ++it->second.count;
}

PacketNote MakeNote(const rex::graphics::ExecutedDraw& x, uint32_t after) {
  const uint32_t* r = x.registers;
  PacketNote n;
  n.address = x.packet_address;
  n.draw_initiator = r ? r[0x21FC] : 0;
  n.surface = r ? r[0x2000] : 0;
  n.color = r ? r[0x2001] : 0;
  n.depth = r ? r[0x2002] : 0;
  n.mode = r ? r[0x2208] : 0;
  n.vertex_hash = x.vertex_program_hash;
  n.pixel_hash = x.pixel_program_hash;
  n.after = after;
  return n;
}

// Checks one execution of a draw's packet, under the mutex OnDrawExecuted holds. Steps 1 to 8 run
// at each execution, so a draw executed four times can add four to one count, while only the first
// execution decides whether the draw is fully matched.
void Compare(ModuleState& m, CpuDraw& d, const rex::graphics::ExecutedDraw& x) {
  const uint32_t* R = x.registers;
  std::string text;
  // Keeps the first difference in check order as the draw's example. Texture slots do not call it,
  // so a draw that differs only there still counts as fully matched.
  auto set_text = [&text](std::string t) {
    if (text.empty()) text = std::move(t);
  };
  // 1. Render state.
  size_t pos = 0;
  for (const RegisterBlock& block : m.profile->register_blocks) {
    // pos follows the values RecordCall pushed in this same block order. It advances in the loop
    // header so that a skipped register still uses up its entry; otherwise all later values would
    // be compared with the wrong registers.
    for (uint32_t i = 0; i < block.register_count; ++i, ++pos) {
      uint32_t r = block.first_register + i;
      if ((r >= 0x2318 && r <= 0x2323) || r == 0x2325 || r >= 0x5003) continue;
      uint32_t cpu = d.registers[pos];
      if (cpu != R[r]) {
        Note(m.groups[kRenderState], r, cpu, R[r], d.id);
        set_text(fmt::format("{} cpu={:#x} gpu={:#x}", RegisterName(r), cpu, R[r]));
      }
    }
  }
  // 2. Vertex fetch.
  if (const rex::graphics::ShaderConstantUsage* u = x.vertex_usage) {
    // Constant j takes two dwords: j = 5 is fetch[10] and fetch[11], registers 0x480A and 0x480B.
    // Only constants marked in the usage bits are compared, j = 40 being bit 8 of word 1. Each
    // differing dword counts, so one constant can add two.
    for (uint32_t j = 0; j < 96; ++j) {
      if (!((u->vertex_fetch[j / 32] >> (j % 32)) & 1)) continue;
      for (uint32_t k = 0; k < 2; ++k) {
        uint32_t cpu = d.fetch[2 * j + k], gpu = R[0x4800 + 2 * j + k];
        if (cpu != gpu) {
          Note(m.groups[kVertexFetch], j, cpu, gpu, d.id);
          set_text(fmt::format("vertex fetch {} dword {} cpu={:#x} gpu={:#x}", j, k, cpu, gpu));
        }
      }
    }
  } else {
    ++m.without_analysis;
  }
  // 3. Texture fetch slots, read or not.
  for (uint32_t s = 0; s < 32; ++s) {
    // The same 192 dwords, seen as 32 slots of six. The break counts a slot once per execution,
    // however many of its dwords differ.
    for (uint32_t w = 0; w < 6; ++w) {
      uint32_t cpu = d.fetch[6 * s + w], gpu = R[0x4800 + 6 * s + w];
      if (cpu != gpu) {
        Note(m.groups[kTextureFetch], s, cpu, gpu, d.id);
        break;
      }
    }
  }
  // 4. Constant bases.
  m.constant_bases.insert({R[0x2307], R[0x2308]});
  // 5. Float constants.
  struct Stage {
    const rex::graphics::ShaderConstantUsage* usage;
    uint32_t base;
    GroupIndex group;
    uint64_t* counter;
    const char* label;
  };
  const Stage stages[2] = {
      {x.vertex_usage, R[0x2307] & 0x1FF, kVsFloat, &m.vs_compared, "VS"},
      {x.pixel_usage, R[0x2308] & 0x1FF, kPsFloat, &m.ps_compared, "PS"},
  };
  for (const Stage& st : stages) {
    if (!st.usage) continue;
    for (uint32_t i = 0; i < 256; ++i) {
      // With dynamic indexing the constants read are not known beforehand, so all 256 are
      // compared; otherwise the usage bit decides, i = 70 being bit 6 of word 1.
      bool read = st.usage->dynamic_float_index || ((st.usage->float_constants[i / 64] >> (i % 64)) & 1);
      if (!read) continue;
      ++*st.counter;
      // Dword offset of the constant, kept inside the 2048 dwords of floats: base 256 with i = 3
      // gives 0x40C, while base 511 with i = 1 gives 2048, which the mask turns into 0.
      uint32_t w = ((st.base + i) * 4) & 0x7FC;
      for (uint32_t c = 0; c < 4; ++c) {
        uint32_t cpu = d.floats[w + c], gpu = R[0x4000 + w + c];
        if (cpu != gpu) {
          Note(m.groups[st.group], i, cpu, gpu, d.id);
          set_text(fmt::format("{} c{}.{} cpu={:#x} gpu={:#x}", st.label, i, kLanes[c], cpu, gpu));
          break;
        }
      }
    }
  }
  // 6. Bool and loop constants.
  for (const rex::graphics::ShaderConstantUsage* u : {x.vertex_usage, x.pixel_usage}) {
    if (!u) continue;
    // Both stages read one shared set, so a differing constant that both shaders use is counted
    // twice.
    for (uint32_t k = 0; k < 256; ++k) {
      if (!((u->bool_constants[k / 32] >> (k % 32)) & 1)) continue;
      uint32_t cpu = (d.bool_loop[k / 32] >> (k % 32)) & 1;
      uint32_t gpu = (R[0x4900 + k / 32] >> (k % 32)) & 1;
      if (cpu != gpu) {
        Note(m.groups[kBool], k, cpu, gpu, d.id);
        set_text(fmt::format("bool {} cpu={} gpu={}", k, cpu, gpu));
      }
    }
    for (uint32_t k = 0; k < 32; ++k) {
      if (!((u->loop_constants >> k) & 1)) continue;
      uint32_t cpu = d.bool_loop[8 + k], gpu = R[0x4908 + k];
      if (cpu != gpu) {
        Note(m.groups[kLoop], k, cpu, gpu, d.id);
        set_text(fmt::format("loop {} cpu={:#x} gpu={:#x}", k, cpu, gpu));
      }
    }
  }
  // 7. Programs.
  const uint64_t gpu_hash[2] = {x.vertex_program_hash, x.pixel_program_hash};
  const char* names[2] = {"vertex", "pixel"};
  for (int p = 0; p < 2; ++p) {
    uint64_t g = gpu_hash[p];
    // A GPU hash of 0 leaves nothing to compare. The tracker's own 0, for a missing or empty
    // program, is not skipped and counts as a mismatch.
    if (g == 0 || g == d.program_hash[p]) continue;
    ProgramMismatches& pm = m.programs[p];
    ++pm.executions;
    if (d.inline_program[p]) ++pm.inline_programs;
    if (pm.pairs.size() <= 7) pm.pairs.insert({d.program_hash[p], g});
    set_text(fmt::format("{} program cpu={:016x}{} gpu={:016x}", names[p], d.program_hash[p],
                         d.inline_program[p] ? " (inline)" : "", g));
  }
  // 8. Memexport.
  if (x.vertex_memexport) m.memexport.insert(x.vertex_program_hash);
  if (x.pixel_memexport) m.memexport.insert(x.pixel_program_hash);
  // 9. Tiles, or the first execution.
  constexpr uint32_t kFirst = 0x2000, kLast = 0x4927;
  // Later executions are compared with the copy left by the first one, not with the execution just
  // before. In these notes the cpu field therefore holds the first execution's value and gpu the
  // later one.
  if (d.executions > 0) {
    for (uint32_t r = kFirst; r <= kLast; ++r) {
      uint32_t first = d.executed_registers[r - kFirst];
      if (first != R[r]) Note(m.groups[kTile], r, first, R[r], d.id);
    }
  } else {
    // Copies 0x2928 registers of four bytes, about 41 KiB, which is most of what a draw keeps.
    d.executed_registers.assign(R + kFirst, R + kLast + 1);
    if (!text.empty()) {
      if (m.first_mismatches.size() < 24) {
        m.first_mismatches.push_back(fmt::format(
            "#{} {} (frame {}{}) vs={:016x} ps={:016x}: {}", d.id, CallName(d.call), d.frame,
            d.not_read_completely ? ", packets not fully read" : "", x.vertex_program_hash,
            x.pixel_program_hash, text));
      }
    } else {
      ++m.fully_matched;
    }
  }
  ++d.executions;
}

uint64_t ProgramHash(const StateTracker::Program* p) {
  if (!p || p->microcode.empty()) return 0;
  return fsv::Xxh3(p->microcode.data(), p->microcode.size() * 4, 0);
}

}  // namespace

ModuleState& M() {
  static ModuleState state;
  return state;
}

std::string RegisterName(uint32_t index) {
  if (const char* name = rex::graphics::RegisterNameOf(index)) return fmt::format("{}({:04X})", name, index);
  return fmt::format("{:04X}", index);
}

void RequestVerify() { g_request.store(1); }

// Stores both pointers even when it returns false. The profile is not copied, so it has to outlive
// any capture.
bool Initialize(const Profile& profile, rex::system::IGraphicsSystem* graphics_system) {
  ModuleState& m = M();
  m.profile = &profile;
  m.graphics_system = graphics_system;
  if (!g_verify.get()) return false;
  if (!graphics_system) {
    CORE_LOG_WARN("[native_x_renderer] verify: needs the graphics system; off");
    return false;
  }
  if (!DeviceLayoutComplete(profile, "verify")) return false;
  rex::ui::RegisterBind("bind_native_x_renderer_verify", "F10",
                        "RizoreZAzazided: verify the next frames' draws", [] { RequestVerify(); },
                        false);
  std::string automatic;
  if (g_verify_at.get() > 0) automatic = fmt::format(", automatically from frame {}", g_verify_at.get());
  CORE_LOG_INFO("[native_x_renderer] verify on: F10 (bind_native_x_renderer_verify) verifies {} frame(s){}",
                g_verify_frames.get(), automatic);
  return true;
}

// Called with the number of the frame that has ended. With n = 99 and two frames requested, frames
// 100 and 101 are captured: the end of 101 stops the recording, and the end of 109 removes the
// observer and writes the report.
void OnFrameEnd(uint32_t n) {
  ModuleState& m = M();
  int state;
  {
    std::lock_guard lock(m.mutex);
    m.frame_in_progress = n + 1;
    if (m.state == 1 && n >= m.end_frame) {
      m.state = 2;
      return;
    }
    state = m.state;
  }
  if (state == 2) {
    if (static_cast<uint64_t>(n) < static_cast<uint64_t>(m.end_frame) + 8) return;
    // Done before taking the mutex, which a callback on the other thread may be holding or waiting
    // for. A callback that gets the mutex after the report finds state 0 and returns.
    if (m.graphics_system) m.graphics_system->SetDrawObserver(nullptr, nullptr);
    std::lock_guard lock(m.mutex);
    Report(m);
    Reset(m);
    m.state = 0;
    return;
  }
  if (state != 0) return;
  // Taken only when idle, so a press during a capture stays set and starts another verification
  // after the report.
  bool requested = g_request.exchange(0) != 0;
  int32_t at = g_verify_at.get();
  // The setting names the first frame to capture, so 100 triggers at the end of frame 99. The test
  // is for equality: a number already passed does not trigger.
  if (!requested && !(at > 0 && static_cast<int64_t>(at) == static_cast<int64_t>(n) + 1)) return;
  int32_t frames = std::clamp(g_verify_frames.get(), 1, kMaxVerifyFrames);
  {
    std::lock_guard lock(m.mutex);
    Reset(m);
    m.start_frame = n + 1;
    m.end_frame = n + static_cast<uint32_t>(frames);
    m.state = 1;
  }
  bool installed = m.graphics_system && m.graphics_system->SetDrawObserver(&OnDrawExecuted, nullptr);
  if (installed) {
    CORE_LOG_INFO("[native_x_renderer] verify: capturing frames {}..{}", m.start_frame, m.end_frame);
  } else {
    CORE_LOG_WARN("[native_x_renderer] verify: the graphics system has no draw observer (SDK patch missing?)");
    std::lock_guard lock(m.mutex);
    m.state = 0;
  }
}

void RecordCall(const StateTracker::CallRecord& record, const StateTracker& tracker) {
  ModuleState& m = M();
  std::lock_guard lock(m.mutex);
  if (m.state != 1) return;
  const StateTracker::Packets& packets = *record.packets;
  ++m.calls_read;
  if (!packets.complete) ++m.calls_incomplete;
  m.indirect_buffers += packets.indirect_count;
  for (const auto& range : packets.indirect_buffers) {
    if (std::find(m.indirect_ranges.begin(), m.indirect_ranges.end(), range) == m.indirect_ranges.end()) {
      m.indirect_ranges.push_back(range);
    }
  }
  m.literal_loads += packets.constant_loads.size() / 4;
  m.spans.push_back({record.start, record.end, record.call_id});
  uint32_t begin = record.start, end = record.end;
  uint32_t low = begin;
  // An end below begin, or more than 0x10000 above it, means the call's packets are not one plain
  // stretch, so only the last 0x4000 before end count as written: begin 0x9F000 with end 0x81000
  // gives low 0x7D000.
  if (end - begin > 0x10000 || end < begin) low = end < 0x4000 ? 0 : end - 0x4000;
  // A forward gap under 0x10000 is bridged: after a range ending at 0x20000, low 0x20800 extends
  // it, while 0x30000 or any lower address than 0x20000 opens a new one.
  if (m.write_ranges.empty() || low < m.write_ranges.back().second ||
      low - m.write_ranges.back().second >= 0x10000) {
    m.write_ranges.emplace_back(low, end);
  } else {
    m.write_ranges.back().second = end;
  }
  // The window reaches 0x800000 to both sides of the recorded writes, with the low side stopped at
  // 0. Packets beyond it are set aside by OnDrawExecuted and do not move gpu_phase.
  m.window_low = std::min(m.window_low, low < 0x800000 ? 0u : low - 0x800000);
  m.window_high = std::max(m.window_high, end + 0x800000u);
  if (!record.draw) return;
  auto d = std::make_unique<CpuDraw>();
  d->call = record.call_id;
  const uint32_t* regs = tracker.host_registers();
  for (const RegisterBlock& block : m.profile->register_blocks) {
    for (uint32_t i = 0; i < block.register_count; ++i) {
      uint32_t r = block.first_register + i;
      // An index the tracker does not hold still pushes a 0, which keeps the list in step with pos
      // in Compare.
      d->registers.push_back(r < kRegisterCount ? regs[r] : 0);
    }
  }
  // Copied now, because the packets may execute only after later calls have changed the tracker's
  // registers.
  std::copy(regs + 0x4800, regs + 0x4800 + 192, d->fetch);
  std::copy(regs + 0x4000, regs + 0x4000 + 2048, d->floats);
  std::copy(regs + 0x4900, regs + 0x4900 + 40, d->bool_loop);
  d->program_hash[0] = ProgramHash(tracker.vertex_program());
  d->program_hash[1] = ProgramHash(tracker.pixel_program());
  d->inline_program[0] = tracker.vertex_program() ? tracker.vertex_program()->immediate : 0;
  d->inline_program[1] = tracker.pixel_program() ? tracker.pixel_program()->immediate : 0;
  d->id = m.next_draw_id++;
  d->frame = m.frame_in_progress;
  d->begin = begin;
  d->end = end;
  d->not_read_completely = packets.complete ? 0 : 1;
  // Keyed by end for the upper_bound in OnDrawExecuted. A later draw that ends at the same address
  // replaces the earlier one.
  m.draws[end] = std::move(d);
}

void OnDrawExecuted(void* user, const rex::graphics::ExecutedDraw& draw) {
  (void)user;
  ModuleState& m = M();
  std::lock_guard lock(m.mutex);
  if (m.state == 0 || !draw.registers) return;
  uint32_t a = draw.packet_address;
  bool in_indirect = false;
  for (const auto& [start, end] : m.indirect_ranges) {
    if (start <= a && a < end) {
      in_indirect = true;
      break;
    }
  }
  if (in_indirect || a < m.window_low || a >= m.window_high) {
    if (m.gpu_phase == 1) m.outside.push_back(MakeNote(draw, m.last_matched));
    return;
  }
  bool inside = false;
  for (const auto& [low, high] : m.write_ranges) {
    if (low <= a && a < high) {
      inside = true;
      break;
    }
  }
  if (m.gpu_phase == 2) {
    ++m.after;
    return;
  }
  if (m.gpu_phase == 0) {
    if (!inside) {
      ++m.before;
      return;
    }
    m.gpu_phase = 1;
  } else if (!inside) {
    // The first packet inside the window but in no written range closes the captured stretch.
    // Phase 2 lasts until Reset, so packets written later at reused addresses are not compared
    // with old draws.
    m.gpu_phase = 2;
    ++m.after;
    return;
  }
  ++m.gpu_packets;
  // Set before the lookup, so it is the last packet inside a written range, whether or not a draw
  // matches it.
  m.last_matched = a;
  // Finds the draw with the lowest end above the address. Normally its begin must also be at or
  // below the address; when begin lies above end, addresses up to 0x10000 below the end are
  // accepted, so end 0x5000 takes 0x4F00.
  auto it = m.draws.upper_bound(a);
  bool matched = false;
  if (it != m.draws.end()) {
    CpuDraw& d = *it->second;
    if (d.begin <= d.end) matched = a >= d.begin;
    else matched = static_cast<uint32_t>(a + 0x10000) >= d.end;
    if (matched) {
      ++m.matched;
      Compare(m, d, draw);
    }
  }
  if (!matched) m.unmatched.push_back(MakeNote(draw, 0));
}

// Leaves state, the frame numbers and the two pointers alone. The window starts inverted, so until
// the first RecordCall every address falls outside it.
void Reset(ModuleState& m) {
  m.draws.clear();
  m.spans.clear();
  m.write_ranges.clear();
  m.indirect_ranges.clear();
  m.unmatched.clear();
  m.outside.clear();
  for (Group& g : m.groups) g.clear();
  for (ProgramMismatches& p : m.programs) p = ProgramMismatches{};
  m.memexport.clear();
  m.constant_bases.clear();
  m.first_mismatches.clear();
  m.calls_read = m.calls_incomplete = m.indirect_buffers = m.literal_loads = 0;
  m.gpu_packets = m.matched = m.before = m.after = m.fully_matched = 0;
  m.without_analysis = m.vs_compared = m.ps_compared = 0;
  m.next_draw_id = 0;
  m.window_high = 0;
  m.window_low = 0xFFFFFFFF;
  m.gpu_phase = 0;
  m.last_matched = 0;
}

void ResetForTesting() {
  ModuleState& m = M();
  std::lock_guard lock(m.mutex);
  Reset(m);
  m.state = 0;
  m.start_frame = m.end_frame = m.frame_in_progress = 0;
  g_request.store(0);
}

}  // namespace native_x_renderer::observer
