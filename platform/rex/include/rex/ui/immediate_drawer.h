// The UI library's immediate drawer: what the runtime's ImGui drawer hands
// its dialogs' geometry to, one frame at a time (Begin, then batches of
// vertices and indices with their draws, then End). A presenter normally
// implements it; the native renderer puts one of its own in that place.
//
// Threads: all operations on the UI thread.
#pragma once
#include <cstdint>
#include <memory>

namespace rex::ui {

class Presenter;
class UIDrawContext;

// A texture the drawer made; draws name it. Derived by each drawer.
class ImmediateTexture {
 public:
  ImmediateTexture(uint32_t width, uint32_t height) : width(width), height(height) {}
  virtual ~ImmediateTexture() = default;
  ImmediateTexture(const ImmediateTexture&) = delete;
  ImmediateTexture& operator=(const ImmediateTexture&) = delete;

  const uint32_t width;
  const uint32_t height;
};

enum class ImmediateTextureFilter : uint8_t { kNearest, kLinear };
enum class ImmediatePrimitiveType : uint8_t { kLines, kTriangles };

// 20 bytes, as Dear ImGui's vertices are: position, texture coordinate, and
// the colour as four normalised bytes, red first.
struct ImmediateVertex {
  float x, y;
  float u, v;
  uint32_t color;
};
static_assert(sizeof(ImmediateVertex) == 20);

// Vertices and (optionally) 16-bit indices that the batch's draws refer to.
struct ImmediateDrawBatch {
  const ImmediateVertex* vertices = nullptr;
  int32_t vertex_count = 0;
  const uint16_t* indices = nullptr;
  int32_t index_count = 0;
};

// One draw inside a batch: `count` indices from `index_offset`, each added to
// `base_vertex`. The scissor rectangle is in the coordinate space of Begin.
struct ImmediateDraw {
  ImmediatePrimitiveType primitive_type = ImmediatePrimitiveType::kTriangles;
  uint32_t count = 0;
  uint32_t index_offset = 0;
  int32_t base_vertex = 0;
  ImmediateTexture* texture = nullptr;
  bool scissor = false;
  float scissor_left = 0, scissor_top = 0, scissor_right = 0, scissor_bottom = 0;
};

class ImmediateDrawer {
 public:
  ImmediateDrawer() = default;
  virtual ~ImmediateDrawer() = default;
  ImmediateDrawer(const ImmediateDrawer&) = delete;
  ImmediateDrawer& operator=(const ImmediateDrawer&) = delete;

  // The pixels are width x height x 4 bytes of RGBA8, or null.
  virtual std::unique_ptr<ImmediateTexture> CreateTexture(uint32_t width, uint32_t height,
                                                          ImmediateTextureFilter filter, bool is_repeated,
                                                          const uint8_t* data) = 0;
  // Starts a frame in a coordinate space of that size; derived drawers call
  // the base's Begin first and End last.
  virtual void Begin(UIDrawContext& ui_draw_context, float coordinate_space_width, float coordinate_space_height);
  virtual void BeginDrawBatch(const ImmediateDrawBatch& batch) = 0;
  virtual void Draw(const ImmediateDraw& draw) = 0;
  virtual void EndDrawBatch() = 0;
  virtual void End();
  // The drawer's presenter leaves or enters it.
  virtual void OnLeavePresenter() {}
  virtual void OnEnterPresenter() {}

  void SetPresenter(Presenter* presenter) { presenter_ = presenter; }
  Presenter* presenter() const { return presenter_; }

 protected:
  UIDrawContext* ui_draw_context() const { return ui_draw_context_; }
  float coordinate_space_width() const { return coordinate_space_width_; }
  float coordinate_space_height() const { return coordinate_space_height_; }

 private:
  Presenter* presenter_ = nullptr;
  UIDrawContext* ui_draw_context_ = nullptr;
  float coordinate_space_width_ = 0;
  float coordinate_space_height_ = 0;
};

}  // namespace rex::ui
