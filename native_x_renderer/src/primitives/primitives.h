// The host side of the primitive processor: the buffer of the built-in index
// patterns, and per-frame space for the indices the processor converts on the
// CPU (32 MiB a frame), uploaded to a GPU buffer before each draw that needs
// them. Guest indices used as they lie are read from the guest memory mirror.
//
// Threads: the thread that runs the draw path; the uploads may be recorded
// and run on the record thread with their own copy of the bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Diligent/Interfaces.h"
#include "Diligent/Object.h"
#include "rex/graphics/primitive_processor.h"

namespace native_x_renderer {

class GuestMemory;
class RecordQueue;

class Primitives : public rex::graphics::PrimitiveProcessor {
 public:
  static constexpr uint32_t kConvertedBytesPerFrame = 0x2000000;

  Primitives(const rex::graphics::RegisterFile& registers, rex::memory::Memory& memory, GuestMemory& guest_memory,
             Diligent::IRenderDevice* device, RecordQueue& queue);
  ~Primitives() override;

  // The base class's set-up (it converts fans, loops and quad lists itself)
  // and the converted-index buffer; false when either fails.
  bool Initialize();
  // Uploads the indices converted since the last flush; true when it did.
  bool FlushConvertedIndices();
  // Forgets this frame's converted indices: handles are valid within the
  // frame that gave them.
  void EndFrame();

  Diligent::IBuffer* builtin_index_buffer() const { return builtin_; }
  Diligent::IBuffer* converted_index_buffer() const { return converted_; }
  // Byte offset of a converted request in the converted-index buffer.
  uint64_t converted_offset(size_t handle) const { return handle_offsets_[handle]; }
  uint32_t used_bytes() const { return used_; }
  uint32_t refused_this_frame() const { return refused_this_frame_; }
  const uint8_t* converted_array() const { return array_.get(); }

  // Space for index_count converted indices in this frame's array; null, and
  // nothing changed, when the frame's 32 MiB would be passed. Called by the
  // base class for each draw it converts.
  void* RequestHostConvertedIndexBufferForCurrentFrame(rex::graphics::xenos::IndexFormat format, uint32_t index_count,
                                                       bool coalign_for_simd, uint32_t coalignment_original_address,
                                                       size_t& backend_handle_out) override;

 protected:
  bool CreateBuiltinIndexBuffer(size_t size_bytes, std::function<void(void*)> fill) override;

 private:
  Diligent::IRenderDevice* device_;
  RecordQueue& queue_;
  Diligent::RefCntAutoPtr<Diligent::IBuffer> builtin_;
  Diligent::RefCntAutoPtr<Diligent::IBuffer> converted_;
  std::unique_ptr<uint8_t[]> array_;
  uint32_t used_ = 0;
  uint32_t flushed_ = 0;
  std::vector<uint64_t> handle_offsets_;
  uint32_t refused_this_frame_ = 0;
};

}  // namespace native_x_renderer
