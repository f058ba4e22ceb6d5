// The verification's module state, shared by the comparison and the report.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "profile.h"
#include "rex/system/graphics_system.h"

namespace native_x_renderer::observer {

// One draw call as the tracker saw it, with what its executions add. RecordCall fills it; Compare
// alone changes executions and executed_registers.
struct CpuDraw {
  uint32_t id = 0;
  uint8_t call = 0;
  uint32_t frame = 0;
  // Packet addresses from the call record: the draw's packets lie from begin up to, but not
  // including, end. begin can be above end.
  uint32_t begin = 0;
  uint32_t end = 0;
  // Values in the order of the profile's register blocks, without their indices, so reader and
  // writer must walk the blocks alike.
  std::vector<uint32_t> registers;
  uint32_t fetch[192] = {};
  uint32_t floats[2048] = {};
  uint32_t bool_loop[40] = {};
  uint8_t not_read_completely = 0;
  uint64_t program_hash[2] = {};
  uint8_t inline_program[2] = {};
  uint32_t executions = 0;
  std::vector<uint32_t> executed_registers;
};

struct CallSpan {
  uint32_t begin;
  uint32_t end;
  uint8_t call;
};

struct PacketNote {
  uint32_t address = 0;
  uint32_t draw_initiator = 0;
  uint32_t surface = 0;
  uint32_t color = 0;
  uint32_t depth = 0;
  uint32_t mode = 0;
  uint64_t vertex_hash = 0;
  uint64_t pixel_hash = 0;
  // For packets outside the ring, the last in-range packet address before this one; 0 in unmatched
  // notes.
  uint32_t after = 0;
};

// count covers all mismatches of the key; the other fields describe the first one only.
struct MismatchGroup {
  uint32_t count = 0;
  uint32_t cpu = 0;
  uint32_t gpu = 0;
  uint32_t draw = 0;
};
using Group = std::map<uint32_t, MismatchGroup>;

struct ProgramMismatches {
  uint32_t executions = 0;
  uint32_t inline_programs = 0;
  std::set<std::pair<uint64_t, uint64_t>> pairs;
};

enum GroupIndex {
  kRenderState,
  kVertexFetch,
  kTextureFetch,
  kVsFloat,
  kPsFloat,
  kBool,
  kLoop,
  kTile,
  kGroupCount,
};

struct ModuleState {
  const Profile* profile = nullptr;
  rex::system::IGraphicsSystem* graphics_system = nullptr;
  std::mutex mutex;
  int state = 0;  // 0 idle, 1 capturing, 2 waiting
  uint32_t start_frame = 0, end_frame = 0;
  uint32_t frame_in_progress = 0;
  uint32_t next_draw_id = 0;
  // Draws by the end address of their packets.
  std::map<uint32_t, std::unique_ptr<CpuDraw>> draws;
  std::vector<CallSpan> spans;
  // Half-open ranges in recording order, not sorted by address.
  std::vector<std::pair<uint32_t, uint32_t>> write_ranges;
  uint32_t window_low = 0xFFFFFFFF, window_high = 0;
  std::vector<std::pair<uint32_t, uint32_t>> indirect_ranges;
  uint64_t calls_read = 0, calls_incomplete = 0, indirect_buffers = 0, literal_loads = 0;
  uint64_t gpu_packets = 0, matched = 0, before = 0, after = 0, fully_matched = 0;
  uint64_t without_analysis = 0, vs_compared = 0, ps_compared = 0;
  // 0 before the first packet in a written range, 1 from that packet on, 2 once the GPU has left
  // the ranges.
  int gpu_phase = 0;
  uint32_t last_matched = 0;
  std::vector<PacketNote> unmatched, outside;
  Group groups[kGroupCount];
  ProgramMismatches programs[2];
  std::set<uint64_t> memexport;
  std::set<std::pair<uint32_t, uint32_t>> constant_bases;
  std::vector<std::string> first_mismatches;
};

ModuleState& M();
// Both called with the mutex held.
void Report(ModuleState& m);
void Reset(ModuleState& m);
std::string FormatGroup(const Group& group, size_t limit, std::string (*namer)(uint32_t));

}  // namespace native_x_renderer::observer
