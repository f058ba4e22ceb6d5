// Rebuilds the GPU state each intercepted Direct3D call produced: reads the
// PM4 packets the call wrote into the game's command buffer, merges them with
// the device's shadow blocks and keeps a guest-order mirror of every GPU
// register. Every changed register is appended to the register-write runs that
// travel to the renderer thread inside the next Draw or Present command.
//
// Threads: everything but ApplyRegisterWrites runs on the game's render thread
// (inside the interception) and takes no lock. Programs are never changed or
// freed once made, so commands may carry raw pointers to them.
#pragma once
#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "profile.h"
#include "state/guest_reads.h"
#include "state/lean_gate.h"
#include "state/run_words.h"

namespace native_x_renderer {

// kRegisterCount, the run kinds and the register classes: state/lean_gate.h.
inline constexpr uint32_t kFloatConstantBase = 0x4000;
inline constexpr uint32_t kPixelFloatConstantBase = 0x4400;
inline constexpr uint32_t kFetchConstantBase = 0x4800;
inline constexpr uint32_t kFetchConstantCount = 192;
inline constexpr uint32_t kBoolLoopBase = 0x4900;
inline constexpr uint32_t kBoolLoopCount = 40;

// Replays register-write runs into a register file of kRegisterCount values.
void ApplyRegisterWrites(const uint32_t* words, size_t count, uint32_t* registers);

// True when every device-layout field the tracker needs is given; otherwise
// logs "<name>: the profile's device layout lacks ...; off".
bool DeviceLayoutComplete(const Profile& profile, std::string_view name);

class StateTracker {
 public:
  struct Program {
    uint32_t address = 0;
    std::vector<uint32_t> microcode;  // guest byte order
    uint64_t hash = 0;
    uint8_t call_id = 0;
    uint32_t packet_address = 0;
    uint8_t immediate = 0;
  };

  struct ShaderLoad {
    uint32_t type = 0;  // 0 vertex, 1 pixel
    uint32_t address = 0;
    uint32_t words = 0;
    uint32_t packet_address = 0;
    uint8_t immediate = 0;
    uint32_t microcode_index = 0xFFFFFFFFu;
  };

  struct Packets {
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    std::vector<std::pair<uint32_t, uint32_t>> predicated_writes;
    std::vector<std::pair<uint32_t, uint32_t>> constant_loads;
    std::vector<ShaderLoad> shader_loads;
    std::vector<uint32_t> microcode;
    std::vector<std::pair<uint32_t, uint32_t>> indirect_buffers;
    uint32_t draw_count = 0;
    uint32_t indirect_count = 0;
    uint32_t predicated_count = 0;
    uint8_t complete = 1;
    void Clear() {
      writes.clear();
      predicated_writes.clear();
      constant_loads.clear();
      shader_loads.clear();
      microcode.clear();
      indirect_buffers.clear();
      draw_count = 0;
      indirect_count = 0;
      predicated_count = 0;
      complete = 1;
    }
  };

  struct CallRecord {
    uint8_t call_id = 0;
    uint8_t draw = 0;
    uint32_t device = 0;
    uint32_t start = 0;  // physical
    uint32_t end = 0;    // physical
    const Packets* packets = nullptr;
  };

  explicit StateTracker(const Profile& profile);
  ~StateTracker();
  StateTracker(const StateTracker&) = delete;
  StateTracker& operator=(const StateTracker&) = delete;

  void set_compare_empty_exits(bool on) { compare_empty_exits_ = on; }
  void set_keep_host_registers(bool on) {
    keep_host_registers_ = on;
    gate_.runs_only = keep_runs_ && !keep_host_registers_;
  }
  void set_keep_runs(bool on) {
    keep_runs_ = on;
    gate_.runs_only = keep_runs_ && !keep_host_registers_;
  }
  bool keep_runs() const { return keep_runs_; }

  void EnterCall(uint8_t id, uint32_t device, uint8_t* base, bool nested);
  const CallRecord* ExitCall(uint8_t id, uint8_t* base, bool nested);
  // The lean setter's entry and exit are inline: a setter that wrote nothing
  // costs two reads of the device's write pointer. A setter's exit makes no
  // command, so the lean exit gives no record. The call wrappers follow the
  // same steps through the gate.
  uint32_t LeanSetterMark(uint32_t device, uint8_t* base) {
    gate_.last_device = device;
    return WritePointer(base, device);
  }
  void FlushLeanSetter(uint32_t device, uint32_t write_pointer);
  void ExitLeanSetter(uint8_t id, uint32_t device, uint32_t write_pointer, uint8_t* base) {
    const uint32_t w = WritePointer(base, device);
    if (w != write_pointer || !initialised_) CaptureLeanSetter(*this, id, device, write_pointer, w, base);
  }
  // What the wrappers' inline setter path reads and writes.
  LeanGate& lean_gate() { return gate_; }
  // Whether TakeCommittedInlineDraw has anything to look at (checked inline
  // before every device call).
  bool inline_draw_held() const { return gate_.held != 0; }
  const CallRecord* TakeCommittedInlineDraw(uint8_t* base);
  bool LastWrite(uint32_t reg, uint32_t* value) const;

  // Reads the packets of [start, end) (guest addresses) into `out`. Exposed for
  // the tests and the trace.
  void ReadPackets(const uint8_t* base, uint32_t start, uint32_t end, Packets& out,
                   bool inside_indirect, bool skip_constants, bool copy_microcode) const;

