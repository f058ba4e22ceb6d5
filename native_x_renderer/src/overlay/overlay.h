// The runtime's dialogs (settings, achievements, notifications, the quit
// prompt, the program's own dialogs) drawn over each frame the native
// renderer presents. The runtime's ImGui drawer hands its geometry to an
// immediate drawer; while the native renderer presents, this overlay takes
// that place: the UI thread records a frame of the dialogs whenever a present
// asked for one, and each present draws the newest recorded frame over the
// window's image.
//
// Threads: the drawer operations (Begin to End) and the draw request run on
// the UI thread; Present on the renderer thread (or the record thread
// replaying it). The published frame is under a mutex; the recording frame
// belongs to the UI thread and the render frame to the presenting thread; a
// present never waits for the UI thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Diligent/Interfaces.h"
#include "rex/ui/immediate_drawer.h"

namespace rex::ui {
class ImGuiDrawer;
class Window;
}  // namespace rex::ui

namespace native_x_renderer {

// The overlay's vertex-stage constants: clip position = position x xy + zw.
struct OverlayConstants {
  float scale_offset[4];
};

class Overlay final : public rex::ui::ImmediateDrawer {
 public:
  // A texture of the dialogs, shared between the drawer's texture object and
  // the recorded draws that use it; its pixels go to the GPU at its first draw.
  struct TextureEntry {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
    Diligent::RefCntAutoPtr<Diligent::ITexture> texture;
    Diligent::RefCntAutoPtr<Diligent::IShaderResourceBinding> binding;
  };
  class Texture final : public rex::ui::ImmediateTexture {
   public:
    Texture(uint32_t width, uint32_t height, std::shared_ptr<TextureEntry> entry)
        : ImmediateTexture(width, height), entry(std::move(entry)) {}
    const std::shared_ptr<TextureEntry> entry;
  };
  struct DrawRecord {
    uint32_t first_index = 0;
    uint32_t index_count = 0;
    int32_t base_vertex = 0;
    std::shared_ptr<TextureEntry> texture;
    bool scissor = false;
    float left = 0, top = 0, right = 0, bottom = 0;
  };
  struct Frame {
    float width = 0, height = 0;
    std::vector<uint8_t> vertices;
    std::vector<uint16_t> indices;
    std::vector<DrawRecord> draws;
    // Empties the frame but keeps its storage.
    void Clear();
  };

  Overlay();
  ~Overlay() override;

  // False when the pipeline cannot be made: the dialogs are not drawn.
  bool Initialize(Diligent::IRenderDevice* device, Diligent::TEXTURE_FORMAT window_format);
  // Hands the overlay to the runtime's ImGui drawer (on the UI thread, later).
  void Attach(rex::ui::Window* window);
  // Draws the dialogs over the window's image, after the frame was put there
  // and just before the swap chain presents.
  void Present(Diligent::IDeviceContext* context, Diligent::ITextureView* window_view, uint32_t width,
               uint32_t height, rex::ui::Window* window);

  // rex::ui::ImmediateDrawer (UI thread).
  std::unique_ptr<rex::ui::ImmediateTexture> CreateTexture(uint32_t width, uint32_t height,
                                                           rex::ui::ImmediateTextureFilter filter, bool is_repeated,
                                                           const uint8_t* data) override;
  void Begin(rex::ui::UIDrawContext& ui_draw_context, float coordinate_space_width,
             float coordinate_space_height) override;
  void BeginDrawBatch(const rex::ui::ImmediateDrawBatch& batch) override;
  void Draw(const rex::ui::ImmediateDraw& draw) override;
  void EndDrawBatch() override;
  void End() override;

  // Takes the newest published frame (if any) and draws the render frame into
  // the window's image: the part of Present after the hand-shake with the UI
  // thread. Presenting thread.
  void DrawNewest(Diligent::IDeviceContext* context, Diligent::ITextureView* window_view, uint32_t width,
                  uint32_t height);
  // Runs on the UI thread at a present's request (queued by Present).
  void DrawRequest();

  bool attached() const { return drawer_ != nullptr; }
  bool dialogs_shown() const { return dialogs_shown_.load(); }
  // What the presenting thread holds and drew last (tests, statistics).
  const Frame& render_frame() const { return render_; }
  uint64_t draws_issued() const { return draws_issued_; }
  uint64_t vertex_buffer_capacity() const { return vertex_capacity_; }

 private:
  struct Link;
  bool EnsureBuffer(Diligent::RefCntAutoPtr<Diligent::IBuffer>& buffer, uint64_t& capacity, uint64_t needed,
                    bool index);
  bool EnsureEntryTexture(TextureEntry& entry);
  void DrawFrame(Diligent::IDeviceContext* context, Frame& frame, Diligent::ITextureView* window_view,
                 uint32_t width, uint32_t height);

  Diligent::RefCntAutoPtr<Diligent::IRenderDevice> device_;
  Diligent::RefCntAutoPtr<Diligent::IPipelineState> pipeline_;
  Diligent::RefCntAutoPtr<Diligent::IBuffer> constants_;
  Diligent::RefCntAutoPtr<Diligent::IBuffer> vertex_buffer_;
  uint64_t vertex_capacity_ = 0;
  Diligent::RefCntAutoPtr<Diligent::IBuffer> index_buffer_;
  uint64_t index_capacity_ = 0;
  std::shared_ptr<TextureEntry> default_entry_;
  std::atomic<rex::ui::ImGuiDrawer*> drawer_{nullptr};
  rex::ui::Window* window_ = nullptr;
  // Shared with the functions queued on the UI thread, which do nothing once
  // the overlay is gone.
  std::shared_ptr<Link> link_;

  // The batch being recorded: where its vertices and indices start, and how
  // many it has (draws outside them are dropped).
  uint32_t batch_vertex_base_ = 0;
  uint32_t batch_index_base_ = 0;
  uint32_t batch_vertex_count_ = 0;
  uint32_t batch_index_count_ = 0;

  Frame recording_;
  Frame published_;
  Frame render_;
  std::mutex published_mutex_;
  bool published_flag_ = false;
  std::atomic<bool> draw_requested_{false};
  std::atomic<bool> dialogs_shown_{false};
  uint64_t draws_issued_ = 0;
};

}  // namespace native_x_renderer
