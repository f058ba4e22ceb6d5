/*
 * Executes the game's command packets, keeping the registers, the two shader programs and the swap
 * counts they change. Submit first scans a range on the caller's thread, then queues it for the
 * command thread, where ExecutePacket acts on each packet. Draws, swaps, occlusion queries and
 * signals go out through callbacks that are copied under callbacks_mutex_ and called without it. A
 * signal passes its gate before its memory write is made, so the game cannot see the written value
 * earlier. XenosGraphicsSystem wraps one processor and its presenter for the runtime.
 */
#include "rex/graphics/command_processor.h"

#include <cstring>

#include "fsv/endian.h"
#include "fsv/xxh3.h"
#include "rex/graphics/shader.h"
#include "rex/memory.h"
#include "rex/system/kernel_state.h"
#include "rex/thread.h"
#include "rex/ui/presenter.h"

namespace rex::graphics {
namespace {

// The sample count a query gets when nothing answers it: "visible".
constexpr uint32_t kFakeSampleCount = 0x00FFFFFF;
// Ring buffer, indirect buffer, and one indirect buffer inside it at most.
constexpr int kMaxDepth = 2;

// First register of each constant group; the packet's index is added to it. An unknown type gives
// 0, so the index is then the register number itself.
uint32_t BaseOfConstantType(uint32_t type) {
  switch (type) {
    case 0: return 0x4000;
    case 1: return 0x4800;
    case 2: return 0x4900;
    case 3: return 0x4908;
    case 4: return 0x2000;
    default: return 0;
  }
}

class XenosPresenter : public ui::Presenter {};

}  // namespace

// Walks the packets of [start, end) in order and hands each to `visit`,
// following an indirect buffer where its packet stands (kMaxDepth deep). Zero
// words between packets are padding; a packet that runs past the end of its
// buffer ends the walk of that buffer. Both the scan on the game's thread and
// the execution read the buffers through this one walk.
template <typename Visit>
void CommandProcessor::WalkPackets(uint32_t start, uint32_t end, int depth, Visit& visit) {
  if (end < start || !memory::Memory::IsGuestRange(start, end - start)) return;
  auto word = [this](uint32_t a) { return fsv::LoadBE<uint32_t>(membase_ + memory::HostOffset(a)); };
  uint32_t pos = start;
  while (end - pos >= 4) {
    const uint32_t header = word(pos);
    if (header == 0) {
      pos += 4;
      continue;
    }
    Packet p;
    p.address = pos;
    p.header = header;
    // For example, 0xC0012D00 is type 3 with opcode 0x2D and a stored count of 1, meaning 2 data
    // words; the packet takes 12 bytes with its header.
    p.type = header >> 30;
    p.count = ((header >> 16) & 0x3FFF) + 1;
    p.opcode = p.type == 3 ? (header >> 8) & 0x7F : 0;
    p.data = pos + 4;
    const uint32_t size = p.type == 0 || p.type == 3 ? 1 + p.count : p.type == 1 ? 3 : 1;
    if (static_cast<uint64_t>(size) * 4 > end - pos) return;
    visit(p);
    if (p.type == 3 && p.opcode == pm4::kIndirectBuffer && p.count >= 2 && depth < kMaxDepth) {
      // The length is in words and only its low 20 bits count: 0x40 gives 0x100 bytes. The address
      // is physical and is read through the window at 0xA0000000, so 0x01234000 becomes
      // 0xA1234000.
      const uint32_t bytes = (word(p.data + 4) * 4) & 0x3FFFFC;
      const uint32_t from = 0xA0000000u + (word(p.data) & 0x1FFFFFFFu);
      WalkPackets(from, from + bytes, depth + 1, visit);
    }
    pos += size * 4;
  }
}

CommandProcessor::CommandProcessor(uint8_t* membase)
    : membase_(membase), registers_(new uint32_t[kRegisterCount + 1]()) {}

CommandProcessor::~CommandProcessor() { Stop(); }

bool CommandProcessor::BindMemory() {
  // A plugin is made before the runtime reserves guest memory; it takes the
  // memory of the kernel state once there is one.
  if (!membase_) {
    if (system::KernelState* ks = system::kernel_state(); ks && ks->memory())
      membase_ = ks->memory()->virtual_membase();
  }
  return membase_ != nullptr;
}

// Does nothing while the thread runs, and can start it again after Stop. Missing guest memory is
// no obstacle, since Submit queues nothing until BindMemory succeeds.
void CommandProcessor::Start() {
  if (thread_.joinable()) return;
  BindMemory();
  {
    std::lock_guard lock(queue_mutex_);
    stop_ = false;
  }
  thread_ = std::thread([this] { ThreadMain(); });
}

void CommandProcessor::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(queue_mutex_);
    stop_ = true;
  }
  queue_work_.notify_all();
  thread_.join();
}

