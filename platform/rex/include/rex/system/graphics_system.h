// The interface of the runtime's GPU plugin as the native renderer reaches it.
// Every operation after the presenter may be missing in a plugin: it then
// answers false and the caller leaves its feature out.
//
// The callbacks installed here run on the command processor's thread.
#pragma once
#include <cstddef>
#include <cstdint>

namespace rex::ui {
class Presenter;
}

namespace rex::graphics {

// Which constants a guest program reads. Layout shared with the plugin.
struct ShaderConstantUsage {
  uint64_t float_constants[4];   // bit i: float constant i (0-255, relative to the base)
  uint32_t loop_constants;       // bit k: loop constant k
  uint32_t bool_constants[8];    // bit k of word k/32: bool constant k
  uint32_t vertex_fetch[3];      // bit j of word j/32: vertex fetch constant j (0-95)
  uint32_t reserved;
  uint8_t dynamic_float_index;   // all 256 float constants count as read
};
static_assert(offsetof(ShaderConstantUsage, loop_constants) == 32);
static_assert(offsetof(ShaderConstantUsage, bool_constants) == 36);
static_assert(offsetof(ShaderConstantUsage, vertex_fetch) == 68);
static_assert(offsetof(ShaderConstantUsage, dynamic_float_index) == 84);

// One draw packet as the command processor executed it. Layout shared with the
// plugin (little-endian, 8-byte pointers).
struct ExecutedDraw {
  uint32_t packet_address;     // physical address of the draw packet
  uint32_t reserved0;
  const uint32_t* registers;   // the command processor's register file
  uint32_t primitive_type;     // VGT_DRAW_INITIATOR bits 0-5
  uint32_t index_count;        // VGT_DRAW_INITIATOR bits 16-31
  uint32_t reserved1[6];
  uint64_t vertex_program_hash;  // XXH3-64 (seed 0) of the microcode, 0 for none
  uint64_t pixel_program_hash;
  const ShaderConstantUsage* vertex_usage;
  const ShaderConstantUsage* pixel_usage;
  uint8_t vertex_memexport;
  uint8_t pixel_memexport;
};
static_assert(offsetof(ExecutedDraw, packet_address) == 0);
static_assert(offsetof(ExecutedDraw, registers) == 8);
static_assert(offsetof(ExecutedDraw, vertex_program_hash) == 48);
static_assert(offsetof(ExecutedDraw, pixel_program_hash) == 56);
static_assert(offsetof(ExecutedDraw, vertex_usage) == 64);
static_assert(offsetof(ExecutedDraw, pixel_usage) == 72);
static_assert(offsetof(ExecutedDraw, vertex_memexport) == 80);
static_assert(offsetof(ExecutedDraw, pixel_memexport) == 81);

}  // namespace rex::graphics

namespace rex::system {

// The display gamma ramp the guest last programmed, as the graphics system
// reports it (2,568 bytes, little-endian).
struct GammaRamp {
  // The 256-entry table of 10-bit values: red in bits 20-29, green in 10-19,
  // blue in 0-9 (1023 = full).
  uint32_t table[256];
  // The piecewise-linear ramp: 128 segments of (red, green, blue), each the
  // segment's base in the low 16 bits and its increment over the segment's
  // 8 inputs in the high 16 bits, in units where 65472 (1023 x 64) is full.
  uint32_t pwl[128][3];
  // 0 while the ramp is at its default; changes whenever the guest writes it.
  uint64_t version;
};
static_assert(sizeof(GammaRamp) == 2568);
static_assert(offsetof(GammaRamp, pwl) == 1024);
static_assert(offsetof(GammaRamp, version) == 2560);

class IGraphicsSystem {
 public:
  using DrawObserver = void (*)(void* user, const rex::graphics::ExecutedDraw& draw);
  using OcclusionAnswer = bool (*)(void* user, uint32_t sample_address, uint64_t* samples);
  using SignalGate = void (*)(void* user);
  using GateIndex = uint64_t (*)(void* user);
  using PreciseGate = void (*)(void* user, uint64_t index, uint8_t kind);
  using SwapCallback = void (*)(void* user, uint64_t count);

  virtual ~IGraphicsSystem() = default;

  // The presenter the emulation draws with; the window gets it back when the
  // native renderer cannot start.
  virtual rex::ui::Presenter* presenter() = 0;
  // Installs the observer called for every executed draw packet; (nullptr,
  // nullptr) removes it.
  virtual bool SetDrawObserver(DrawObserver observer, void* user) {
    (void)observer;
    (void)user;
    return false;
  }
  // With false the emulation stops drawing but still executes the game's
  // command buffers.
  virtual bool SetHostRendering(bool enabled) {
    (void)enabled;
    return false;
  }
  // The callback answers the guest's sample-count queries.
  virtual bool SetOcclusionAnswers(OcclusionAnswer answer, void* user) {
    (void)answer;
    (void)user;
    return false;
  }
  // The gate runs before each of the game's signals is given. With a null gate
  // this only reports whether the plugin has one.
  virtual bool SetSignalGate(SignalGate gate, void* user) {
    (void)gate;
    (void)user;
    return false;
  }
  // The index callback is asked when the game writes a signal; the gate gets
  // that index back before the signal is given.
  virtual bool SetPreciseGate(GateIndex index, PreciseGate gate, void* user) {
    (void)index;
    (void)gate;
    (void)user;
    return false;
  }
  // Counts of the game's swaps issued and executed.
  virtual bool GetSwapCounts(uint64_t* issued, uint64_t* executed) {
    (void)issued;
    (void)executed;
    return false;
  }
  // The callback runs after each executed swap with the running count.
  virtual bool SetSwapCallback(SwapCallback callback, void* user) {
    (void)callback;
    (void)user;
    return false;
  }
  // Copies the whole current display gamma ramp in one call; false when the
  // plugin cannot report it. Any thread.
  virtual bool GetGammaRamp(GammaRamp* ramp) {
    (void)ramp;
    return false;
  }
};

}  // namespace rex::system
