// The emulation's command processor: executes the game's PM4 command buffers
// from guest memory on a thread of its own and keeps the GPU register file.
// With host rendering off (the native renderer draws) it still executes every
// packet, so fences, event writes and swaps complete as on the console, and it
// calls the observers and gates the renderer installed.
//
// It reads the packets on its own, independently of the renderer's state
// tracker, so the draw verification compares two separate readings.
//
// Threads: Submit on the game's thread; everything else of the execution on
// the processor's thread (or the caller's, for ExecuteNow).
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "rex/graphics/gamma_ramp.h"
#include "rex/graphics/registers.h"
#include "rex/system/graphics_system.h"

namespace rex::graphics {

// PM4 type-3 opcodes the processor executes.
namespace pm4 {
inline constexpr uint32_t kNop = 0x10;
inline constexpr uint32_t kDrawIndx = 0x22;
inline constexpr uint32_t kImLoad = 0x27;
inline constexpr uint32_t kImLoadImmediate = 0x2B;
inline constexpr uint32_t kSetConstant = 0x2D;
inline constexpr uint32_t kLoadAluConstant = 0x2F;
inline constexpr uint32_t kDrawIndx2 = 0x36;
inline constexpr uint32_t kMemWrite = 0x3D;
inline constexpr uint32_t kIndirectBuffer = 0x3F;
inline constexpr uint32_t kEventWrite = 0x46;
inline constexpr uint32_t kSetConstant2 = 0x55;
inline constexpr uint32_t kSetShaderConstants = 0x56;
inline constexpr uint32_t kEventWriteShd = 0x58;
inline constexpr uint32_t kEventWriteZpd = 0x5B;
inline constexpr uint32_t kXeSwap = 0x64;
}  // namespace pm4

// Kinds of the signals a gate sees.
enum SignalKind : uint8_t {
  kSignalEventWriteShd = 1,  // a fence value written to memory
  kSignalMemWrite = 2,
  kSignalSwap = 4,
  kSignalEventWrite = 5,  // an event the game waits for as a whole
};

// Fills the constant usage of a program's microcode (guest byte order); false
// when it cannot tell. The shader analysis installs one.
using UsageAnalyzer = bool (*)(const uint32_t* microcode, size_t words, uint32_t type,
                               ShaderConstantUsage* usage, bool* memexport);

class CommandProcessor {
 public:
  explicit CommandProcessor(uint8_t* membase);
  ~CommandProcessor();
  CommandProcessor(const CommandProcessor&) = delete;
  CommandProcessor& operator=(const CommandProcessor&) = delete;

  // Starts the processor's thread; Submit then hands ranges to it.
  void Start();
  void Stop();
  // Queues [start, end) (guest addresses) for execution. Asks the precise
  // gate's index callback for every signal packet in the range and counts the
  // swaps issued. On the game's thread.
  void Submit(uint32_t start, uint32_t end);
  // Waits until every submitted range has executed.
  void WaitIdle();
  // Executes a range at once on the calling thread.
  void ExecuteNow(uint32_t start, uint32_t end);

  const uint32_t* registers() const { return registers_.get(); }
  void set_usage_analyzer(UsageAnalyzer analyzer) { analyzer_ = analyzer; }

  // The operations behind the graphics system's interface.
  bool SetDrawObserver(system::IGraphicsSystem::DrawObserver observer, void* user);
  void SetHostRendering(bool on) { host_rendering_.store(on); }
  bool host_rendering() const { return host_rendering_.load(); }
  void SetOcclusionAnswers(system::IGraphicsSystem::OcclusionAnswer answer, void* user);
  void SetSignalGate(system::IGraphicsSystem::SignalGate gate, void* user);
  void SetPreciseGate(system::IGraphicsSystem::GateIndex index, system::IGraphicsSystem::PreciseGate gate,
                      void* user);
  void SwapCounts(uint64_t* issued, uint64_t* executed) const;
  void SetSwapCallback(system::IGraphicsSystem::SwapCallback callback, void* user);

  // The display gamma ramp the guest's register writes programmed.
  const GammaRampRegisters& gamma_ramp() const { return gamma_ramp_; }