void CommandProcessor::ThreadMain() {
  thread::set_current_thread_name("GPU Commands");
  for (;;) {
    std::pair<uint32_t, uint32_t> range;
    {
      std::unique_lock lock(queue_mutex_);
      queue_work_.wait(lock, [this] { return stop_ || !ranges_.empty(); });
      // Ranges still queued when Stop is called are executed first: the thread leaves only once
      // the queue is empty.
      if (ranges_.empty()) return;
      range = ranges_.front();
      ranges_.pop_front();
      // Set under the lock that took the range out, so WaitIdle never finds an empty queue while a
      // range is about to run.
      executing_ = true;
    }
    Execute(range.first, range.second);
    {
      std::lock_guard lock(queue_mutex_);
      executing_ = false;
    }
    queue_done_.notify_all();
  }
}

void CommandProcessor::Submit(uint32_t start, uint32_t end) {
  if (!BindMemory()) return;
  // The scan must finish before the range is queued: Signal takes the indices it records, and the
  // command thread could otherwise get there first.
  Scan(start, end);
  {
    std::lock_guard lock(queue_mutex_);
    ranges_.emplace_back(start, end);
  }
  queue_work_.notify_one();
}

// Without a thread it returns at once, as nobody would empty the queue. A callback on the command
// thread must not call it, since executing_ stays set until the current range is done.
void CommandProcessor::WaitIdle() {
  std::unique_lock lock(queue_mutex_);
  queue_done_.wait(lock, [this] { return (ranges_.empty() && !executing_) || !thread_.joinable(); });
}

// Runs the range on the caller's thread, past the queue. Registers and programs have no lock, so
// the command thread must be idle meanwhile.
void CommandProcessor::ExecuteNow(uint32_t start, uint32_t end) {
  if (!BindMemory()) return;
  Scan(start, end);
  Execute(start, end);
}

// Walks the packets of a submitted range on the game's thread: the precise
// gate asks for the command index at each signal while the game writes it, and
// the swaps are counted as they are issued.
void CommandProcessor::Scan(uint32_t start, uint32_t end) {
  system::IGraphicsSystem::GateIndex index_callback;
  void* user;
  {
    std::lock_guard lock(callbacks_mutex_);
    index_callback = precise_index_;
    user = precise_user_;
  }
  auto visit = [&](const Packet& p) {
    if (p.type != 3) return;
    // These are the opcodes for which ExecutePacket calls Signal. The two lists must agree, or
    // indices would be left over or missing at the gate.
    const bool signal = p.opcode == pm4::kEventWriteShd || p.opcode == pm4::kMemWrite ||
                        p.opcode == pm4::kEventWrite || p.opcode == pm4::kXeSwap;
    if (signal && index_callback) {
      uint64_t index = index_callback(user);
      std::lock_guard lock(signal_mutex_);
      // Queued per address because a buffer can be submitted again before its earlier run is
      // executed; Signal takes the oldest first.
      signal_indices_[memory::GuestToPhysical(p.address)].push_back(index);
    }
    if (p.opcode == pm4::kXeSwap) swaps_issued_.fetch_add(1);
  };
  WalkPackets(start, end, 0, visit);
}

void CommandProcessor::WriteRegister(uint32_t reg, uint32_t value) {
  if (reg < kRegisterCount) registers_[reg] = value;
  if (GammaRampRegisters::Handles(reg)) gamma_ramp_.Write(reg, value);
}

// Type 0 is the vertex program and 1 the pixel program; others are ignored. The words are copied
// as they lie in guest memory, without a byte swap, and the hash covers those same bytes. An empty
// program gets hash 0.
void CommandProcessor::LoadProgram(uint32_t type, const uint8_t* words, uint32_t count) {
  if (type > 1) return;
  Program& p = programs_[type];
  p.microcode.resize(count);
  if (count) std::memcpy(p.microcode.data(), words, 4ull * count);
  p.hash = count ? fsv::Xxh3(p.microcode.data(), 4ull * count, 0) : 0;
  p.usage = ShaderConstantUsage{};
  p.memexport = false;
  p.has_usage = analyzer_ && analyzer_(p.microcode.data(), count, type, &p.usage, &p.memexport);
}

