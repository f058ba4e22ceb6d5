// The widescreen fix's menu bars drawn over a presented frame: the runtime's
// ImGui drawer hands the dialog's geometry to the native renderer's overlay,
// which draws it into the window's image (lavapipe with validation, a window
// under Xvfb).
#include <gtest/gtest.h>

#include <cstring>

#include "Diligent/Vulkan.h"
#include "mods/menu_bars_dialog.h"
#include "mods/widescreen.h"
#include "mods_fixture.h"
#include "overlay/overlay.h"
#include "rex/runtime.h"
#include "rex/system/kernel_state.h"
#include "rex/ui/imgui_dialog.h"
#include "rex/ui/window.h"
#include "rex/ui/windowed_app_context.h"
#include "vulkan_test/vulkan_test.h"

namespace {

using namespace Diligent;

// Draws the menu bars through a real window, ImGui drawer and Vulkan device, then judges the
// result by single pixels. PresentGrey clears an image to grey, lets the overlay draw over it and
// reads it back through a staging copy. The test presents twice and runs the UI thread's pending
// functions in between, since the dialog's geometry is ready only for the second frame. Services,
// widescreen state and the kernel state pointer are global, so they are reset before the objects
// they refer to are gone.
class MenuBarsOverlay : public vulkan_test::VulkanTest {
 protected:
  void TearDown() override {
    fsvelvetine::ResetServicesForTesting();
    fsvelvetine::ResetWidescreenForTesting();
    VulkanTest::TearDown();
  }
  // The frame's image: a grey window-sized target, read back after the
  // overlay drew into it.
  std::vector<uint32_t> PresentGrey(native_x_renderer::Overlay& overlay, rex::ui::Window& window, uint32_t w,
                                    uint32_t h) {
    TextureDesc td;
    td.Name = "window image";
    td.Type = RESOURCE_DIM_TEX_2D;
    td.Width = w;
    td.Height = h;
    td.Format = TEX_FORMAT_RGBA8_UNORM;
    td.BindFlags = BIND_RENDER_TARGET | BIND_SHADER_RESOURCE;
    RefCntAutoPtr<ITexture> image;
    device_->CreateTexture(td, nullptr, &image);
    // The descriptor is reused so that size and format match for the copy. A staging texture takes
    // no bind flags and needs CPU read access to be mapped.
    td.Usage = USAGE_STAGING;
    td.BindFlags = BIND_NONE;
    td.CPUAccessFlags = CPU_ACCESS_READ;
    RefCntAutoPtr<ITexture> staging;
    device_->CreateTexture(td, nullptr, &staging);
    EXPECT_TRUE(image && staging);
    // An ASSERT would need a function returning void, so failure comes back as an empty vector,
    // which the caller's size check catches.
    if (!image || !staging) return {};
    ITextureView* rtv = image->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
    // 0.5 is stored as 128 (0x80) in an 8-bit channel, which gives the 0xFF808080 expected between
    // the bars.
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    context_->ClearRenderTarget(rtv, grey, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    overlay.Present(context_, rtv, w, h, &window);
    CopyTextureAttribs copy;
    copy.pSrcTexture = image;
    copy.SrcTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
    copy.pDstTexture = staging;
    copy.DstTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
    context_->CopyTexture(copy);
    // The map below is told not to wait, so the copy has to be finished on the GPU first.
    context_->WaitForIdle();
    MappedTextureSubresource m;
    context_->MapTextureSubresource(staging, 0, 0, MAP_READ, MAP_FLAG_DO_NOT_WAIT, nullptr, m);
    std::vector<uint32_t> pixels(size_t(w) * h);
    // Copied row by row because the mapped stride can be larger than w * 4. If mapping fails the
    // pixels stay 0, which matches neither opaque black nor the grey.
    if (m.pData)
      for (uint32_t y = 0; y < h; ++y)
        std::memcpy(&pixels[size_t(y) * w], static_cast<const uint8_t*>(m.pData) + y * m.Stride, w * 4);
    context_->UnmapTextureSubresource(staging, 0, 0);
    return pixels;
  }
};

TEST_F(MenuBarsOverlay, TheBarsAreDrawnOverTheFrame) {
  fsvelvetine::Services services;
  services.renderer_on = [] { return false; };
  services.camera_widening = [] { return 1.0; };
  fsvelvetine::SetServicesForTesting(services);
  mods_test::ScopedSetting ultrawide("fsvelvetine_ultrawide", "true");
  mods_test::ScopedSetting bars("fsvelvetine_menu_bars", "true");
  fsvelvetine::SetOutputSize(2560, 1080);  // factor 4/3: a quarter of the width in bars

  rex::ui::WindowedAppContext app;
  ASSERT_TRUE(app.Initialize());
  // 640 x 270 has the same shape as the 2560 x 1080 output set above, so the bars take the same
  // share of the window.
  rex::ui::Window window(app, "menu bars", 640, 270);
  std::string error;
  ASSERT_TRUE(window.Open(&error)) << error << " (run under xvfb-run)";
  rex::ui::ImGuiDrawer drawer(&window);
  fsvelvetine::MenuBarsDialogPtr dialog = fsvelvetine::CreateMenuBarsDialog(&drawer);
  ASSERT_NE(dialog, nullptr);
  rex::Runtime runtime("", "", "", "", "");
  runtime.AttachWindow(&window, &drawer);
  rex::system::KernelState kernel(nullptr);
  kernel.set_runtime(&runtime);
  // Installs a pointer to a local object; it is cleared at the end of the test, before the object
  // is destroyed.
  rex::system::SetKernelState(&kernel);
  {
    native_x_renderer::Overlay overlay;
    ASSERT_TRUE(overlay.Initialize(device_, TEX_FORMAT_RGBA8_UNORM));
    const uint32_t w = window.width(), h = window.height();
    ASSERT_GT(w, 0u);
    // The returned pixels are ignored: this frame only gets the dialog work queued for the UI
    // thread.
    PresentGrey(overlay, window, w, h);
    app.ExecutePendingFunctionsFromUIThread();  // the hand-over and the first frame of the dialogs
    std::vector<uint32_t> p = PresentGrey(overlay, window, w, h);
    ASSERT_EQ(p.size(), size_t(w) * h);
    // The width of one bar. Factor 4/3 leaves three quarters for the picture and an eighth on each
    // side: 80 columns in a window 640 wide.
    const uint32_t bar = uint32_t(fsvelvetine::MenuBarWidth(4.0 / 3.0, float(w)));
    ASSERT_GT(bar, 4u);
    auto at = [&](uint32_t x, uint32_t y) { return p[size_t(y) * w + x]; };
    EXPECT_EQ(at(0, h / 2), 0xFF000000u) << "left bar";
    EXPECT_EQ(at(bar - 1, h - 1), 0xFF000000u) << "left bar's last column";
    // Samples one column past the edge, so a fractional bar width cut off by the cast cannot upset
    // the check.
    EXPECT_EQ(at(bar + 1, h / 2), 0xFF808080u) << "the frame between the bars";
    EXPECT_EQ(at(w / 2, 0), 0xFF808080u);
    EXPECT_EQ(at(w - bar, 0), 0xFF000000u) << "right bar";
    EXPECT_EQ(at(w - 1, h - 1), 0xFF000000u);
  }
  dialog.reset();
  rex::system::SetKernelState(nullptr);
}

}  // namespace