  uint64_t draws_executed() const { return draws_executed_.load(); }
  uint64_t signals_given() const { return signals_given_.load(); }

 private:
  struct Program {
    std::vector<uint32_t> microcode;
    uint64_t hash = 0;
    bool has_usage = false;
    ShaderConstantUsage usage{};
    bool memexport = false;
  };

  // One PM4 packet as the walk hands it out (guest addresses).
  struct Packet {
    uint32_t address;  // of the header
    uint32_t header;
    uint32_t type;
    uint32_t count;   // words after the header, for types 0 and 3
    uint32_t opcode;  // type 3; 0 otherwise
    uint32_t data;    // the first word after the header
  };

  bool BindMemory();
  template <typename Visit>
  void WalkPackets(uint32_t start, uint32_t end, int depth, Visit& visit);
  void Execute(uint32_t start, uint32_t end);
  void ExecutePacket(const Packet& packet);
  void WriteRegister(uint32_t reg, uint32_t value);
  void LoadProgram(uint32_t type, const uint8_t* words, uint32_t count);
  void Draw(uint32_t packet_address);
  void Signal(uint32_t packet_address, uint8_t kind);
  void Scan(uint32_t start, uint32_t end);
  void ThreadMain();

  uint8_t* membase_;
  std::unique_ptr<uint32_t[]> registers_;
  Program programs_[2];
  UsageAnalyzer analyzer_ = nullptr;
  std::atomic<bool> host_rendering_{true};
  GammaRampRegisters gamma_ramp_;

  std::mutex callbacks_mutex_;
  system::IGraphicsSystem::DrawObserver observer_ = nullptr;
  void* observer_user_ = nullptr;
  system::IGraphicsSystem::OcclusionAnswer occlusion_ = nullptr;
  void* occlusion_user_ = nullptr;
  system::IGraphicsSystem::SignalGate gate_ = nullptr;
  void* gate_user_ = nullptr;
  system::IGraphicsSystem::GateIndex precise_index_ = nullptr;
  system::IGraphicsSystem::PreciseGate precise_gate_ = nullptr;
  void* precise_user_ = nullptr;
  system::IGraphicsSystem::SwapCallback swap_callback_ = nullptr;
  void* swap_user_ = nullptr;

  // Indices the precise gate's index callback gave for signal packets, by
  // physical packet address, in submission order.
  std::mutex signal_mutex_;
  std::unordered_map<uint32_t, std::deque<uint64_t>> signal_indices_;

  std::atomic<uint64_t> swaps_issued_{0};
  std::atomic<uint64_t> swaps_executed_{0};
  std::atomic<uint64_t> draws_executed_{0};
  std::atomic<uint64_t> signals_given_{0};

  std::mutex queue_mutex_;
  std::condition_variable queue_work_;
  std::condition_variable queue_done_;
  std::deque<std::pair<uint32_t, uint32_t>> ranges_;
  bool executing_ = false;
  bool stop_ = false;
  std::thread thread_;
};

// The emulation's graphics system: the command processor behind the
// interface the native renderer uses.
class XenosGraphicsSystem : public system::IGraphicsSystem {
 public:
  explicit XenosGraphicsSystem(uint8_t* membase);
  ~XenosGraphicsSystem() override;

  CommandProcessor& command_processor() { return processor_; }

  ui::Presenter* presenter() override;
  bool SetDrawObserver(DrawObserver observer, void* user) override;
  bool SetHostRendering(bool enabled) override;
  bool SetOcclusionAnswers(OcclusionAnswer answer, void* user) override;
  bool SetSignalGate(SignalGate gate, void* user) override;
  bool SetPreciseGate(GateIndex index, PreciseGate gate, void* user) override;
  bool GetSwapCounts(uint64_t* issued, uint64_t* executed) override;
  bool SetSwapCallback(SwapCallback callback, void* user) override;
  bool GetGammaRamp(system::GammaRamp* ramp) override;

 private:
  CommandProcessor processor_;
  std::unique_ptr<ui::Presenter> presenter_;
};

}  // namespace rex::graphics
