#include "rex/graphics/gamma_ramp.h"

namespace rex::graphics {

namespace {
// The bit of DC_LUT_WRITE_EN_MASK and the field shift of a table entry for a
// channel in the order the guest streams them (red, green, blue).
constexpr uint32_t kMaskBit[3] = {4, 2, 1};
constexpr uint32_t kTableShift[3] = {20, 10, 0};
}  // namespace

GammaRampRegisters::GammaRampRegisters() {
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t v = i << 2 | i >> 6;  // 8 bits widened to 10
    ramp_.table[i] = v << 20 | v << 10 | v;
  }
  // Segment i covers the 10-bit inputs 8i to 8i + 7; the output is the input
  // times 64, so the base is 512 i and the increment over the segment 512.
  for (uint32_t i = 0; i < 128; ++i)
    for (uint32_t c = 0; c < 3; ++c) ramp_.pwl[i][c] = 512u << 16 | (512u * i);
  ramp_.version = 0;
}

void GammaRampRegisters::Write(uint32_t reg, uint32_t value) {
  std::lock_guard lock(mutex_);
  switch (reg) {
    case reg::DC_LUT_RW_MODE:
      piecewise_linear_mode_ = (value & 1) != 0;
      break;
    case reg::DC_LUT_RW_INDEX:
      index_ = value & 0xFF;
      component_ = 0;
      break;
    case reg::DC_LUT_WRITE_EN_MASK:
      write_mask_ = value & 7;
      break;
    case reg::DC_LUT_SEQ_COLOR: {
      if (piecewise_linear_mode_) break;
      const uint32_t c = component_;
      if (write_mask_ & kMaskBit[c]) {
        // A 16-bit channel whose top 10 bits are the entry's value.
        uint32_t& entry = ramp_.table[index_ & 0xFF];
        entry = (entry & ~(1023u << kTableShift[c])) | ((value >> 6) & 1023u) << kTableShift[c];
        ++ramp_.version;
      }
      if (++component_ == 3) {
        component_ = 0;
        index_ = (index_ + 1) & 0xFF;
      }
      break;
    }
    case reg::DC_LUT_PWL_DATA: {
      if (!piecewise_linear_mode_) break;
      const uint32_t c = component_;
      if (write_mask_ & kMaskBit[c]) {
        ramp_.pwl[index_ & 0x7F][c] = value;
        ++ramp_.version;
      }
      if (++component_ == 3) {
        component_ = 0;
        index_ = (index_ + 1) & 0xFF;
      }
      break;
    }
    case reg::DC_LUT_30_COLOR: {
      if (piecewise_linear_mode_) break;
      uint32_t& entry = ramp_.table[index_ & 0xFF];
      uint32_t keep = 0;
      for (uint32_t c = 0; c < 3; ++c)
        if (!(write_mask_ & kMaskBit[c])) keep |= 1023u << kTableShift[c];
      if (keep != (1023u << 20 | 1023u << 10 | 1023u)) {
        entry = (entry & keep) | (value & 0x3FFFFFFFu & ~keep);
        ++ramp_.version;
      }
      component_ = 0;
      index_ = (index_ + 1) & 0xFF;
      break;
    }
    default:
      break;
  }
}

void GammaRampRegisters::Read(system::GammaRamp* out) const {
  std::lock_guard lock(mutex_);
  *out = ramp_;
}

}  // namespace rex::graphics