void CommandProcessor::Draw(uint32_t packet_address) {
  draws_executed_.fetch_add(1);
  system::IGraphicsSystem::DrawObserver observer;
  void* user;
  {
    std::lock_guard lock(callbacks_mutex_);
    observer = observer_;
    user = observer_user_;
  }
  if (!observer) return;
  ExecutedDraw draw{};
  draw.packet_address = packet_address;
  // Points at the live registers, and the usage pointers at the loaded programs, so the observer
  // must copy what it wants to keep: later packets change them.
  draw.registers = registers_.get();
  // An initiator of 0x00030004 means primitive type 4 with 3 indices.
  draw.primitive_type = registers_[reg::VGT_DRAW_INITIATOR] & 0x3F;
  draw.index_count = registers_[reg::VGT_DRAW_INITIATOR] >> 16;
  draw.vertex_program_hash = programs_[0].hash;
  draw.pixel_program_hash = programs_[1].hash;
  draw.vertex_usage = programs_[0].has_usage ? &programs_[0].usage : nullptr;
  draw.pixel_usage = programs_[1].has_usage ? &programs_[1].usage : nullptr;
  draw.vertex_memexport = programs_[0].memexport;
  draw.pixel_memexport = programs_[1].memexport;
  observer(user, draw);
}

// Holds the signal until the renderer's gate lets it through.
void CommandProcessor::Signal(uint32_t packet_address, uint8_t kind) {
  system::IGraphicsSystem::SignalGate gate;
  system::IGraphicsSystem::PreciseGate precise;
  void* gate_user;
  void* precise_user;
  {
    std::lock_guard lock(callbacks_mutex_);
    gate = gate_;
    gate_user = gate_user_;
    precise = precise_gate_;
    precise_user = precise_user_;
  }
  if (precise) {
    // All ones tells the gate that no index was recorded for this signal, as when the pair was set
    // after the scan.
    uint64_t index = ~0ull;
    {
      std::lock_guard lock(signal_mutex_);
      auto it = signal_indices_.find(packet_address);
      if (it != signal_indices_.end() && !it->second.empty()) {
        index = it->second.front();
        it->second.pop_front();
        if (it->second.empty()) signal_indices_.erase(it);
      }
    }
    precise(precise_user, index, kind);
  } else if (gate) {
    gate(gate_user);
  }
  signals_given_.fetch_add(1);
}

void CommandProcessor::Execute(uint32_t start, uint32_t end) {
  auto visit = [this](const Packet& p) { ExecutePacket(p); };
  WalkPackets(start, end, 0, visit);
}

