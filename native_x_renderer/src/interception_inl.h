// Inline part of the call wrappers (included by native_x_renderer.h).
#pragma once

namespace native_x_renderer {

template <uint8_t Id, rex::GuestFunction Original>
void CallWrapper(PPCContext& ctx, uint8_t* base) {
  if (!HooksActive()) {
    Original(ctx, base);
    return;
  }
  internal::EnterCall<Id>(ctx, base);
  Original(ctx, base);
  internal::ExitCall<Id>(ctx, base);
}

}  // namespace native_x_renderer
