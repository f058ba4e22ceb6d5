// Fence stamps: SetStreamSource, SetIndices and SetTexture write the fence into
// the header of the resource they unbind. Written through the virtual view,
// that store trips the renderers' page watches and makes the page count as
// changed; written through the physical view, which aliases the same memory,
// it does not.
#include "fsv/endian.h"
#include "mods/hook_support.h"
#include "mods/small_fixes.h"
#include "rex/cvar_var.h"

namespace {

rex::cvar::Var<bool> unwatched_setting(
    "fsvelvetine_fence_stamps_unwatched", "FSVelvetine",
    "The fence D3D writes into a vertex buffer's, index buffer's or texture's header when SetStreamSource, SetIndices "
    "or SetTexture unbinds it is written where the renderers' page watches do not see it: no fault, and the page is "
    "not uploaded or compared again for it. false = the game's own store",
    true);

bool StampUnwatched(PPCRegister& fence, PPCRegister& header_register) {
  if (!*unwatched_setting) return false;
  auto* state = rex::system::kernel_state();
  rex::memory::Memory* memory = state ? state->memory() : nullptr;
  if (!memory || !memory->virtual_membase()) return false;
  const uint32_t header = fsvelvetine::Low32(header_register);
  if (header % 4 != 0) return false;
  const uint32_t physical = memory->GetPhysicalAddress(header + 8);
  // Headers in the last page of the shifted 4 KiB view have physical
  // addresses past the 512 MiB that the physical base reaches; their stamps
  // are left to the game's own store.
  if (physical == rex::memory::kNoPhysicalAddress || physical > rex::memory::kPhysicalSize - 4) return false;
  fsv::StoreBE32(memory->physical_membase() + physical, fsvelvetine::Low32(fence));
  return true;
}

}  // namespace

bool FSVelvetineStreamSourceFenceHook(PPCRegister& r11, PPCRegister& header) { return StampUnwatched(r11, header); }
bool FSVelvetineIndicesFenceHook(PPCRegister& r11, PPCRegister& header) { return StampUnwatched(r11, header); }
bool FSVelvetineTextureFenceHook(PPCRegister& r11, PPCRegister& header) { return StampUnwatched(r11, header); }
