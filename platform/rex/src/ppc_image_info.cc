/*
 * Counts function mappings, from the stored count or up to a null host.
 */
#include "rex/ppc_image_info.h"

namespace rex {

size_t CountFunctions(const PPCImageInfo& info) {
  if (!info.func_mappings) return 0;
  if (info.func_mapping_count != 0) return info.func_mapping_count;
  size_t n = 0;
  while (info.func_mappings[n].host) ++n;
  return n;
}

}  // namespace rex
