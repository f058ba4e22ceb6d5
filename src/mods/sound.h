// Whammy sound and miss volume: hooks in set_whammy_pitchshift and in the
// game's instrument-track volume function.
#pragma once
#include "rex/ppc/context.h"

namespace fsvelvetine::sound {
void ResetForTesting();
}  // namespace fsvelvetine::sound

bool FSVelvetineWhammySoundHook(PPCRegister& r3, PPCRegister& r4);
void FSVelvetineMissScriptHook(PPCRegister& r4);
void FSVelvetineMissVolumeHook(PPCRegister& flag_a, PPCRegister& new2, PPCRegister& current2, PPCRegister& flag_b,
                               PPCRegister& new1, PPCRegister& current1);
