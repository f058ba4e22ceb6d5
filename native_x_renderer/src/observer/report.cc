/*
 * Turns the counters, notes and mismatch groups of one verification into log text. Report first
 * summarises the captured draws and how the packets matched, then attributes stray packets to the
 * calls that wrote or preceded them, and finally prints each mismatch group through FormatGroup.
 * Stray packets are grouped by their finished text, so whatever is put into that text also decides
 * which packets share a line.
 */
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "native_x_renderer.h"
#include "observer/observer.h"
#include "observer/observer_state.h"
#include "rex/logging.h"

namespace native_x_renderer::observer {
namespace {

void Log(const std::string& text) { CORE_LOG_INFO("[native_x_renderer] verify: {}", text); }

std::string NameVfetch(uint32_t k) { return fmt::format("vfetch{}", k); }
std::string NameTfetch(uint32_t k) { return fmt::format("tfetch{}", k); }
std::string NameConstant(uint32_t k) { return fmt::format("c{}", k); }
std::string NameBool(uint32_t k) { return fmt::format("b{}", k); }
std::string NameLoop(uint32_t k) { return fmt::format("i{}", k); }
std::string NameRegister(uint32_t k) { return RegisterName(k); }

// The last span whose begin is at most the address, when it holds the address.
const CallSpan* SpanAt(const std::vector<CallSpan>& spans, uint32_t address) {
  // Needs spans sorted by begin. With begins 0x100 and 0x200, address 0x180 finds 0x200 as the
  // first greater one and steps back to 0x100. The span's end is not tested here; both uses in
  // Report compare it with the address themselves.
  auto it = std::upper_bound(spans.begin(), spans.end(), address,
                             [](uint32_t a, const CallSpan& s) { return a < s.begin; });
  if (it == spans.begin()) return nullptr;
  --it;
  // Points into the vector, so it holds only while the spans are neither sorted again nor cleared.
  return &*it;
}

}  // namespace

std::string FormatGroup(const Group& group, size_t limit, std::string (*namer)(uint32_t)) {
  if (group.empty()) return " none";
  struct Entry {
    uint32_t key;
    MismatchGroup g;
  };
  std::vector<Entry> entries;
  entries.reserve(group.size());
  for (const auto& [key, g] : group) entries.push_back({key, g});
  // Most frequent first. The map delivers keys in ascending order and the sort is stable, so equal
  // counts stay ordered by key.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.g.count > b.g.count; });
  std::string out;
  for (size_t i = 0; i < entries.size() && i < limit; ++i) {
    const Entry& e = entries[i];
    fmt::format_to(std::back_inserter(out), "\n    {} x{} (e.g. #{} cpu={:#x} gpu={:#x})", namer(e.key),
                   e.g.count, e.g.draw, e.g.cpu, e.g.gpu);
  }
  // With 30 keys and a limit of 24, this adds "... 6 more".
  if (entries.size() > limit) fmt::format_to(std::back_inserter(out), "\n    ... {} more", entries.size() - limit);
  return out;
}

// Runs under the mutex and reorders m.spans in place, which is harmless to OnFrameEnd because it
// calls Reset right after.
void Report(ModuleState& m) {
  // 1. What was captured.
  std::map<uint8_t, uint32_t> per_call;
  std::map<uint32_t, uint32_t> per_executions;
  uint64_t executed_draws = 0;
  for (const auto& [end, d] : m.draws) {
    ++per_call[d->call];
    ++per_executions[d->executions];
    // Draws the GPU did not execute are left out of the share below, since they were not compared
    // at all.
    if (d->executions > 0) ++executed_draws;
  }
  std::string calls, executions;
  for (const auto& [call, n] : per_call) fmt::format_to(std::back_inserter(calls), " {}={}", CallName(call), n);
  // Reads as executions, then draws: " 1x:900 4x:12" means 900 draws executed once and 12 executed
  // four times.
  for (const auto& [e, n] : per_executions) fmt::format_to(std::back_inserter(executions), " {}x:{}", e, n);
  Log(fmt::format("frames {}..{}: CPU draw calls {}:{}; executions per call:{}", m.start_frame, m.end_frame,
                  m.draws.size(), calls, executions));
  // 2. How the packets matched.
  double share = executed_draws ? static_cast<double>(m.fully_matched) * 100.0 / executed_draws : 0.0;
  Log(fmt::format(
      "GPU draw packets of the verified frames {} (the GPU {} them; before: {}, after: {}): {} matched to "
      "a D3D draw call; {} of {} draw calls fully match the rebuilt state ({:.1f} %); {} packets not "
      "matched; shaders without analysis: {}",
      m.gpu_packets, m.gpu_phase == 2 ? "finished" : "did NOT finish", m.before, m.after, m.matched,
      m.fully_matched, executed_draws, share, m.unmatched.size(), m.without_analysis));
  // 3. Packets read.
  Log(fmt::format("packets read: {} calls ({} not fully), {} indirect buffers, {} literal vec4 loads",
                  m.calls_read, m.calls_incomplete, m.indirect_buffers, m.literal_loads));
  // 4 and 5. Unmatched packets by the call that wrote them.
  std::sort(m.spans.begin(), m.spans.end(),
            [](const CallSpan& a, const CallSpan& b) { return a.begin < b.begin; });
  std::map<std::string, uint32_t> unmatched;
  std::vector<uint32_t> outside_addresses;
  for (const PacketNote& n : m.unmatched) {
    const CallSpan* span = SpanAt(m.spans, n.address);
    std::string text;
    // An address before the first span gives null, and one in a gap between calls gives the span
    // before the gap; both count as written outside the hooked calls.
    if (!span || span->end <= n.address) {
      text = "written outside any hooked call";
      if (outside_addresses.size() < 16) outside_addresses.push_back(n.address);
    } else {
      // The low six bits are printed as prim and the high half as count, so an initiator of
      // 0x00060004 prints prim 4 count 6.
      text = fmt::format("{} (prim {} count {} surface {:#x} color {:#x} depth {:#x} mode {})",
                         CallName(span->call), n.draw_initiator & 0x3F, n.draw_initiator >> 16, n.surface,
                         n.color, n.depth, n.mode & 7);
    }
    ++unmatched[text];
  }
  std::string text = "unmatched draw packets by the call that wrote them:";
  if (unmatched.empty()) text += " none";
  for (const auto& [t, n] : unmatched) fmt::format_to(std::back_inserter(text), "\n    {} x{}", t, n);
  Log(text);
  if (!outside_addresses.empty()) {
    std::string addresses = "  draw packets written outside any hooked call, first addresses:";
    for (uint32_t a : outside_addresses) fmt::format_to(std::back_inserter(addresses), " {:#x}", a);
    Log(addresses);
  }
  // 6. Packets from buffers outside the ring.
  std::map<std::string, uint32_t> outside;
  for (const PacketNote& n : m.outside) {
    const CallSpan* span = SpanAt(m.spans, n.after);
    // Names the call that wrote the last in-range packet executed before this one, not the writer
    // of the packet itself. When no span holds that address, the name is "?".
    const char* name = (span && n.after < span->end) ? CallName(span->call) : "?";
    // The address is cut to its 0x1000 block, so that like draws from one buffer share a line:
    // 0x12345678 prints as 0x12345000.
    ++outside[fmt::format(
        "after {}: at {:#x}.. prim {} count {} surface {:#x} color {:#x} depth {:#x} mode {} vs {:016x} "
        "ps {:016x}",
        name, n.address & ~0xFFFu, n.draw_initiator & 0x3F, n.draw_initiator >> 16, n.surface, n.color,
        n.depth, n.mode & 7, n.vertex_hash, n.pixel_hash)];
  }
  text = fmt::format("draw packets from buffers outside the command buffer ring: {}", m.outside.size());
  for (const auto& [t, n] : outside) fmt::format_to(std::back_inserter(text), "\n    {} x{}", t, n);
  Log(text);
  // 7 to 11.
  Log("render state mismatches:" + FormatGroup(m.groups[kRenderState], 24, NameRegister));
  Log("vertex fetch mismatches (constants the VS reads):" + FormatGroup(m.groups[kVertexFetch], 12, NameVfetch));
  Log("texture fetch slot differences (all slots, read or not):" +
      FormatGroup(m.groups[kTextureFetch], 12, NameTfetch));
  Log(fmt::format("VS float constant mismatches ({} compared):", m.vs_compared) +
      FormatGroup(m.groups[kVsFloat], 16, NameConstant));
  Log(fmt::format("PS float constant mismatches ({} compared):", m.ps_compared) +
      FormatGroup(m.groups[kPsFloat], 16, NameConstant));
  // 12. Programs.
  const char* names[2] = {"vertex", "pixel"};
  for (int p = 0; p < 2; ++p) {
    const ProgramMismatches& pm = m.programs[p];
    std::string pairs;
    for (const auto& [cpu, gpu] : pm.pairs) fmt::format_to(std::back_inserter(pairs), " {:016x}/{:016x}", cpu, gpu);
    if (pm.pairs.empty()) pairs = " none";
    // The two counts cover all mismatching executions, while Compare keeps at most eight distinct
    // hash pairs for the list.
    Log(fmt::format(
        "{} program mismatches (tracker's microcode vs the command processor's): {} draws, {} with an "
        "inline program; tracker/CP hashes:{}",
        names[p], pm.executions, pm.inline_programs, pairs));
  }
  // 13 to 17.
  Log("bool constant mismatches:" + FormatGroup(m.groups[kBool], 8, NameBool));
  Log("loop constant mismatches:" + FormatGroup(m.groups[kLoop], 8, NameLoop));
  text = "SQ_VS_CONST / SQ_PS_CONST seen:";
  for (const auto& [vs, ps] : m.constant_bases) fmt::format_to(std::back_inserter(text), " (VS {:#x}, PS {:#x})", vs, ps);
  Log(text);
  // Here the example's cpu value comes from the packet's first execution and its gpu value from a
  // later one; the tracker's state plays no part.
  Log("registers that differ between executions of the same packet (tiles):" +
      FormatGroup(m.groups[kTile], 32, NameRegister));
  text = "shaders with memexport:";
  if (m.memexport.empty()) text += " none";
  for (uint64_t h : m.memexport) fmt::format_to(std::back_inserter(text), " {:016x}", h);
  Log(text);
  // 18.
  for (const std::string& first : m.first_mismatches) Log("  first mismatch of " + first);
}

}  // namespace native_x_renderer::observer
