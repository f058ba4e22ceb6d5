/*
 * Keeps the bloom and depth-of-field effects out of the game when their settings are off. The hook
 * runs on the game's add-effect call, works out the effect's type from its structure with
 * EffectTypeOf, and drops the call when that type belongs to a switched-off group. The structure
 * is read from guest memory, so nesting depth, field count and chain length are bounded.
 */
#include "mods/screen_fx.h"

#include <atomic>

#include "mods/hook_support.h"
#include "mods/symbol_table.h"
#include "rex/cvar_var.h"

namespace {

rex::cvar::Var<bool> bloom_setting("fsvelvetine_fx_bloom", "FSVelvetine",
                                   "Screen effects: the bloom, the glow around lights and bright surfaces; false = off",
                                   true);
rex::cvar::Var<bool> dof_setting(
    "fsvelvetine_fx_depth_of_field", "FSVelvetine",
    "Screen effects: the depth of field, the background blurred in some camera shots and in the guitar selection; "
    "false = off",
    true);

constexpr uint32_t kTypeFieldKey = 0x7321A8D6u;
constexpr int kMaxDepth = 5;
constexpr uint32_t kMaxFields = 256;
// The game's chains are short; a damaged one must not stall the game thread.
constexpr uint32_t kMaxChainCompares = 4096;

fsvelvetine::FirstUseCopy bloom_copy;
fsvelvetine::FirstUseCopy dof_copy;
std::atomic<uint32_t> suppressed{0};

bool IsBloom(uint32_t type) { return type == 0x393282E4u || type == 0x8B2068AEu; }
bool IsDepthOfField(uint32_t type) { return type == 0xFA290E62u || type == 0x09D4F614u || type == 0x008D9389u; }

}  // namespace

namespace fsvelvetine::screen_fx {

// Walks the field list and returns at the first usable type. Unnamed fields (key 0) can stand for
// another structure, either pointed to directly or named through the symbol table, and that one is
// searched in place by recursion; if it yields 0, the walk goes on. Starting at depth 0, up to
// five nested levels are read.
uint32_t EffectTypeOf(uint8_t* base, uint32_t structure, int depth) {
  using namespace fsvelvetine::script;
  if (depth >= kMaxDepth || structure == 0) return 0;
  uint32_t field = Load32(base, structure, kStructFirstField);
  for (uint32_t n = 0; field != 0 && n < kMaxFields; ++n) {
    const uint32_t type = Load8(base, field, kFieldType) & 0x7Fu;
    const uint32_t key = Load32(base, field, kFieldKey);
    const uint32_t value = Load32(base, field, kFieldValue);
    if (key == 0 && (type == kIncluded || type == kIncluded2)) {
      if (uint32_t found = EffectTypeOf(base, value, depth + 1)) return found;
    } else if (key == 0 && type == kNameReference) {
      uint32_t entry = FindEntry(base, value, kMaxChainCompares);
      if (entry != 0 && Load8(base, entry, kEntryType) == kStructure) {
        if (uint32_t found = EffectTypeOf(base, Load32(base, entry, kEntryValue), depth + 1)) return found;
      }
    } else if (key == kTypeFieldKey) {
      if (type == kNameKey) return value;
      if (type == kNameReference) {
        uint32_t entry = FindEntry(base, value, kMaxChainCompares);
        if (entry != 0 && Load8(base, entry, kEntryType) == kNameKey) return Load32(base, entry, kEntryValue);
      }
      // A type field of another kind ends this structure's search with 0, a value that neither
      // effect group contains.
      return 0;
    }
    field = Load32(base, field, kFieldNext);
  }
  return 0;
}

void ResetForTesting() {
  bloom_copy.Reset();
  dof_copy.Reset();
  suppressed.store(0);
}

}  // namespace fsvelvetine::screen_fx

bool FSVelvetineScreenFxAddHook(PPCRegister& r3, PPCRegister& r4) {
  const bool bloom = bloom_copy.Get([] { return *bloom_setting; });
  const bool dof = dof_copy.Get([] { return *dof_setting; });
  if (bloom && dof) return false;
  uint8_t* base = fsvelvetine::GuestBase();
  const uint32_t structure = fsvelvetine::Low32(r4);
  if (!base || structure == 0) return false;
  const uint32_t type = fsvelvetine::screen_fx::EffectTypeOf(base, structure, 0);
  const bool is_bloom = IsBloom(type);
  if (!((!bloom && is_bloom) || (!dof && IsDepthOfField(type)))) return false;
  // fetch_add returns the count before adding, so 0 to 3 pass and the first four dropped effects
  // are logged.
  if (suppressed.fetch_add(1) <= 3) {
    if (is_bloom) {
      MODS_LOG_INFO("[screen fx] a {} effect not made (fsvelvetine_fx_{})", "bloom", "bloom");
    } else {
      MODS_LOG_INFO("[screen fx] a {} effect not made (fsvelvetine_fx_{})", "depth of field", "depth_of_field");
    }
  }
  // r3 holds a PowerPC function's result, so 1 is left there for the dropped effect.
  r3.u64 = 1;
  return true;
}
