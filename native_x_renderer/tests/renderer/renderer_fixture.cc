/*
 * Runs the renderer in a real window for the tests, with a stub in place of the draw path and a
 * read-back of what each present shows. SetUp installs the stub's factory and the present
 * observer, then StartRenderer opens the window and starts the renderer with them. Tests build
 * commands with the static helpers; a draw reaches the stub, which queues a clear of colour target
 * 0. ReadWindow then copies the image into a picture shared through file-level variables, since
 * the hooks are plain functions without a fixture pointer. TearDown takes the hooks out again.
 */
#include "renderer_fixture.h"

#include <stb_image_write.h>

#include <cstring>
#include <filesystem>

#include "record_queue.h"
#include "renderer/core.h"
#include "renderer/renderer.h"
#include "renderer_profile.h"
#include "renderer_settings.h"
#include "rex/cvar.h"
#include "rex/logging.h"
#include "targets/resolved_textures.h"
#include "vulkan_test/vulkan_test.h"

namespace renderer_test {

using namespace native_x_renderer;
using namespace Diligent;

namespace {
// Not owned: MakeStub hands the stub itself to its caller and keeps this pointer for the tests. It
// is null until the factory has run and again after TearDown.
StubDrawPath* g_stub = nullptr;
WindowPicture g_picture;
int g_presents = 0;

std::unique_ptr<DrawPathPort> MakeStub() {
  auto stub = std::make_unique<StubDrawPath>();
  g_stub = stub.get();
  return stub;
}

}  // namespace

// The present is counted before anything can fail, so a failed read-back still raises the count
// and may leave the previous picture in place.
void ReadWindow(Device& device, ITexture* back_buffer) {
  ++g_presents;
  const TextureDesc& bd = back_buffer->GetDesc();
  TextureDesc d;
  d.Name = "window read-back";
  d.Type = RESOURCE_DIM_TEX_2D;
  d.Width = bd.Width;
  d.Height = bd.Height;
  d.Format = bd.Format;
  d.MipLevels = 1;
  d.Usage = USAGE_STAGING;
  d.CPUAccessFlags = CPU_ACCESS_READ;
  RefCntAutoPtr<ITexture> staging;
  device.device->CreateTexture(d, nullptr, &staging);
  ASSERT_TRUE(staging);
  CopyTextureAttribs copy;
  copy.pSrcTexture = back_buffer;
  copy.pDstTexture = staging;
  copy.SrcTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
  copy.DstTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
  device.context->CopyTexture(copy);
  // The map below is told not to wait, so the copy must have finished on the GPU by then.
  device.context->WaitForIdle();
  MappedTextureSubresource mapped;
  device.context->MapTextureSubresource(staging, 0, 0, MAP_READ, MAP_FLAG_DO_NOT_WAIT, nullptr, mapped);
  ASSERT_NE(mapped.pData, nullptr);
  g_picture.width = bd.Width;
  g_picture.height = bd.Height;
  g_picture.texels.resize(size_t(bd.Width) * bd.Height);
  for (uint32_t y = 0; y < bd.Height; ++y) {
    // Rows are copied one at a time because the mapped stride may be larger than width * 4, while
    // the picture is tightly packed.
    std::memcpy(&g_picture.texels[size_t(y) * bd.Width], static_cast<const uint8_t*>(mapped.pData) + y * mapped.Stride,
                size_t(bd.Width) * 4);
  }
  // The window's image may be BGRA (lavapipe's X11 surfaces are): RGBA here.
  if (bd.Format == TEX_FORMAT_BGRA8_UNORM || bd.Format == TEX_FORMAT_BGRA8_UNORM_SRGB) {
    // Swaps the lowest and third bytes and keeps green and alpha: 0xFF112233 becomes 0xFF332211.
    for (uint32_t& t : g_picture.texels) t = (t & 0xFF00FF00u) | ((t & 0xFF) << 16) | ((t >> 16) & 0xFF);
  }
  device.context->UnmapTextureSubresource(staging, 0, 0);
}

StubDrawPath* Stub() { return g_stub; }

bool StubDrawPath::Initialize(Device& d, rex::graphics::RegisterFile&, rex::memory::Memory& memory,
                              ResolvedTextures& resolved, const float (&)[2],
                              const std::filesystem::path& storage_base) {
  device = &d;
  storage = storage_base;
  mirror = std::make_unique<GuestMemory>(memory, d.device, *d.record_queue);
  if (!mirror->Initialize()) return false;
  // The mirror is lent, not given: the stub's destructor detaches it through `resolved`. If the
  // mirror fails to start, `resolved` stays null and the destructor leaves it alone.
  resolved.SetGuestMemory(mirror.get());
  this->resolved = &resolved;
  return true;
}

// The counters, settings and entry sizes are recorded even for a draw without a colour target;
// only the fill is skipped then.
void StubDrawPath::Draw(const StateTracker::Program&, const StateTracker::Program&, const InlineEntry* entries,
                        uint32_t entry_count, RenderTarget* const targets[5], bool) {
  if (on_draw) on_draw();
  ++draws;
  ++draws_since;
  seen.push_back(settings);
  for (uint32_t i = 0; i < entry_count; ++i) entry_sizes.push_back(entries[i].size);
  if (report_view_start) {
    report_view_start = false;
    report.starts_view = true;
  }
  RenderTarget* t = targets[0];
  if (!t || !t->target_view) return;
  ITextureView* view = t->target_view;
  // The queued lambda holds its own reference, which keeps the texture alive until the clear has
  // been recorded. The colour is copied as well, so a test may change `colour` straight after the
  // draw without altering this one.
  RefCntAutoPtr<ITexture> hold = t->texture;
  struct C {
    float v[4];
  } c{{colour[0], colour[1], colour[2], colour[3]}};
  device->record_queue->Record([view, hold, c](IDeviceContext* ctx) {
    ITextureView* rtv[1] = {view};
    ctx->SetRenderTargets(1, rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    ctx->ClearRenderTarget(view, c.v, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  });
}

void RendererTest::SetUp() {
  ASSERT_TRUE(vulkan_test::UseValidatedLavapipe());
  rex::RegisterLogCategory("core");
  rex::log::BeginCapture();
  ASSERT_TRUE(memory_.ok());
  kernel_ = std::make_unique<rex::system::KernelState>(&memory_);
  rex::system::SetKernelState(kernel_.get());
  rex::cvar::SetFlagByName("native_x_renderer_map_guest_memory", "false");
  RendererEnabled() = true;
  ThreadSetting() = false;
  RecordThreadSetting() = false;
  SetDrawPathFactory(&MakeStub);
  renderer::SetPresentObserverForTesting(&ReadWindow);
  g_presents = 0;
  g_picture = {};
  ASSERT_TRUE(app_.Initialize());
}

void RendererTest::TearDown() {
  // The renderer goes first, while the window, kernel state and hooks it was started with still
  // exist.
  renderer::ResetForTesting();
  renderer::SetPresentObserverForTesting(nullptr);
  renderer::SetFrameFenceReaderForTesting(nullptr);
  renderer::SetGpuFrameTimeReaderForTesting(nullptr);
  renderer::SetClockForTesting(nullptr);
  SetDrawPathFactory(nullptr);
  g_stub = nullptr;
  // `graphics_` is declared after `window_` and would be destroyed before it, so the window is
  // dropped here, ahead of the presenter it was given.
  window_.reset();
  rex::system::SetKernelState(nullptr);
  kernel_.reset();
  rex::cvar::SetFlagByName("native_x_renderer_map_guest_memory", "true");
  RendererEnabled() = false;
  ThreadSetting() = true;
  RecordThreadSetting() = true;
  GpuPassesEnabled() = false;
  rex::log::EndCapture();
}

bool RendererTest::OpenWindow(uint32_t width, uint32_t height) {
  std::string error;
  window_ = std::make_unique<rex::ui::Window>(app_, "renderer test", width, height);
  EXPECT_TRUE(window_->Open(&error)) << error << " (run under xvfb-run)";
  if (!window_->native_handle()) return false;
  window_->SetPresenter(graphics_.presenter());
  return true;
}

bool RendererTest::StartRenderer(uint32_t width, uint32_t height) {
  if (!OpenWindow(width, height)) return false;
  return renderer::Initialize(fsvelvetine::RendererProfile(), &graphics_, window_.get(), std::filesystem::path());
}

bool RendererTest::StartRenderer(uint32_t width, uint32_t height, const Profile& profile) {
  if (!OpenWindow(width, height)) return false;
  return renderer::Initialize(profile, &graphics_, window_.get(), std::filesystem::path());
}

Command RendererTest::DrawWithDepth(const GuestSurface& colour, const GuestSurface& depth) {
  Command c = DrawCommand(colour);
  // Slot 4 holds depth, and slot 0 the colour target set by DrawCommand.
  c.surfaces[4] = depth;
  return c;
}

// A non-null matrix must hold as many floats as the command's field, since the whole field is
// copied.
Command RendererTest::ViewCommand(uint8_t type, const float* matrix) {
  Command c;
  c.type = type;
  if (matrix) {
    c.view_matrix_present = 1;
    std::memcpy(c.view_matrix, matrix, sizeof(c.view_matrix));
  }
  return c;
}

GuestSurface RendererTest::Surface(uint32_t width, uint32_t height, uint32_t edram_base, bool depth) {
  GuestSurface s;
  // The object depends on the EDRAM base alone: a colour and a depth surface both at base 0 share
  // 0x40001000, so give them different bases when they must be distinct.
  s.object = 0x40001000u + edram_base;
  s.surface_info = width;  // pitch in pixels, one sample
  s.format_info = edram_base & 0xFFF;  // k_8_8_8_8 (colour) or D24S8 (depth): format 0
  s.width = width;
  s.height = height;
  s.depth = depth ? 1 : 0;
  return s;
}

void RendererTest::TextureFetch(uint32_t w[6], uint32_t address, uint32_t width, uint32_t height, bool tiled) {
  std::memset(w, 0, 6 * sizeof(uint32_t));
  // The pitch counts blocks of 32 texels, rounded up: 1280 gives 40, 1281 gives 41.
  const uint32_t pitch = (width + 31) / 32;
  w[0] = (pitch << 22) | (tiled ? 0x80000000u : 0);
  // The mask drops the low 12 bits and the top three, so addresses should be multiples of 4096:
  // 0xA0001234 is stored as 0x00001006.
  w[1] = (address & 0x1FFFF000u) | 6;  // k_8_8_8_8, no swap
  // Sizes are stored less one, with the height from bit 13: 1280x720 gives 0x59E4FF. Zero would
  // wrap round, and a width above 8192 would spill into the height.
  w[2] = (width - 1) | ((height - 1) << 13);
  w[3] = 0x688u << 1;  // identity swizzle
  w[5] = 1u << 9;      // two-dimensional
}

Command RendererTest::ClearCommand(const GuestSurface& s, float r, float g, float b) {
  Command c;
  c.type = kCommandClear;
  c.args[1] = 1;  // colour target 0
  c.surfaces[0] = s;
  c.has_color = 1;
  const float colour[4] = {r, g, b, 1.0f};
  std::memcpy(c.color, colour, sizeof(colour));
  return c;
}

// The texture takes the surface's size, so PresentCommand with the same address and size builds
// identical fetch words.
Command RendererTest::ResolveCommand(const GuestSurface& s, uint32_t address) {
  Command c;
  c.type = kCommandResolve;
  c.surfaces[0] = s;
  c.has_texture = 1;
  TextureFetch(c.texture_fetch, address, s.width, s.height);
  return c;
}

Command RendererTest::PresentCommand(uint32_t address, uint32_t width, uint32_t height) {
  Command c;
  c.type = kCommandPresent;
  c.has_texture = 1;
  TextureFetch(c.texture_fetch, address, width, height);
  return c;
}

Command RendererTest::FrameEndCommand(uint32_t frame) {
  Command c;
  c.type = kCommandFrameEnd;
  c.frame = frame;
  return c;
}

Command RendererTest::DrawCommand(const GuestSurface& s) {
  Command c;
  c.type = kCommandDraw;
  c.surfaces[0] = s;
  return c;
}

// A reference to the shared picture, which the next present overwrites; copy it to compare two
// frames.
WindowPicture& RendererTest::LastPicture() { return g_picture; }
int RendererTest::Presents() { return g_presents; }
void RendererTest::ResetPresents() { g_presents = 0; }
bool RendererTest::Logged(const std::string& needle) { return rex::log::CapturedContains(needle); }

void RendererTest::SavePicture(const std::string& name, const WindowPicture& picture) {
  const std::filesystem::path folder = std::filesystem::path(FSV_BINARY_DIR) / "test-artifacts" / "renderer";
  std::error_code ec;
  // An error here is ignored because the write below then fails and reports the file's path.
  std::filesystem::create_directories(folder, ec);
  const std::string file = (folder / (name + ".png")).string();
  EXPECT_NE(stbi_write_png(file.c_str(), int(picture.width), int(picture.height), 4, picture.texels.data(),
                           int(picture.width * 4)),
            0)
      << file;
}

}  // namespace renderer_test
