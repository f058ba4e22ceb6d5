// The display controller's gamma ramp as the guest programs it through the
// lookup-table registers: a 256-entry table of 10-bit colours for 8-bit
// front buffers and a 128-segment piecewise-linear ramp for 10-bit ones.
//
// The guest selects the table or the ramp (DC_LUT_RW_MODE), sets the entry
// index (DC_LUT_RW_INDEX) and the channels to write (DC_LUT_WRITE_EN_MASK:
// bit 0 blue, 1 green, 2 red), then streams the channels in red, green, blue
// order (DC_LUT_SEQ_COLOR for the table, DC_LUT_PWL_DATA for the ramp; the
// index moves on after each blue) or whole 30-bit colours (DC_LUT_30_COLOR).
//
// Threads: Write on the command processor's thread, Read on any thread.
#pragma once
#include <cstdint>
#include <mutex>

#include "rex/system/graphics_system.h"

namespace rex::graphics {

namespace reg {
inline constexpr uint32_t DC_LUT_RW_SELECT = 0x1920;
inline constexpr uint32_t DC_LUT_RW_MODE = 0x1921;
inline constexpr uint32_t DC_LUT_RW_INDEX = 0x1922;
inline constexpr uint32_t DC_LUT_SEQ_COLOR = 0x1923;
inline constexpr uint32_t DC_LUT_PWL_DATA = 0x1924;
inline constexpr uint32_t DC_LUT_30_COLOR = 0x1925;
inline constexpr uint32_t DC_LUT_READ_PIPE_SELECT = 0x1926;
inline constexpr uint32_t DC_LUT_WRITE_EN_MASK = 0x1927;
inline constexpr uint32_t DC_LUT_AUTOFILL = 0x1928;
}  // namespace reg

class GammaRampRegisters {
 public:
  // The identity ramp, version 0.
  GammaRampRegisters();

  static bool Handles(uint32_t reg) { return reg >= reg::DC_LUT_RW_SELECT && reg <= reg::DC_LUT_AUTOFILL; }
  // A register write the command processor executed.
  void Write(uint32_t reg, uint32_t value);
  void Read(system::GammaRamp* out) const;

 private:
  mutable std::mutex mutex_;
  system::GammaRamp ramp_{};
  bool piecewise_linear_mode_ = false;
  uint32_t index_ = 0;
  uint32_t component_ = 0;  // 0 red, 1 green, 2 blue
  uint32_t write_mask_ = 7;
};

}  // namespace rex::graphics
