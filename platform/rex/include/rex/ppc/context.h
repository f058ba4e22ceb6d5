// The guest processor state that every recompiled function takes, together
// with the guest memory base. Registers are 64-bit cells; r3 carries the first
// argument and the result. Hooks receive references to these cells.
#pragma once
#include <cstdint>

namespace rex {

union PPCRegister {
  uint64_t u64;
  int64_t s64;
  uint32_t u32;  // low word on this little-endian host
  int32_t s32;
  double f64;
};
static_assert(sizeof(PPCRegister) == 8);

struct PPCCRField {
  uint8_t lt, gt, eq, so;
};

struct PPCContext {
  PPCRegister r[32];
  PPCRegister f[32];
  PPCRegister lr;
  PPCRegister ctr;
  PPCRegister xer;
  PPCCRField cr[8];
  uint32_t fpscr;
  uint32_t thread_id;
};

// Signature of a recompiled guest function (and of a wrapper registered in its place).
using GuestFunction = void (*)(PPCContext& ctx, uint8_t* base);

}  // namespace rex

using PPCContext = rex::PPCContext;
using PPCRegister = rex::PPCRegister;
