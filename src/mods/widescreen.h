// Widescreen and ultrawide: the aspect factor (how many times wider than 16:9
// the game's 3D views are to be), the hooks that widen 3D view volumes and keep
// the song's 2D layer at 16:9 in the centre, and the menu-bars dialog.
//
// SetOutputSize runs on the UI thread, the hooks on game threads and the
// dialog's draw on the runtime's dialog presentation; they share only atomics.
#pragma once
#include <cstdint>

#include "mods/mods_api.h"
#include "rex/ppc/context.h"

namespace fsvelvetine {

// True while the song's 2D layer is drawn and no full-screen quad pass has run
// for a quarter of a second (what the settings call "in a song").
bool InSong();

// Narrows the x of `count` vertices (x a big-endian float at +0, `stride` bytes
// apart) toward the centre of the 1280-unit screen by `factor`.
void NarrowVertices(uint8_t* base, double factor, uint32_t address, uint32_t count, uint32_t stride);

// Width in pixels of each side bar for a display `width` pixels wide, 0 when
// no bars are drawn (factor at most 1).
float MenuBarWidth(double factor, float width);

// Test support: the factor back to 1.0, stamps and log-once flags cleared.
void ResetWidescreenForTesting();

}  // namespace fsvelvetine

void FSVelvetineSpriteHook(PPCRegister& r6, PPCRegister& r7);
void FSVelvetineNarrowQuadHook(PPCRegister& r6, PPCRegister& r7);
void FSVelvetineOverlayTimeHook();
void FSVelvetineNarrowVerticesHook(PPCRegister& r5, PPCRegister& r6, PPCRegister& r7);
void FSVelvetineNarrowStripHook(PPCRegister& r5, PPCRegister& r6, PPCRegister& r7);
void FSVelvetineNarrowPointsHook(PPCRegister& r5, PPCRegister& r6, PPCRegister& r7);
void FSVelvetineNarrowRectHook(PPCRegister& r4);
void FSVelvetineFrustumHook(PPCRegister& f1, PPCRegister& f2, PPCRegister& f3, PPCRegister& f4);
