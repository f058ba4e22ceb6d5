// The description of the recompiled game code that the code generator emits
// beside it: where the guest code and image lie, the table of guest function
// addresses and their host functions, and the generator's option flags.
#pragma once
#include <cstddef>
#include <cstdint>

#include "rex/ppc/context.h"

namespace rex {

struct PPCFuncMapping {
  uint32_t guest;
  GuestFunction host;
};

struct PPCImageInfo {
  uint32_t code_base = 0;
  uint32_t code_size = 0;
  uint32_t image_base = 0;
  uint32_t image_size = 0;
  // The generated table, ended by an entry whose host function is null (or
  // `func_mapping_count` entries when that is not 0).
  const PPCFuncMapping* func_mappings = nullptr;
  size_t func_mapping_count = 0;
  uint8_t options[8] = {};
  uint64_t reserved[4] = {};
};

// The number of host functions the table holds.
size_t CountFunctions(const PPCImageInfo& info);

}  // namespace rex
