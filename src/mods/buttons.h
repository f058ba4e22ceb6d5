// Button presses for scripts that skip frames (hooks in the controller read
// and the button question).
#pragma once
#include "rex/ppc/context.h"

namespace fsvelvetine::buttons {
void ResetForTesting();
}  // namespace fsvelvetine::buttons

void FSVelvetineButtonSampleHook(PPCRegister& record, PPCRegister& r11);
void FSVelvetineButtonPressesHook(PPCRegister& r4);
void FSVelvetineButtonRestoreHook();