void CommandProcessor::ExecutePacket(const Packet& p) {
  auto host = [this](uint32_t a) { return membase_ + memory::HostOffset(a); };
  auto word = [&host](uint32_t a) { return fsv::LoadBE<uint32_t>(host(a)); };
  auto physical_word_store = [this](uint32_t physical, uint32_t value) {
    // Cuts the address to an aligned word in 512 MB of physical memory: 0xA0012347 becomes
    // 0x00012344.
    physical &= 0x1FFFFFFCu;
    fsv::StoreBE<uint32_t>(membase_ + 0xA0000000ull + physical, value);
  };
  const uint32_t header = p.header, type = p.type, count = p.count, data = p.data, pos = p.address;
  if (type == 0) {
    // Bit 15 sends all the values to one register instead of a run: 0x00022000 fills 0x2000 to
    // 0x2002, 0x0002A000 writes three times to 0x2000.
    uint32_t reg = header & 0x7FFF;
    bool one = (header >> 15) & 1;
    for (uint32_t i = 0; i < count; ++i) WriteRegister(one ? reg : reg + i, word(data + 4 * i));
  } else if (type == 1) {
    WriteRegister(header & 0x7FF, word(data));
    WriteRegister((header >> 11) & 0x7FF, word(data + 4));
  } else if (type == 3) {
    // Predicated packets run as if the predicate held: the emulation keeps
    // no predication state of its own.
    const uint32_t opcode = p.opcode;
    switch (opcode) {
      case pm4::kSetConstant: {
        // The first word names the target: 0x00040100 is type 4, index 0x100, so the values start
        // at register 0x2100.
        uint32_t first = word(data);
        uint32_t reg = BaseOfConstantType((first >> 16) & 0xFF) + (first & 0x7FF);
        for (uint32_t i = 1; i < count; ++i) WriteRegister(reg + i - 1, word(data + 4 * i));
        break;
      }
      case pm4::kSetConstant2:
      case pm4::kSetShaderConstants: {
        uint32_t reg = word(data) & 0xFFFF;
        for (uint32_t i = 1; i < count; ++i) WriteRegister(reg + i - 1, word(data + 4 * i));
        break;
      }
      case pm4::kLoadAluConstant: {
        if (count < 3) break;
        uint32_t source = 0xA0000000u + (word(data) & 0x1FFFFFFFu);
        uint32_t second = word(data + 4);
        uint32_t reg = BaseOfConstantType((second >> 16) & 0xFF) + (second & 0x7FF);
        uint32_t n = word(data + 8) & 0xFFF;
        if (memory::Memory::IsGuestRange(source, 4ull * n)) {
          for (uint32_t i = 0; i < n; ++i) WriteRegister(reg + i, word(source + 4 * i));
        }
        break;
      }
      case pm4::kImLoad: {
        if (count < 2) break;
        // The low two bits hold the program type and the rest the address: 0x01234001 loads a
        // pixel program from 0xA1234000.
        uint32_t first = word(data);
        uint32_t n = word(data + 4) & 0xFFFF;
        uint32_t source = 0xA0000000u + (first & 0x1FFFFFFCu);
        if (memory::Memory::IsGuestRange(source, 4ull * n)) LoadProgram(first & 3, host(source), n);
        break;
      }
      case pm4::kImLoadImmediate: {
        if (count < 2) break;
        uint32_t first = word(data);
        uint32_t n = word(data + 4) & 0xFFFF;
        // A stated size beyond the packet is cut to the words after the first two; count is at
        // least 2 here, so the difference cannot wrap.
        if (n > count - 2) n = count - 2;
        LoadProgram(first & 3, host(data + 8), n);
        break;
      }
      case pm4::kDrawIndx:
      case pm4::kDrawIndx2: {
        uint32_t at = opcode == pm4::kDrawIndx ? 1 : 0;
        if (count > at) {
          uint32_t initiator = word(data + 4 * at);
          WriteRegister(reg::VGT_DRAW_INITIATOR, initiator);
          // When bits 6 and 7 of the initiator are both clear, the two words after it are the DMA
          // base and size; otherwise those registers keep their old values.
          if (count >= at + 3 && (initiator & 0xC0) == 0) {
            WriteRegister(reg::VGT_DMA_BASE, word(data + 4 * (at + 1)));
            WriteRegister(reg::VGT_DMA_SIZE, word(data + 4 * (at + 2)));
          }
        }
        Draw(memory::GuestToPhysical(pos));
        break;
      }
      // kIndirectBuffer: the walk itself goes into the buffer.
      case pm4::kEventWriteShd: {
        // The gate comes before the store, because the game may go on as soon as it sees the
        // value.
        Signal(memory::GuestToPhysical(pos), kSignalEventWriteShd);
        if (count >= 3) physical_word_store(word(data + 4), word(data + 8));
        break;
      }
      case pm4::kMemWrite: {
        Signal(memory::GuestToPhysical(pos), kSignalMemWrite);
        uint32_t address = word(data);
        for (uint32_t i = 1; i < count; ++i) physical_word_store(address + 4 * (i - 1), word(data + 4 * i));
        break;
      }
      case pm4::kEventWrite:
        Signal(memory::GuestToPhysical(pos), kSignalEventWrite);
        break;
      case pm4::kEventWriteZpd: {
        uint32_t address = registers_[reg::RB_SAMPLE_COUNT_ADDR];
        system::IGraphicsSystem::OcclusionAnswer answer;
        void* user;
        {
          std::lock_guard lock(callbacks_mutex_);
          answer = occlusion_;
          user = occlusion_user_;
        }
        uint64_t samples = kFakeSampleCount;
        if (answer && !answer(user, address, &samples)) samples = kFakeSampleCount;
        if (address) physical_word_store(address, static_cast<uint32_t>(samples));
        break;
      }
      case pm4::kXeSwap: {
        Signal(memory::GuestToPhysical(pos), kSignalSwap);
        uint64_t n = swaps_executed_.fetch_add(1) + 1;
        system::IGraphicsSystem::SwapCallback callback;
        void* user;
        {
          std::lock_guard lock(callbacks_mutex_);
          callback = swap_callback_;
          user = swap_user_;
        }
        if (callback) callback(user, n);
        break;
      }
      default:
        break;
    }
  }
}