  const uint32_t* host_registers() const { return host_.get(); }
  const uint32_t* mirror() const { return mirror_.get(); }
  const Program* vertex_program() const { return vertex_program_; }
  const Program* pixel_program() const { return pixel_program_; }
  const Packets& packets() const { return packets_; }
  const CallRecord& record() const { return record_; }
  const RunWords& runs() const { return runs_; }
  // Exchanges the accumulated runs with `storage` (emptied first): the caller
  // takes the runs, the tracker keeps the caller's former storage, grown to
  // twice the number of words taken plus 256 when it is smaller. Inline:
  // every draw takes its runs.
  void TakeRuns(RunWords& storage) {
    storage.clear();
    storage.swap(runs_);
    const size_t taken = storage.size();
    if (runs_.capacity() < 2 * taken) runs_.reserve(2 * taken + 256);
    last_run_ = -1;
    applied_ = 0;
  }
  bool initialised() const { return initialised_; }
  size_t frame_depth() const { return frames_.size(); }
  uint32_t last_device() const { return gate_.last_device; }
  size_t program_count() const { return programs_.size() + retired_.size(); }

 private:
  struct Frame {
    uint8_t active = 0;
    uint8_t segment_read = 0;
    uint8_t draw = 0;
    uint32_t device = 0;
    uint32_t start = 0;
    uint32_t read = 0;
    uint64_t vs_dirty = 0, ps_dirty = 0, fetch_dirty = 0;
  };
  struct TrackedRun {
    uint32_t first;
    uint32_t offset;
    uint32_t count;
  };
  struct DeviceGroup {
    uint32_t offset;
    uint32_t length;
    uint32_t first_run;
    uint32_t run_count;
    std::vector<uint8_t> saved;
  };
  struct AddressCacheEntry {
    uint32_t address = 0;
    uint32_t words = 0;
    Program* program = nullptr;
  };

  uint32_t WritePointer(const uint8_t* base, uint32_t device) const { return gate_.WritePointer(base, device); }
  friend void CaptureLeanSetter(StateTracker& tracker, uint8_t id, uint32_t device, uint32_t start, uint32_t end,
                                uint8_t* base);
  // The lean exit of a setter whose packets CaptureSetterPacket did not take.
  void ExitWrittenLeanSetter(uint8_t id, uint32_t device, uint32_t write_pointer, uint32_t w, uint8_t* base);
  bool CaptureSetterPacket(const uint8_t* base, uint32_t from, uint32_t to);
  // Keeps the gate's copy of whether an inline draw is held.
  void NoteInlineDraw() { gate_.held = inline_pending_ && commit_pointer_ != 0; }
  bool CaptureRegisterPackets(const uint8_t* base, uint32_t from, uint32_t to);
  const CallRecord* FinishCall(uint8_t id, uint8_t* base, const Frame& f);
  struct Writes;
  void ReadMasks(const uint8_t* base, uint32_t device, Frame& f) const;
  void ReadPacketsInline(const uint8_t* base, uint32_t start, uint32_t end, Packets& out, bool inside_indirect,
                         bool skip_constants, bool copy_microcode) const;
  void ReadRange(const uint8_t* base, uint32_t from, uint32_t to, bool skip_constants,
                 bool copy_microcode);
  void CaptureState(const uint8_t* base, const Frame& f, uint8_t id, bool draw);
  void NoteCallWrite(const Writes& writes, uint32_t reg, uint32_t value);
  void FinishCapture();
  void ReadBlock(uint32_t reg, const uint8_t* device_words, uint32_t count);
  void LoadProgram(const uint8_t* base, const ShaderLoad& load, uint8_t id);
  bool IsTracked(uint32_t reg) const { return reg < kRegisterCount && (register_class_[reg] & kClassTracked); }
  void FillRecord(uint8_t id, uint8_t draw, uint32_t device, uint32_t start, uint32_t end) {
    record_.call_id = id;
    record_.draw = draw;
    record_.device = device;
    record_.start = start;
    record_.end = end;
    record_.packets = &packets_;
  }

  const Profile& profile_;
  std::unique_ptr<uint32_t[]> host_;
  std::unique_ptr<uint32_t[]> mirror_;
  std::vector<Frame> frames_;
  std::vector<TrackedRun> tracked_runs_;
  // What each register is (kClassTracked, kClassBoolLoop, kClassFetch).
  std::unique_ptr<uint8_t[]> register_class_;
  std::vector<DeviceGroup> groups_;
  alignas(16) uint8_t saved_bool_loop_[kBoolLoopCount * 4] = {};
  bool initialised_ = false;
  bool tracked_changed_ = true;
  bool bool_loop_changed_ = true;
  std::bitset<kFetchConstantCount> fetch_override_;
  uint32_t fetch_override_value_[kFetchConstantCount] = {};
  RunWords runs_;
  int64_t last_run_ = -1;
  size_t applied_ = 0;
  bool keep_host_registers_ = false;
  bool keep_runs_ = true;
  bool compare_empty_exits_ = false;
  const Program* vertex_program_ = nullptr;
  const Program* pixel_program_ = nullptr;
  std::map<uint64_t, std::shared_ptr<Program>> programs_;
  std::vector<std::shared_ptr<Program>> retired_;
  Program* hash_cache_[256] = {};
  AddressCacheEntry address_cache_[256];
  // The gate also holds the last device.
  LeanGate gate_;
  bool inline_pending_ = false;
  uint64_t inline_vs_ = 0, inline_ps_ = 0, inline_fetch_ = 0;
  uint32_t inline_device_ = 0;
  uint32_t commit_pointer_ = 0;
  uint32_t inline_start_ = 0;
  Packets packets_;
  CallRecord record_;
};

}  // namespace native_x_renderer
