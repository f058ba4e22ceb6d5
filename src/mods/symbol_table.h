// The game's script data in guest memory: the global symbol table (pointer at
// 0x82B94030, 32,768 bucket heads, chained entries), the type codes shared by
// entries, structure fields, array elements and read tokens, and the offsets
// the hooks use. Every multi-byte value is big-endian.
#pragma once
#include <cstdint>

namespace fsvelvetine::script {

inline constexpr uint32_t kSymbolTablePointer = 0x82B94030u;
inline constexpr uint32_t kBucketMask = 0x7FFFu;

// Entry offsets.
inline constexpr uint32_t kEntryType = 2;    // 8 bits
inline constexpr uint32_t kEntryKey = 4;
inline constexpr uint32_t kEntryValue = 12;
inline constexpr uint32_t kEntryNext = 16;

// Structure object: +4 first field. Field: +1 type (low 7 bits), +4 key,
// +8 value, +12 next field.
inline constexpr uint32_t kStructFirstField = 4;
inline constexpr uint32_t kFieldType = 1;
inline constexpr uint32_t kFieldKey = 4;
inline constexpr uint32_t kFieldValue = 8;
inline constexpr uint32_t kFieldNext = 12;

// Array object: +2 element type, +4 count, +8 the one element or the block.
inline constexpr uint32_t kArrayType = 2;
inline constexpr uint32_t kArrayCount = 4;
inline constexpr uint32_t kArrayData = 8;

// Read token: +1 type byte (bit 7 a flag), +8 value.
inline constexpr uint32_t kTokenType = 1;
inline constexpr uint32_t kTokenValue = 8;

// Running script object: its name key.
inline constexpr uint32_t kScriptNameKey = 216;

enum TypeCode : uint32_t {
  kInteger = 1,
  kFloat = 2,
  kVector2 = 5,
  kVector3 = 6,
  kStructure = 10,
  kArray = 12,
  kNameKey = 13,
  kIncluded = 22,
  kIncluded2 = 23,
  kNameReference = 26,
};

// The type byte of a rewritten token: the old byte's flag kept, the new type.
inline uint8_t RewrittenTokenType(uint8_t old_byte, uint32_t type) {
  return static_cast<uint8_t>((old_byte & 0x80u) | (type & 0x7Fu));
}

// Looks a global up by name key through unguarded reads of guest memory (for
// hooks that read data the game itself keeps live): the first entry of its
// chain with that key, comparing at most `max_compares` entries; 0 when not
// found. `base` is the guest memory's virtual base.
uint32_t FindEntry(uint8_t* base, uint32_t key, uint32_t max_compares);
// The same, and an entry that is a name reference stands for the global it
// names, for at most `max_references` references in all (one more: not found).
uint32_t FindGlobalEntry(uint8_t* base, uint32_t key, uint32_t max_compares, uint32_t max_references);

}  // namespace fsvelvetine::script
