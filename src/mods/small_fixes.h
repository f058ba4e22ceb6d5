// The small fixes: the crowd's claps on the beat, the boot videos, the timer
// frequency, and the fence stamps written where the page watches do not see
// them. Each is a hook at one fixed site of the game's code.
#pragma once
#include <cstdint>

#include "rex/ppc/context.h"

namespace fsvelvetine {

namespace crowd {
struct Number {
  double value = 0.0;
  bool found = false;
};
Number GlobalNumber(uint8_t* base, uint32_t key);
void ResetForTesting();
}  // namespace crowd

namespace intro {
void ResetForTesting();
}  // namespace intro

namespace timer {
void ResetForTesting();
}  // namespace timer

}  // namespace fsvelvetine

void FSVelvetineCrowdBeatTimeHook(PPCRegister& r11, PPCRegister& record);
void FSVelvetineCrowdBeatWaitHook(PPCRegister& r4, PPCRegister& script);
void FSVelvetinePlayMovieHook(PPCRegister& r1, PPCRegister& r3);
void FSVelvetineTimerFrequencyHook(PPCRegister& r10);
bool FSVelvetineStreamSourceFenceHook(PPCRegister& r11, PPCRegister& header);
bool FSVelvetineIndicesFenceHook(PPCRegister& r11, PPCRegister& header);
bool FSVelvetineTextureFenceHook(PPCRegister& r11, PPCRegister& header);
