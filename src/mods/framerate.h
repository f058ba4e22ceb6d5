// Frame rate above 60: the emulated vertical blank runs faster, and what the
// game counts in frames is kept at the console's speed (frame-counted script
// waits get real-time deadlines, per-frame steps and amounts are scaled by the
// real time they cover). Also the frame-time average, the main-activity flag
// for the renderer and the frame-blank statistics of a song.
//
// Hooks run on game threads. Per-thread caches are thread-local; the tables
// each have a lock of their own and no hook holds two at once.
#pragma once
#include <cstdint>

#include "rex/ppc/context.h"

namespace fsvelvetine {

// The emulated vertical-blank rate in Hz: video_mode_refresh_rate clamped to
// 24 ... 1000 with vsync on, else 1000. Cached per thread for a second.
double VblankRate();
// The frame-time average in seconds, or 1 / VblankRate before the first sample.
double FrameTime();
// fsvelvetine_frame_rate_fix on and the rate not exactly 60 Hz.
bool FrameRateFixActive();
bool FrameRateFixSetting();

// Whether a wait record has a deadline (test support and the step hook).
bool HasWaitDeadline(uint32_t record);
void ResetFrameRateForTesting();

}  // namespace fsvelvetine

void FSVelvetineFrameTimeHook();
void FSVelvetineFrameBlanksHook(PPCRegister& r3);
void FSVelvetineFrameBlanksResetHook();
void FSVelvetineFrameWaitHook(PPCRegister& r3, PPCRegister& r4);
void FSVelvetineFrameWaitCountHook(PPCRegister& r3, PPCRegister& r11);
void FSVelvetineFrameWaitTimeHook(PPCRegister& r3);
void FSVelvetineStepScriptHook(PPCRegister& r4);
void FSVelvetineStepTimeHook(PPCRegister& f1);
void FSVelvetineDeltaClampHook(PPCRegister& value);
void FSVelvetineDeltaScaleHook(PPCRegister& value);
void FSVelvetineDeltaScaleFirstHook(PPCRegister& value);
void FSVelvetineDeltaScaleSecondHook(PPCRegister& value);
