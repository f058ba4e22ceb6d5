// Screen effects: the bloom and the depth of field can be left out; a hook at
// the entry of the game's add-effect function finds the effect's type.
#pragma once
#include <cstdint>

#include "rex/ppc/context.h"

namespace fsvelvetine::screen_fx {
// The name key of the effect structure's "type" field, or 0.
uint32_t EffectTypeOf(uint8_t* base, uint32_t structure, int depth);
void ResetForTesting();
}  // namespace fsvelvetine::screen_fx

bool FSVelvetineScreenFxAddHook(PPCRegister& r3, PPCRegister& r4);
