/*
 * Finds a global in the game's symbol table by walking one bucket's chain and, for a name
 * reference, walking again with the named key; the limits make a cyclic chain or a loop of
 * references end in 0.
 */
#include "mods/symbol_table.h"

#include "mods/hook_support.h"

namespace fsvelvetine::script {

uint32_t FindEntry(uint8_t* base, uint32_t key, uint32_t max_compares) {
  uint32_t table = Load32(base, kSymbolTablePointer);
  if (table == 0) return 0;
  // Key 0x1D649F39 masks to bucket 0x1F39, whose head is at byte 0x7CE4 of the table.
  uint32_t entry = Load32(base, table, 4 * (key & kBucketMask));
  for (uint32_t compares = 0; entry != 0 && compares < max_compares; ++compares) {
    if (Load32(base, entry, kEntryKey) == key) return entry;
    entry = Load32(base, entry, kEntryNext);
  }
  return 0;
}

uint32_t FindGlobalEntry(uint8_t* base, uint32_t key, uint32_t max_compares, uint32_t max_references) {
  // Each reference followed starts a new walk with the full max_compares.
  for (uint32_t references = 0;; ++references) {
    uint32_t entry = FindEntry(base, key, max_compares);
    if (entry == 0 || Load8(base, entry, kEntryType) != kNameReference) return entry;
    if (references >= max_references) return 0;
    key = Load32(base, entry, kEntryValue);
  }
}

}  // namespace fsvelvetine::script