// A draw already under way may still call the old observer after this returns, so its `user` must
// stay alive until the command thread is idle.
bool CommandProcessor::SetDrawObserver(system::IGraphicsSystem::DrawObserver observer, void* user) {
  std::lock_guard lock(callbacks_mutex_);
  observer_ = observer;
  observer_user_ = observer ? user : nullptr;
  return true;
}

void CommandProcessor::SetOcclusionAnswers(system::IGraphicsSystem::OcclusionAnswer answer, void* user) {
  std::lock_guard lock(callbacks_mutex_);
  occlusion_ = answer;
  occlusion_user_ = user;
}

void CommandProcessor::SetSignalGate(system::IGraphicsSystem::SignalGate gate, void* user) {
  std::lock_guard lock(callbacks_mutex_);
  gate_ = gate;
  gate_user_ = user;
}

// Both functions share one `user` and are set under one lock, so neither Scan nor Signal can pair
// a function with the wrong one.
void CommandProcessor::SetPreciseGate(system::IGraphicsSystem::GateIndex index,
                                      system::IGraphicsSystem::PreciseGate gate, void* user) {
  std::lock_guard lock(callbacks_mutex_);
  precise_index_ = index;
  precise_gate_ = gate;
  precise_user_ = user;
}

// Swaps count as issued in Scan and as executed in ExecutePacket, so 3 issued and 1 executed means
// 2 still waiting. The counts are read one after the other, not as one snapshot.
void CommandProcessor::SwapCounts(uint64_t* issued, uint64_t* executed) const {
  if (issued) *issued = swaps_issued_.load();
  if (executed) *executed = swaps_executed_.load();
}

void CommandProcessor::SetSwapCallback(system::IGraphicsSystem::SwapCallback callback, void* user) {
  std::lock_guard lock(callbacks_mutex_);
  swap_callback_ = callback;
  swap_user_ = user;
}

XenosGraphicsSystem::XenosGraphicsSystem(uint8_t* membase)
    : processor_(membase), presenter_(std::make_unique<XenosPresenter>()) {
  // The draw records carry which constants each program reads.
  processor_.set_usage_analyzer(&AnalyzeShaderConstantUsage);
}

// Stops the thread while presenter_ and processor_ still exist; the processor's own destructor
// then finds nothing to stop.
XenosGraphicsSystem::~XenosGraphicsSystem() { processor_.Stop(); }

ui::Presenter* XenosGraphicsSystem::presenter() { return presenter_.get(); }

bool XenosGraphicsSystem::SetDrawObserver(DrawObserver observer, void* user) {
  return processor_.SetDrawObserver(observer, user);
}

bool XenosGraphicsSystem::SetHostRendering(bool enabled) {
  processor_.SetHostRendering(enabled);
  return true;
}

bool XenosGraphicsSystem::SetOcclusionAnswers(OcclusionAnswer answer, void* user) {
  processor_.SetOcclusionAnswers(answer, user);
  return true;
}

bool XenosGraphicsSystem::SetSignalGate(SignalGate gate, void* user) {
  // With no gate this only reports that the processor has one.
  if (gate) processor_.SetSignalGate(gate, user);
  return true;
}

bool XenosGraphicsSystem::SetPreciseGate(GateIndex index, PreciseGate gate, void* user) {
  if (!index || !gate) return false;
  processor_.SetPreciseGate(index, gate, user);
  return true;
}

bool XenosGraphicsSystem::GetSwapCounts(uint64_t* issued, uint64_t* executed) {
  processor_.SwapCounts(issued, executed);
  return true;
}

bool XenosGraphicsSystem::SetSwapCallback(SwapCallback callback, void* user) {
  processor_.SetSwapCallback(callback, user);
  return true;
}

bool XenosGraphicsSystem::GetGammaRamp(system::GammaRamp* ramp) {
  if (!ramp) return false;
  processor_.gamma_ramp().Read(ramp);
  return true;
}

}  // namespace rex::graphics
